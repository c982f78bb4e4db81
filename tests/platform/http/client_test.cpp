/*
 * Runs perform() against local peers and checks the Outcome it returns. Peers owns the servers
 * that answer, cut a body short, redirect, hold a stream open or stay silent, and it builds
 * matching requests. One test tells the endings of a transfer apart, one follows the body through
 * the receiver callback piece by piece, and one reads the header lines as the server saw them.
 */
#include "platform/http/client.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <string>

#include "tests/support/fake_ai_provider.hpp"
#include "tests/support/fake_release_server.hpp"

namespace tarvelin::platform::http {
namespace {

// A loopback port whose connections the kernel completes but nobody ever
// reads or answers: a peer gone silent in its TLS handshake.
class SilentPeer {
 public:
  SilentPeer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port is left at zero, so bind picks a free one. getsockname then writes the chosen port
    // back into this struct, from where it is turned into host byte order for the URL.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), length);
    ::listen(fd_, 8);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  ~SilentPeer() { ::close(fd_); }
  // The destructor closes fd_, so a copy would close the same descriptor twice.
  SilentPeer(const SilentPeer&) = delete;
  SilentPeer& operator=(const SilentPeer&) = delete;
  std::string url() const { return "https://127.0.0.1:" + std::to_string(port_) + "/"; }

 private:
  int fd_ = -1;
  unsigned short port_ = 0;
};

// The cases get this as const, so routes and the hold mode are set once in the constructor and
// shared by the whole table.
struct Peers {
  test::FakeReleaseServer release;
  test::FakeAiProvider held{test::FakeAiApi::Ollama};
  SilentPeer silent;
  Peers() {
    release.route("/ok", test::answer(200, "fine"));
    // The body stops after 10 of its 1000 bytes. The headers have arrived by then, which is why
    // the case expects a broken transfer together with status 200.
    release.route("/cut", [] {
      auto r = test::answer(200, std::string(1000, 'x'));
      r.cut_after = 10;
      return r;
    }());
    // The target is plain http, which a request that follows only https redirects must refuse. The
    // redirect is not meant to be taken, so nothing has to listen on port 1.
    release.route("/to-plain", test::answer(302, "", {{"Location", "http://127.0.0.1:1/"}}));
    held.set_mode(test::FakeAiMode::Hold);
  }
  // Names the server's own CA file; the "untrusted peer" case clears it again to make the same
  // request fail.
  Request trusted(const std::string& path) const {
    Request r;
    r.url = release.url(path);
    r.ca_file = release.ca_file();
    return r;
  }
  // The held provider answers 200 and sends a first piece, then leaves the stream open, so the
  // request ends only through the idle deadline or a cancel.
  Request held_stream() const {
    Request r;
    r.method = "POST";
    r.url = held.base_url() + "/api/chat";
    r.body = "{}";
    return r;
  }
};

TEST(HttpClient, EachWayATransferEndsIsToldApart) {
  Peers peers;
  struct Case {
    const char* name;
    std::function<Request(const Peers&)> request;
    bool cancel_after_first_piece;
    Fault fault;
    // Stays 0 when the transfer ends before an HTTP answer, as in the TLS handshake. A fault after
    // the headers keeps the status that came with them.
    int status;
  };
  const Case cases[] = {
      {"answered", [](const Peers& p) { return p.trusted("/ok"); }, false, Fault::none, 200},
      {"untrusted peer",
       [](const Peers& p) {
         Request r = p.trusted("/ok");
         r.ca_file.clear();
         return r;
       },
       false, Fault::other, 0},
      {"connect deadline",
       [](const Peers& p) {
         Request r;
         r.url = p.silent.url();
         // The kernel completes the TCP connection by itself, so these 200 ms run out during the
         // TLS handshake: the connect deadline has to cover that too.
         r.connect_timeout = std::chrono::milliseconds(200);
         return r;
       },
       false, Fault::timed_out, 0},
      {"total deadline",
       [](const Peers& p) {
         Request r;
         r.url = p.silent.url();
         r.total_timeout = std::chrono::milliseconds(200);
         return r;
       },
       false, Fault::timed_out, 0},
      {"idle deadline",
       [](const Peers& p) {
         Request r = p.held_stream();
         r.idle_timeout = std::chrono::seconds(1);
         return r;
       },
       false, Fault::timed_out, 200},
      {"cancelled", [](const Peers& p) { return p.held_stream(); }, true, Fault::cancelled, 200},
      {"cut body", [](const Peers& p) { return p.trusted("/cut"); }, false, Fault::broken, 200},
      {"redirect to plain http",
       [](const Peers& p) {
         Request r = p.trusted("/to-plain");
         // With following switched on, the refused target is a fault that still carries the 302.
         // The next case leaves it off, and the same 302 is an ordinary answer without a fault.
         r.follow_https_redirects = true;
         return r;
       },
       false, Fault::redirect, 302},
      {"redirect not followed", [](const Peers& p) { return p.trusted("/to-plain"); }, false,
       Fault::none, 302},
      {"malformed url",
       [](const Peers&) {
         Request r;
         // The bracket around the IPv6 address is never closed, so the URL fails to parse and no
         // status can exist.
         r.url = "https://[::1/";
         return r;
       },
       false, Fault::malformed_url, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Links the two callbacks: the receiver sets it and the cancel check reads it. Cancelling
    // before the first piece could end the transfer with status 0 instead of the expected 200.
    bool received = false;
    const Outcome out = perform(
        c.request(peers),
        [&](const Piece&) {
          received = true;
          return true;
        },
        [&] { return c.cancel_after_first_piece && received; });
    EXPECT_EQ(out.fault, c.fault);
    EXPECT_EQ(out.status, c.status);
    // The detail text is there exactly when there is a fault, so an unfollowed 302 must leave it
    // empty.
    EXPECT_EQ(out.detail.empty(), c.fault == Fault::none);
  }
}

TEST(HttpClient, PiecesCarryTheAnnouncedLengthAndAddUpToTheBody) {
  test::FakeReleaseServer server;
  // 300 * 1024 is 307200 bytes, enough to arrive in more than one piece, which the last check
  // requires.
  const std::string body(300 * 1024, 'p');
  server.route("/sized", test::answer(200, body));
  server.route("/lengthless", [&] {
    auto r = test::answer(200, body);
    r.send_length = false;
    return r;
  }());
  struct Case {
    const char* path;
    // An unknown length is nullopt rather than 0, so that a receiver can tell it from an empty
    // body.
    std::optional<std::uint64_t> total;
  };
  for (const Case c : {Case{"/sized", body.size()}, Case{"/lengthless", std::nullopt}}) {
    SCOPED_TRACE(c.path);
    Request request;
    request.url = server.url(c.path);
    request.ca_file = server.ca_file();
    std::string got;
    int pieces = 0;
    const Outcome out = perform(request, [&](const Piece& piece) {
      ++pieces;
      EXPECT_EQ(piece.status, 200);
      EXPECT_EQ(piece.total, c.total);
      got.append(reinterpret_cast<const char*>(piece.bytes.data()), piece.bytes.size());
      return true;
    });
    EXPECT_EQ(out.fault, Fault::none);
    EXPECT_EQ(got, body);
    EXPECT_GT(pieces, 1);
  }
}

// A header that would split in two is refused unless the request lets it
// through as given; an empty value still goes out as an empty header.
TEST(HttpClient, HeaderLineBreaksAreRefusedUnlessTheRequestAllowsThem) {
  test::FakeReleaseServer server;
  server.route("/ok", test::answer(200, "fine"));
  Request request;
  request.url = server.url("/ok");
  request.ca_file = server.ca_file();
  request.headers = {{"X-Note", "a\r\nX-Injected: 1"}, {"X-Empty", ""}};
  const Receiver ignore = [](const Piece&) { return true; };
  EXPECT_EQ(perform(request, ignore).fault, Fault::header_break);
  // The refusal has to come before anything is sent. This also means that the single request
  // counted below belongs to the second perform().
  EXPECT_TRUE(server.requests().empty());
  request.refuse_header_breaks = false;
  EXPECT_EQ(perform(request, ignore).fault, Fault::none);
  ASSERT_EQ(server.requests().size(), 1u);
  const std::string seen = server.requests()[0];
  // Line breaks on both sides show that the text went out as a header line of its own, not as part
  // of X-Note.
  EXPECT_NE(seen.find("\r\nX-Injected: 1\r\n"), std::string::npos);
  EXPECT_NE(seen.find("\r\nX-Empty:"), std::string::npos);
}

}  // namespace
}  // namespace tarvelin::platform::http
