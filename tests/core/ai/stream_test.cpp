#include "core/ai/stream.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <thread>

#include "tests/support/ai_peers.hpp"
#include "tests/support/fake_ai_provider.hpp"
#include "tests/support/run_program.hpp"

namespace tarvelin::core::ai {
namespace {

using nlohmann::json;
using test::FakeAiApi;
using test::FakeAiMode;
using test::FakeAiProvider;

struct Api {
  const char* name;
  FakeAiApi fake;
  AiProvider provider;
  bool sends_key;
};
const Api apis[] = {
    {"anthropic", FakeAiApi::Anthropic, AiProvider::anthropic, true},
    {"openai", FakeAiApi::OpenAi, AiProvider::openai_compatible, true},
    {"ollama", FakeAiApi::Ollama, AiProvider::ollama, false},
};

AiStreamRequest request_to(const FakeAiProvider& fake, const Api& api) {
  AiStreamRequest r;
  r.provider = api.provider;
  r.base_url = fake.base_url();
  r.model = "test-model";
  if (api.sends_key) r.api_key = "sk-test-key";
  r.system = "You diagnose.";
  r.messages = {{"user", "What is wrong?"}};
  return r;
}

struct Streamed {
  Result<void> outcome = fail("");
  std::vector<std::string> pieces;
};

Streamed stream(
    const AiStreamRequest& request, const CancelCheck& cancelled = [] { return false; }) {
  Streamed out;
  out.outcome = stream_ai_answer(
      request, [&](std::string_view text) { out.pieces.emplace_back(text); }, cancelled);
  return out;
}

json official_client(const char* api, const std::string& base_url) {
  const auto result = test::run_program(
      {test::find_on_path("node"), (test::ai_peers_dir() / "check_fake.mjs").string(), api,
       base_url, "sk-test-key"},
      {"PATH=/usr/bin:/bin", "NODE_NO_WARNINGS=1"});
  EXPECT_EQ(result.exit_code, 0) << result.err;
  return json::parse(result.out, nullptr, false);
}

// source: each provider's official npm client parses the fake's stream.
TEST(FakeAiProviders, SpeakWhatTheOfficialClientsRead) {
  ASSERT_EQ(test::missing_ai_peers(), "");
  for (const auto& api : apis) {
    SCOPED_TRACE(api.name);
    FakeAiProvider fake(api.fake);
    fake.require_key("sk-test-key");
    fake.set_pieces({"## Crash", " loop\n\n", "The container `web` exits \xE2\x80\x94 code 1."});
    EXPECT_EQ(official_client(api.name, fake.base_url()),
              (json{{"text", "## Crash loop\n\nThe container `web` exits \xE2\x80\x94 code 1."}}));
    fake.set_status(429, "Rate limited");
    const json refused = official_client(api.name, fake.base_url());
    EXPECT_EQ(refused["error"]["status"], 429) << refused.dump();
  }
}

TEST(AiStream, TextArrivesInOrderWithTheApisHeadersAndBody) {
  for (const auto& api : apis) {
    SCOPED_TRACE(api.name);
    FakeAiProvider fake(api.fake);
    fake.require_key("sk-test-key");
    fake.set_pieces({"one ", "two ", "three"});
    const Streamed got = stream(request_to(fake, api));
    ASSERT_TRUE(got.outcome) << got.outcome.error();
    EXPECT_EQ(got.pieces, (std::vector<std::string>{"one ", "two ", "three"}));

    const auto seen = fake.requests();
    ASSERT_EQ(seen.size(), 1u);
    const json body = json::parse(seen[0].body);
    EXPECT_EQ(body["model"], "test-model");
    EXPECT_EQ(body["stream"], true);
    if (api.provider == AiProvider::anthropic) {
      EXPECT_EQ(seen[0].target, "/v1/messages");
      EXPECT_NE(seen[0].head.find("anthropic-version: 2026-10-21"), std::string::npos);
      EXPECT_EQ(body["system"], "You diagnose.");
      EXPECT_EQ(body["max_tokens"], anthropic_max_tokens);
      EXPECT_EQ(body["messages"],
                (json::array({{{"role", "user"}, {"content", "What is wrong?"}}})));
    } else {
      EXPECT_EQ(seen[0].target,
                api.provider == AiProvider::ollama ? "/api/chat" : "/v1/chat/completions");
      EXPECT_EQ(body["messages"][0], (json{{"role", "system"}, {"content", "You diagnose."}}));
      EXPECT_EQ(body["messages"][1], (json{{"role", "user"}, {"content", "What is wrong?"}}));
    }
    // The key goes only to the providers that take one.
    EXPECT_EQ(seen[0].head.find("sk-test-key") != std::string::npos, api.sends_key);
  }
}

TEST(AiStream, ErrorsAndCutStreamsGiveClearTexts) {
  struct Case {
    int status;
    std::string expected;
  };
  const Case cases[] = {
      {401, "The provider refused the API key (HTTP 401): bad key"},
      {429,
       "The provider is limiting requests or the quota is used up (HTTP 429); try again later: "
       "bad key"},
      {500, "The provider failed (HTTP 500); try again later: bad key"},
  };
  for (const auto& api : apis) {
    SCOPED_TRACE(api.name);
    FakeAiProvider fake(api.fake);
    for (const auto& c : cases) {
      SCOPED_TRACE(c.status);
      fake.set_status(c.status, "bad key");
      const Streamed got = stream(request_to(fake, api));
      ASSERT_FALSE(got.outcome);
      EXPECT_EQ(got.outcome.error(), c.expected);
      EXPECT_TRUE(got.pieces.empty());
    }
    fake.set_mode(FakeAiMode::Cut);
    const Streamed cut = stream(request_to(fake, api));
    ASSERT_FALSE(cut.outcome);
    EXPECT_TRUE(cut.outcome.error().starts_with("The answer was cut off")) << cut.outcome.error();
    EXPECT_EQ(cut.pieces, (std::vector<std::string>{"Hello"}));  // what came is kept
  }
}

TEST(AiStream, CancellingClosesTheRequestOnTheServer) {
  for (const auto& api : apis) {
    SCOPED_TRACE(api.name);
    FakeAiProvider fake(api.fake);
    fake.set_mode(FakeAiMode::Hold);
    std::atomic<bool> cancel{false};
    Streamed got;
    std::thread runner([&] {
      got.outcome = stream_ai_answer(
          request_to(fake, api),
          [&](std::string_view text) {
            got.pieces.emplace_back(text);
            cancel = true;  // stop after the first piece
          },
          [&] { return cancel.load(); });
    });
    runner.join();
    ASSERT_FALSE(got.outcome);
    EXPECT_EQ(got.outcome.error(), cancelled_text);
    EXPECT_EQ(got.pieces, (std::vector<std::string>{"Hello"}));
    for (int i = 0; i < 500 && fake.closed_by_client() == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(fake.closed_by_client(), 1);
  }
}

// An answer event of the API that also carries `member` under "x".
std::string event_with(const Api& api, const std::string& member) {
  switch (api.fake) {
    case FakeAiApi::Anthropic:
      return R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"Deep "},"x":)" +
             member + "}";
    case FakeAiApi::OpenAi:
      return R"({"choices":[{"index":0,"delta":{"content":"Deep "}}],"x":)" + member + "}";
    case FakeAiApi::Ollama:
      return R"({"message":{"role":"assistant","content":"Deep "},"done":false,"x":)" + member +
             "}";
  }
  return "";
}

std::string arrays_deep(std::size_t levels) {
  return std::string(levels, '[') + "1" + std::string(levels, ']');
}

TEST(AiStream, AnEventNestedPastTheLimitEndsTheAnswerWithAClearError) {
  const std::string refused =
      "The provider sent an event that nests arrays and objects deeper than 128 levels; the "
      "assistant does not read it.";
  std::string error_chain;  // {"error":{"error":...}}, read by each API's error path
  for (int i = 0; i < 99999; ++i) error_chain += R"({"error":)";
  error_chain += R"("boom")" + std::string(99999, '}');
  for (const auto& api : apis) {
    struct Case {
      const char* name;
      std::string event;
      bool read;
    } cases[] = {
        {"arrays to the limit", event_with(api, arrays_deep(127)), true},
        {"arrays one past it", event_with(api, arrays_deep(128)), false},
        {"arrays 100,000 deep", event_with(api, arrays_deep(99999)), false},
        {"an error 100,000 deep", R"({"type":"error","error":)" + error_chain + "}", false},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(api.name) + ": " + c.name);
      FakeAiProvider fake(api.fake);
      fake.set_extra_event(c.event);
      const Streamed got = stream(request_to(fake, api));
      if (c.read) {
        ASSERT_TRUE(got.outcome) << got.outcome.error();
        EXPECT_EQ(got.pieces, (std::vector<std::string>{"Deep ", "Hello", " from", " the fake."}));
      } else {
        ASSERT_FALSE(got.outcome);
        EXPECT_EQ(got.outcome.error(), refused);
        EXPECT_TRUE(got.pieces.empty());
      }
    }
  }
}

TEST(AiStream, AStreamPastItsBoundsEndsWithAClearError) {
  // What each API sends when it has nothing to say: a keep-alive event.
  const std::string idle[] = {
      "event: ping\ndata: {\"type\": \"ping\"}\n\n",
      "data: {\"choices\":[{\"index\":0,\"delta\":{}}]}\n\n",
      "{\"model\":\"m\",\"message\":{\"role\":\"assistant\",\"content\":\"\"},\"done\":false}\n",
  };
  for (std::size_t i = 0; i < std::size(apis); ++i) {
    const Api& api = apis[i];
    struct Case {
      const char* name;
      std::string flood;
      std::string_view error;
    } cases[] = {
        {"a line that never ends", std::string(64 * 1024, 'x'),
         "The provider sent an event longer than the assistant reads (4 MiB)."},
        {"data lines of one event that never ends", "data: " + std::string(1000, 'x') + "\n",
         "The provider sent an event longer than the assistant reads (4 MiB)."},
        {"events without answer text", idle[i] + idle[i] + idle[i] + idle[i],
         "The provider's stream is longer than the assistant reads (32 MiB)."},
    };
    for (const auto& c : cases) {
      if (api.fake == FakeAiApi::Ollama && c.flood.starts_with("data:")) continue;
      SCOPED_TRACE(std::string(api.name) + ": " + c.name);
      FakeAiProvider fake(api.fake);
      fake.set_flood(c.flood);
      const Streamed got = stream(request_to(fake, api));
      ASSERT_FALSE(got.outcome);
      EXPECT_EQ(got.outcome.error(), c.error);
      EXPECT_TRUE(got.pieces.empty());
    }
  }
}

TEST(AiStream, AKeyNeverGoesOverPlainHttpToAnotherMachine) {
  AiStreamRequest r;
  r.provider = AiProvider::openai_compatible;
  r.base_url = "http://192.0.2.1:8080/v1";
  r.model = "m";
  r.api_key = "sk-secret";
  r.messages = {{"user", "q"}};
  const Streamed got = stream(r);
  ASSERT_FALSE(got.outcome);
  EXPECT_NE(got.outcome.error().find("https"), std::string::npos) << got.outcome.error();
}

TEST(AiStream, AKeyWithALineBreakSendsNothing) {
  for (const auto& api : apis) {
    if (!api.sends_key) continue;
    SCOPED_TRACE(api.name);
    FakeAiProvider fake(api.fake);
    for (const char* key : {"sk-test-key\r\nX-Injected: 1", "sk-test-key\nX-Injected: 1"}) {
      AiStreamRequest r = request_to(fake, api);
      r.api_key = key;
      const Streamed got = stream(r);
      ASSERT_FALSE(got.outcome);
      EXPECT_EQ(got.outcome.error(),
                "Nothing was sent: a request header holds a line break (check the API key).");
    }
    EXPECT_TRUE(fake.requests().empty());
  }
}

TEST(AiStreamParsers, SplitEventsAndLinesWhereverTheBytesBreak) {
  const std::string sse_text =
      ": comment\r\nevent: content_block_delta\r\ndata: {\"a\":1}\r\n\r\ndata: x\ndata: y\n\n";
  // Every split point gives the same events.
  for (std::size_t cut = 0; cut <= sse_text.size(); ++cut) {
    SseParser parser;
    auto events = parser.feed(sse_text.substr(0, cut));
    auto more = parser.feed(sse_text.substr(cut));
    events.insert(events.end(), more.begin(), more.end());
    ASSERT_EQ(events.size(), 2u) << cut;
    EXPECT_EQ(events[0].event, "content_block_delta");
    EXPECT_EQ(events[0].data, "{\"a\":1}");
    EXPECT_EQ(events[1].data, "x\ny");
  }
  LineSplitter lines;
  EXPECT_EQ(lines.feed("{\"a\":1}\r\n{\"b\""), (std::vector<std::string>{"{\"a\":1}"}));
  EXPECT_EQ(lines.feed(":2}\n"), (std::vector<std::string>{"{\"b\":2}"}));
}

TEST(AiStreamParsers, ProviderErrorsInsideTheStreamFail) {
  EXPECT_EQ(anthropic_event(
                {"error",
                 R"({"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})"})
                .error,
            "Overloaded");
  EXPECT_EQ(openai_event({"", R"({"error":{"message":"quota"}})"}).error, "quota");
  EXPECT_EQ(ollama_line(R"({"error":"model 'x' not found"})").error, "model 'x' not found");
  EXPECT_TRUE(ollama_line(R"({"message":{"content":""},"done":true})").done);
}

}  // namespace
}  // namespace tarvelin::core::ai
