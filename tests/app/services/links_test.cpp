/*
 * Covers the rule for which addresses may be opened and the launch of an opener program for an
 * accepted one. A table runs the rule alone. The launch tests then go through a refused address,
 * an opener that cannot start, and a shell script that writes down what it was given and is read
 * back from a temporary directory.
 */
#include "app/services/links.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace tarvelin::app {
namespace {

TEST(OpenableUrl, OnlyHttpAndHttpsInAnyCase) {
  // source: hand-checked
  const struct {
    const char* name;
    std::string_view url;
    bool expected;
  } cases[] = {
      {"https", "https://example.com/docs?q=1#top", true},
      {"http", "http://example.com", true},
      {"upper-case scheme", "HTTPS://example.com", true},
      {"mixed-case scheme", "HtTp://example.com", true},
      {"file", "file:///etc/passwd", false},
      {"javascript", "javascript:alert(1)", false},
      {"relative", "//example.com", false},
      {"scheme only", "https://", false},
      {"missing slashes", "https:example.com", false},
      {"scheme with a prefix", "xhttps://example.com", false},
      {"option-like", "--help", false},
      {"blank inside", "https://example.com/a b", false},
      {"line feed", "https://example.com/\nrm", false},
      {"control character", "https://example.com/\x07", false},
      {"invalid bytes", "https://example.com/\xFF", false},
      {"non-ASCII path", "https://example.com/caf\xC3\xA9", true},
      {"shell characters are data", "https://example.com/a;b&c=$(id)|`x`", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_openable_url(c.url), c.expected);
  }
}

TEST(OpenUrl, RefusesAnythingButWebAddresses) {
  const auto refused = open_url("file:///etc/passwd");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "Only http and https links can be opened");
  // The opener here is the program true, which would start without trouble, so the failure comes
  // from the address.
  EXPECT_FALSE(open_url_with("true", "ftp://example.com").has_value());
}

TEST(OpenUrl, ReportsAnOpenerThatCannotStart) {
  const auto result = open_url_with("tarvelin-no-such-opener", "https://example.com");
  ASSERT_FALSE(result.has_value());
  // Searching at position 0 makes this a prefix test: the message must begin with the opener's
  // name, and the reason after it is left open.
  EXPECT_EQ(result.error().rfind("tarvelin-no-such-opener: ", 0), 0u) << result.error();
}

// A real opener script records its arguments: the address must arrive as one
// argument, byte for byte, with shell characters left alone.
TEST(OpenUrl, HandsTheAddressOverAsASingleArgument) {
  const auto dir =
      std::filesystem::temp_directory_path() / ("tarvelin-open-url-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const auto script = dir / "opener";
  const auto record = dir / "argv";
  {
    std::ofstream out(script);
    // The script writes a side file and then renames it, so the record appears complete. Without
    // the rename, the wait below could see the file before its text is in it.
    out << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$1\" > \"" << record.string() << ".tmp\"\n"
        << "mv \"" << record.string() << ".tmp\" \"" << record.string() << "\"\n";
  }
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);

  const std::string url = "https://example.com/a;b&c=$(id)|`id`'\"";
  ASSERT_TRUE(open_url_with(script.string(), url).has_value());

  // The opener is not waited for; the record appears once it has run.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // If the script never runs, the wait ends after ten seconds and the comparison below fails on
  // empty text instead of hanging.
  while (!std::filesystem::exists(record) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::ifstream in(record);
  std::stringstream got;
  got << in.rdbuf();
  EXPECT_EQ(got.str(), "1\n" + url + "\n");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tarvelin::app
