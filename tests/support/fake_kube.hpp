#pragma once

// An in-process fake Kubernetes API server for tests: HTTPS (or plain HTTP)
// on 127.0.0.1, objects added by the test, discovery, selectors, paging,
// metadata-only and Table answers, patches, deletes, access reviews, node
// proxy answers, scripted failures and a request log. It serves on its own
// pool of threads, as a real API server serves requests side by side: each
// connection on its own strand, reads of the cluster under a shared lock.
// Every member is safe to call from any thread while it serves.

#include "platform/result.hpp"
#include "tests/support/test_certs.hpp"

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarvelin::test {

struct FakeKubeOptions {
  bool tls = true;
  std::string token = "fake-token";  // empty: no bearer token is accepted
  bool allow_anonymous = false;
  uint16_t port = 0;  // 0: an ephemeral port
  // Non-empty: a client certificate signed by the fake's CA with this CN
  // authenticates (as user CN), besides the bearer token.
  std::string client_cert_cn;
  // Every request is authorized as the API server does it (see the access
  // reviews below), not only impersonated ones: the token's administrator
  // may do anything, a certificate's user what RBAC grants.
  bool authorize_every_request = false;
  size_t request_log_limit = 0;  // 0 keeps every request; else only the latest ones
  unsigned threads = 0;          // serving threads; 0: the machine's, at most 8
};

struct RecordedRequest {
  std::string method;
  std::string path;                                        // percent-decoded, without the query
  std::vector<std::pair<std::string, std::string>> query;  // decoded, in order
  std::map<std::string, std::string> headers;  // lower-case names; no authorization or cookie
  std::string body;
  std::string user;  // "fake-user" for the token, the CN for a certificate,
                     // "system:anonymous", or empty when refused with 401
  // The authenticated user's groups: the token is the fake's administrator
  // (in "system:masters"); a certificate's user is only authenticated.
  std::vector<std::string> groups;
  std::vector<std::string> impersonate_groups;  // every Impersonate-Group header, in order

  // The first value of a query parameter, empty when absent.
  std::string query_value(std::string_view key) const;
  bool has_query(std::string_view key) const;
  std::string header(std::string_view lower_case_name) const;
};

// A resource type served besides the built-in table (e.g. a second version).
struct FakeResourceType {
  std::string group;  // empty for the core group
  std::string version;
  std::string kind;
  std::string plural;
  bool namespaced = true;
};

// How the aggregated metrics API (metrics.k8s.io, served by metrics-server)
// answers: served; absent (no APIService: the group is not discovered and
// its paths answer the mux's plain "404 page not found"); or unavailable
// (an APIService whose service does not answer: 503 "service unavailable").
enum class MetricsApi { Served, Absent, Unavailable };

class FakeKube {
 public:
  explicit FakeKube(FakeKubeOptions options = {});
  ~FakeKube();
  FakeKube(const FakeKube&) = delete;
  FakeKube& operator=(const FakeKube&) = delete;

  uint16_t port() const;
  std::string server() const;  // "https://127.0.0.1:PORT" (or http://)
  const std::string& ca_pem() const;
  const TestCa& ca() const;
  std::string token() const;

  // A kubeconfig whose only context, cluster and user are named `context`,
  // current, with the CA and the bearer token (or the given client
  // certificate); written atomically with mode 0600.
  std::string kubeconfig_yaml(const std::string& context, const ClientCert* cert = nullptr) const;
  void write_kubeconfig(const std::string& path, const std::string& context) const;
  void write_kubeconfig(const std::string& path, const std::string& context,
                        const ClientCert& cert) const;

  // Creates or replaces an object (apiVersion and kind must name a served
  // type; a CustomResourceDefinition also starts serving its kind). Missing
  // uid, resourceVersion, creationTimestamp and namespace ("default") are
  // filled in. Lists come in etcd's key order: namespace, then name.
  // Throws std::invalid_argument for an object the fake cannot serve.
  void add_object(const nlohmann::json& object);
  // Loads every YAML/JSON file of a directory; the number of objects added.
  // CustomResourceDefinitions load first, so their kinds may come from any
  // file; an object of a kind neither built in nor so defined refuses the
  // whole fixture, naming its file and the object.
  Result<size_t> load_fixture(const std::string& dir);
  // The stored object, or null. `ns` is ignored for cluster-scoped kinds.
  nlohmann::json get_object(std::string_view api_version, std::string_view kind,
                            std::string_view ns, std::string_view name) const;
  bool remove_object(std::string_view api_version, std::string_view kind, std::string_view ns,
                     std::string_view name);
  // The Event in `ns` seen once more at `at` (an RFC 3339 text), as a
  // kubelet or a controller repeating it writes it: a series counts on, an
  // Event without one counts on itself. False when there is no such Event.
  bool repeat_event(const std::string& ns, const std::string& name, const std::string& at);
  void add_resource_type(const FakeResourceType& type);

  // Scripted behaviour. Patterns are ECMAScript regular expressions searched
  // in the decoded path (anchor with ^...$). `method` "" or "*" matches any.
  // A failure answers a Status of that code; empty reason and message take
  // the server's usual ones for the path. `times` 0 means every time.
  void fail(std::string method, std::string path_regex, int status, std::string reason = "",
            std::string message = "", int times = 0);
  void delay(std::string path_regex, std::chrono::milliseconds by);
  // Matching requests get no answer until release_hangs() or destruction.
  void hang(std::string path_regex);
  void release_hangs();
  // Matching requests stop on their serving thread, holding the cluster's
  // read lock, until open_gates(): what a slow read of a real server does to
  // its other requests. Needs two threads or more to let anything else by.
  void gate(std::string path_regex);
  // Blocks until `count` requests wait at a gate.
  void wait_at_gate(int count) const;
  void open_gates();
  // Sends the headers and half of the body, then closes the connection.
  void close_mid_body(std::string path_regex);
  // A throttled answer (429 TooManyRequests, 503 ServiceUnavailable) with a
  // Retry-After header of that text (none when empty; a plain fail() of 429
  // carries "1", as the real server's does); `times` 0: always.
  void throttle(std::string path_regex, int status, std::string retry_after, int times);
  // GETs that carry a continue token answer 410 Expired, as when the
  // token's resource version has been compacted away.
  void expire_continue_tokens(std::string path_regex, int times);
  // Every `from` in the plain answers' bodies becomes `to`: the bytes a
  // server not written in Go, or a proxy, may send ("\\ud800" on its own,
  // which no Go encoder writes).
  void rewrite_body(std::string path_regex, std::string from, std::string to);
  // Watches answered 200 with an empty body, the connection closed behind
  // it: a watch that ends at once, every time.
  void end_watches_at_once(std::string path_regex);
  // Lists answered with every object, as a server that ignores `limit`.
  void ignore_limits(std::string path_regex);
  // Every list answer gets `count` empty items ahead of its own, whatever
  // its limit: a hostile server's page of a million "{}".
  void pad_items(std::string path_regex, std::size_t count);
  // A page asked with a continue token gives that same token back as its
  // own, so a client that follows it pages for ever.
  void repeat_continue_tokens(std::string path_regex);
  // Lists with a limit are answered honestly but never end: each page holds
  // exactly the limit (the stored items taken in turn, renamed for the
  // page) under a fresh continue token.
  void endless_pages(std::string path_regex);
  // Every answer is the gzip form of a Pod list `decompressed` bytes long
  // (a few KiB for hundreds of MiB), sent as Content-Encoding: gzip.
  void gzip_bomb(std::string path_regex, std::size_t decompressed);
  // The head at once, then the body one byte every `per_byte`.
  void drip(std::string path_regex, std::chrono::milliseconds per_byte);
  void clear_faults();

  // Access reviews (SelfSubjectAccessReview, SubjectAccessReview) are
  // answered as the API server's authorizers do: "system:masters" may do
  // anything, everyone else what the stored Roles, ClusterRoles and their
  // bindings grant, besides the bootstrap roles every cluster has
  // (cluster-admin, system:discovery, system:basic-user,
  // system:public-info-viewer) unless a stored one replaces them.
  // Impersonation headers are honoured as the API server does, and an
  // impersonated request is refused with 403 unless its user may make it.
  //
  // Scripted answers override that for reviews: "*" matches any value, the
  // last rule added that matches wins, no matching rule leaves the answer to
  // RBAC. `resource` is the plural, "plural/subresource", or either followed
  // by "." and the group.
  void set_access_review(std::string verb, std::string resource, std::string ns, bool allowed);
  // The same for one user only: the authenticated one, or the one named by
  // an Impersonate-User header (as `kubectl auth can-i --as` sends).
  void set_access_review_for(std::string user, std::string verb, std::string resource,
                             std::string ns, bool allowed);
  // GET /api/v1/nodes/{node}/proxy/{path} answers `body` as JSON.
  void set_node_proxy(std::string node, std::string path, std::string body);
  void set_metrics_api(MetricsApi state);

  std::vector<RecordedRequest> requests() const;
  // Clears the log and the peak as clear_requests() does; none is lost
  // between the two.
  struct RequestBatch {
    std::vector<RecordedRequest> requests;
    int max_in_flight = 0;  // since the last take or clear
  };
  RequestBatch take_requests();
  void clear_requests();
  int in_flight() const;
  int max_in_flight() const;
  int connections() const;      // TCP connections accepted
  int tls_connections() const;  // TLS handshakes completed

  ClientCert issue_client_cert(const std::string& common_name) const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// A loopback port that was bound and then closed, so connecting is refused.
uint16_t refused_port();

}  // namespace tarvelin::test
