// Index of this file
// [SECTION] Credentials: static, token file and exec plugin sources
// [SECTION] Easy handles: one per request
// [SECTION] Errors: libcurl results to KubeError
// [SECTION] I/O loop
// [SECTION] Transport and ClientCore
// (The state is in transport_state.hpp, time-outs and retries in transport_limits.cpp.)

#include "platform/kube/transport.hpp"

#include <curl/curl.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <set>
#include <unordered_map>
#include <variant>
#include <vector>

#include "platform/async/signal_stack.hpp"
#include "platform/kube/exec_credential.hpp"
#include "platform/kube/transport_state.hpp"
#include "platform/text/header_value.hpp"
#include "platform/text/regular_file.hpp"

namespace tarvelin::platform::kube::detail {

// Adding 1000 before to_string() keeps the leading zeros of the fraction: for 1050 ms the
// remainder 50 becomes 1050, its first digit is cut, and "1.050" is trimmed to "1.05". Trimming
// cannot reach the whole part, since a zero remainder has returned already.
std::string seconds_text(std::chrono::milliseconds ms) {
  if (ms.count() % 1000 == 0) return std::to_string(ms.count() / 1000);
  std::string text =
      std::to_string(ms.count() / 1000) + "." + std::to_string(ms.count() % 1000 + 1000).substr(1);
  while (text.back() == '0') text.pop_back();
  return text;
}

namespace {

// curl_global_init is not thread-safe before 7.84; do it once, early.
void global_init() {
  static const bool done = [] {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    return true;
  }();
  (void)done;
}

}  // namespace

// [SECTION] Credentials

Credential TransportState::current_credential() const {
  Credential now;
  now.token = config.token.empty() ? credential.token : config.token;
  // Certificate and key are chosen together by one test. Picking each on its own could join a
  // plugin's certificate to the kubeconfig's key. start() makes the same choice for the requests.
  const bool exec_cert = !credential.client_cert_pem.empty();
  now.client_cert_pem = exec_cert ? credential.client_cert_pem : config.client_cert_pem;
  now.client_key_pem = exec_cert ? credential.client_key_pem : config.client_key_pem;
  now.expiry = credential.expiry;
  return now;
}

// Decides whether start_queued() may send and whether a CredentialAsk is answered at once. A
// credential without an expiry stays usable until a 401 makes finish() clear credential_valid or a
// later fetch fails.
bool TransportState::credential_usable() const {
  if (source == CredentialSource::Static) return true;
  if (!credential_valid) return false;
  // A credential that arrives already expired still serves the requests
  // that waited for it; otherwise they would wait for ever.
  return credential_fresh || !credential.expiry || SystemClock::now() < *credential.expiry;
}

namespace {

// White space is trimmed at both ends only: "  abc\n" gives first 2, last 4 and the token "abc".
// The expiry is simply now plus refresh, so the first request after that moment makes
// start_queued() have the file read again.
Result<Credential> read_token_file(const std::string& path, std::chrono::seconds refresh) {
  // A FIFO or device in place of the file fails here at once instead of
  // holding up every request that waits for the credential.
  auto read = text::read_regular_file(path, 1024 * 1024, "token file");
  if (!read) return fail(std::move(read.error()));
  const std::string& token = *read;
  auto first = token.find_first_not_of(" \t\r\n");
  auto last = token.find_last_not_of(" \t\r\n");
  if (first == std::string::npos) return fail("The token file " + path + " is empty");
  Credential credential;
  credential.token = token.substr(first, last - first + 1);
  credential.expiry = SystemClock::now() + refresh;
  return credential;
}

}  // namespace

// Starts a fetch in the background and returns at once. start_queued() calls this on every pass
// while requests wait, so the refreshing flag keeps a slow plugin from being started again each
// time. credential_arrived() clears it.
void TransportState::refresh_credential() {
  if (refreshing) return;
  refreshing = true;
  refresh_started = SteadyClock::now();
  // The number goes up when a fetch starts, not when it ends. start() stamps it on the transfer,
  // so finish() can tell a 401 for the current credential from one for an older credential.
  const std::uint64_t generation = ++credential_generation;
  // With a weak reference, a plugin that is still running does not keep a closed client's state
  // alive; lock() then fails and the answer is dropped.
  std::weak_ptr<TransportState> weak = weak_from_this();
  // Plugins and files block, so they run beside the I/O thread; the answer
  // comes back through the inbox. The thread holds only copies.
  std::thread([weak, generation, source = source, config = config, options = options,
               terminal = stdin_is_terminal]() {
    async::ensure_signal_stack();
    pthread_setname_np(pthread_self(), "kube-credential");
    Result<Credential> fetched = fail("no credential source");
    if (source == CredentialSource::TokenFile) {
      fetched = read_token_file(config.token_file, options.token_file_refresh);
    } else {
      ExecClusterInfo cluster{
          config.server, config.tls_server_name, config.insecure_skip_tls_verify,
          config.ca_pem, config.proxy_url,       config.disable_compression};
      ExecRunOptions run{options.exec_timeout, options.exec_interactive_timeout, terminal};
      fetched = run_exec_plugin(*config.exec, cluster, run);
    }
    // A line break in the token would let the credential add headers of its own.
    if (fetched && !text::header_text_allowed(fetched->token, text::HeaderRule::NoControls)) {
      fetched = fail("The token from the credential source contains control characters");
    }
    if (auto state = weak.lock()) state->post(CredentialItem{generation, std::move(fetched)});
  }).detach();
}

// Runs on the I/O thread. On success it stores the credential and answers the waiters; the queued
// transfers go out with the next start_queued() in run().
void TransportState::credential_arrived(CredentialItem item) {
  if (item.generation != credential_generation) return;  // superseded
  refreshing = false;
  std::vector<CredentialCallback> waiters;
  waiters.swap(credential_waiters);
  if (item.credential) {
    credential = std::move(*item.credential);
    credential_valid = true;
    credential_fresh = true;
    for (auto& waiter : waiters) waiter(current_credential());
    return;
  }
  for (auto& waiter : waiters) waiter(fail(item.credential.error()));
  // Every waiting request fails with the reason; the next request tries again.
  credential_valid = false;
  // Emptying the queue also prevents a tight loop: with requests left in it, start_queued() would
  // find the credential unusable and run the failing source again at once.
  std::deque<std::unique_ptr<Transfer>> waiting;
  waiting.swap(queued);
  for (auto& transfer : waiting) {
    complete(std::move(transfer),
             kube_fail(make_error(KubeErrorKind::Auth, item.credential.error())));
  }
}

// Explains a deadline that ran out while a running plugin held the request back; nullopt means the
// plugin was not the cause. Seconds are cut, not rounded: 2900 ms reads as 2 s.
std::optional<KubeError> TransportState::waiting_for_plugin_error(const Transfer& transfer) const {
  if (source != CredentialSource::Exec || !refreshing || credential_usable() || !config.exec)
    return std::nullopt;
  const auto waited =
      std::chrono::duration_cast<std::chrono::seconds>(SteadyClock::now() - refresh_started);
  std::string text = "The exec plugin " + config.exec->command + " has not finished after " +
                     std::to_string(waited.count()) + " s";
  // A request refused with 401 waits for the plugin's second run.
  if (!transfer.auth_retried)
    text += ", so nothing was sent to the API server at " + display_server + " yet";
  return make_error(KubeErrorKind::Timeout, std::move(text));
}

// [SECTION] Easy handles

namespace {

// Passes a chunk to the sink once on_header() has opened it, and otherwise gathers it in response,
// as for plain requests and the error answers of streams. The return value steers libcurl: the
// full byte count goes on, 0 for a non-empty chunk aborts, and the pause code holds the transfer
// until a ResumeItem.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  std::size_t bytes = size * count;
  transfer->bytes_seen = true;
  if (transfer->opened) {
    if (transfer->request_limits && transfer->streamed + bytes > transfer->max_body) {
      transfer->too_large = true;
      return 0;
    }
    // libcurl keeps a chunk answered with a pause and delivers it again after the resume. A sink
    // that returns false must therefore not have used any of it, and streamed grows only on
    // acceptance.
    if (!transfer->sink->data(std::string_view(data, bytes))) return CURL_WRITEFUNC_PAUSE;
    transfer->streamed += bytes;
    return bytes;
  }
  std::string& response = transfer->response;
  const std::size_t needed = response.size() + bytes;
  if (needed > transfer->max_body) {
    transfer->too_large = true;
    return 0;  // aborts the transfer with CURLE_WRITE_ERROR
  }
  if (needed > response.capacity()) {
    // Doubling keeps the number of copies low. With 16 KiB held and full, another 16 KiB needs 32
    // KiB; 32 + 16 = 48 KiB is claimed for the move, and afterwards the claim is made anew from
    // the capacity reserve() really gave.
    std::size_t room = std::max(needed, 2 * response.capacity());
    // On the first chunk the announced length can save later growth. It is a hint only: libcurl
    // gives -1 when it is unknown, and for a gzip answer it is the compressed size.
    if (response.empty()) {
      curl_off_t length = -1;
      if (curl_easy_getinfo(transfer->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) ==
              CURLE_OK &&
          length > 0)
        room = std::max(room, static_cast<std::size_t>(length));
    }
    // needed has already passed the check against max_body, so this cap never makes room too small
    // for the chunk.
    room = std::min(room, transfer->max_body);
    // Counted before it is taken: the growth holds the old text and the new at once.
    if (!transfer->response_held.grow_to(room + response.capacity(), transfer->max_body)) {
      transfer->too_large = true;
      transfer->too_large_together = true;
      return 0;
    }
    response.reserve(room);
    transfer->response_held.release();
    transfer->response_held.grow_to(response.capacity(), transfer->max_body);
  }
  response.append(data, bytes);
  return bytes;
}

// Only text is folded, and only its ASCII capitals, so prefix must be given in lower case.
bool starts_with_nocase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

// The blank line ends a head; 1xx heads come before the real one.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  std::size_t bytes = size * count;
  std::string_view line(data, bytes);
  // Set by any head line, a 1xx one included. cancel() reads head_seen to let a deadline spare an
  // answer that has begun.
  transfer->head_seen = true;
  transfer->bytes_seen = true;
  if (line.starts_with("HTTP/")) transfer->retry_after.clear();  // a new head (after a 1xx)
  if (starts_with_nocase(line, "retry-after:")) {
    // 12 is the length of "retry-after:". From "Retry-After: 30\r\n" the two loops leave "30". The
    // cut at 64 characters bounds what a server can make the transfer keep.
    std::string_view value = line.substr(12);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
      value.remove_prefix(1);
    while (!value.empty() &&
           (value.back() == '\r' || value.back() == '\n' || value.back() == ' ')) {
      value.remove_suffix(1);
    }
    transfer->retry_after = std::string(value.substr(0, 64));
  }
  if (!transfer->sink) return bytes;
  if (!transfer->opened && (line == "\r\n" || line == "\n")) {
    long status = 0;
    curl_easy_getinfo(transfer->easy, CURLINFO_RESPONSE_CODE, &status);
    // Only a 2xx answer opens the sink. For any other status on_body() gathers the text in
    // response, and finish() can send the request again after a 401 without the sink having seen
    // anything.
    if (status >= 200 && status < 300) {
      transfer->opened = true;
      char* type = nullptr;
      curl_easy_getinfo(transfer->easy, CURLINFO_CONTENT_TYPE, &type);
      transfer->sink->opened(static_cast<int>(status),
                             type != nullptr ? std::string(type) : std::string());
    }
  }
  return bytes;
}

// libcurl keeps its own copy, so a credential refreshed meanwhile cannot
// pull the material out from under a running handshake.
curl_blob blob_of(const std::string& text) {
  return curl_blob{const_cast<char*>(text.data()), text.size(), CURL_BLOB_COPY};
}

}  // namespace

// Builds a fresh easy handle and gives it to the multi handle. A transfer that got a 401 comes
// through here a second time, so what the earlier attempt left behind is reset first. Each exit
// either calls complete() or puts the transfer in active, so its completion is not lost.
void TransportState::start(std::unique_ptr<Transfer> transfer) {
  CURL* easy = curl_easy_init();
  if (easy == nullptr) {
    complete(std::move(transfer),
             kube_fail(make_error(KubeErrorKind::Connect, "Cannot create a request handle")));
    return;
  }
  Transfer& t = *transfer;
  t.easy = easy;
  t.max_body = options.max_body_bytes;
  t.url = url_base + t.request.target;
  t.credential_generation = credential_generation;
  std::string().swap(t.response);
  t.response_held.attach(held_answer_bytes);
  t.too_large = false;
  t.too_large_together = false;
  t.opened = false;
  t.errbuf[0] = '\0';
  t.started = SteadyClock::now();
  t.head_seen = false;
  t.bytes_seen = false;
  t.retry_after.clear();

  // finish() gets back to the Transfer through this pointer, and the callbacks get the same one.
  // It stays valid while the unique_ptr moves between containers, because the object itself does
  // not move. The error buffer below relies on that too.
  curl_easy_setopt(easy, CURLOPT_PRIVATE, &t);
  curl_easy_setopt(easy, CURLOPT_URL, t.url.c_str());
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  // Without this libcurl may use signals for time-outs, which does not work with several threads.
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  // Names are checked for dot segments already; this keeps libcurl from
  // collapsing any that slip through into a different resource.
  curl_easy_setopt(easy, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, t.errbuf);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  // Waiting to share a connection pays only where HTTP/2 can be offered
  // (TLS); over plain http it would queue every request behind the first
  // one's answer.
  if (url_base.starts_with("https:")) curl_easy_setopt(easy, CURLOPT_PIPEWAIT, 1L);
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(options.connect_timeout.count()));
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &t);
  t.streamed = 0;
  if (t.sink && !t.request_limits) {
    // A quiet container is normal, so a stream has no stall time-out once
    // its head is in; only an error answer's body is bounded.
    t.max_body = std::min<std::size_t>(t.max_body, 1024 * 1024);
  } else {
    // Bounds a dripping server by its rate, never a large answer by its size.
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT,
                     static_cast<long>(std::max<std::size_t>(1, options.min_bytes_per_second)));
    // For both options 0 would switch the check off, so a setting of 0 is raised to 1. libcurl
    // gives up when the average rate stays below the limit for this many seconds.
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME,
                     static_cast<long>(std::max<std::int64_t>(1, options.stall_timeout.count())));
  }
  curl_easy_setopt(easy, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(easy, CURLOPT_USERAGENT, options.user_agent.c_str());
  if (!config.disable_compression) curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "gzip");

  if (t.request.method == "GET") {
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  } else {
    // A custom request replaces only the verb. With a body the handle is a POST underneath, so a
    // PATCH sends its body under its own name, while a DELETE without a body stays bodiless.
    if (t.request.method != "POST")
      curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, t.request.method.c_str());
    if (!t.request.body.empty() || t.request.method == "POST") {
      // POSTFIELDS is not copied: libcurl reads request.body while sending, so the string must
      // stay unchanged as long as the handle is in use. The explicit size keeps libcurl from
      // measuring it with strlen().
      curl_easy_setopt(easy, CURLOPT_POSTFIELDS, t.request.body.data());
      curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                       static_cast<curl_off_t>(t.request.body.size()));
    }
  }

  // TLS: verification stays on unless the kubeconfig turned it off.
  if (!config.ca_pem.empty()) {
    curl_blob ca = blob_of(config.ca_pem);
    curl_easy_setopt(easy, CURLOPT_CAINFO_BLOB, &ca);
  }
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, config.insecure_skip_tls_verify ? 0L : 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, config.insecure_skip_tls_verify ? 0L : 2L);
  const bool exec_cert = !credential.client_cert_pem.empty();
  const std::string& cert_pem = exec_cert ? credential.client_cert_pem : config.client_cert_pem;
  const std::string& key_pem = exec_cert ? credential.client_key_pem : config.client_key_pem;
  if (!cert_pem.empty()) {
    curl_blob cert = blob_of(cert_pem);
    curl_blob key = blob_of(key_pem);
    curl_easy_setopt(easy, CURLOPT_SSLCERT_BLOB, &cert);
    curl_easy_setopt(easy, CURLOPT_SSLCERTTYPE, "PEM");
    curl_easy_setopt(easy, CURLOPT_SSLKEY_BLOB, &key);
    curl_easy_setopt(easy, CURLOPT_SSLKEYTYPE, "PEM");
  }
  // The URL names tls-server-name in this case and libcurl would send that as Host too; the extra
  // header puts the real server's name back.
  if (connect_to_list != nullptr) {
    curl_easy_setopt(easy, CURLOPT_CONNECT_TO, connect_to_list);
    t.headers = curl_slist_append(t.headers, host_header.c_str());
  }
  if (!config.proxy_url.empty()) curl_easy_setopt(easy, CURLOPT_PROXY, config.proxy_url.c_str());

  t.headers = curl_slist_append(t.headers, ("Accept: " + t.request.accept).c_str());
  if (!t.request.content_type.empty()) {
    t.headers = curl_slist_append(t.headers, ("Content-Type: " + t.request.content_type).c_str());
  }
  // An Expect header without a value removes the one libcurl adds for larger bodies, which would
  // hold the body back until a 100 answer or a short time-out.
  t.headers = curl_slist_append(t.headers, "Expect:");
  // The kubeconfig token comes first, then the fetched one, then basic auth. With none of them no
  // Authorization header is set here, and a client certificate may be the only proof of identity.
  const std::string& token = config.token.empty() ? credential.token : config.token;
  if (!token.empty()) {
    t.auth_header = "Authorization: Bearer " + token;
    t.headers = curl_slist_append(t.headers, t.auth_header.c_str());
  } else if (!config.username.empty() || !config.password.empty()) {
    curl_easy_setopt(easy, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
    curl_easy_setopt(easy, CURLOPT_USERNAME, config.username.c_str());
    curl_easy_setopt(easy, CURLOPT_PASSWORD, config.password.c_str());
  }
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, t.headers);

  std::uint64_t id = t.id;
  CURLMcode added = curl_multi_add_handle(multi, easy);
  if (added != CURLM_OK) {
    complete(std::move(transfer),
             kube_fail(make_error(KubeErrorKind::Connect, std::string("Cannot start a request: ") +
                                                              curl_multi_strerror(added))));
    return;
  }
  active.emplace(id, std::move(transfer));
}

// Counts what max_in_flight limits: plain requests and streams with request_limits. Other streams
// can stay open for long; if they counted, 8 of them would use up a limit of 8 and nothing else
// could start.
std::size_t TransportState::requests_in_flight() const {
  std::size_t requests = 0;
  for (const auto& [id, transfer] : active) {
    if (!transfer->sink || transfer->request_limits) ++requests;
  }
  return requests;
}

// Starts queued transfers in order until the limit is reached or the credential stops being
// usable. In the second case the rest stay queued until credential_arrived() brings a new one or
// fails them.
void TransportState::start_queued() {
  while (!queued.empty() && requests_in_flight() < options.max_in_flight) {
    if (!credential_usable()) {
      refresh_credential();
      return;
    }
    auto transfer = std::move(queued.front());
    queued.pop_front();
    start(std::move(transfer));
  }
  // Ends the grace for a credential that arrived expired. If three requests waited and the limit
  // is 10, all three start, the queue is empty and the flag drops; a fourth request then meets the
  // expiry check and causes a new fetch.
  if (queued.empty() || requests_in_flight() >= options.max_in_flight) credential_fresh = false;
}

// [SECTION] Errors

KubeError TransportState::transfer_error(Transfer& transfer, CURLcode code) const {
  std::string detail =
      transfer.errbuf[0] != '\0' ? std::string(transfer.errbuf) : curl_easy_strerror(code);
  while (!detail.empty() && (detail.back() == '\n' || detail.back() == ' ')) detail.pop_back();
  const std::string& server = display_server;
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      // One libcurl code covers a connect that never finished, a silent server and a slow one;
      // what was sent and what came back decide the text.
      if (!request_sent(transfer)) return connect_timeout_error();
      if (!transfer.bytes_seen) {
        return make_error(KubeErrorKind::Timeout,
                          "The API server at " + server + " sent nothing for " +
                              std::to_string(options.stall_timeout.count()) + " s");
      }
      return make_error(KubeErrorKind::Timeout,
                        "The API server at " + server + " sent less than " +
                            text::size_limit_text(options.min_bytes_per_second) + " a second for " +
                            std::to_string(options.stall_timeout.count()) + " s");
    case CURLE_WRITE_ERROR:
      // on_body() returns 0 for an answer over the limit and libcurl reports that as a write
      // error. The flag marks this case; other write errors go on to the connection texts below.
      if (transfer.too_large) {
        constexpr std::size_t mib = 1024 * 1024;
        // 16777216 bytes read as "16 MiB", 1500000 as "1500000 bytes".
        std::string limit = options.max_body_bytes % mib == 0
                                ? std::to_string(options.max_body_bytes / mib) + " MiB"
                                : std::to_string(options.max_body_bytes) + " bytes";
        if (transfer.too_large_together) {
          return make_error(KubeErrorKind::TooLarge,
                            "The answers from the API server at " + server +
                                " being read at once are larger than the limit of " + limit);
        }
        return make_error(KubeErrorKind::TooLarge, "The answer from the API server at " + server +
                                                       " is larger than the limit of " + limit);
      }
      break;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_USE_SSL_FAILED:
      return make_error(KubeErrorKind::Tls,
                        "TLS with the API server at " + server + " failed: " + detail);
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
      return make_error(KubeErrorKind::Config,
                        "The server URL " + server + " cannot be used: " + detail);
    default:
      break;
  }
  // A response code of 0 means no status line arrived, so the server counts as unreachable; with
  // any other value the connection broke during an answer.
  long answered = 0;
  curl_easy_getinfo(transfer.easy, CURLINFO_RESPONSE_CODE, &answered);
  if (answered != 0) {
    return make_error(KubeErrorKind::Connect,
                      "The connection to the API server at " + server + " broke: " + detail);
  }
  return make_error(KubeErrorKind::Connect,
                    "Cannot reach the API server at " + server + ": " + detail);
}

// The callback is moved out first because it lives in the transfer, which is freed before the
// call. An empty callback is allowed.
void TransportState::complete(std::unique_ptr<Transfer> transfer, KubeResult<HttpAnswer> result) {
  Completion completion = std::move(transfer->completion);
  transfer.reset();  // frees the handle before the caller sees the answer
  if (completion) completion(std::move(result));
}

// Settles a transfer libcurl is done with: an error, another attempt, or the answer. An HTTP error
// status is no libcurl error here, so unless it leads to another attempt it reaches the caller as
// an HttpAnswer with status and body.
void TransportState::finish(CURL* easy, CURLcode code) {
  Transfer* raw = nullptr;
  curl_easy_getinfo(easy, CURLINFO_PRIVATE, &raw);
  // libcurl wants a handle taken out of the multi handle before it is cleaned up, and complete()
  // frees the transfer further down.
  curl_multi_remove_handle(multi, easy);
  auto it = active.find(raw->id);
  if (it == active.end()) return;
  std::unique_ptr<Transfer> transfer = std::move(it->second);
  active.erase(it);

  if (code != CURLE_OK) {
    // Built before the move, because the text comes from the transfer and its handle, which
    // complete() destroys.
    KubeError error = transfer_error(*transfer, code);
    complete(std::move(transfer), kube_fail(std::move(error)));
    return;
  }
  long status = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  // Two requests sent under generation 3 may both get a 401. The first clears credential_valid and
  // the refresh starts generation 4; the second no longer matches, so it cannot discard the new
  // credential. auth_retried allows one extra attempt, and a second 401 is not retried on this
  // path.
  if (status == 401 && source != CredentialSource::Static && !transfer->auth_retried) {
    // The credential may have expired early or been revoked: fetch a fresh
    // one and try once more.
    if (transfer->credential_generation == credential_generation) credential_valid = false;
    transfer->auth_retried = true;
    // The handle goes first, since libcurl does not copy the header list and still points at it.
    // Nulling both pointers lets start() build a new list and prevents a second free.
    curl_easy_cleanup(transfer->easy);
    transfer->easy = nullptr;
    curl_slist_free_all(transfer->headers);
    transfer->headers = nullptr;
    queued.push_front(std::move(transfer));
    return;
  }
  if (retry_throttled(transfer, static_cast<int>(status))) return;
  HttpAnswer answer;
  answer.status = static_cast<int>(status);
  char* type = nullptr;
  if (curl_easy_getinfo(easy, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type != nullptr)
    answer.content_type = type;
  answer.body = std::move(transfer->response);
  if (transfer->sink && !transfer->opened && status >= 200 && status < 300) {
    // A 2xx head without the blank line libcurl reports cannot happen; make
    // sure the stream opens anyway before it ends.
    transfer->sink->opened(answer.status, answer.content_type);
    if (!answer.body.empty()) transfer->sink->data(answer.body);
    answer.body.clear();
  }
  complete(std::move(transfer), std::move(answer));
}

// Looks for the transfer in active, queued and retrying and ends it there. only_unanswered marks a
// deadline instead of a caller's cancel: it spares an answer that has begun, and it reports the
// cause of the wait, where one is known, instead of Cancelled.
void TransportState::cancel(std::uint64_t id, bool only_unanswered) {
  if (auto it = active.find(id); it != active.end()) {
    // A deadline for the answer leaves one that is arriving to the stall
    // and low-speed limits.
    if (only_unanswered && it->second->head_seen) return;
    std::unique_ptr<Transfer> transfer = std::move(it->second);
    active.erase(it);
    curl_multi_remove_handle(multi, transfer->easy);
    complete(std::move(transfer),
             kube_fail(make_error(KubeErrorKind::Cancelled,
                                  "The request to " + display_server + " was cancelled")));
    return;
  }
  for (auto it = queued.begin(); it != queued.end(); ++it) {
    if ((*it)->id == id) {
      std::unique_ptr<Transfer> transfer = std::move(*it);
      queued.erase(it);
      std::optional<KubeError> late =
          only_unanswered ? waiting_for_plugin_error(*transfer) : std::nullopt;
      complete(std::move(transfer),
               kube_fail(late ? std::move(*late)
                              : make_error(KubeErrorKind::Cancelled,
                                           "The request to " + display_server + " was cancelled")));
      return;
    }
  }
  for (auto it = retrying.begin(); it != retrying.end(); ++it) {
    if ((*it)->id == id) {
      std::unique_ptr<Transfer> transfer = std::move(*it);
      retrying.erase(it);
      // The server did answer, with a throttle: that answer is the truth.
      KubeError reason = only_unanswered && transfer->retry_reason
                             ? std::move(*transfer->retry_reason)
                             : make_error(KubeErrorKind::Cancelled,
                                          "The request to " + display_server + " was cancelled");
      complete(std::move(transfer), kube_fail(std::move(reason)));
      return;
    }
  }
  // The submission is still on its way; a deadline's cancel always comes
  // after it, so only a caller's cancel waits here.
  if (!only_unanswered) early_cancels.insert(id);
}

// [SECTION] I/O loop

void TransportState::process_inbox() {
  // Swapping keeps the lock short and lets the callbacks below run without it, so a completion may
  // submit again. What is added meanwhile waits for the next call.
  std::vector<InboxItem> items;
  {
    std::lock_guard lock(inbox_mutex);
    items.swap(inbox);
  }
  for (auto& item : items) {
    if (auto* submit = std::get_if<SubmitItem>(&item)) {
      auto transfer = std::make_unique<Transfer>();
      transfer->id = submit->id;
      transfer->request = std::move(submit->request);
      transfer->completion = std::move(submit->completion);
      transfer->sink = std::move(submit->sink);
      transfer->request_limits = submit->request_limits;
      // The cancel overtook its submission and cancel() left the id behind. erase() tests for it
      // and forgets it in one step, and the request ends without being sent.
      if (early_cancels.erase(submit->id) > 0) {
        complete(std::move(transfer),
                 kube_fail(make_error(KubeErrorKind::Cancelled,
                                      "The request to " + display_server + " was cancelled")));
        continue;
      }
      queued.push_back(std::move(transfer));
    } else if (auto* cancel_item = std::get_if<CancelItem>(&item)) {
      cancel(cancel_item->id, cancel_item->only_unanswered);
    } else if (auto* resume = std::get_if<ResumeItem>(&item)) {
      // A resume for a transfer that has ended finds no entry and is ignored. libcurl may call
      // on_body() with the held chunk from inside curl_easy_pause().
      if (auto it = active.find(resume->id); it != active.end())
        curl_easy_pause(it->second->easy, CURLPAUSE_CONT);
    } else if (auto* ask = std::get_if<CredentialAsk>(&item)) {
      if (credential_usable()) {
        ask->callback(current_credential());
      } else {
        credential_waiters.push_back(std::move(ask->callback));
        refresh_credential();
      }
    } else {
      credential_arrived(std::move(std::get<CredentialItem>(item)));
    }
  }
}

// Body of the I/O thread: each pass takes the inbox, starts what may start, lets libcurl work,
// settles finished transfers and sleeps. The functions called here use the transfer containers
// without a lock, because callers' cancels, resumes and submissions arrive through the inbox.
void TransportState::run() {
  pthread_setname_np(pthread_self(), "kube-io");
  while (!stop.load()) {
    process_inbox();
    start_queued();
    int running = 0;
    curl_multi_perform(multi, &running);
    int pending = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &pending)) {
      // Handle and result are passed by value, because message is no longer valid once finish()
      // has removed the handle.
      if (message->msg == CURLMSG_DONE) finish(message->easy_handle, message->data.result);
    }
    start_due_retries();
    // Finished transfers have freed places and a 401 may have put one back, so the queue is tried
    // again before the sleep.
    start_queued();
    const long sweep_ms = sweep_timeouts();
    long wait_ms = -1;
    curl_multi_timeout(multi, &wait_ms);
    // A negative value means libcurl has no timer set. The sleep is the shortest of that timer,
    // the sweep and 1000 ms: with -1 and a sweep of 200 it is 200 ms. Socket activity or
    // curl_multi_wakeup() ends it early.
    if (wait_ms < 0 || wait_ms > 1000) wait_ms = 1000;
    if (sweep_ms >= 0 && sweep_ms < wait_ms) wait_ms = sweep_ms;
    curl_multi_poll(multi, nullptr, 0, static_cast<int>(wait_ms), nullptr);
  }
  shutdown();
}

void TransportState::shutdown() {
  // Submissions still in the inbox move to queued first, so they get their completion too.
  process_inbox();
  auto cancelled = [this] {
    return kube_fail(make_error(KubeErrorKind::Cancelled,
                                "The request to " + display_server + " was cancelled"));
  };
  // complete() takes the pointers but leaves the map entries, so the iteration stays valid;
  // clear() drops them afterwards.
  for (auto& [id, transfer] : active) {
    curl_multi_remove_handle(multi, transfer->easy);
    complete(std::move(transfer), cancelled());
  }
  active.clear();
  for (auto& transfer : retrying) complete(std::move(transfer), cancelled());
  retrying.clear();
  for (auto& waiter : credential_waiters)
    waiter(fail("The client for " + display_server + " was closed"));
  credential_waiters.clear();
  while (!queued.empty()) {
    auto transfer = std::move(queued.front());
    queued.pop_front();
    complete(std::move(transfer), cancelled());
  }
}

// Only posts: the request is still open on return, and its completion comes later from the I/O
// thread. Once the state is gone lock() fails and nothing happens. The two functions below work
// the same way.
void cancel_transfer(const std::weak_ptr<TransportState>& weak, std::uint64_t id) {
  if (auto state = weak.lock()) state->post(CancelItem{id, false});
}

void cancel_unanswered_transfer(const std::weak_ptr<TransportState>& weak, std::uint64_t id) {
  if (auto state = weak.lock()) state->post(CancelItem{id, true});
}

void resume_transfer(const std::weak_ptr<TransportState>& weak, std::uint64_t id) {
  if (auto state = weak.lock()) state->post(ResumeItem{id});
}

// [SECTION] Transport and ClientCore

namespace {

// Splits "https://host:port/base" into its parts; the port defaults by scheme.
struct ServerParts {
  std::string scheme, host, port, rest;
};

// The server text must contain "://", since the other parts are cut relative to it. rest keeps its
// leading slash and is empty without a path.
ServerParts split_server(const std::string& server) {
  ServerParts parts;
  auto scheme_end = server.find("://");
  parts.scheme = server.substr(0, scheme_end);
  auto host_start = scheme_end + 3;
  auto path_start = server.find('/', host_start);
  std::string authority = server.substr(
      host_start, path_start == std::string::npos ? std::string::npos : path_start - host_start);
  if (path_start != std::string::npos) parts.rest = server.substr(path_start);
  if (auto at = authority.rfind('@'); at != std::string::npos) authority = authority.substr(at + 1);
  auto colon = authority.rfind(':');
  // An IPv6 address in brackets has colons of its own, so only a colon after the closing bracket
  // starts a port. Without one the bracketed text stays whole as the host and the port becomes 80
  // or 443.
  bool bracketed = !authority.empty() && authority.front() == '[';
  auto close = authority.find(']');
  if (colon != std::string::npos && (!bracketed || (close != std::string::npos && colon > close))) {
    parts.host = authority.substr(0, colon);
    parts.port = authority.substr(colon + 1);
  } else {
    parts.host = authority;
    parts.port = parts.scheme == "http" ? "80" : "443";
  }
  return parts;
}

}  // namespace

// The state is filled in before the thread is created, and creating the thread makes it visible
// there, so run() can read it without a lock.
Transport::Transport(ConnectionConfig config, ClientOptions options) {
  global_init();
  display_server_ = server_for_display(config.server);
  state_ = std::make_shared<TransportState>(std::move(config), std::move(options));
  TransportState& s = *state_;
  s.display_server = display_server_;
  s.url_base = s.config.server;
  if (!s.config.tls_server_name.empty()) {
    // libcurl checks the certificate against the URL's host and sends it as
    // SNI, so the URL names tls-server-name and CONNECT_TO dials the server.
    ServerParts parts = split_server(s.config.server);
    // With server host:6443 and tls_server_name kube, the URL names kube:6443, connect_to is
    // "kube:6443:host:6443" and the header is "Host: host:6443". The second pair in connect_to is
    // what libcurl dials.
    s.url_base = parts.scheme + "://" + s.config.tls_server_name + ":" + parts.port + parts.rest;
    s.connect_to =
        s.config.tls_server_name + ":" + parts.port + ":" + parts.host + ":" + parts.port;
    s.host_header = "Host: " + parts.host + ":" + parts.port;
    s.connect_to_list = curl_slist_append(nullptr, s.connect_to.c_str());
  }
  if (!s.config.token.empty() || !s.config.username.empty() || !s.config.password.empty()) {
    s.source = CredentialSource::Static;  // a static credential wins over an exec plugin
  } else if (!s.config.token_file.empty()) {
    s.source = CredentialSource::TokenFile;
  } else if (s.config.exec) {
    s.source = CredentialSource::Exec;
  }
  s.stdin_is_terminal = s.options.stdin_is_terminal.value_or(::isatty(STDIN_FILENO) == 1);
  // With a limit of 0 start_queued() would never start a request.
  if (s.options.max_in_flight == 0) s.options.max_in_flight = 1;
  s.multi = curl_multi_init();
  curl_multi_setopt(s.multi, CURLMOPT_PIPELINING, static_cast<long>(CURLPIPE_MULTIPLEX));
  // libcurl's own limit follows the handles added, so the tail of a burst of
  // reads would close the connections the next burst needs again; over
  // HTTP/1.1 each is a new TLS handshake.
  curl_multi_setopt(s.multi, CURLMOPT_MAXCONNECTS, static_cast<long>(s.options.max_in_flight));
  // The lambda's own shared pointer keeps the state alive until run() returns, also when the
  // destructor detaches the thread.
  thread_ = std::thread([state = state_] {
    async::ensure_signal_stack();
    state->run();
  });
}

// stop is set before the wake-up, so the loop finds it when curl_multi_poll() returns. After a
// join, shutdown() has already run the completions of open requests; after a detach they can run
// later than this destructor.
Transport::~Transport() {
  state_->stop.store(true);
  curl_multi_wakeup(state_->multi);
  // The last copy of a client can be dropped by a completion's side effects
  // on the I/O thread itself; it cannot join itself then.
  if (thread_.get_id() == std::this_thread::get_id()) {
    thread_.detach();
  } else {
    thread_.join();
  }
}

// The id exists before the submission, so a caller can cancel a request whose SubmitItem is still
// in the inbox.
std::uint64_t Transport::next_id() { return ++state_->ids; }

const ConnectionConfig& Transport::config() const { return state_->config; }

// The callback runs on the I/O thread, so all transfers stand still while it works. If the client
// closes first, shutdown() calls it with an error.
void Transport::with_credential(std::move_only_function<void(Result<Credential>)> callback) {
  state_->post(CredentialAsk{std::move(callback)});
}

void Transport::submit(std::uint64_t id, HttpRequest request, Completion completion) {
  state_->post(SubmitItem{id, std::move(request), std::move(completion), nullptr});
}

void Transport::submit_stream(std::uint64_t id, HttpRequest request,
                              std::shared_ptr<StreamSink> sink, Completion completion) {
  state_->post(SubmitItem{id, std::move(request), std::move(completion), std::move(sink)});
}

// The final true sets request_limits: the body goes to the sink, yet the transfer counts against
// max_in_flight, keeps the low-speed check and may stream max_body_bytes at most.
void Transport::submit_request_stream(std::uint64_t id, HttpRequest request,
                                      std::shared_ptr<StreamSink> sink, Completion completion) {
  state_->post(SubmitItem{id, std::move(request), std::move(completion), std::move(sink), true});
}

// The transport gets a copy of config, because the other members still read their strings from it.
ClientCore::ClientCore(ConnectionConfig config, ClientOptions options)
    : transport(ConnectionConfig(config), std::move(options)),
      server(config.server),
      default_namespace(config.default_namespace),
      context_name(config.context_name) {}

}  // namespace tarvelin::platform::kube::detail
