// Index of this file
// [SECTION] Request decoding
// [SECTION] Server state
// [SECTION] Sessions
// [SECTION] FakeKube members

#include "tests/support/fake_kube.hpp"

#include "tests/support/fake_kube_cluster.hpp"
#include "tests/support/fake_kube_hostile.hpp"
#include "tests/support/fake_kube_streams_hook.hpp"
#include "tests/support/fake_kube_yaml.hpp"

#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <deque>
#include <list>
#include <mutex>
#include <optional>
#include <regex>
#include <shared_mutex>
#include <stdexcept>
#include <thread>
#include <utility>

namespace tarvelin::test {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
// Errors arrive as the first tuple element, so sessions end on a lost client with a check; what
// still throws is caught in session().
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

// [SECTION] Request decoding

int hex_value(char c) {
  // Gives 0 to 15, as 11 for 'b' or 'B', and -1 for a character that is no hex digit, which
  // percent_decode() uses as its test.
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "%2F" becomes "/", while an incomplete or malformed escape such as "%2" or "%zz" is kept as it
// stands. A plus sign means a space only in a query, so the caller says which part it decodes.
std::string percent_decode(std::string_view s, bool plus_is_space) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
      i += 2;
    } else if (plus_is_space && s[i] == '+') {
      out += ' ';
    } else {
      out += s[i];
    }
  }
  return out;
}

std::string lower(std::string_view s) {
  std::string out(s);
  // The cast to unsigned char is needed because std::tolower is undefined for negative values,
  // which a plain char can hold.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Turns the parsed request into the record that is logged, matched against faults and given to the
// cluster. The user and groups are left for answer() to fill in.
RecordedRequest decode(const http::request<http::string_body>& req) {
  RecordedRequest rec;
  rec.method = std::string(req.method_string());
  std::string_view target = req.target();
  size_t q = target.find('?');
  // Split before decoding, so an escaped question mark in the path stays part of the path.
  rec.path = percent_decode(target.substr(0, q), false);
  if (q != std::string_view::npos) {
    std::string_view query = target.substr(q + 1);
    while (!query.empty()) {
      size_t amp = query.find('&');
      std::string_view pair = query.substr(0, amp);
      // Empty pairs are skipped and a key without "=" gets an empty value: "a=1&&b" yields (a, 1)
      // and (b, ""). Splitting at the first "=" before decoding keeps "app%3Dweb" whole as the
      // value "app=web".
      if (!pair.empty()) {
        size_t eq = pair.find('=');
        rec.query.emplace_back(
            percent_decode(pair.substr(0, eq), true),
            eq == std::string_view::npos ? "" : percent_decode(pair.substr(eq + 1), true));
      }
      if (amp == std::string_view::npos) break;
      query.remove_prefix(amp + 1);
    }
  }
  for (const auto& field : req) {
    std::string name = lower(field.name_string());
    // Credentials stay out of the record and so out of the request log; authenticate() reads them
    // from the request itself.
    if (name == "authorization" || name == "cookie" || name == "proxy-authorization") continue;
    // This header may come several times. The map below keeps just the last value of a name, so
    // the groups are also collected in a list.
    if (name == "impersonate-group") rec.impersonate_groups.emplace_back(field.value());
    rec.headers[name] = std::string(field.value());
  }
  rec.body = req.body();
  return rec;
}

// Returns an empty name when the client sent no certificate or one that did not verify. The
// handshake lets both through, so the verify result has to be looked at here.
std::string peer_common_name(SSL* ssl) {
  X509* cert = SSL_get1_peer_certificate(ssl);
  if (cert == nullptr) return {};
  std::string cn;
  if (SSL_get_verify_result(ssl) == X509_V_OK) {
    char buf[256] = {};
    if (X509_NAME_get_text_by_NID(X509_get_subject_name(cert), NID_commonName, buf, sizeof buf) > 0)
      cn = buf;
  }
  // SSL_get1_peer_certificate hands over a reference of its own, which must be freed here.
  X509_free(cert);
  return cn;
}

// The list's first page, made a page of a list that never ends.
ApiReply endless_reply(const FakeCluster& cluster, RecordedRequest rec) {
  // The token is taken out of the query so that the cluster serves its first page each time;
  // endless_page() then gets the token that was sent to make the next page from.
  const std::string sent = rec.query_value("continue");
  std::erase_if(rec.query, [](const auto& param) { return param.first == "continue"; });
  ApiReply reply = cluster.read(rec);
  // Errors pass unchanged, as there is no list in them to extend.
  if (reply.status != 200) return reply;
  const std::string limit = rec.query_value("limit");
  reply.body = endless_page(reply.body, limit.empty() ? 0 : std::stoll(limit), sent);
  return reply;
}

// Works on its own copy, so the caller's record keeps the limit that was really asked for.
RecordedRequest without_limit(RecordedRequest rec) {
  std::erase_if(rec.query, [](const auto& param) { return param.first == "limit"; });
  return rec;
}

// The list's own token becomes the one it was asked with, also on its last
// page. A token holds no quote or backslash (it is base64), and the list's
// metadata comes before its items.
void repeat_continue_token(std::string& body, const std::string& sent) {
  // With "xyz" sent, `"continue":"abc"` becomes `"continue":"xyz"`. The first match is taken,
  // which is the list's own as long as its metadata precedes the items.
  constexpr std::string_view key = R"("continue":")";
  if (const std::size_t at = body.find(key); at != std::string::npos) {
    const std::size_t start = at + key.size();
    const std::size_t end = body.find('"', start);
    if (end != std::string::npos) body.replace(start, end - start, sent);
    return;
  }
  // A last page has no token to replace, so one is inserted: `"metadata":{"a":"b"}` becomes
  // `"metadata":{"continue":"xyz","a":"b"}`. Empty metadata needs no comma behind the new entry,
  // or the JSON would be invalid.
  constexpr std::string_view metadata = R"("metadata":{)";
  if (const std::size_t at = body.find(metadata); at != std::string::npos) {
    const bool empty = body.compare(at + metadata.size(), 1, "}") == 0;
    body.insert(at + metadata.size(), std::string(key) + sent + (empty ? "\"" : "\","));
  }
}

}  // namespace

// [SECTION] Server state

struct FakeKube::Impl {
  // One scripted misbehaviour for the requests whose method and path match. Kinds share fields:
  // `delay` is the wait of Delay and the pause per byte of Drip, and Rewrite keeps its search text
  // in `message` and the replacement in `reason`.
  struct Fault {
    enum class Kind {
      Fail,
      Delay,
      Hang,
      Gate,
      CloseMidBody,
      Drip,
      Rewrite,
      IgnoreLimit,
      RepeatToken,
      PadItems,
      EndWatchAtOnce,
      EndlessPages,
      GzipBomb
    };
    Kind kind = Kind::Fail;
    std::string method;
    std::regex pattern;
    int status = 0;
    std::string reason, message;
    // Counted down for Fail alone; the other kinds stay until they are released or cleared.
    int remaining = 0;  // 0: unlimited
    std::chrono::milliseconds delay{0};
    std::optional<std::string> retry_after;  // Fail: the Retry-After header ("" none)
    bool only_continue = false;              // Fail: only requests with a continue token
    std::size_t items = 0;                   // PadItems: how many; GzipBomb: bytes
  };
  // What the faults decided for one request.
  struct Plan {
    // A copy, since the fault itself may be erased as soon as its last use is planned.
    std::optional<Fault> failure;
    std::chrono::milliseconds delay{0};
    bool hang = false;
    uint64_t hang_releases = 0;  // release_hangs() calls seen when planned
    bool gate = false;
    uint64_t gate_opens = 0;  // open_gates() calls seen when planned
    bool close_mid_body = false;
    std::chrono::milliseconds drip{0};  // > 0: the body goes out a byte at a time
    std::vector<std::pair<std::string, std::string>>
        rewrites;  // text in the body, and its stand-in
    bool ignore_limit = false;
    bool repeat_token = false;
    std::size_t pad_items = 0;  // empty items put ahead of a list's own
    bool end_watch_at_once = false;
    bool endless_pages = false;
    std::size_t gzip_bomb = 0;  // > 0: the answer is a bomb of that many bytes
  };

  FakeKubeOptions options;
  // Made even without TLS, so ca_pem() and issue_client_cert() work in both cases.
  TestCa ca;
  CertKey server_cert;
  asio::ssl::context ssl{asio::ssl::context::tls_server};
  // Reads of the cluster share it, so big lists are answered side by side.
  mutable std::shared_mutex cluster_mu;
  // The address is filled in by the constructor once the port is known.
  FakeCluster cluster{""};
  // Guards everything below up to the io_context.
  mutable std::mutex mu;
  // Signalled both when a request reaches a gate and when gates open; each waiter checks its own
  // condition again.
  mutable std::condition_variable gate_changed;
  std::deque<RecordedRequest> log;
  std::vector<Fault> faults;
  uint64_t hang_releases = 0;
  uint64_t gate_opens = 0;
  int at_gate = 0;
  int in_flight = 0;
  int max_in_flight = 0;
  int connections = 0;
  int tls_connections = 0;
  uint16_t port = 0;
  // The io_context outlives nothing above it: sessions destroyed with it still
  // touch the locks and the counters.
  asio::io_context io;
  // The accept loop and the shutdown's close take turns on it.
  asio::strand<asio::io_context::executor_type> accept_strand = asio::make_strand(io);
  tcp::acceptor acceptor{accept_strand};
  // Each cancelled on its session's strand; a session removes its own.
  std::list<std::shared_ptr<asio::steady_timer>> hung;
  std::vector<std::thread> threads;

  explicit Impl(FakeKubeOptions o) : options(std::move(o)) {}

  // The caller holds `mu`. Faults are tried in the order they were added: the first matching Fail
  // wins, the longest delay counts, rewrites add up, and for the other values a later fault
  // overrides an earlier one.
  Plan plan_for(const RecordedRequest& rec) {
    Plan plan;
    for (auto it = faults.begin(); it != faults.end();) {
      // The pattern is searched for anywhere in the decoded path without its query, so "/pods"
      // also matches "/pods/web". Anchors are needed for an exact match.
      bool method_ok = it->method.empty() || it->method == "*" || it->method == rec.method;
      if (!method_ok || !std::regex_search(rec.path, it->pattern)) {
        ++it;
        continue;
      }
      switch (it->kind) {
        case Fault::Kind::Fail:
          // This leaves the switch and not the loop, so a first-page request neither fails nor
          // uses up the fault.
          if (it->only_continue && !rec.has_query("continue")) break;
          // Only the fault that is chosen loses a use. With a single 500 followed by a single 503,
          // the first request gets the 500 and the next one the 503.
          if (!plan.failure) {
            plan.failure = *it;
            // With two uses, the first match leaves 1 and the second leaves 0 and erases the
            // fault. A count that starts at 0 is not touched, which makes it unlimited.
            if (it->remaining > 0 && --it->remaining == 0) {
              it = faults.erase(it);
              // erase() already returned the next fault, so the increment at the end of the loop
              // must be skipped.
              continue;
            }
          }
          break;
        case Fault::Kind::Delay:
          // Delays do not add up: 50 ms and 200 ms together wait 200 ms.
          plan.delay = std::max(plan.delay, it->delay);
          break;
        case Fault::Kind::Hang:
          plan.hang = true;
          break;
        case Fault::Kind::Gate:
          plan.gate = true;
          break;
        case Fault::Kind::CloseMidBody:
          plan.close_mid_body = true;
          break;
        case Fault::Kind::Drip:
          plan.drip = it->delay;
          break;
        case Fault::Kind::Rewrite:
          plan.rewrites.emplace_back(it->message, it->reason);
          break;
        case Fault::Kind::IgnoreLimit:
          plan.ignore_limit = true;
          break;
        case Fault::Kind::RepeatToken:
          plan.repeat_token = true;
          break;
        case Fault::Kind::PadItems:
          plan.pad_items = it->items;
          break;
        case Fault::Kind::EndWatchAtOnce:
          plan.end_watch_at_once = true;
          break;
        case Fault::Kind::EndlessPages:
          plan.endless_pages = true;
          break;
        case Fault::Kind::GzipBomb:
          plan.gzip_bomb = it->items;
          break;
      }
      ++it;
    }
    return plan;
  }

  // Returns the user name, or an empty string that answer() turns into a 401. Anonymous access
  // needs a request without an Authorization header, so a wrong bearer token does not fall back to
  // it.
  std::string authenticate(const http::request<http::string_body>& req,
                           const std::string& cert_cn) const {
    std::string_view auth = req[http::field::authorization];
    if (!options.token.empty() && auth == "Bearer " + options.token) return "fake-user";
    if (!options.client_cert_cn.empty() && cert_cn == options.client_cert_cn) return cert_cn;
    if (options.allow_anonymous && auth.empty()) return "system:anonymous";
    return {};
  }

  void add_fault(Fault f) {
    std::lock_guard lock(mu);
    faults.push_back(std::move(f));
  }

  // Blocks the calling thread until open_gates() runs after `seen` calls of it.
  void pass_gate(uint64_t seen) {
    // If gates were opened between planning and arrival, the counts already differ and the request
    // passes without waiting. A held request occupies its io thread, so the number of threads
    // limits how many can stand at a gate together.
    std::unique_lock lock(mu);
    ++at_gate;
    // Wakes wait_at_gate(), which waits for this count.
    gate_changed.notify_all();
    gate_changed.wait(lock, [&] { return gate_opens != seen; });
    --at_gate;
  }
};

namespace {

using Impl = FakeKube::Impl;

// [SECTION] Sessions

struct InFlight {
  // Lowers the in-flight count on each way out of answer(): a co_return, an exception, or the
  // destruction of a coroutine that is still suspended. The count is raised by answer() itself,
  // together with the log entry.
  Impl& impl;
  explicit InFlight(Impl& i) : impl(i) {}
  ~InFlight() {
    std::lock_guard lock(impl.mu);
    --impl.in_flight;
  }
  InFlight(const InFlight&) = delete;
  InFlight& operator=(const InFlight&) = delete;
};

http::response<http::string_body> to_response(const ApiReply& reply, unsigned version,
                                              bool keep_alive) {
  http::response<http::string_body> res{static_cast<http::status>(reply.status), version};
  res.set(http::field::content_type, reply.content_type);
  res.set("Audit-Id", "fake");
  // Set after the defaults, so a reply may override them; of a name given twice the last value
  // stays.
  for (const auto& [name, value] : reply.headers) res.set(name, value);
  res.keep_alive(keep_alive);
  res.body() = reply.body;
  // Derives Content-Length from the body, so it must follow the assignment above. The drip and
  // cut-off paths rely on this length being the full one.
  res.prepare_payload();
  return res;
}

// One request on an established connection; false ends the connection.
// A write that the API server accepted reaches the watches of its kind.
void notify_watches_of_write(const Impl& impl, const RecordedRequest& rec, const ApiReply& reply) {
  // Stays null for reads, deletes and writes that failed, and nothing is sent for those.
  const char* type = nullptr;
  if (rec.method == "POST" && reply.status == 201) type = "ADDED";
  if ((rec.method == "PUT" || rec.method == "PATCH") && reply.status == 200) type = "MODIFIED";
  // A dry run stores nothing, so watches must not hear of it.
  if (type == nullptr || rec.query_value("dryRun") == "All") return;
  if (reply.content_type.find("json") == std::string::npos) return;
  // Parsing without exceptions gives a discarded value for a broken body, which the is_object()
  // check then turns away.
  const nlohmann::json object = nlohmann::json::parse(reply.body, nullptr, false);
  if (!object.is_object() || !object.contains("metadata") || !object["metadata"].is_object() ||
      object.value("kind", "") == "Status" || object.value("kind", "") == "Table")
    return;
  // This is the address that answer() also puts in the StreamContext, so events go to the watches
  // of this server only.
  notify_watches("127.0.0.1:" + std::to_string(impl.port), type, object);
}

// Streaming answers (log follow, watch) and WebSocket upgrades (exec,
// port-forward) belong here too: they take `stream` over once the request is
// known and before a plain answer is written.
template <class Stream>
asio::awaitable<bool> answer(Impl& impl, Stream& stream, http::request<http::string_body>& req,
                             const std::string& cert_cn) {
  // Handles one request from decoding to the written reply. The stages run in order: record and
  // plan, delay, hang, refusal, streams, plain answer under the cluster lock, then the faults of
  // the transport.
  RecordedRequest rec = decode(req);
  rec.user = impl.authenticate(req, cert_cn);
  if (rec.user == "fake-user")
    rec.groups = {"system:masters", "system:authenticated"};
  else if (rec.user == "system:anonymous")
    rec.groups = {"system:unauthenticated"};
  else if (!rec.user.empty())
    rec.groups = {"system:authenticated"};
  Impl::Plan plan;
  {
    // One lock covers the count, the log entry and the plan, so take_requests() sees them together
    // and limited faults are used up in the order of the log.
    std::lock_guard lock(impl.mu);
    impl.max_in_flight = std::max(impl.max_in_flight, ++impl.in_flight);
    impl.log.push_back(rec);
    // A limit of 0 keeps the whole log; otherwise the oldest entry makes room for the new one.
    if (impl.options.request_log_limit > 0 && impl.log.size() > impl.options.request_log_limit)
      impl.log.pop_front();
    // Requests without a valid user get their 401 untouched by faults and use none of them up.
    if (!rec.user.empty()) plan = impl.plan_for(rec);
    // Read under the same lock as the plan, so a release that comes later is noticed by comparing
    // the counts.
    plan.hang_releases = impl.hang_releases;
    plan.gate_opens = impl.gate_opens;
  }
  InFlight guard(impl);
  const auto executor = co_await asio::this_coro::executor;  // the connection's strand
  // The coroutine waits here, not the thread, so other connections go on.
  if (plan.delay.count() > 0) {
    asio::steady_timer timer(executor, plan.delay);
    co_await timer.async_wait(use_tuple);
  }
  if (plan.hang) {
    // Shared, because release_hangs() posts a cancel that holds its own reference and may run
    // after this request is done.
    auto timer =
        std::make_shared<asio::steady_timer>(executor, asio::steady_timer::time_point::max());
    std::list<std::shared_ptr<asio::steady_timer>>::iterator pos;
    {
      // A release during the delay above came before this timer existed.
      std::lock_guard lock(impl.mu);
      plan.hang = plan.hang_releases == impl.hang_releases;
      if (plan.hang) pos = impl.hung.insert(impl.hung.end(), timer);
    }
    if (plan.hang) {
      // Only a cancel ends this wait in practice. The request then goes on and is answered like
      // any other, and the lock is taken again just to remove its own entry.
      co_await timer->async_wait(use_tuple);
      std::lock_guard lock(impl.mu);
      // Iterators of a std::list stay valid while other sessions add and remove their entries, so
      // `pos` still names this timer.
      impl.hung.erase(pos);
    }
  }
  // Decided before the streams, so a refused watch or exec gets a plain error reply. The lock is
  // released at the end of the block and not held over a co_await.
  std::optional<ApiReply> refused;
  if (!rec.user.empty()) {
    std::shared_lock lock(impl.cluster_mu);
    refused = impl.cluster.refuse_impersonated(rec);
    if (!refused && impl.options.authorize_every_request)
      refused = impl.cluster.refuse_unauthorized(rec);
  }
  const std::string watch = rec.query_value("watch");
  // Has to come before answer_stream(), which would otherwise take the watch over.
  if (plan.end_watch_at_once && !rec.user.empty() && !refused &&
      (watch == "1" || watch == "true")) {
    ApiReply ended;  // 200, no event, and the connection closed behind it
    auto res = to_response(ended, req.version(), false);
    (void)co_await http::async_write(stream, res, use_tuple);  // closed either way
    co_return false;
  }
  // Scripted failures and cut-off bodies need a plain reply, so such requests skip the streams.
  if (!rec.user.empty() && !plan.failure && !plan.close_mid_body && !refused) {
    StreamContext context{impl.cluster_mu, impl.cluster, "127.0.0.1:" + std::to_string(impl.port)};
    const StreamOutcome taken = co_await answer_stream(context, stream, req, rec);
    // Done ends the connection, Answered keeps it for the next request, and with the remaining
    // outcome the request falls through to the plain answer.
    if (taken == StreamOutcome::Done) co_return false;
    if (taken == StreamOutcome::Answered) co_return true;
  }
  ApiReply reply;
  {
    // Reads share the cluster and writes have it alone. Nothing in this block may co_await: the
    // coroutine could resume on another thread, while a mutex must be unlocked by the thread that
    // locked it.
    const bool reads = FakeCluster::is_read(rec);
    std::shared_lock read_lock(impl.cluster_mu, std::defer_lock);
    std::unique_lock write_lock(impl.cluster_mu, std::defer_lock);
    if (reads)
      read_lock.lock();
    else
      write_lock.lock();
    // The wait happens with the cluster lock held, so a gated read keeps writes out while other
    // reads can join it, and a gated write holds back both.
    if (plan.gate) impl.pass_gate(plan.gate_opens);
    // The first case that applies wins. A scripted failure takes the place of handle(), so the
    // write it answers is not carried out.
    if (rec.user.empty())
      reply = status_reply(401, "Unauthorized", "Unauthorized");
    else if (refused)
      reply = std::move(*refused);
    else if (plan.failure)
      reply = impl.cluster.scripted_failure(rec, plan.failure->status, plan.failure->reason,
                                            plan.failure->message);
    else if (reads && plan.ignore_limit)
      reply = std::as_const(impl.cluster).read(without_limit(rec));
    else if (reads && plan.endless_pages)
      reply = endless_reply(std::as_const(impl.cluster), rec);
    else if (reads)
      reply = std::as_const(impl.cluster).read(rec);
    else
      reply = impl.cluster.handle(rec);
    // The first page carries no token in its request and keeps the cluster's own, so the
    // repetition starts with the second page.
    if (plan.repeat_token && rec.has_query("continue"))
      repeat_continue_token(reply.body, rec.query_value("continue"));
    // Rewrites run in the order they were added, each on the result of the one before. The search
    // resumes behind the inserted text, so replacing "a" with "aa" does not go round forever.
    for (const auto& [from, to] : plan.rewrites) {
      for (std::size_t at = reply.body.find(from); at != std::string::npos;
           at = reply.body.find(from, at + to.size()))
        reply.body.replace(at, from.size(), to);
    }
    if (const auto at = reply.body.find(R"("items":[)");
        plan.pad_items > 0 && at != std::string::npos) {
      // Two pads turn `"items":[]` into `"items":[{},{}]`; before an existing item the last pad
      // also needs its comma. Three bytes per pad are reserved for "{}," each.
      const std::size_t start = at + std::string_view(R"("items":[)").size();
      const bool empty = reply.body.compare(start, 1, "]") == 0;
      std::string pad;
      pad.reserve(plan.pad_items * 3);
      for (std::size_t i = 0; i < plan.pad_items; ++i)
        pad += i + 1 < plan.pad_items || !empty ? "{}," : "{}";
      reply.body.insert(start, pad);
    }
    if (plan.failure && plan.failure->retry_after) {
      // An empty value only strips the header; any other replaces it, so the reply does not carry
      // two.
      std::erase_if(reply.headers,
                    [](const auto& header) { return header.first == "Retry-After"; });
      if (!plan.failure->retry_after->empty())
        reply.headers.emplace_back("Retry-After", *plan.failure->retry_after);
    }
    // Still under the write lock, so the watches see the writes in their order.
    if (!reads && !rec.user.empty() && !plan.failure) notify_watches_of_write(impl, rec, reply);
  }
  // Built after the cluster lock is gone, as it needs nothing from the cluster. It replaces the
  // whole body, even that of an error reply.
  if (plan.gzip_bomb > 0 && !rec.user.empty()) {
    reply.body = gzip_bomb(plan.gzip_bomb);
    reply.headers.emplace_back("Content-Encoding", "gzip");
  }
  // The connection stays open only if the client wants it to and the body is sent in full.
  auto res = to_response(reply, req.version(), req.keep_alive() && !plan.close_mid_body);
  // The header goes out at once with the full length, then each byte after its own pause: 100
  // bytes at 10 ms take about a second. This branch returns, so with both faults set the drip wins
  // over the cut-off body.
  if (plan.drip.count() > 0) {
    http::response_serializer<http::string_body> sr{res};
    auto [ec, n] = co_await http::async_write_header(stream, sr, use_tuple);
    const std::string& body = res.body();
    for (std::size_t i = 0; !ec && i < body.size(); ++i) {
      asio::steady_timer timer(executor, plan.drip);
      co_await timer.async_wait(use_tuple);
      std::tie(ec, n) =
          co_await asio::async_write(stream, asio::buffer(body.data() + i, 1), use_tuple);
    }
    co_return !ec && res.keep_alive();
  }
  if (plan.close_mid_body) {
    // The header announces the full length but half the body follows: of 100 bytes the client gets
    // 50 and then the end of the connection.
    http::response_serializer<http::string_body> sr{res};
    auto [ec, n] = co_await http::async_write_header(stream, sr, use_tuple);
    if (!ec)
      co_await asio::async_write(stream, asio::buffer(res.body().data(), res.body().size() / 2),
                                 use_tuple);
    beast::error_code ignored;  // the abrupt close is the point
    beast::get_lowest_layer(stream).socket().shutdown(tcp::socket::shutdown_both, ignored);
    beast::get_lowest_layer(stream).close();
    co_return false;
  }
  auto [ec, n] = co_await http::async_write(stream, res, use_tuple);
  co_return !ec && res.keep_alive();
}

template <class Stream>
asio::awaitable<void> serve(Impl& impl, Stream& stream, std::string cert_cn) {
  // Lives as long as the connection, because a read can take in the start of the next request,
  // which must not be lost.
  beast::flat_buffer buffer;
  for (;;) {
    // A parser serves one message, so each request needs a new one.
    http::request_parser<http::string_body> parser;
    parser.body_limit(64 * 1024 * 1024);  // far above any test body, bounds a runaway client
    auto [ec, n] = co_await http::async_read(stream, buffer, parser, use_tuple);
    // Also the normal end, when the client closes a kept-alive connection.
    if (ec) co_return;
    if (!co_await answer(impl, stream, parser.get(), cert_cn)) co_return;
  }
}

asio::awaitable<void> session(Impl& impl, tcp::socket socket) {
  try {
    if (impl.options.tls) {
      beast::ssl_stream<beast::tcp_stream> stream(std::move(socket), impl.ssl);
      auto [ec] = co_await stream.async_handshake(asio::ssl::stream_base::server, use_tuple);
      // A failed handshake is not added to tls_connections, though accept_loop() has already
      // counted the connection.
      if (ec) co_return;
      {
        std::lock_guard lock(impl.mu);
        ++impl.tls_connections;
      }
      co_await serve(impl, stream, peer_common_name(stream.native_handle()));
    } else {
      beast::tcp_stream stream(std::move(socket));
      co_await serve(impl, stream, "");
    }
  } catch (const std::exception&) {
    // A client that goes away mid-request ends only its own session.
  }
}

asio::awaitable<void> accept_loop(Impl& impl) {
  for (;;) {
    // Each connection's coroutines, timers and watch wake-ups run on its own
    // strand, so a connection is one at a time while the others go on beside it.
    auto [ec, socket] = co_await impl.acceptor.async_accept(asio::make_strand(impl.io), use_tuple);
    // A single failed accept must not end the server, so the loop goes on as long as the acceptor
    // is open; the destructor closes it to end the loop.
    if (ec) {
      if (!impl.acceptor.is_open()) co_return;
      continue;
    }
    {
      std::lock_guard lock(impl.mu);
      ++impl.connections;
    }
    // Headers and body go out as separate small writes; without this, Nagle
    // and the client's delayed ACK hold every answer back by 40 ms.
    beast::error_code ignored;  // a socket that refuses the option still works
    socket.set_option(tcp::no_delay(true), ignored);
    // Taken before the socket is moved from, since the order in which the arguments of co_spawn
    // are evaluated is not fixed.
    const auto strand = socket.get_executor();
    asio::co_spawn(strand, session(impl, tcp::socket(std::move(socket))), asio::detached);
  }
}

// Readers of `path` see either the old file or the complete new one. The temporary file is in the
// same directory, because rename() replaces a file atomically only within one filesystem.
void write_file_atomically(const std::string& path, const std::string& text) {
  std::string tmp = path + ".tmp-XXXXXX";
  // mkstemp writes the name it chose into `tmp`, which the rename and the cleanup then use.
  int fd = mkstemp(tmp.data());
  if (fd < 0) throw std::runtime_error("fake kube: cannot create " + tmp);
  // Only the owner may read the file, as a kubeconfig can hold a token or a private key.
  fchmod(fd, 0600);
  bool ok =
      ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && fsync(fd) == 0;
  // close() stands on the left so that it runs even after a failed write; otherwise the descriptor
  // would leak.
  ok = ::close(fd) == 0 && ok;
  if (!ok || std::rename(tmp.c_str(), path.c_str()) != 0) {
    ::unlink(tmp.c_str());
    throw std::runtime_error("fake kube: cannot write " + path);
  }
}

// Every started group of 3 bytes takes 4 characters, so 4 bytes need 4 * ((4 + 2) / 3) = 8.
// EVP_EncodeBlock also writes a closing NUL, which lands on the string's own terminator.
std::string base64(const std::string& in) {
  std::string out(4 * ((in.size() + 2) / 3), '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(in.data()),
                          static_cast<int>(in.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

}  // namespace

// [SECTION] FakeKube members

std::string RecordedRequest::query_value(std::string_view key) const {
  // The first match counts. A missing key and an empty value both give an empty string;
  // has_query() tells them apart.
  for (const auto& [k, v] : query)
    if (k == key) return v;
  return {};
}

bool RecordedRequest::has_query(std::string_view key) const {
  return std::any_of(query.begin(), query.end(), [&](const auto& kv) { return kv.first == key; });
}

std::string RecordedRequest::header(std::string_view name) const {
  // Names are stored in lower case and the argument is not converted, so it must be given in lower
  // case.
  auto it = headers.find(std::string(name));
  return it == headers.end() ? std::string() : it->second;
}

// Certificates, port and cluster address are all set before the threads start, so sessions find
// them complete and read them without a lock.
FakeKube::FakeKube(FakeKubeOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {
  Impl& impl = *impl_;
  impl.ca = make_test_ca();
  if (impl.options.tls) {
    impl.server_cert = issue_server_cert(impl.ca, {"localhost"}, {"127.0.0.1"});
    impl.ssl.use_certificate_chain(asio::buffer(impl.server_cert.cert_pem));
    impl.ssl.use_private_key(asio::buffer(impl.server_cert.key_pem), asio::ssl::context::pem);
    // Client certificates are verified against this CA, the one that issue_client_cert() signs
    // with.
    impl.ssl.add_certificate_authority(asio::buffer(impl.ca.cert_pem));
    // Ask for a client certificate but let the handshake through either way:
    // a certificate that does not verify is refused with 401 like the real server.
    impl.ssl.set_verify_mode(asio::ssl::verify_peer);
    impl.ssl.set_verify_callback([](bool, asio::ssl::verify_context&) { return true; });
    // OpenSSL needs a session id context on a server that asks for client certificates, or
    // attempts to resume a session fail. The 9 is the length of "fake-kube".
    SSL_CTX_set_session_id_context(impl.ssl.native_handle(),
                                   reinterpret_cast<const unsigned char*>("fake-kube"), 9);
  }
  tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), impl.options.port);
  impl.acceptor.open(endpoint.protocol());
  // Lets a new server bind a fixed port again while old connections to it still linger in the
  // system.
  impl.acceptor.set_option(tcp::acceptor::reuse_address(true));
  impl.acceptor.bind(endpoint);
  impl.acceptor.listen();
  // Read back from the socket, as with port 0 the system makes the choice.
  impl.port = impl.acceptor.local_endpoint().port();
  impl.cluster.set_server_address("127.0.0.1:" + std::to_string(impl.port));
  asio::co_spawn(impl.accept_strand, accept_loop(impl), asio::detached);
  unsigned threads = impl.options.threads;
  // hardware_concurrency() may return 0, so the result is held between 1 and 8: 0 gives 1 thread
  // and 64 gives 8.
  if (threads == 0) threads = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
  for (unsigned i = 0; i < threads; ++i) impl.threads.emplace_back([&impl] { impl.io.run(); });
}

FakeKube::~FakeKube() {
  Impl& impl = *impl_;
  open_gates();  // a thread held at a gate would never see the stop
  // Runs on the accept strand, because the accept loop uses the acceptor there and it must not be
  // closed from another thread meanwhile.
  asio::post(impl.accept_strand, [&impl] {
    beast::error_code ignored;  // closing a listening socket at shutdown cannot matter
    impl.acceptor.close(ignored);
    impl.io.stop();
  });
  // No thread may still run a session when the members go. Requests that are still hanging stay
  // suspended and are destroyed with the io_context.
  for (auto& thread : impl.threads) thread.join();
  // Streams are kept by address, so they are dropped once no session can use them, before another
  // server gets the same port.
  forget_streams("127.0.0.1:" + std::to_string(impl.port));
}

uint16_t FakeKube::port() const { return impl_->port; }

std::string FakeKube::server() const {
  return std::string(impl_->options.tls ? "https" : "http") +
         "://127.0.0.1:" + std::to_string(impl_->port);
}

const std::string& FakeKube::ca_pem() const { return impl_->ca.cert_pem; }
const TestCa& FakeKube::ca() const { return impl_->ca; }
std::string FakeKube::token() const { return impl_->options.token; }

// The context's name also names its cluster and its user. A certificate, if given, takes the place
// of the token.
std::string FakeKube::kubeconfig_yaml(const std::string& context, const ClientCert* cert) const {
  // JSON strings are valid YAML scalars, so any context name stays one scalar.
  auto q = [](const std::string& s) { return nlohmann::json(s).dump(); };
  std::string y = "apiVersion: v1\nkind: Config\npreferences: {}\n";
  y += "clusters:\n- name: " + q(context) + "\n  cluster:\n    server: " + q(server()) + "\n";
  if (impl_->options.tls)
    y += "    certificate-authority-data: " + base64(impl_->ca.cert_pem) + "\n";
  y += "contexts:\n- name: " + q(context) + "\n  context:\n    cluster: " + q(context) +
       "\n    user: " + q(context) + "\n";
  y += "current-context: " + q(context) + "\n";
  y += "users:\n- name: " + q(context) + "\n  user:\n";
  if (cert != nullptr) {
    y += "    client-certificate-data: " + base64(cert->cert_pem) + "\n";
    y += "    client-key-data: " + base64(cert->key_pem) + "\n";
  } else if (!impl_->options.token.empty()) {
    y += "    token: " + q(impl_->options.token) + "\n";
  } else {
    // With no credentials the user must still be a map, so the line break is cut off and "user:"
    // becomes "user: {}".
    y.resize(y.size() - 1);
    y += " {}\n";
  }
  return y;
}

void FakeKube::write_kubeconfig(const std::string& path, const std::string& context) const {
  write_file_atomically(path, kubeconfig_yaml(context));
}

void FakeKube::write_kubeconfig(const std::string& path, const std::string& context,
                                const ClientCert& cert) const {
  write_file_atomically(path, kubeconfig_yaml(context, &cert));
}

void FakeKube::add_object(const nlohmann::json& object) {
  std::unique_lock lock(impl_->cluster_mu);
  impl_->cluster.add_object(object);
}

Result<size_t> FakeKube::load_fixture(const std::string& dir) {
  // The files are read before the lock is taken, so disk time does not hold up requests, and an
  // error leaves the cluster as it was.
  auto objects = read_fixture_dir(dir);
  if (!objects) return tarvelin::fail(objects.error());
  std::unique_lock lock(impl_->cluster_mu);
  return impl_->cluster.load_fixture(std::move(*objects));
}

nlohmann::json FakeKube::get_object(std::string_view api_version, std::string_view kind,
                                    std::string_view ns, std::string_view name) const {
  std::shared_lock lock(impl_->cluster_mu);
  return impl_->cluster.get_object(api_version, kind, ns, name);
}

bool FakeKube::repeat_event(const std::string& ns, const std::string& name, const std::string& at) {
  std::unique_lock lock(impl_->cluster_mu);
  return impl_->cluster.repeat_event(ns, name, at);
}

bool FakeKube::remove_object(std::string_view api_version, std::string_view kind,
                             std::string_view ns, std::string_view name) {
  std::unique_lock lock(impl_->cluster_mu);
  return impl_->cluster.remove_object(api_version, kind, ns, name);
}

void FakeKube::add_resource_type(const FakeResourceType& type) {
  ApiResourceType t;
  t.group = type.group;
  t.version = type.version;
  t.kind = type.kind;
  t.plural = type.plural;
  t.namespaced = type.namespaced;
  std::unique_lock lock(impl_->cluster_mu);
  impl_->cluster.registry().add(std::move(t));
}

// A fault applies to requests planned from now on. `times` limits its uses, with 0 for no limit.
void FakeKube::fail(std::string method, std::string path_regex, int status, std::string reason,
                    std::string message, int times) {
  Impl::Fault f;
  f.kind = Impl::Fault::Kind::Fail;
  f.method = std::move(method);
  // A malformed pattern throws std::regex_error here, before any fault is added.
  f.pattern = std::regex(path_regex);
  f.status = status;
  f.reason = std::move(reason);
  f.message = std::move(message);
  f.remaining = times;
  impl_->add_fault(std::move(f));
}

void FakeKube::delay(std::string path_regex, std::chrono::milliseconds by) {
  Impl::Fault f;
  f.kind = Impl::Fault::Kind::Delay;
  f.pattern = std::regex(path_regex);
  f.delay = by;
  impl_->add_fault(std::move(f));
}

// Matching requests wait until release_hangs() or clear_faults(), or until the server is
// destroyed.
void FakeKube::hang(std::string path_regex) {
  Impl::Fault f;
  f.kind = Impl::Fault::Kind::Hang;
  f.pattern = std::regex(path_regex);
  impl_->add_fault(std::move(f));
}

void FakeKube::release_hangs() {
  std::lock_guard lock(impl_->mu);
  std::erase_if(impl_->faults,
                [](const Impl::Fault& f) { return f.kind == Impl::Fault::Kind::Hang; });
  // Tells requests that have planned to hang but have no timer yet, for instance during a delay,
  // not to start waiting.
  ++impl_->hang_releases;
  // On each timer's own strand: a timer is not safe to touch from two threads.
  for (const auto& timer : impl_->hung)
    asio::post(timer->get_executor(), [timer] { timer->cancel(); });
}

void FakeKube::gate(std::string path_regex) {
  Impl::Fault f;
  f.kind = Impl::Fault::Kind::Gate;
  f.pattern = std::regex(path_regex);
  impl_->add_fault(std::move(f));
}

// Returns once at least `count` requests stand at a gate. There is no timeout, so fewer matching
// requests block the test.
void FakeKube::wait_at_gate(int count) const {
  std::unique_lock lock(impl_->mu);
  impl_->gate_changed.wait(lock, [&] { return impl_->at_gate >= count; });
}

void FakeKube::open_gates() {
  std::lock_guard lock(impl_->mu);
  std::erase_if(impl_->faults,
                [](const Impl::Fault& f) { return f.kind == Impl::Fault::Kind::Gate; });
  // Each held request compares this with the count it was planned with, so one increment frees all
  // of them. A gate set later holds requests again, as they start from the new count.
  ++impl_->gate_opens;
  impl_->gate_changed.notify_all();
}

void FakeKube::close_mid_body(std::string path_regex) {
  Impl::Fault f;
  f.kind = Impl::Fault::Kind::CloseMidBody;
  f.pattern = std::regex(path_regex);
  impl_->add_fault(std::move(f));
}

void FakeKube::end_watches_at_once(std::string path_regex) {
  Impl::Fault f;
  f.kind = Impl::Fault::Kind::EndWatchAtOnce;
  f.pattern = std::regex(path_regex);
  impl_->add_fault(std::move(f));
}

void FakeKube::ignore_limits(std::string path_regex) {
  Impl::Fault f;
  f.kind = Impl::Fault::Kind::IgnoreLimit;
  f.pattern = std::regex(path_regex);
  impl_->add_fault(std::move(f));
}

void FakeKube::repeat_continue_tokens(std::string path_regex) {
  Impl::Fault f;
  f.kind = Impl::Fault::Kind::RepeatToken;
  f.pattern = std::regex(path_regex);
  impl_->add_fault(std::move(f));
}

void FakeKube::endless_pages(std::string path_regex) {
  Impl::Fault f;
  f.kind = Impl::Fault::Kind::EndlessPages;
  f.pattern = std::regex(path_regex);
  impl_->add_fault(std::move(f));
}

void FakeKube::gzip_bomb(std::string path_regex, std::size_t decompressed) {
  Impl::Fault f;
  f.kind = Impl::Fault::Kind::GzipBomb;
  f.pattern = std::regex(path_regex);
  // For this kind `items` carries a number of bytes, not of list items.
  f.items = decompressed;
  impl_->add_fault(std::move(f));
}

void FakeKube::pad_items(std::string path_regex, std::size_t count) {
  Impl::Fault f;
  f.kind = Impl::Fault::Kind::PadItems;
  f.pattern = std::regex(path_regex);
  f.items = count;
  impl_->add_fault(std::move(f));
}

void FakeKube::rewrite_body(std::string path_regex, std::string from, std::string to) {
  Impl::Fault f;
  f.kind = Impl::Fault::Kind::Rewrite;
  f.pattern = std::regex(path_regex);
  // plan_for() pairs `message` with `reason` in this order, as the text to find and its
  // replacement.
  f.message = std::move(from);
  f.reason = std::move(to);
  impl_->add_fault(std::move(f));
}

void FakeKube::throttle(std::string path_regex, int status, std::string retry_after, int times) {
  Impl::Fault f;
  f.kind = Impl::Fault::Kind::Fail;
  f.pattern = std::regex(path_regex);
  f.status = status;
  if (status == 429) f.message = "Too many requests, please try again later.";
  // Set even when empty, which makes answer() remove a Retry-After that the failure reply would
  // carry.
  f.retry_after = std::move(retry_after);
  f.remaining = times;
  impl_->add_fault(std::move(f));
}

void FakeKube::expire_continue_tokens(std::string path_regex, int times) {
  Impl::Fault f;
  f.kind = Impl::Fault::Kind::Fail;
  f.method = "GET";
  f.pattern = std::regex(path_regex);
  f.status = 410;
  f.reason = "Expired";
  f.message =
      "The provided continue parameter is too old to display a consistent list result. You can "
      "start "
      "a new list without the continue parameter.";
  // The first page has no token and is served; the following page gets the 410. With `times` at 1,
  // the next request with a token succeeds again.
  f.only_continue = true;
  f.remaining = times;
  impl_->add_fault(std::move(f));
}

void FakeKube::drip(std::string path_regex, std::chrono::milliseconds per_byte) {
  Impl::Fault f;
  f.kind = Impl::Fault::Kind::Drip;
  f.pattern = std::regex(path_regex);
  f.delay = per_byte;
  impl_->add_fault(std::move(f));
}

void FakeKube::clear_faults() {
  // Must come before the lock, since it takes the same non-recursive mutex itself. Requests
  // already held at a gate are not freed by this function; that takes open_gates().
  release_hangs();
  std::lock_guard lock(impl_->mu);
  impl_->faults.clear();
}

void FakeKube::set_access_review(std::string verb, std::string resource, std::string ns,
                                 bool allowed) {
  std::unique_lock lock(impl_->cluster_mu);
  impl_->cluster.set_access_review(std::move(verb), std::move(resource), std::move(ns), allowed);
}

void FakeKube::set_access_review_for(std::string user, std::string verb, std::string resource,
                                     std::string ns, bool allowed) {
  std::unique_lock lock(impl_->cluster_mu);
  impl_->cluster.set_access_review_for(std::move(user), std::move(verb), std::move(resource),
                                       std::move(ns), allowed);
}

void FakeKube::set_node_proxy(std::string node, std::string path, std::string body) {
  std::unique_lock lock(impl_->cluster_mu);
  impl_->cluster.set_node_proxy(std::move(node), std::move(path), std::move(body));
}

void FakeKube::set_metrics_api(MetricsApi state) {
  std::unique_lock lock(impl_->cluster_mu);
  impl_->cluster.set_metrics_api(state);
}

// Copies the log, so the result stays valid while the server goes on recording.
std::vector<RecordedRequest> FakeKube::requests() const {
  std::lock_guard lock(impl_->mu);
  return {impl_->log.begin(), impl_->log.end()};
}

// Takes the log and the peak under one lock, so no request falls between two batches.
FakeKube::RequestBatch FakeKube::take_requests() {
  std::lock_guard lock(impl_->mu);
  RequestBatch batch{
      {std::make_move_iterator(impl_->log.begin()), std::make_move_iterator(impl_->log.end())},
      impl_->max_in_flight};
  impl_->log.clear();
  // The new peak starts from the requests still running: with 2 unfinished ones it is 2, not 0.
  impl_->max_in_flight = impl_->in_flight;
  return batch;
}

void FakeKube::clear_requests() {
  std::lock_guard lock(impl_->mu);
  impl_->log.clear();
  impl_->max_in_flight = impl_->in_flight;
}

int FakeKube::in_flight() const {
  std::lock_guard lock(impl_->mu);
  return impl_->in_flight;
}

int FakeKube::max_in_flight() const {
  std::lock_guard lock(impl_->mu);
  return impl_->max_in_flight;
}

// Counts accepted connections, with those whose TLS handshake fails later.
int FakeKube::connections() const {
  std::lock_guard lock(impl_->mu);
  return impl_->connections;
}

int FakeKube::tls_connections() const {
  std::lock_guard lock(impl_->mu);
  return impl_->tls_connections;
}

ClientCert FakeKube::issue_client_cert(const std::string& common_name) const {
  // The full name reaches the free function; the bare one would find this member first.
  return tarvelin::test::issue_client_cert(impl_->ca, common_name);
}

// The system hands out a free port, and closing the acceptor leaves nobody listening there.
// Connections are refused until some process binds the port again, so it should be used soon.
uint16_t refused_port() {
  asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  uint16_t port = acceptor.local_endpoint().port();
  acceptor.close();
  return port;
}

}  // namespace tarvelin::test
