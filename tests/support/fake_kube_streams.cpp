// Index of this file
// [SECTION] Shared registry and helpers
// [SECTION] Pod logs
// [SECTION] Watches
// [SECTION] Dispatch

#include "tests/support/fake_kube_streams.hpp"

#include "tests/support/fake_kube_logs.hpp"
#include "tests/support/fake_kube_stream_io.hpp"
#include "tests/support/fake_kube_streams_hook.hpp"
#include "tests/support/fake_kube_table.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/http.hpp>
#include <nlohmann/json.hpp>

#include <ctime>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <tuple>
#include <vector>

namespace tarvelin::test {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using stream_io::use_tuple;

// [SECTION] Shared registry and helpers

using SystemClock = std::chrono::system_clock;
// server address, namespace, pod, container
using LogKey = std::tuple<std::string, std::string, std::string, std::string>;

// One recorded line. The time is kept apart from the text, so each reader can filter by it and
// choose whether to see it.
struct LogEntry {
  SystemClock::time_point at;
  std::string line;  // with its line feed, unless it is an unfinished last line
};

// State shared by a running serve_log and the functions that feed it. The registry, the coroutine
// and posted handlers each hold a shared_ptr, so a handler that runs late still finds it alive.
struct LogFollower {
  asio::any_io_executor executor;
  bool timestamps = false;
  long long bytes_left = -1;  // limitBytes; -1 unlimited
  // io thread only
  std::deque<LogEntry> pending;
  // `closed` ends the answer after the pending lines have gone out; `reset` stops it at once and
  // drops them.
  bool closed = false, reset = false;
  // Points at a local of the serving coroutine, so it is null before that local exists and after
  // the loop ends. Handlers must test it before they notify.
  stream_io::Signal* signal = nullptr;
};

// The counterpart of LogFollower for one watch. `server`, `group`, `plural` and `ns` are set
// before registration and not changed later, which lets other threads read them under the registry
// mutex; an empty `ns` watches all namespaces.
struct WatchFollower {
  asio::any_io_executor executor;
  std::string server, group, plural, ns;
  bool bookmarks = false;
  // Set when the client asked for Tables: turns an event line into the
  // line the server sends, its object printed as a one-row Table.
  std::function<std::string(const std::string&)> as_table;
  // io thread only
  std::deque<std::string> pending;  // event lines
  bool closed = false;
  stream_io::Signal* signal = nullptr;
};

// The mutex guards the containers, not the queues and flags inside the followers. Those are
// changed by handlers posted to the follower's executor, so the thread that feeds a stream never
// touches them directly.
struct Registry {
  std::mutex mutex;
  std::map<LogKey, std::vector<LogEntry>> logs;
  std::map<LogKey, std::vector<std::shared_ptr<LogFollower>>> log_followers;
  std::vector<std::shared_ptr<WatchFollower>> watches;
  // Per server address, the lowest resourceVersion a new watch may start from. A server without an
  // entry reads as 0, so nothing is expired.
  std::map<std::string, std::uint64_t> expired_below;
};

Registry& registry() {
  static Registry r;
  return r;
}

// Registry entries made by a stream are keyed by context.server_address. This text must equal it
// exactly, or the functions that take a FakeKube find none of that server's streams.
std::string address_of(const FakeKube& fake) { return "127.0.0.1:" + std::to_string(fake.port()); }

// RFC 3339 with nanoseconds, as the kubelet writes log timestamps.
std::string log_time(SystemClock::time_point at) {
  // The time is split into whole seconds for strftime and a rest printed with nine digits, so 5
  // milliseconds become `.005000000`.
  auto since = at.time_since_epoch();
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(since);
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since - secs).count();
  std::time_t t = static_cast<std::time_t>(secs.count());
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  char out[80];
  std::snprintf(out, sizeof out, "%s.%09lldZ", buf, static_cast<long long>(nanos));
  return out;
}

// Accepts UTC times ending in `Z`, with or without a fraction; other text gives nullopt, which
// serve_log treats as no sinceTime at all.
std::optional<SystemClock::time_point> parse_time(const std::string& text) {
  std::tm tm{};
  const char* rest = strptime(text.c_str(), "%Y-%m-%dT%H:%M:%S", &tm);
  if (rest == nullptr) return std::nullopt;
  long long nanos = 0;
  if (*rest == '.') {
    ++rest;
    int digits = 0;
    while (*rest >= '0' && *rest <= '9') {
      // Digits past the ninth are skipped, and a shorter fraction is scaled up below: `.25` is
      // read as 25 and multiplied by ten seven times, giving 250000000 nanoseconds.
      if (digits < 9) {
        nanos = nanos * 10 + (*rest - '0');
        ++digits;
      }
      ++rest;
    }
    while (digits++ < 9) nanos *= 10;
  }
  if (*rest != 'Z') return std::nullopt;
  return SystemClock::from_time_t(timegm(&tm)) + std::chrono::nanoseconds(nanos);
}

// Byte limits are applied to this result, so a printed timestamp counts towards limitBytes.
std::string format_entry(const LogEntry& entry, bool timestamps) {
  return timestamps ? log_time(entry.at) + " " + entry.line : entry.line;
}

// std::stol throws for text that starts with no number and for values out of range; both give the
// fallback, as a missing parameter does.
long number_or(const RecordedRequest& request, std::string_view key, long fallback) {
  if (!request.has_query(key)) return fallback;
  try {
    return std::stol(request.query_value(key));
  } catch (const std::exception&) {
    return fallback;
  }
}

bool query_true(const RecordedRequest& request, std::string_view key) {
  const std::string v = request.query_value(key);
  return v == "true" || v == "1";
}

// [SECTION] Pod logs

template <class Stream>
asio::awaitable<StreamOutcome> serve_log(StreamContext& context, Stream& stream,
                                         http::request<http::string_body>& req,
                                         const RecordedRequest& rec, const ApiRoute& route) {
  ApiReply classic;
  std::string container = rec.query_value("container");
  {
    // The lock ends with this block, before the first co_await. Held across a suspension it would
    // keep writers of the cluster waiting as long as the client reads.
    std::shared_lock lock(context.mu);
    classic = pod_log_reply(context.cluster, context.server_address, route, rec);
    // Nothing has been written yet, so errors such as an unknown pod can be left to the plain
    // answer.
    if (classic.status != 200) co_return StreamOutcome::NotStreaming;
    const nlohmann::json pod = context.cluster.get_object("v1", "Pod", route.ns, route.name);
    // The name has to be settled before the key is built, since entries and followers are filed
    // under the actual container.
    if (container.empty()) container = pod["spec"]["containers"][0].value("name", "");
    // The last terminated run's log is finished: the plain answer holds it.
    if (container_log_run(pod, container, query_true(rec, "previous")).previous)
      co_return StreamOutcome::NotStreaming;
  }
  const bool follow = query_true(rec, "follow");
  const bool timestamps = query_true(rec, "timestamps");
  const LogKey key{context.server_address, route.ns, route.name, container};
  auto follower = std::make_shared<LogFollower>();
  follower->executor = stream.get_executor();
  follower->timestamps = timestamps;
  follower->bytes_left = number_or(rec, "limitBytes", -1);
  std::string body;
  {
    // Copying the recorded lines and registering the follower happen under one lock.
    // append_pod_log stores and posts under the same one, so a line lands either in `body` or in
    // `pending`, never in both and never in neither.
    std::lock_guard lock(registry().mutex);
    auto it = registry().logs.find(key);
    const bool have_entries = it != registry().logs.end() && !it->second.empty();
    if (!have_entries && !follow) co_return StreamOutcome::NotStreaming;
    if (have_entries) {
      std::vector<const LogEntry*> chosen;
      auto since = parse_time(rec.query_value("sinceTime"));
      for (const auto& e : it->second)
        if (!since || e.at >= *since) chosen.push_back(&e);
      // Counts lines left after the sinceTime filter. With five chosen and tailLines=2, `first` is
      // 3; tailLines=0 sends none of them, and -1 stands for no limit.
      const long tail = number_or(rec, "tailLines", -1);
      std::size_t first = 0;
      if (tail >= 0 && chosen.size() > static_cast<std::size_t>(tail))
        first = chosen.size() - static_cast<std::size_t>(tail);
      for (std::size_t i = first; i < chosen.size(); ++i)
        body += format_entry(*chosen[i], timestamps);
    } else {
      // A follow without recorded entries begins with the text of the plain answer, and appended
      // lines come after it.
      body = classic.body;
    }
    // The recorded part uses up the limit first: with limitBytes=10 and a body of 4 bytes, 6
    // remain for followed lines.
    if (follower->bytes_left >= 0) {
      if (body.size() > static_cast<std::size_t>(follower->bytes_left))
        body.resize(static_cast<std::size_t>(follower->bytes_left));
      follower->bytes_left -= static_cast<long long>(body.size());
    }
    if (follow) registry().log_followers[key].push_back(follower);
  }
  if (!follow) {
    // A finished log answer leaves the connection open, as the API server's does.
    ApiReply reply;
    reply.content_type = "text/plain";
    reply.body = std::move(body);
    const bool written =
        co_await stream_io::write_reply(stream, reply, req.version(), req.keep_alive());
    co_return written&& req.keep_alive() ? StreamOutcome::Answered : StreamOutcome::Done;
  }

  stream_io::ChunkedWriter<Stream> writer(stream, req.version(), "text/plain");
  stream_io::Signal signal(stream.get_executor());
  // Lines posted before this point are not lost: they wait in `pending`, which the loop checks
  // before it waits.
  follower->signal = &signal;
  stream_io::CloseWatcher watcher(stream, signal);
  bool ok = co_await writer.start();
  if (ok && !body.empty()) ok = co_await writer.chunk(body);
  while (ok && !watcher.gone() && !follower->reset) {
    // `closed` counts only once the queue is empty, so lines appended before the end still reach
    // the client. A used-up byte limit ends the answer the same way.
    if (follower->pending.empty() && (follower->closed || follower->bytes_left == 0)) break;
    if (follower->pending.empty()) {
      co_await signal.wait();
      continue;
    }
    std::string out;
    // The queue is emptied into one string before the write suspends, because handlers may append
    // to `pending` while the chunk is on its way.
    while (!follower->pending.empty()) {
      out += format_entry(follower->pending.front(), follower->timestamps);
      follower->pending.pop_front();
    }
    if (follower->bytes_left >= 0) {
      if (out.size() > static_cast<std::size_t>(follower->bytes_left))
        out.resize(static_cast<std::size_t>(follower->bytes_left));
      follower->bytes_left -= static_cast<long long>(out.size());
    }
    ok = co_await writer.chunk(out);
  }
  // The last chunk marks a complete body. After a reset it is left out, so the client sees a
  // broken answer and not a normal end.
  if (ok && !watcher.gone() && !follower->reset) co_await writer.finish();
  // `signal` is about to go out of scope, while handlers already posted keep the follower alive
  // and may run later. The watcher has its own reference and can still use the signal in stop().
  follower->signal = nullptr;
  {
    std::lock_guard lock(registry().mutex);
    std::erase(registry().log_followers[key], follower);
  }
  // Waits for the reading coroutine to finish, since it refers to the stream and to locals of this
  // function.
  co_await watcher.stop(/*reset=*/follower->reset);
  co_return StreamOutcome::Done;
}

// [SECTION] Watches

std::string event_line(const std::string& type, const nlohmann::json& object) {
  // Each event is one JSON object on a line of its own; dump() escapes line feeds inside strings,
  // so the final one is the only one.
  return nlohmann::json{{"type", type}, {"object", object}}.dump() + "\n";
}

// An expired watch is reported inside the stream, as an ERROR event holding a 410 Status, and not
// through the HTTP status.
std::string gone_line(std::uint64_t asked, std::uint64_t oldest) {
  return event_line("ERROR", status_object(410, "Expired",
                                           "too old resource version: " + std::to_string(asked) +
                                               " (" + std::to_string(oldest) + ")"));
}

// Empty or unreadable text counts as version 0, which is below any floor that expire_watches has
// set above zero.
std::uint64_t number_of(const std::string& text) {
  try {
    return text.empty() ? 0 : std::stoull(text);
  } catch (const std::exception&) {
    return 0;
  }
}

// Object events of a Table watch carry a one-row Table; bookmarks and errors pass unchanged.
// Called under context.mu.
std::function<std::string(const std::string&)> table_events(StreamContext& context,
                                                            const RecordedRequest& rec,
                                                            const ApiRoute& route) {
  // An empty function means the client did not ask for Tables; callers test it before use and send
  // the line as it is.
  Negotiated shape = negotiate(rec.header("accept"));
  if (shape.shape != AnswerShape::Table) return {};
  nlohmann::json columns;
  if (route.type->custom) {
    // A CRD is named by plural and group, and a subresource's plural carries a suffix that must go
    // first: `widgets/status` in `example.com` is looked up as `widgets.example.com`.
    nlohmann::json crd = context.cluster.get_object(
        "apiextensions.k8s.io/v1", "CustomResourceDefinition", "",
        route.type->plural.substr(0, route.type->plural.find('/')) + "." + route.group);
    if (crd.is_object())
      for (const auto& v : crd["spec"].value("versions", nlohmann::json::array()))
        if (v.value("name", "") == route.version)
          columns = v.value("additionalPrinterColumns", nlohmann::json());
  }
  // Everything is captured by value, since the function runs long after context.mu has been
  // released and the route's type may have moved.
  return [type = *route.type, shape, include = rec.query_value("includeObject"),
          columns](const std::string& line) {
    // Parsing with exceptions off turns bad text into a value that is not an object, so the line
    // falls through unchanged.
    auto event = nlohmann::json::parse(line, nullptr, false);
    const std::string kind = event.is_object() ? event.value("type", "") : "";
    if (kind != "ADDED" && kind != "MODIFIED" && kind != "DELETED") return line;
    const nlohmann::json& object = event["object"];
    nlohmann::json list_meta = {
        {"resourceVersion", object["metadata"].value("resourceVersion", "")}};
    return event_line(kind, to_table(type, {&object}, shape, include, list_meta, columns));
  };
}

template <class Stream>
asio::awaitable<StreamOutcome> serve_watch(StreamContext& context, Stream& stream,
                                           http::request<http::string_body>& req,
                                           const RecordedRequest& rec, const ApiRoute& route) {
  const std::string from = rec.query_value("resourceVersion");
  std::vector<std::string> initial;
  // From the list to the watch's registration: a write waits, so it is either
  // in the list or sent to the watch.
  std::shared_lock cluster_lock(context.mu);
  if (from.empty() || from == "0") {
    // No starting point: the current objects come first as ADDED.
    RecordedRequest as_list = rec;
    // Without the `watch` parameter the same request reads as a list, so selectors and namespace
    // apply to the first objects just as the client sent them.
    std::erase_if(as_list.query, [](const auto& kv) { return kv.first == "watch"; });
    const ApiReply listed = context.cluster.read(as_list);
    if (listed.status != 200) co_return StreamOutcome::NotStreaming;
    auto list = nlohmann::json::parse(listed.body, nullptr, false);
    for (auto& item : list.value("items", nlohmann::json::array())) {
      // Items of built-in kinds may come without these two fields in a list, but a watch event
      // carries a complete object. The core group has no prefix: `v1`, against `apps/v1`.
      item["apiVersion"] = route.group.empty() ? route.version : route.group + "/" + route.version;
      item["kind"] = route.type->kind;
      initial.push_back(event_line("ADDED", item));
    }
  }
  auto watch = std::make_shared<WatchFollower>();
  watch->executor = stream.get_executor();
  watch->server = context.server_address;
  watch->group = route.group;
  watch->plural = route.type->plural;
  watch->ns = route.ns;
  watch->bookmarks = query_true(rec, "allowWatchBookmarks");
  // Must stay above the unlock, because it may read the CRD from the cluster.
  watch->as_table = table_events(context, rec, route);
  bool expired = false;
  std::uint64_t oldest = 0;
  {
    // Taken while context.mu is held, so code that holds the registry mutex must not wait for
    // context.mu, or the two can deadlock.
    std::lock_guard lock(registry().mutex);
    oldest = registry().expired_below[context.server_address];
    // A start from nothing or from `0` cannot expire, since it gets the current objects. With a
    // floor of 100, version 99 is refused and 100 is accepted.
    expired = !from.empty() && from != "0" && number_of(from) < oldest;
    if (!expired) registry().watches.push_back(watch);
  }
  // Must come before the first co_await, or every write to the cluster would wait for this client.
  cluster_lock.unlock();
  stream_io::ChunkedWriter<Stream> writer(stream, req.version(), "application/json");
  stream_io::Signal signal(stream.get_executor());
  watch->signal = &signal;
  stream_io::CloseWatcher watcher(stream, signal);
  bool ok = co_await writer.start();
  // An expired watch was not registered, so it sends its one error line and ends without entering
  // the loop.
  if (expired) {
    if (ok) ok = co_await writer.chunk(gone_line(number_of(from), oldest));
  } else {
    const long timeout = number_or(rec, "timeoutSeconds", -1);
    // The deadline also wakes signal.wait(), so a quiet watch ends on time. Without a positive
    // timeout the signal keeps its far-off default.
    if (timeout > 0) signal.deadline(std::chrono::seconds(timeout));
    for (const auto& line : initial) {
      const std::string sent = watch->as_table ? watch->as_table(line) : line;
      if (ok) ok = co_await writer.chunk(sent);
    }
    while (ok && !watcher.gone() && !signal.expired()) {
      // Pending lines go first, so an error line queued together with `closed` is still sent.
      if (watch->pending.empty() && watch->closed) break;
      if (watch->pending.empty()) {
        co_await signal.wait();
        continue;
      }
      std::string out;
      while (!watch->pending.empty()) {
        // Conversion happens here, per watch, because the same event may go to one client as plain
        // JSON and to another as a Table.
        out += watch->as_table ? watch->as_table(watch->pending.front()) : watch->pending.front();
        watch->pending.pop_front();
      }
      ok = co_await writer.chunk(out);
    }
  }
  if (ok && !watcher.gone()) co_await writer.finish();
  watch->signal = nullptr;
  {
    std::lock_guard lock(registry().mutex);
    // Finds nothing if forget_streams has already removed the entry, which does no harm.
    std::erase(registry().watches, watch);
  }
  co_await watcher.stop(false);
  co_return StreamOutcome::Done;
}

// Queues `line` for each watch of the server that `pick` accepts; an empty line sends nothing, and
// `close` ends the watch afterwards. `pick` runs on the caller's thread under the registry mutex,
// so it must not call anything that locks the registry, and should read only fields fixed at
// registration.
void post_to_watches(const std::string& server, const std::function<bool(WatchFollower&)>& pick,
                     const std::string& line, bool close) {
  std::lock_guard lock(registry().mutex);
  for (auto& w : registry().watches) {
    if (w->server != server || !pick(*w)) continue;
    // The handler holds copies of the shared_ptr and the line, because it can run after this
    // function has returned and the watch has left the registry.
    asio::post(w->executor, [w, line, close] {
      if (!line.empty()) w->pending.push_back(line);
      if (close) w->closed = true;
      if (w->signal != nullptr) w->signal->notify();
    });
  }
}

}  // namespace

// [SECTION] Dispatch

template <class Stream>
asio::awaitable<StreamOutcome> answer_stream(StreamContext& context, Stream& stream,
                                             http::request<http::string_body>& req,
                                             const RecordedRequest& rec) {
  std::optional<ApiRoute> route;
  ApiResourceType type;  // a copy: a CRD written beside this stream may move the registry's
  {
    // Covers the lookup and the copy together, since `route->type` points at an entry that a write
    // to the cluster may move.
    std::shared_lock lock(context.mu);
    route = context.cluster.route(rec);
    if (route && route->type != nullptr) type = *route->type;
  }
  if (!route || route->type == nullptr) co_return StreamOutcome::NotStreaming;
  // The route now points at the local copy, which lives as long as this coroutine and thus as long
  // as the serving function it awaits. The null test has to come first, as the pointer is not null
  // after this.
  route->type = &type;
  // SPDY clients POST their upgrade; the fake refuses as the kubelet would
  // and upgrades WebSocket requests only.
  const bool upgrade_post =
      rec.method == "POST" && (route->subresource == "exec" || route->subresource == "attach" ||
                               route->subresource == "portforward");
  if (rec.method != "GET" && !upgrade_post) co_return StreamOutcome::NotStreaming;
  // NotStreaming from any of these branches hands the request back with nothing written to the
  // stream.
  if (route->verb == "watch") co_return co_await serve_watch(context, stream, req, rec, *route);
  if (route->subresource == "log" && route->type->kind == "Pod")
    co_return co_await serve_log(context, stream, req, rec, *route);
  if (route->subresource == "exec" || route->subresource == "attach")
    co_return co_await stream_io::serve_exec(context, stream, req, rec, *route);
  if (route->subresource == "portforward")
    co_return co_await stream_io::serve_port_forward(context, stream, req, rec, *route);
  co_return StreamOutcome::NotStreaming;
}

// The template's body is in a .cpp file, so each stream type that callers use needs an explicit
// instantiation here, or linking fails. These two are TLS and plain TCP.
template asio::awaitable<StreamOutcome> answer_stream(StreamContext&,
                                                      beast::ssl_stream<beast::tcp_stream>&,
                                                      http::request<http::string_body>&,
                                                      const RecordedRequest&);
template asio::awaitable<StreamOutcome> answer_stream(StreamContext&, beast::tcp_stream&,
                                                      http::request<http::string_body>&,
                                                      const RecordedRequest&);

// Splits the text after each line feed, so `a\nb` becomes `a\n` and an unfinished `b`. Without
// `at`, each line gets its own clock reading.
void append_pod_log(const FakeKube& fake, const std::string& ns, const std::string& pod,
                    const std::string& container, const std::string& text,
                    std::optional<SystemClock::time_point> at) {
  std::vector<LogEntry> entries;
  for (std::size_t start = 0; start < text.size();) {
    std::size_t feed = text.find('\n', start);
    std::size_t end = feed == std::string::npos ? text.size() : feed + 1;
    entries.push_back({at.value_or(SystemClock::now()), text.substr(start, end - start)});
    start = end;
  }
  std::lock_guard lock(registry().mutex);
  const LogKey key{address_of(fake), ns, pod, container};
  auto& log = registry().logs[key];
  log.insert(log.end(), entries.begin(), entries.end());
  // Posting under the lock that also guards the insert keeps followers in the same order as the
  // stored log. They get every new line, as sinceTime and tailLines apply only to lines already
  // recorded.
  for (auto& f : registry().log_followers[key]) {
    asio::post(f->executor, [f, entries] {
      f->pending.insert(f->pending.end(), entries.begin(), entries.end());
      if (f->signal != nullptr) f->signal->notify();
    });
  }
}

// Handlers of earlier appends were posted first, so without `reset` those lines still go out. The
// recorded entries stay, and a later read without follow can return them.
void end_pod_log_follows(const FakeKube& fake, const std::string& ns, const std::string& pod,
                         const std::string& container, bool reset) {
  std::lock_guard lock(registry().mutex);
  for (auto& f : registry().log_followers[{address_of(fake), ns, pod, container}]) {
    asio::post(f->executor, [f, reset] {
      f->closed = true;
      f->reset = reset;
      if (f->signal != nullptr) f->signal->notify();
    });
  }
}

int pod_log_followers(const FakeKube& fake, const std::string& ns, const std::string& pod,
                      const std::string& container) {
  std::lock_guard lock(registry().mutex);
  // Uses find, unlike the functions above, so that asking about an unknown container adds no empty
  // entry.
  auto it = registry().log_followers.find({address_of(fake), ns, pod, container});
  return it == registry().log_followers.end() ? 0 : static_cast<int>(it->second.size());
}

void publish_watch_event(FakeKube& fake, const std::string& type, const nlohmann::json& object) {
  const std::string api_version = object.value("apiVersion", "");
  const std::string kind = object.value("kind", "");
  const auto& meta = object.value("metadata", nlohmann::json::object());
  const std::string ns = meta.value("namespace", "default");
  const std::string name = meta.value("name", "");
  nlohmann::json sent = object;
  // A deleted object can't be read back, so its event carries the object as passed in. Otherwise
  // the event carries what the cluster holds after the write, including whatever add_object filled
  // in.
  if (type == "DELETED") {
    fake.remove_object(api_version, kind, ns, name);
  } else {
    fake.add_object(object);
    sent = fake.get_object(api_version, kind, ns, name);
  }
  notify_watches(address_of(fake), type, sent);
}

// The object must have `metadata`, as operator[] on a const JSON value may not be used with a
// missing key. It is sent as it stands; callers bring it up to date first.
void notify_watches(const std::string& server, const std::string& type,
                    const nlohmann::json& object) {
  const std::string api_version = object.value("apiVersion", "");
  const std::string kind = object.value("kind", "");
  const auto slash = api_version.find('/');
  // `apps/v1` gives the group `apps`; `v1` has no slash and gives the empty core group, the form
  // in which routes hold it.
  const std::string group = slash == std::string::npos ? "" : api_version.substr(0, slash);
  const std::string obj_ns = object["metadata"].value("namespace", "");
  // Kind to plural the simple way; the watch side compares plurals.
  std::string plural = kind;
  for (char& c : plural) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  plural += plural.ends_with("s") ? "es" : "s";
  // The lambda may capture by reference because post_to_watches calls it only before returning.
  // Versions are not compared, so watches on any version of the group get the event.
  post_to_watches(
      server,
      [&](WatchFollower& w) {
        return w.group == group && w.plural == plural && (w.ns.empty() || w.ns == obj_ns);
      },
      event_line(type, object), false);
}

// Goes to each watch of this server that asked for bookmarks, whatever resource it watches. The
// object holds no more than a resourceVersion besides its kind and apiVersion.
void send_watch_bookmarks(const FakeKube& fake, const std::string& resource_version) {
  std::lock_guard lock(registry().mutex);
  for (auto& w : registry().watches) {
    if (w->server != address_of(fake) || !w->bookmarks) continue;
    nlohmann::json object = {{"kind", "Event"},
                             {"apiVersion", "v1"},
                             {"metadata", {{"resourceVersion", resource_version}}}};
    std::string line = event_line("BOOKMARK", object);
    asio::post(w->executor, [w, line] {
      w->pending.push_back(line);
      if (w->signal != nullptr) w->signal->notify();
    });
  }
}

// With resource_version 100, open watches get "too old resource version: 99 (100)" and end, and
// new ones must start from 100 or later. The floor is set first, so a watch that starts between
// the two steps is either refused or already registered and ended by the second.
void expire_watches(const FakeKube& fake, std::uint64_t resource_version) {
  {
    std::lock_guard lock(registry().mutex);
    registry().expired_below[address_of(fake)] = resource_version;
  }
  // The lock above must be released by now: post_to_watches takes the same mutex, which is not
  // recursive.
  post_to_watches(
      address_of(fake), [](WatchFollower&) { return true; },
      gone_line(resource_version - 1, resource_version), true);
}

// The empty line means no error event: the body just ends normally. No floor is set, so clients
// may resume from the version they last saw.
void end_watches(const FakeKube& fake) {
  post_to_watches(
      address_of(fake), [](WatchFollower&) { return true; }, "", true);
}

// Streams still running keep their own shared_ptr and are not woken; they merely get nothing
// further, and their own clean-up later finds no entry to remove.
void forget_streams(const std::string& server_address) {
  std::lock_guard lock(registry().mutex);
  std::erase_if(registry().log_followers,
                [&](const auto& entry) { return std::get<0>(entry.first) == server_address; });
  std::erase_if(registry().watches, [&](const auto& w) { return w->server == server_address; });
}

// A watch counts from its registration until its loop has ended, which can be before its first
// bytes are sent. One refused as expired is not counted.
int open_watches(const FakeKube& fake) {
  std::lock_guard lock(registry().mutex);
  int n = 0;
  for (auto& w : registry().watches) n += w->server == address_of(fake) ? 1 : 0;
  return n;
}

}  // namespace tarvelin::test
