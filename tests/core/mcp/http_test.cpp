/*
 * Exercises the MCP HTTP endpoint from the inside out: pure header checks first, then the
 * generated client snippets, then a listening server driven by curl, raw sockets and Node clients.
 * The server fixture writes a kubeconfig that points at a fake Kubernetes API, starts a listener
 * with a fixed token and builds the URL that its tests send to. Shared state carries the token and
 * port between test and server, so a token changed in the test reaches the running listener. The
 * last test drives the start, stop and status functions behind the settings page, without that
 * fixture.
 */
#include "core/mcp/http.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <thread>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include "core/config/settings.hpp"
#include "core/mcp/gui_server.hpp"
#include "core/mcp/snippets.hpp"
#include "core/mcp/token.hpp"
#include "platform/async/runtime.hpp"
#include "platform/text/utf8.hpp"
#include "tests/core/access_fixture.hpp"
#include "tests/support/mcp_peers.hpp"
#include "tests/support/run_program.hpp"

namespace tarvelin::core::mcp {
namespace {

using nlohmann::json;

TEST(HttpChecks, HostOriginAndToken) {
  // A Host may leave the port out, but a port that is given must be exactly the one listened on:
  // "localhost:4000" passes, while "localhost:04000" and the empty port of "localhost:" do not.
  // The name must match whole, so a trailing dot fails, and an absent header is refused.
  const std::pair<std::optional<std::string>, bool> hosts[] = {
      {"LOCALHOST:4000", true},  {"127.0.0.1", true},       {"[::1]:4000", true},
      {"localhost:4001", false}, {"localhost:", false},     {std::nullopt, false},
      {"127.0.0.1.", false},     {"127.0.0.2:4000", false}, {"localhost:04000", false}};
  for (const auto& [host, local] : hosts)
    EXPECT_EQ(is_local_host_header(host, 4000), local) << host.value_or("-");
  const std::pair<const char*, bool> origins[] = {{"http://localhost:3000", true},
                                                  {"https://[::1]:8443", true},
                                                  {"http://127.0.0.1", true},
                                                  {"http://localhost:", true},
                                                  {"http://localhost/", false},
                                                  {"null", false},
                                                  {"file://", false},
                                                  {"http://127.0.0.1.evil.example", false},
                                                  {"http://[::1]x", false},
                                                  {"", false},
                                                  {"http://localhost:3000:1", false}};
  for (const auto& [origin, local] : origins) EXPECT_EQ(is_local_origin(origin), local) << origin;
  const std::string token = "tarvelin_" + std::string(64, 'a');
  // The scheme matches in either case and extra spaces around the token are ignored, but a tab or
  // a colon after the scheme is not a separator. The token is compared whole, so one extra
  // character at its end fails.
  const std::pair<std::optional<std::string>, bool> auths[] = {{"bearer   " + token + "  ", true},
                                                               {"BEARER " + token, true},
                                                               {"Basic " + token, false},
                                                               {"Bearer", false},
                                                               {token, false},
                                                               {"Bearer: " + token, false},
                                                               {"Bearer\t" + token, false},
                                                               {std::nullopt, false},
                                                               {"Bearer " + token + "x", false}};
  for (const auto& [auth, ok] : auths)
    EXPECT_EQ(check_bearer_token(auth, token), ok) << auth.value_or("-");
  // An empty credential would equal an empty expected token, so the check has to refuse this pair
  // although both sides match.
  EXPECT_FALSE(check_bearer_token(std::string("Bearer "), ""));
  // A value holding a control byte is reported as absent rather than handed on with the byte in
  // it.
  EXPECT_EQ(header_text({{"X", "a\x01"}}, "x"), std::nullopt);
  EXPECT_EQ(decode_header_value("=?base64?dG9vbHMvY2FsbA==?="), "tools/call");
  // The payload has 13 characters: three groups of four and one left over. One base64 character
  // carries six bits, too few for a byte, so the whole value is refused.
  EXPECT_EQ(decode_header_value("=?base64?dG9vbHMvY2Fsb?="),
            std::nullopt);  // a lone final character
  const std::string empty_payload = std::string("=?base64?") + "?=";
  EXPECT_EQ(decode_header_value(empty_payload), "");
  // The opening marker is nine bytes and the closing one two, so an encoded value needs at least
  // eleven. Here one question mark would have to serve both markers; a check of start and end
  // alone would take it for an encoded value.
  const std::string ten = std::string("=?base64?") + "=";  // ten bytes: taken as it is
  EXPECT_EQ(decode_header_value(ten), ten);
  EXPECT_EQ(decode_header_value("plain"), "plain");
}

TEST(HttpChecks, McpHeadersAgreeWithTheBody) {
  // The body names its protocol version under _meta, and for this version the headers must repeat
  // the method as well.
  const json newest_call = json::parse(
      R"({"jsonrpc":"2.0","id":4,"method":"tools/call","params":{"name":"list_contexts","_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28","io.modelcontextprotocol/clientCapabilities":{}}}})");
  auto missing = check_mcp_headers({{"MCP-Protocol-Version", "2026-07-28"}}, newest_call);
  ASSERT_TRUE(missing);
  // The comparison with fixed text works because nlohmann::json keeps object keys sorted, so
  // "error" comes before "id" and "jsonrpc". The id 4 is taken from the request, so the client can
  // match the refusal to its call.
  EXPECT_EQ(
      *missing->body,
      R"({"error":{"code":-32020,"message":"Header mismatch: Mcp-Method \"(missing)\" does not match the body's \"tools/call\""},"id":4,"jsonrpc":"2.0"})");
  // No value means that headers and body agree. Header names match regardless of case, and the
  // encoded Mcp-Name is decoded to "list_contexts" before it is compared with the body.
  EXPECT_FALSE(check_mcp_headers({{"MCP-Protocol-Version", "2026-07-28"},
                                  {"mcp-method", "tools/call"},
                                  {"Mcp-Name", "=?base64?bGlzdF9jb250ZXh0cw==?="}},
                                 newest_call));
  const json plain = json::parse(R"({"jsonrpc":"2.0","id":1,"method":"ping"})");
  // This older version passes without an Mcp-Method header, so the stricter rule must stay tied to
  // the version.
  EXPECT_FALSE(check_mcp_headers({{"MCP-Protocol-Version", "2025-06-18"}}, plain));
  // An unknown version is refused even though the body is valid, and the error data repeats the
  // version that was asked for.
  auto other = check_mcp_headers({{"MCP-Protocol-Version", "2024-01-01"}}, plain);
  ASSERT_TRUE(other);
  EXPECT_EQ(json::parse(*other->body)["error"]["data"]["requested"], "2024-01-01");
}

TEST(Snippets, CommandsAndConfigurations) {
  // The fields are executable path, token, kubeconfig and port. The boolean passed below chooses
  // between the HTTP form, which uses token and port, and the form that launches the executable.
  SnippetInput input{"/opt/tarvelin/tarvelin", "tarvelin_abc", std::nullopt, 47821};
  EXPECT_EQ(client_setup_snippets(McpClientKind::ClaudeCodeCommand, true, input),
            "claude mcp add --transport http tarvelin http://127.0.0.1:47821/mcp --header "
            "'Authorization: Bearer tarvelin_abc'");
  EXPECT_EQ(client_setup_snippets(McpClientKind::ClaudeCodeCommand, false, input),
            "claude mcp add tarvelin -- /opt/tarvelin/tarvelin mcp");
  EXPECT_EQ(
      client_setup_snippets(McpClientKind::Cursor, false, input),
      "{\n  \"mcpServers\": {\n    \"tarvelin\": {\n      \"args\": [\n        \"mcp\"\n      ],\n"
      "      \"command\": \"/opt/tarvelin/tarvelin\"\n    }\n  }\n}");
  // A KUBECONFIG list joined by colons is passed on whole and needs no quoting. It goes before the
  // "--", which separates the options of the client from the command it launches.
  input.kubeconfig = "/home/u/.kube/config:/etc/k";
  EXPECT_EQ(client_setup_snippets(McpClientKind::ClaudeCodeCommand, false, input),
            "claude mcp add tarvelin --env KUBECONFIG=/home/u/.kube/config:/etc/k -- "
            "/opt/tarvelin/tarvelin mcp");
  // A single quote cannot stand inside single quotes, so it is written as close, escaped quote,
  // reopen: it's becomes 'it'\''s'.
  EXPECT_EQ(shell_quote("/home/user/My Apps/it's"), "'/home/user/My Apps/it'\\''s'");
  // Left unquoted, an empty argument would vanish from the command line and shift those after it.
  EXPECT_EQ(shell_quote(""), "''");
  // Quoting stops the shell from expanding the tilde, so the path arrives exactly as typed.
  EXPECT_EQ(shell_quote("~/x"), "'~/x'");
  // The token stays out of argument lists and project files.
  const json desktop =
      json::parse(client_setup_snippets(McpClientKind::ClaudeDesktop, true, input));
  const json& remote = desktop["mcpServers"]["tarvelin"];
  EXPECT_EQ(remote["args"].dump().find("tarvelin_abc"), std::string::npos);
  // The desktop configuration passes the whole header value through the environment of the
  // launched process, which is why the argument list can do without it.
  EXPECT_EQ(remote["env"][std::string(auth_header_variable)], "Bearer tarvelin_abc");
  const std::string project = client_setup_snippets(McpClientKind::ClaudeCodeJson, true, input);
  EXPECT_EQ(project.find("tarvelin_abc"), std::string::npos);
  // The project file holds a variable reference in place of the token, so each user supplies their
  // own value.
  EXPECT_NE(project.find("${TARVELIN_MCP_TOKEN}"), std::string::npos);
}

// Renders each of the four client kinds in both forms, eight snippets in all, and looks for each
// one in the README word for word. A change to the wording or indentation of a snippet therefore
// needs the same change there. The list of kinds is written by hand, so a new kind is covered once
// it is added to it.
TEST(Snippets, TheReadmeShowsEveryOneThePageGenerates) {
  const std::string readme =
      test::read_file(std::filesystem::path(TARVELIN_SOURCE_DIR) / "README.md");
  // These values are the placeholders printed in the README, so they must change together with it.
  const SnippetInput input{"/path/to/tarvelin", "<token>", std::nullopt, 47821};
  for (auto kind : {McpClientKind::ClaudeCodeCommand, McpClientKind::ClaudeCodeJson,
                    McpClientKind::ClaudeDesktop, McpClientKind::Cursor}) {
    for (bool http : {false, true}) {
      // The leading newline ties the match to the start of a line, and the newline added in the
      // search ties it to the end of one. A snippet that is only part of a longer line does not
      // count.
      std::string block = "\n    ";  // an indented code block
      for (char c : client_setup_snippets(kind, http, input))
        block += c == '\n' ? std::string("\n    ") : std::string(1, c);
      EXPECT_NE(readme.find(block + "\n"), std::string::npos) << block;
    }
  }
}

// Runs one listener for each test, on the shared runtime and against a fake Kubernetes API.
class HttpServer : public test::AccessTest {
 protected:
  // The context, its snapshot function and the token are in place before start, since requests may
  // arrive as soon as the port is open. The URL is put together afterwards from the port held in
  // the shared state. The check is an EXPECT because ASSERT macros return from the function, which
  // a constructor does not allow.
  HttpServer() {
    write_kubeconfig({test::context_on("a", fake_)}, "a");
    state_->context = std::make_shared<McpServerContext>();
    state_->context->snapshot = [] { return McpSettingsSnapshot{}; };
    state_->set_token(token_);
    auto started = McpHttpServer::start(runtime().executor(), state_);
    EXPECT_TRUE(started.has_value());
    server_ = *started;
    url_ = "http://127.0.0.1:" + std::to_string(state_->port) + "/mcp";
  }
  // Stops the listener while the members it works with still exist. Some tests have already
  // stopped it by then, so stop must accept a second call.
  ~HttpServer() override { server_->stop(); }

  // Runs curl with the body on standard output and the status code on a line of its own after it.
  // That is why callers test for an ending such as "\n200"; a failed transfer ends in "\n000".
  test::ProgramResult curl(std::vector<std::string> args) {
    std::vector<std::string> argv = {curl_, "-s", "-S", "-o", "-", "-w", "\n%{http_code}"};
    argv.insert(argv.end(), args.begin(), args.end());
    return test::run_program(argv, {});
  }

  // Declared first and so destroyed last: the fake API outlives the server that calls it.
  test::FakeKube fake_;
  std::string token_ = "tarvelin_" + std::string(64, 'b');
  std::shared_ptr<HttpServerState> state_ = std::make_shared<HttpServerState>();
  std::shared_ptr<McpHttpServer> server_;
  std::string url_;
  // Empty when curl is not found, which the tests check before they use it.
  std::string curl_ = test::find_on_path("curl");
};

TEST_F(HttpServer, CurlSendsWhatClientsNeverDo) {
  ASSERT_FALSE(curl_.empty()) << "curl is missing (run scripts/setup.sh)";
  const std::string auth = "Authorization: Bearer " + token_;
  const std::string ping = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
  struct Case {
    std::vector<std::string> args;
    std::string expected_tail;  // status code at the end of the output
    // Searched for in the whole output, so cases that pass -i can look for a response header here.
    // An empty string matches whatever comes back.
    std::string body_part;
  };
  const std::string port = std::to_string(state_->port);
  const std::string newest_ping =
      R"({"jsonrpc":"2.0","id":2,"method":"ping","params":{"_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28","io.modelcontextprotocol/clientCapabilities":{}}}})";
  // With -d curl sends a POST with a form content type, so the 200 cases also show that a JSON
  // content type is not demanded. The long id is 2^64, one above the largest unsigned 64-bit
  // integer, and must come back digit for digit rather than rounded to a double. A notification
  // has no id to answer and gets 202. The two newest pings differ only in the Mcp-Method header,
  // which turns 400 into 200.
  const std::vector<Case> cases = {
      {{"-H", "Host: example.com", "-H", auth, "-d", ping, url_},
       "403",
       "Forbidden: unexpected Host"},
      {{"-H", "Origin: http://localhost/", "-H", auth, "-d", ping, url_},
       "403",
       "Origin is not local"},
      {{"-H", "Origin: http://localhost:3000", "-H", auth, "-d", ping, url_},
       "200",
       R"("result":{})"},
      {{"-H", "Origin: null", "-H", auth, "-d", ping, url_}, "403", "Origin is not local"},
      {{"-H", "Origin: http://127.0.0.1.evil.example", "-H", auth, "-d", ping, url_},
       "403",
       "Origin is not local"},
      {{"-H", "Origin: https://[::1]:8443", "-H", auth, "-d", ping, url_}, "200", R"("result":{})"},
      {{"-X", "OPTIONS", "-i", "-H", auth, url_}, "405", "Allow: POST"},
      {{"-i", "-d", ping, url_}, "401", "WWW-Authenticate: Bearer realm=\"tarvelin\""},
      {{"-H", auth, "-d", ping, "http://127.0.0.1:" + port + "/other"},
       "404",
       "the MCP endpoint is /mcp"},
      {{"-H", auth, "-d", "{", url_}, "400", "Parse error: "},
      {{"-H", auth, "-d", R"({"jsonrpc":"2.0","id":18446744073709551616,"method":"ping"})", url_},
       "200",
       R"({"id":18446744073709551616,"jsonrpc":"2.0","result":{}})"},
      {{"-i", "-H", auth, "-d", R"({"jsonrpc":"2.0","method":"notifications/initialized"})", url_},
       "202",
       ""},
      {{"-H", auth, "-H", "MCP-Protocol-Version: 2026-07-28", "-d", newest_ping, url_},
       "400",
       R"x(Header mismatch: Mcp-Method \"(missing)\" does not match the body's \"ping\")x"},
      {{"-H", auth, "-H", "MCP-Protocol-Version: 2026-07-28", "-H", "Mcp-Method: ping", "-d",
        newest_ping, url_},
       "200",
       R"("resultType":"complete")"},
  };
  for (const auto& c : cases) {
    auto got = curl(c.args);
    EXPECT_TRUE(got.out.ends_with("\n" + c.expected_tail)) << got.out << got.err;
    EXPECT_NE(got.out.find(c.body_part), std::string::npos) << got.out;
  }
  // A body of exactly 1 MiB is read and parsed; one byte more is refused.
  const auto at_limit = root() / "limit.json";
  // JSON allows spaces after the value, so padding changes the size but not the meaning. The ping
  // is 40 bytes long, which leaves 1048536 spaces to reach 1048576.
  const std::string spaces(http_body_limit - ping.size(), ' ');
  test::write_file(at_limit, ping + spaces);
  auto fits = curl({"-H", auth, "-H", "Content-Type: application/json", "--data-binary",
                    "@" + at_limit.string(), url_});
  EXPECT_TRUE(fits.out.ends_with("\n200")) << fits.out;
  test::write_file(at_limit, ping + spaces + " ");
  auto over = curl({"-H", auth, "--data-binary", "@" + at_limit.string(), url_});
  EXPECT_TRUE(over.out.ends_with("\n413")) << over.out << over.err;
  // A chunked request announces no length, so the limit has to be enforced while the body is being
  // read, not only against Content-Length.
  auto chunked = curl({"-H", auth, "-H", "Transfer-Encoding: chunked", "--data-binary",
                       "@" + at_limit.string(), url_});
  EXPECT_TRUE(chunked.out.ends_with("\n413")) << chunked.out << chunked.err;
  // A deeply nested body is refused as it is read; the server serves on.
  const auto deep = root() / "deep.json";
  // About 180 kB is well below the body limit, so the refusal comes from the nesting depth: 400,
  // not 413.
  test::write_file(deep, R"({"jsonrpc":"2.0","id":1,"method":"ping","params":{"a":)" +
                             std::string(90000, '[') + std::string(90000, ']') + "}}");
  auto refused_deep = curl({"-H", auth, "--data-binary", "@" + deep.string(), url_});
  EXPECT_TRUE(refused_deep.out.ends_with("\n400")) << refused_deep.out.substr(0, 200);
  EXPECT_NE(refused_deep.out.find("nests arrays and objects deeper than 128 levels"),
            std::string::npos);
  EXPECT_TRUE(curl({"-H", auth, "-d", ping, url_}).out.ends_with("\n200"));
  // Two requests on one connection.
  auto both = test::run_program(
      {curl_, "-s", "-v", "-H", auth, "-d", ping, url_, "--next", "-H", auth, "-d", ping, url_},
      {});
  // This is curl's own wording, written to standard error because of -v. The options after --next
  // start afresh, which is why the header and body are given twice.
  EXPECT_NE(both.err.find("Re-using existing connection"), std::string::npos) << both.err;
  // This run does not ask for the status code, so standard output is just the two bodies back to
  // back.
  EXPECT_EQ(both.out, std::string(R"({"id":1,"jsonrpc":"2.0","result":{}})") +
                          R"({"id":1,"jsonrpc":"2.0","result":{}})");
  // A new token counts at once.
  state_->set_token("tarvelin_new");
  // The token is changed in the shared state without a restart. The old one must fail on the next
  // request, so the server cannot keep a copy from when it started.
  EXPECT_TRUE(curl({"-H", auth, "-d", ping, url_}).out.ends_with("\n401"));
  EXPECT_TRUE(
      curl({"-H", "Authorization: Bearer tarvelin_new", "-d", ping, url_}).out.ends_with("\n200"));
}

// Holds a tool call open inside the fake API, stops the server and expects the client to be cut
// off without waiting for that call to finish.
TEST_F(HttpServer, StoppingClosesAConnectionWhoseRequestStillRuns) {
  ASSERT_FALSE(curl_.empty()) << "curl is missing (run scripts/setup.sh)";
  fake_.hang("^/api/v1/namespaces/shop/pods/stuck$");
  test::ProgramResult stuck;
  // curl blocks until its connection ends, so it runs on a thread of its own. The result is read
  // only after join, which makes the access from two threads sound.
  std::thread client([&] {
    stuck = curl(
        {"-H", "Authorization: Bearer " + token_, "-d",
         R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"get_object","arguments":{"kind":"Pod","name":"stuck","namespace":"shop"}}})",
         url_});
  });
  // The wait is bounded, so a request that never reaches the fake API ends in the failed assertion
  // below instead of an endless loop.
  for (int i = 0; i < 2000000 && fake_.in_flight() == 0; ++i) std::this_thread::yield();
  ASSERT_GT(fake_.in_flight(), 0);
  server_->stop();
  client.join();
  EXPECT_TRUE(stuck.out.ends_with("\n000")) << stuck.out;  // no answer: the connection closed
  while (server_->open_connections() > 0) std::this_thread::yield();
  // Released only after the connection count has reached zero; an earlier release could let the
  // call finish normally and hide a stop that waits for it.
  fake_.release_hangs();
}

TEST_F(HttpServer, SlowAndExcessConnectionsAreBounded) {
  // A client that never sends its head is dropped when the head time ends.
  // At the bound a new connection takes the place of the one idle longest,
  // so idle connections cannot lock a client out; when every connection is
  // busy the new one is closed at once.
  server_->stop();
  McpHttpServer::Limits limits;
  // One second keeps the test short, yet leaves time for the third connection to be served before
  // the silent second one is dropped.
  limits.header_time = std::chrono::seconds(1);
  limits.max_connections = 2;
  auto state = std::make_shared<HttpServerState>();
  state->context = state_->context;
  state->set_token(token_);
  auto started = McpHttpServer::start(runtime().executor(), state, limits);
  ASSERT_TRUE(started.has_value());
  namespace asio = boost::asio;
  asio::io_context io;
  const asio::ip::tcp::endpoint at(asio::ip::address_v4::loopback(), state->port);
  // "Connection: close" is needed because the reader below collects bytes until the server closes;
  // on a connection kept open it would wait for more.
  auto request = [&](const std::string& body) {
    return "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(state->port) +
           "\r\nAuthorization: Bearer " + token_ +
           "\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
  };
  // The whole answer: the server closes after it.
  auto answer_of = [](asio::ip::tcp::socket& socket) {
    std::string out;
    char chunk[4096];
    boost::system::error_code error;
    while (!error) out.append(chunk, socket.read_some(asio::buffer(chunk), error));
    return out;
  };
  char byte = 0;
  boost::system::error_code error;
  {
    asio::ip::tcp::socket first(io), second(io), third(io);
    first.connect(at);
    second.connect(at);
    while ((*started)->open_connections() < 2) std::this_thread::yield();
    // The server has counted both silent connections by now and is at its bound of two. Without
    // that wait the third could find a free place and nothing would be displaced.
    third.connect(at);
    asio::write(third, asio::buffer(request(R"({"jsonrpc":"2.0","id":1,"method":"ping"})")));
    const std::string answer = answer_of(third);
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 200")) << answer;
    EXPECT_TRUE(answer.ends_with(R"({"id":1,"jsonrpc":"2.0","result":{}})")) << answer;
    first.read_some(asio::buffer(&byte, 1), error);  // made room for the third
    // End of file means the server closed in an orderly way; a reset would give a different error.
    EXPECT_EQ(error, asio::error::eof);
    second.read_some(asio::buffer(&byte, 1), error);  // dropped after the head time
    EXPECT_EQ(error, asio::error::eof);
  }
  while ((*started)->open_connections() > 0) std::this_thread::yield();
  fake_.hang("^/api/v1/namespaces/shop/pods/stuck$");
  const std::string stuck = request(
      R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"get_object","arguments":{"kind":"Pod","name":"stuck","namespace":"shop"}}})");
  // Counts the requests recorded so far for this pod. The fake API keeps a history, so callers
  // compare with an earlier count instead of waiting for a fixed number.
  auto stuck_reads = [&] {
    const auto seen = fake_.requests();
    return std::count_if(seen.begin(), seen.end(), [](const auto& r) {
      return r.path == "/api/v1/namespaces/shop/pods/stuck";
    });
  };
  asio::ip::tcp::socket busy_one(io), busy_two(io), refused(io);
  // Each request must reach the fake API before the next connection opens. Until then a connection
  // could still count as idle and be displaced, and the refusal below would not be what is tested.
  for (auto* busy : {&busy_one, &busy_two}) {
    const auto before = stuck_reads();
    busy->connect(at);
    asio::write(*busy, asio::buffer(stuck));
    while (stuck_reads() == before) std::this_thread::yield();
  }
  refused.connect(at);
  refused.read_some(asio::buffer(&byte, 1), error);
  EXPECT_EQ(error, asio::error::eof);
  // Turning a connection away must not end the accept loop.
  EXPECT_TRUE((*started)->accepting());
  (*started)->stop();
  while ((*started)->accepting()) std::this_thread::yield();
  // The hung calls are let go only after the accept loop has ended, so stopping cannot depend on
  // their answers.
  fake_.release_hangs();
}

TEST_F(HttpServer, SdkStreamableHttpClientWithTheBearerHeader) {
  const std::string missing = test::missing_mcp_peers({"@modelcontextprotocol/sdk"}, true);
  ASSERT_TRUE(missing.empty()) << missing;
  const std::string node = test::find_on_path("node");
  const auto peers = test::mcp_peers_dir();
  // HOME points into the test's own directory, which keeps the client away from the user's real
  // home.
  std::vector<std::string> env = {"HOME=" + root().string()};
  auto run = test::run_program({node, (peers / "http_client.mjs").string(), url_, token_}, env);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  // The report is not const, so looking up a missing key yields null and fails the comparison
  // instead of being undefined behaviour.
  json report = json::parse(run.out);
  EXPECT_EQ(report["server"]["name"], "tarvelin");
  EXPECT_EQ(report["negotiated"], "2025-11-25");
  // The number of tools is also checked in the two other client tests that list them, so adding or
  // removing a tool means changing each.
  EXPECT_EQ(report["tools"].size(), 12u);
  EXPECT_FALSE(report["list_contexts"]["isError"].get<bool>()) << report["list_contexts"];
  EXPECT_TRUE(report["refused"]["isError"].get<bool>());
  EXPECT_NE(
      report["wrong_token"].get<std::string>().find("Unauthorized: missing or wrong bearer token"),
      std::string::npos)
      << report["wrong_token"];
}

// Feeds the generated desktop configuration to a real client, which shows that the snippet works
// and not only that its text is as expected.
TEST_F(HttpServer, McpRemoteRunsWithTheDesktopSnippet) {
  const std::string missing =
      test::missing_mcp_peers({"@modelcontextprotocol/sdk", ".bin/mcp-remote"}, true);
  ASSERT_TRUE(missing.empty()) << missing;
  const std::string node = test::find_on_path("node");
  const auto peers = test::mcp_peers_dir();
  // The HTTP form launches no tarvelin executable, so the path is a dummy; token and port are
  // those of the running listener.
  const SnippetInput input{"/unused", token_, std::nullopt, state_->port};
  const auto snippet = root() / "claude_desktop_config.json";
  test::write_file(snippet, client_setup_snippets(McpClientKind::ClaudeDesktop, true, input));
  std::vector<std::string> env = {"HOME=" + root().string()};
  // getenv returns null for an unset variable, and appending a null pointer to a string is
  // undefined, so PATH is passed on only when it exists.
  if (const char* path = ::getenv("PATH")) env.push_back(std::string("PATH=") + path);
  auto run =
      test::run_program({node, (peers / "remote_client.mjs").string(), snippet.string()}, env);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  json report = json::parse(run.out);
  EXPECT_EQ(report["server"]["name"], "tarvelin");
  EXPECT_EQ(report["tools"].size(), 12u);
  EXPECT_FALSE(report["list_contexts"]["isError"].get<bool>()) << report["list_contexts"];
}

TEST_F(HttpServer, ConformanceSuiteFailsOnlyWhereExpected) {
  const std::string missing =
      test::missing_mcp_peers({".bin/node", "@modelcontextprotocol/conformance", "undici"});
  ASSERT_TRUE(missing.empty()) << missing;
  const auto peers = test::mcp_peers_dir();
  auto run = test::run_program(
      {test::mcp_peers_node().string(), (peers / "conformance.mjs").string(), "http", url_, token_,
       (peers / "conformance" / "http.yaml").string(), (root() / "results").string()},
      {"HOME=" + root().string()});
  // The exit code only shows that the runner finished its work; the scenarios are judged from the
  // report below.
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const json report = json::parse(run.out);
  // The scenarios are grouped by the section of the report in which they are looked up, so
  // tools-list is named under both.
  test::expect_conformance_passes(
      report,
      {
          {"active", {"server-initialize", "ping", "tools-list", "dns-rebinding-protection"}},
          {"requirements_2026_07_28",
           {"tools-list", "http-header-validation", "dns-rebinding-protection",
            "input-required-result-validate-input"}},
      });
}

TEST_F(HttpServer, InspectorCliListsAndCallsWithTheBearerHeader) {
  const std::string missing =
      test::missing_mcp_peers({".bin/node", "@modelcontextprotocol/inspector-cli"});
  ASSERT_TRUE(missing.empty()) << missing;
  auto run =
      test::run_program({test::mcp_peers_node().string(),
                         (test::mcp_peers_dir() / "inspector.mjs").string(), "http", url_, token_},
                        {"HOME=" + root().string(), "PATH=/usr/bin:/bin"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const json report = json::parse(run.out);
  EXPECT_EQ(report["tools"].size(), 12u);
  // Equal to the number of tools: with the default settings snapshot, every tool offered is marked
  // read-only.
  EXPECT_EQ(report["read_only"], 12);
  EXPECT_EQ(report["list_namespaces"]["isError"], false) << report["list_namespaces"];
  // The tool's text is itself JSON and needs a second parse. "a" is the context that the fixture
  // wrote to the kubeconfig.
  EXPECT_EQ(json::parse(report["list_namespaces"]["text"].get<std::string>())["context"], "a");
  EXPECT_EQ(report["refused"]["isError"], true);
  // As a segment of an API path, ".." would address the parent resource, so the name is refused
  // with a message of its own.
  EXPECT_EQ(report["refused"]["text"], "Invalid Pod name '..': '.' and '..' are not object names");
  EXPECT_EQ(report["wrong_token"]["code"], 1);
  EXPECT_NE(report["wrong_token"]["err"].get<std::string>().find(
                "Unauthorized: missing or wrong bearer token"),
            std::string::npos);
}

class GuiServer : public test::AccessTest {};

// Walks one UI state through its life: switched off, listening, port taken, settings changed,
// token replaced, accept loop ended and switched off again. The steps build on each other, so
// their order matters.
TEST_F(GuiServer, StartsStopsAndReportsThePort) {
  McpUiState state;
  AppSettings settings = default_settings();
  settings.mcp.http_port = test::refused_port();
  start_mcp_http_server(state, settings);
  EXPECT_TRUE(std::holds_alternative<HttpStopped>(state.http_status));
  EXPECT_FALSE(state.runtime);  // switched off: nothing built
  settings.mcp.http_enabled = true;
  start_mcp_http_server(state, settings);
  ASSERT_TRUE(std::holds_alternative<HttpListening>(current_http_status(state)));
  ASSERT_TRUE(state.token.has_value());
  // The prefix "tarvelin_" has 9 characters and the random part 64.
  EXPECT_EQ(state.token->size(), 73u);
  // Counted in Unicode scalars, since size() would count a masking character outside ASCII once
  // per byte.
  EXPECT_EQ(platform::text::count_scalars(*state.masked_token), 21u);
  struct stat st {};
  ASSERT_EQ(::stat((*app_dir() / "mcp-token.enc").c_str(), &st), 0);
  // Only the owner may read or write the token file. The mask drops the file type bits that
  // st_mode also holds.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Reading the file back must give the token the server uses, or clients set up earlier would
  // fail after a restart.
  EXPECT_EQ(load_mcp_token(), state.token);

  // A second server on the same port cannot bind.
  McpUiState other;
  // The first server still holds the port, and a taken port has a status of its own, apart from
  // other failures.
  start_mcp_http_server(other, settings);
  EXPECT_TRUE(std::holds_alternative<HttpPortInUse>(other.http_status));

  settings.mcp.allow_actions = true;  // no restart, the next call sees it
  // The address is kept to show that starting again with the same port leaves the running server
  // in place, so open connections survive a change of this setting.
  auto* before = state.server.get();
  start_mcp_http_server(state, settings);
  EXPECT_EQ(state.server.get(), before);
  EXPECT_TRUE(gui_mcp_settings_snapshot(*state.snapshot).allow_actions);

  // A copy, because regenerating replaces the value inside the state.
  const std::string old_token = *state.token;
  regenerate_mcp_token(state);
  EXPECT_NE(*state.token, old_token);
  // The running server has to receive the new token too; if only the UI state changed, the page
  // would show a token that the server refuses.
  EXPECT_EQ(state.server->state()->token(), *state.token);

  // A listener whose accept loop ended is not shown as listening.
  state.server->stop();
  while (state.server->accepting()) std::this_thread::yield();
  // The server was stopped behind the UI state's back, so the status has to come from asking the
  // listener, not from the value stored at start.
  EXPECT_TRUE(std::holds_alternative<HttpFailed>(current_http_status(state)));
  settings.mcp.http_enabled = false;
  start_mcp_http_server(state, settings);
  // Switching off after a failure reports stopped, so the old failure does not linger.
  EXPECT_TRUE(std::holds_alternative<HttpStopped>(current_http_status(state)));
}

}  // namespace
}  // namespace tarvelin::core::mcp
