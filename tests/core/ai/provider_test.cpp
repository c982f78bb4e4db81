#include "core/ai/provider.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "platform/log/log.hpp"
#include "tests/core/temp_home.hpp"

namespace tarvelin::core::ai {
namespace {

AiConfig config(AiProvider provider, std::optional<std::string> base_url, std::string model = "") {
  AiConfig c;
  c.provider = provider;
  c.base_url = std::move(base_url);
  c.model = std::move(model);
  return c;
}

TEST(AiProvider, EffectiveBaseAddressAndModel) {
  struct Case {
    AiConfig config;
    std::string url;
    std::string model;
  };
  const Case cases[] = {
      {config(AiProvider::anthropic, std::nullopt), "https://api.anthropic.com",
       "claude-sonnet-5-5"},
      {config(AiProvider::openai_compatible, "  "), "https://api.openai.com/v1", "gpt-5.4-mini"},
      {config(AiProvider::ollama, std::nullopt, " qwen3 "), "http://localhost:11434", "qwen3"},
      {config(AiProvider::openai_compatible, "http://127.0.0.1:8080/v1/"),
       "http://127.0.0.1:8080/v1/", "gpt-5.4-mini"},
      {config(AiProvider::claude_code, std::nullopt), "", ""},
      {config(AiProvider::none, std::nullopt), "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ai_base_url(c.config), c.url);
    EXPECT_EQ(ai_model(c.config), c.model);
  }
}

TEST(AiProvider, PlainHttpCarriesAKeyOnlyToThisMachine) {
  struct Case {
    const char* url;
    bool sends_key;
    bool allowed;
  };
  const Case cases[] = {
      {"https://api.anthropic.com", true, true},
      {"HTTPS://llm.example.com:8443/v1", true, true},
      {"http://localhost:11434", true, true},
      {"http://127.0.0.1:8080/v1", true, true},
      {"http://127.1.2.3/v1", true, true},
      {"http://[::1]:8080/v1", true, true},
      {"http://llm.example.com/v1", true, false},
      {"http://10.0.0.5:11434", true, false},
      {"http://127.0.0.1.example.com/v1", true, false},
      {"http://localhost@evil.example.com/v1", true, false},
      {"http://10.0.0.5:11434", false, true},  // no key, nothing to leak
      {"ftp://example.com", false, false},
      {"file:///etc/passwd", false, false},
      {"https:///v1", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(check_base_url(c.url, c.sends_key).has_value(), c.allowed);
  }
}

class AiKeyTest : public test::TempHome {};

TEST_F(AiKeyTest, StoresSealedReadsBackAndClears) {
  EXPECT_EQ(load_ai_api_key(), std::nullopt);
  // Clearing a key that is not stored succeeds.
  ASSERT_TRUE(store_ai_api_key(""));

  platform::log::LogCapture capture;
  const std::string key = "sk-ant-canary-8d2f1c";
  ASSERT_TRUE(store_ai_api_key(key));
  EXPECT_EQ(load_ai_api_key(), key);
  auto dir = app_dir();
  ASSERT_TRUE(dir);
  const auto file = *dir / "ai_api_key.enc";
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(test::read_file(file).find("canary"), std::string::npos);  // sealed, not plain
  for (const auto& line : capture.lines()) EXPECT_EQ(line.find("canary"), std::string::npos);

  ASSERT_TRUE(store_ai_api_key(""));
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_EQ(load_ai_api_key(), std::nullopt);
}

TEST_F(AiKeyTest, AShortOrForeignFileReadsAsNoKey) {
  auto dir = app_dir();
  ASSERT_TRUE(dir);
  std::filesystem::create_directories(*dir);
  test::write_file(*dir / "ai_api_key.enc", "too short");
  EXPECT_EQ(load_ai_api_key(), std::nullopt);
  test::write_file(*dir / "ai_api_key.enc", std::string(64, 'x'));
  EXPECT_EQ(load_ai_api_key(), std::nullopt);
}

}  // namespace
}  // namespace tarvelin::core::ai
