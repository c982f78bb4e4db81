/*
 * Opens a watch and turns its stream of JSON lines into typed events. start_watch builds the
 * query, opens the stream and gives the Watch its starting resourceVersion and, when a timeout was
 * asked for, a local deadline. Each next() takes a line through read_line(), which enforces that
 * deadline, then parses it and records the object's version before returning the event. Errors and
 * the server's normal end both come back through next().
 */
#include "platform/kube/watch.hpp"

#include <boost/asio/use_awaitable.hpp>

#include "platform/async/join.hpp"

namespace tarvelin::platform::kube {
namespace {

using nlohmann::json;

KubeError bad_event(const std::string& why) {
  return make_error(KubeErrorKind::Decode, "The watch sent an event that cannot be read: " + why);
}

}  // namespace

StreamTask<std::string> Watch::read_line() {
  if (!deadline_) {
    auto line = co_await lines_.read_line();
    co_return line;
  }
  // Cancels the stream too, so the transfer does not stay open behind a watch that has already
  // reported its time-out.
  const auto stuck = [&] {
    lines_.stream().cancel();
    return kube_fail(make_error(KubeErrorKind::Timeout, stuck_text_));
  };
  // One deadline spans the whole watch, so a line gets only what is left of it; events that keep
  // arriving do not extend it.
  const auto left = *deadline_ - std::chrono::steady_clock::now();
  if (left <= std::chrono::steady_clock::duration::zero()) co_return stuck();
  auto read = lines_.read_line();
  auto raced = async::race_deadline(left, std::move(read));
  std::optional<KubeResult<std::string>> line = co_await std::move(raced);
  // No value means the deadline won the race. A Cancelled error at or past the deadline counts as
  // the same time-out; an earlier one goes back to the caller as Cancelled.
  if (!line || (!*line && line->error().kind == KubeErrorKind::Cancelled &&
                std::chrono::steady_clock::now() >= *deadline_))
    co_return stuck();
  co_return std::move(*line);
}

StreamTask<std::optional<WatchEvent>> Watch::next() {
  for (;;) {
    auto line = co_await read_line();
    if (!line) co_return kube_fail(std::move(line.error()));
    // An empty string is taken as the end of the stream, while a line of mere whitespace is
    // skipped below.
    if (line->empty()) co_return std::nullopt;
    if (line->find_first_not_of(" \t\r\n") == std::string::npos) continue;
    json doc = json::parse(*line, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) co_return kube_fail(bad_event("not a JSON object"));
    auto type = doc.find("type");
    auto object = doc.find("object");
    if (type == doc.end() || !type->is_string() || object == doc.end() || !object->is_object()) {
      co_return kube_fail(bad_event("no type or object"));
    }
    const std::string& name = type->get_ref<const std::string&>();
    if (name == "ERROR") {
      // A code of 410 stays 410; a missing one reads as 0 and is reported as 500.
      const int code = object->value("code", 0);
      co_return kube_fail(api_error_from_answer(code >= 400 ? code : 500, object->dump()));
    }
    WatchEvent event;
    if (name == "ADDED") {
      event.type = WatchEventType::Added;
    } else if (name == "MODIFIED") {
      event.type = WatchEventType::Modified;
    } else if (name == "DELETED") {
      event.type = WatchEventType::Deleted;
    } else if (name == "BOOKMARK") {
      event.type = WatchEventType::Bookmark;
    } else {
      co_return kube_fail(bad_event("unknown type " + json(name).dump()));
    }
    if (auto meta = object->find("metadata"); meta != object->end() && meta->is_object()) {
      // Must run before the object is moved into the event. A missing or empty version leaves the
      // last one in place.
      if (auto rv = meta->find("resourceVersion");
          rv != meta->end() && rv->is_string() && !rv->get_ref<const std::string&>().empty()) {
        resource_version_ = *rv;
      }
    }
    event.object = std::move(*object);
    co_return std::optional<WatchEvent>(std::move(event));
  }
}

StreamTask<Watch> start_watch(Client client, ResourceType type, Namespace ns, WatchParams params) {
  std::optional<std::string_view> scope;
  if (ns) scope = *ns;
  auto path = collection_path(type, scope);
  if (!path) co_return kube_fail(std::move(path.error()));
  QueryParams query{{"watch", "1"}};
  if (!params.label_selector.empty()) query.emplace_back("labelSelector", params.label_selector);
  if (!params.field_selector.empty()) query.emplace_back("fieldSelector", params.field_selector);
  if (!params.resource_version.empty())
    query.emplace_back("resourceVersion", params.resource_version);
  if (params.timeout_seconds)
    query.emplace_back("timeoutSeconds", std::to_string(*params.timeout_seconds));
  if (params.allow_bookmarks) query.emplace_back("allowWatchBookmarks", "true");
  std::string accept = "application/json";
  auto op = open_stream(std::move(client), std::move(*path), std::move(query), std::move(accept));
  auto stream = co_await std::move(op);
  if (!stream) co_return kube_fail(std::move(stream.error()));
  std::optional<Watch::Deadline> deadline;
  std::string stuck;
  if (params.timeout_seconds) {
    // Counted from when the stream is open: a 300 s timeout with the default 30 s margin gives 330
    // s.
    deadline = std::chrono::steady_clock::now() + std::chrono::seconds(*params.timeout_seconds) +
               params.end_margin;
    stuck = "The watch was still open " + std::to_string(params.end_margin.count()) +
            " s past the " + std::to_string(*params.timeout_seconds) +
            " s it asked the server for: it was dropped";
  }
  co_return Watch(std::move(*stream), params.resource_version, deadline, std::move(stuck));
}

}  // namespace tarvelin::platform::kube
