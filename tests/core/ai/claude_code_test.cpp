/*
 * Drives the Claude Code client with a shell script in place of the real program, and checks the
 * streamed text, the errors, cancelling and the sign-in status. fake_claude writes the script and
 * points TARVELIN_CLAUDE_PATH at it, so it has to run before the call under test. The script
 * leaves its arguments and input in files that a test can read afterwards. The last test runs the
 * real program instead, to confirm that the arguments and status output assumed here match it.
 */
#include "core/ai/claude_code.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "tests/core/temp_home.hpp"
#include "tests/support/ai_peers.hpp"
#include "tests/support/run_program.hpp"

namespace tarvelin::core::ai {
namespace {

using Kind = ClaudeStatus::Kind;

// A recorded stream-json run of `claude --print --include-partial-messages`.
constexpr std::string_view recorded_stream =
    R"({"type":"system","subtype":"init","cwd":"/tmp","session_id":"5c1e","tools":[],"mcp_servers":[],"model":"claude-sonnet-4-5","permissionMode":"default","apiKeySource":"none"}
{"type":"stream_event","event":{"type":"message_start","message":{"id":"msg_1","type":"message","role":"assistant","content":[]}},"session_id":"5c1e","parent_tool_use_id":null}
{"type":"stream_event","event":{"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"## OOMKilled"}},"session_id":"5c1e","parent_tool_use_id":null}
{"type":"stream_event","event":{"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"\n\nRaise the limit."}},"session_id":"5c1e","parent_tool_use_id":null}
{"type":"assistant","message":{"id":"msg_1","type":"message","role":"assistant","model":"claude-sonnet-4-5","content":[{"type":"text","text":"## OOMKilled\n\nRaise the limit."}]},"parent_tool_use_id":null,"session_id":"5c1e"}
{"type":"result","subtype":"success","is_error":false,"duration_ms":2100,"num_turns":1,"result":"## OOMKilled\n\nRaise the limit.","session_id":"5c1e","total_cost_usd":0.0123}
)";

// Each test may call fake_claude several times. A later call replaces the script and its output,
// and each run overwrites the recorded arguments and input.
class ClaudeCodeTest : public test::TempHome {
 protected:
  // A fake claude that records its arguments and input, then prints `body`.
  std::string fake_claude(std::string_view stream, std::string_view after = "") {
    // The output goes through a file and cat, so quotes and backslashes in the JSON reach the
    // reader without passing through shell quoting.
    test::write_file(root() / "stream.jsonl", stream);
    // Arguments are recorded one per line, and an empty argument leaves an empty line. The script
    // reads its input to the end before it prints, so a caller that never closes the input would
    // wait forever. The text in `after` runs last and can add error output, an exit code or
    // endless output.
    const std::string script = "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + (root() / "args").string() +
                               "'\ncat > '" + (root() / "stdin").string() + "'\ncat '" +
                               (root() / "stream.jsonl").string() + "'\n" + std::string(after);
    const auto path = root() / "claude";
    test::write_file(path, script);
    ::chmod(path.c_str(), 0755);
    // emplace destroys the previous ScopedEnv before it makes the new one, so repeated calls do
    // not stack up.
    program_.emplace("TARVELIN_CLAUDE_PATH", path.string());
    return path.string();
  }

  AiStreamRequest request() {
    AiStreamRequest r;
    r.provider = AiProvider::claude_code;
    r.system = "You diagnose.";
    r.messages = {{"user", "What is wrong with pod web-1?"}};
    return r;
  }

  std::optional<test::ScopedEnv> program_;
};

TEST_F(ClaudeCodeTest, StreamsTheRecordedAnswerOnceWithNoToolsAndThePromptOnStdin) {
  fake_claude(recorded_stream);
  std::vector<std::string> pieces;
  // The recording carries the answer three times: as two deltas, as a whole assistant message and
  // in the result. Only the deltas may reach the callback, or the user would see the answer
  // repeated.
  auto outcome = stream_claude_answer(
      request(), [&](std::string_view t) { pieces.emplace_back(t); }, [] { return false; });
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(pieces, (std::vector<std::string>{"## OOMKilled", "\n\nRaise the limit."}));
  EXPECT_EQ(test::read_file(root() / "stdin"), "What is wrong with pod web-1?");
  // The empty line after --tools is an empty argument, an empty list of tools. The question is
  // absent here because it went through standard input.
  EXPECT_EQ(test::read_file(root() / "args"),
            "--print\n--input-format\ntext\n--output-format\nstream-json\n--verbose\n"
            "--include-partial-messages\n--tools\n\n--strict-mcp-config\n--no-session-persistence\n"
            "--system-prompt\nYou diagnose.\n");
}

TEST_F(ClaudeCodeTest, WholeMessagesResultErrorsAndACutRun) {
  // There are no deltas this time, so the text has to come from the whole message. The result
  // repeats it and must not add it again.
  fake_claude(
      R"({"type":"assistant","message":{"content":[{"type":"text","text":"Only whole."}]}}
{"type":"result","subtype":"success","is_error":false,"result":"Only whole."}
)");
  std::string text;
  auto sink = [&](std::string_view t) { text += t; };
  ASSERT_TRUE(stream_claude_answer(request(), sink, [] { return false; }));
  EXPECT_EQ(text, "Only whole.");

  // The subtype still says "success", so it is is_error that decides, and the result text becomes
  // the reason.
  fake_claude(
      R"({"type":"result","subtype":"success","is_error":true,"result":"Invalid API key · Please run /login"}
)");
  auto refused = stream_claude_answer(request(), sink, [] { return false; });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Claude Code failed: Invalid API key · Please run /login");

  // The output ends without a result line. What the program wrote to standard error explains the
  // failure, with its final line break removed.
  fake_claude(R"({"type":"system","subtype":"init"}
)",
              "echo 'boom: no network' >&2\nexit 3\n");
  auto cut = stream_claude_answer(request(), sink, [] { return false; });
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error(), "claude ended without an answer: boom: no network");
}

TEST_F(ClaudeCodeTest, OutputPastTheReadersBoundsEndsWithAClearError) {
  // The object around "x" counts as one level itself, so 127 brackets reach 128 levels, 128 reach
  // 129, and 99,999 reach 100,000. The answer text stands ahead of the brackets on the same line.
  const auto delta_with = [](std::size_t levels) {
    return R"({"type":"stream_event","event":{"type":"content_block_delta","delta":{"type":"text_delta","text":"Deep"}},"x":)" +
           std::string(levels, '[') + std::string(levels, ']') + "}\n";
  };
  const std::string result =
      R"({"type":"result","subtype":"success","is_error":false,"result":"Deep"})"
      "\n";
  // The last two programs never stop by themselves, so those cases finish only if the reader gives
  // up at its bound. Their exec puts the writer in the shell's own process, leaving no separate
  // child behind it.
  struct Case {
    const char* name;
    std::string stream;
    std::string after;
    std::string error;  // empty: the answer "Deep" arrives
  } cases[] = {
      {"nested to the limit", delta_with(127) + result, "", ""},
      {"nested past it", delta_with(128) + result, "",
       "claude printed a line that nests arrays and objects deeper than 128 levels; the assistant "
       "does not read it."},
      {"nested 100,000 deep", delta_with(99999) + result, "",
       "claude printed a line that nests arrays and objects deeper than 128 levels; the assistant "
       "does not read it."},
      {"a line that never ends", "", "exec tr '\\000' x < /dev/zero\n",
       "claude printed a line longer than the assistant reads (4 MiB)."},
      {"lines without answer text", "", "exec yes '{\"type\":\"system\",\"subtype\":\"status\"}'\n",
       "claude printed more than the assistant reads (32 MiB)."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake_claude(c.stream, c.after);
    std::string text;
    auto outcome = stream_claude_answer(
        request(), [&](std::string_view t) { text += t; }, [] { return false; });
    if (c.error.empty()) {
      ASSERT_TRUE(outcome) << outcome.error();
      EXPECT_EQ(text, "Deep");
    } else {
      ASSERT_FALSE(outcome);
      EXPECT_EQ(outcome.error(), c.error);
      // Nothing of a rejected line may be passed on, although "Deep" comes before the part that is
      // too deep.
      EXPECT_EQ(text, "");
    }
  }
}

TEST_F(ClaudeCodeTest, CancellingEndsTheProgram) {
  // One piece of text, then 30 seconds of silence with the output still open. With exec, ending
  // the process ends sleep too; a sleep left running as a child would keep the pipe open.
  fake_claude(
      R"({"type":"stream_event","event":{"type":"content_block_delta","delta":{"type":"text_delta","text":"Hi"}}}
)",
      "exec sleep 30\n");
  std::atomic<bool> cancel{false};
  const auto started = std::chrono::steady_clock::now();
  // The first piece of text sets the flag and the second callback reports it, so cancelling
  // happens while the program is still running.
  auto outcome = stream_claude_answer(
      request(), [&](std::string_view) { cancel = true; }, [&] { return cancel.load(); });
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), cancelled_text);
  // Well under the 30 seconds of the sleep, so a pass means the program was ended and not waited
  // for.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
}

TEST_F(ClaudeCodeTest, TheSignInCheckReadsTheStatus) {
  {
    // A path with no program behind it gives one default status, not an empty list. The block
    // closes before fake_claude sets the same variable.
    test::ScopedEnv missing("TARVELIN_CLAUDE_PATH", (root() / "nowhere").string());
    EXPECT_EQ(probe_claude_auth(), (std::vector<ClaudeStatus>{ClaudeStatus{}}));
  }
  const std::string path = fake_claude(R"({"loggedIn": true, "authMethod": "claude.ai"})");
  EXPECT_EQ(probe_claude_auth(),
            (std::vector<ClaudeStatus>{{Kind::LoggedIn, "claude.ai", path, ""}}));
  EXPECT_EQ(test::read_file(root() / "args"), "auth\nstatus\n--json\n");
  fake_claude(R"({"loggedIn": false, "authMethod": "none"})");
  EXPECT_EQ(probe_claude_auth()[0].kind, Kind::LoggedOut);
  // The script still exits with 0, so it is the unreadable output that makes this a failure, and
  // that output becomes the message.
  fake_claude("error: unknown command 'auth'");
  EXPECT_EQ(probe_claude_auth()[0],
            (ClaudeStatus{Kind::Failed, "", "", "error: unknown command 'auth'"}));
}

// source: the Claude Code program pinned in tests/peers/ai, run only for its
// help text and its local sign-in state (nothing that reaches a service).
TEST_F(ClaudeCodeTest, ThePinnedProgramKnowsEveryArgumentAndStatusShape) {
  // Fails, and does not skip, when the programs are not installed.
  ASSERT_EQ(test::missing_ai_peers(), "");
  const std::string claude = (test::ai_peers_dir() / "node_modules" / ".bin" / "claude").string();
  // HOME points into the test's own directory, so a sign-in of whoever runs the test does not turn
  // the expected LoggedOut into LoggedIn.
  const std::vector<std::string> env = {"HOME=" + (root() / "home").string(), "PATH=/usr/bin:/bin",
                                        "CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC=1",
                                        "DISABLE_AUTOUPDATER=1", "DISABLE_TELEMETRY=1"};
  const auto help = test::run_program({claude, "--help"}, env);
  ASSERT_EQ(help.exit_code, 0) << help.err;
  for (const auto& arg : claude_arguments("p", "m")) {
    if (!arg.starts_with("--")) continue;
    // The blanks on both sides make the whole option name match: "--tool" would not pass because
    // the help lists "--tools".
    EXPECT_NE(help.out.find("  " + arg + " "), std::string::npos) << arg;
  }
  // The loop skips values, so this one is looked up separately.
  EXPECT_NE(help.out.find("\"stream-json\""), std::string::npos);
  const auto status = test::run_program({claude, "auth", "status", "--json"}, env);
  // The exit code is handed over with the output and not asserted, as only the resulting kind
  // matters here.
  EXPECT_EQ(claude_status_from_output(claude, status.exit_code, status.out).kind, Kind::LoggedOut)
      << status.out << status.err;
}

}  // namespace
}  // namespace tarvelin::core::ai
