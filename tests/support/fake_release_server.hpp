#pragma once

// A release server on loopback over HTTPS (its own CA), for the updater's
// manifest and package downloads. Each route answers with a fixed status,
// body and headers; a route can announce another length than it sends or
// close the connection part-way.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tarvelin::test {

struct ReleaseRoute {
  int status = 200;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::uint64_t> content_length;  // none: the body's size
  bool send_length = true;                      // false: close-delimited body
  std::optional<std::size_t> cut_after;         // close after this many body bytes
};

// A plain answer: status, body and optional headers.
inline ReleaseRoute answer(int status, std::string body,
                           std::vector<std::pair<std::string, std::string>> headers = {}) {
  ReleaseRoute r;
  r.status = status;
  r.body = std::move(body);
  r.headers = std::move(headers);
  return r;
}

class FakeReleaseServer {
 public:
  FakeReleaseServer();
  ~FakeReleaseServer();
  FakeReleaseServer(const FakeReleaseServer&) = delete;
  FakeReleaseServer& operator=(const FakeReleaseServer&) = delete;

  void route(const std::string& path, ReleaseRoute answer);
  // "https://127.0.0.1:<port>" followed by the path.
  std::string url(const std::string& path) const;
  // A file holding the CA certificate that signed the server's certificate.
  const std::string& ca_file() const;
  // Request lines and headers seen so far, one entry per request.
  std::vector<std::string> requests() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tarvelin::test
