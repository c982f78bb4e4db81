/*
 * Lists the Kubernetes events of one object and turns each event's JSON into a flat row.
 * fetch_object_events asks the server for the events a field selector matches; for a Deployment in
 * a namespace it then lists that whole namespace and adds the events is_related_event accepts,
 * skipping those whose uid it already holds. The events kept go through to_event_record, which
 * takes count and times from event_occurrence, and the rows are sorted last. If either list fails,
 * the whole call fails.
 */
#include "core/cluster/k8s_events.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <climits>
#include <unordered_set>
#include <utility>

#include "core/cluster/k8s_client.hpp"
#include "core/cluster/k8s_read.hpp"
#include "platform/json/lenient.hpp"
#include "platform/kube/requests.hpp"
#include "platform/log/log.hpp"

namespace tarvelin::core {
namespace {

namespace kube = platform::kube;
namespace lenient = platform::json;
using nlohmann::json;
using platform::text::Instant;

constexpr std::string_view log_target = "tarvelin_core::k8s_events";

// The first time present wins, so each caller's argument order is its order of preference. With
// only b set, the result is b's text.
std::optional<std::string> first_of(std::optional<Instant> a, std::optional<Instant> b,
                                    std::optional<Instant> c) {
  for (const auto& time : {a, b, c}) {
    if (time) return platform::text::rfc3339_z(*time);
  }
  return std::nullopt;
}

// Works byte by byte and puts a backslash before each of the three characters, so "a,b=c" comes
// out as "a\,b\=c". The backslash is escaped too, or one already in a value would escape whatever
// follows it.
void append_escaped(std::string& out, std::string_view value) {
  for (char c : value) {
    if (c == '\\' || c == ',' || c == '=') out += '\\';
    out += c;
  }
}

std::string uid_of(const json& event) {
  return std::string(lenient::str_at(event, "metadata", "uid"));
}

}  // namespace

std::optional<std::string> last_seen_text(std::optional<Instant> last_timestamp,
                                          std::optional<Instant> first_timestamp,
                                          std::optional<Instant> event_time) {
  return first_of(last_timestamp, event_time, first_timestamp);
}

std::optional<std::string> first_seen_text(std::optional<Instant> last_timestamp,
                                           std::optional<Instant> first_timestamp,
                                           std::optional<Instant> event_time) {
  return first_of(first_timestamp, event_time, last_timestamp);
}

std::optional<Instant> event_time_member(const json& event, std::string_view member) {
  auto text = lenient::opt_str_at(event, member);
  if (!text) return std::nullopt;
  auto instant = platform::text::parse_rfc3339(*text);
  if (!instant) return std::nullopt;
  return *instant;
}

EventOccurrence event_occurrence(const json& event) {
  EventOccurrence out;
  // The API's count is an int32; anything outside that range is not one.
  auto int32_member = [](std::optional<std::int64_t> v) -> std::optional<std::int32_t> {
    if (v && *v >= INT32_MIN && *v <= INT32_MAX) return static_cast<std::int32_t>(*v);
    return std::nullopt;
  };
  // An out-of-range count is treated as missing, not clamped: a series.count of 3000000000 falls
  // back to the plain count, and if that is missing too the count stays empty.
  out.count = int32_member(lenient::opt_int_at(event, "series", "count"));
  if (!out.count) out.count = int32_member(lenient::opt_int_at(event, "count"));
  const json* series = lenient::member_at(event, "series");
  const auto observed =
      series != nullptr ? event_time_member(*series, "lastObservedTime") : std::nullopt;
  const auto last = event_time_member(event, "lastTimestamp");
  const auto first = event_time_member(event, "firstTimestamp");
  const auto at = event_time_member(event, "eventTime");
  for (const auto& time : {observed, last, at, first}) {
    if (time) {
      out.last_seen = time;
      break;
    }
  }
  // The same four times in exactly the reverse order. An event with only eventTime thus gets it as
  // both first and last seen.
  for (const auto& time : {first, at, last, observed}) {
    if (time) {
      out.first_seen = time;
      break;
    }
  }
  return out;
}

EventRecord to_event_record(const json& event) {
  const EventOccurrence occurrence = event_occurrence(event);
  EventRecord record;
  // Only members that are present are assigned; the others keep the defaults of EventRecord, so
  // even an empty JSON object yields a row. A count of 0 in the event stays 0, since the default
  // below covers a missing count only.
  if (occurrence.last_seen) record.last_seen = platform::text::rfc3339_z(*occurrence.last_seen);
  if (occurrence.first_seen) record.first_seen = platform::text::rfc3339_z(*occurrence.first_seen);
  if (auto type = lenient::opt_str_at(event, "type")) record.type = std::string(*type);
  if (auto reason = lenient::opt_str_at(event, "reason")) record.reason = std::string(*reason);
  if (auto message = lenient::opt_str_at(event, "message")) record.message = std::string(*message);
  record.count = occurrence.count.value_or(1);
  return record;
}

bool is_related_event(const json& event, std::string_view deployment_name) {
  // The message is tested first, for any kind of object. It is a plain substring match, and the
  // name test below is a plain prefix match: for "web", a ReplicaSet called "web-5d9c" passes.
  if (auto message = lenient::opt_str_at(event, "message");
      message && message->find(deployment_name) != std::string_view::npos) {
    return true;
  }
  if (lenient::str_at(event, "involvedObject", "kind") != "ReplicaSet") return false;
  auto object_name = lenient::opt_str_at(event, "involvedObject", "name");
  return object_name && object_name->starts_with(deployment_name);
}

// Only the values are escaped; the commas and equals signs written here must stay bare, since they
// form the terms. Kind "Pod" and name "web-0" give
// "involvedObject.name=web-0,involvedObject.kind=Pod".
std::string involved_object_selector(std::string_view kind, std::string_view name) {
  std::string selector = "involvedObject.name=";
  append_escaped(selector, name);
  selector += ",involvedObject.kind=";
  append_escaped(selector, kind);
  return selector;
}

boost::asio::awaitable<Result<std::vector<EventRecord>>> fetch_object_events(
    std::string context, std::optional<std::string> ns, std::string kind, std::string name) {
  platform::log::log_info(log_target, "Fetching events for {} '{}' in context '{}'", kind, name,
                          context);
  auto get_client = client_for_context(context);
  auto client = co_await std::move(get_client);
  if (!client) co_return fail(std::move(client.error()));

  kube::ListParams direct_params;
  direct_params.field_selector = involved_object_selector(kind, name);
  auto direct_request =
      list_whole(*client, kube::kinds::event(), ns, direct_params, kube::ListItems::Whole);
  auto direct = co_await std::move(direct_request);
  if (!direct) {
    platform::log::log_error(log_target, "Failed to list events for {} '{}': {}", kind, name,
                             direct.error().text);
    co_return fail("Failed to list events: " + direct.error().text);
  }
  std::vector<json> events = kube::parse_items(*direct);
  platform::log::log_info(log_target, "Found {} direct events for {} '{}'", events.size(), kind,
                          name);

  // Without a namespace this step is skipped, so a Deployment looked up across the cluster gets
  // its direct events only.
  if (kind == "Deployment" && ns) {
    platform::log::log_info(log_target, "Fetching additional events for Deployment in namespace");
    auto all_request = list_whole(*client, kube::kinds::event(), ns);
    auto all = co_await std::move(all_request);
    if (!all) {
      platform::log::log_error(log_target, "Failed to list namespace events: {}", all.error().text);
      co_return fail("Failed to list namespace events: " + all.error().text);
    }
    // A direct event that also matches would otherwise be listed twice.
    std::unordered_set<std::string> seen;
    for (const json& event : events) {
      // Events with no uid are not recorded, and below they are kept without a duplicate test, as
      // there is nothing to compare them by.
      if (std::string uid = uid_of(event); !uid.empty()) seen.insert(std::move(uid));
    }
    std::size_t related = 0;
    for (json& event : kube::parse_items(*all)) {
      if (!is_related_event(event, name)) continue;
      const std::string uid = uid_of(event);
      if (!uid.empty() && seen.contains(uid)) continue;
      events.push_back(std::move(event));
      ++related;
    }
    platform::log::log_info(log_target, "Found {} related events for Deployment '{}'", related,
                            name);
  }

  std::vector<EventRecord> records;
  records.reserve(events.size());
  for (const json& event : events) records.push_back(to_event_record(event));
  // The default text "Unknown" begins with a letter and so compares greater than texts that begin
  // with a digit, which puts undated events first. Stability keeps direct events ahead of related
  // ones with the same text.
  std::stable_sort(records.begin(), records.end(), [](const EventRecord& a, const EventRecord& b) {
    return a.last_seen > b.last_seen;
  });
  platform::log::log_info(log_target, "Found {} events for {} '{}'", records.size(), kind, name);
  co_return records;
}

}  // namespace tarvelin::core
