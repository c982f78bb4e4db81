// Context, namespace, object, API resource and event tools.

#include <algorithm>
#include <set>

#include "core/cluster/k8s_client.hpp"
#include "core/cluster/k8s_events.hpp"
#include "core/cluster/object_summary.hpp"
#include "core/cluster/object_summary_json.hpp"
#include "core/cluster/resources.hpp"
#include "core/cluster/secret_mask.hpp"
#include "core/cluster/yaml_writer.hpp"
#include "core/mcp/bodies.hpp"
#include "core/mcp/redact.hpp"
#include "platform/kube/requests.hpp"
#include "platform/text/rfc3339.hpp"
#include "platform/text/utf8.hpp"

namespace tarvelin::core::mcp {

using nlohmann::json;
namespace kube = platform::kube;

namespace {

constexpr std::string_view secret_note =
    "Sensitive values are redacted by Tarvelin. The user can allow Secret values in Tarvelin "
    "settings > MCP server.";

json optional_text(const std::optional<std::string>& text) {
  return text ? json(*text) : json(nullptr);
}

json context_row(const ContextInfo& info) {
  json row = {{"cluster", optional_text(info.cluster)},
              {"current", info.is_current},
              {"name", info.name},
              {"namespace", optional_text(info.namespace_name)},
              {"server", optional_text(info.server)}};
  drop_null_members(row);
  return row;
}

const json* path_member(const json& value, std::initializer_list<std::string_view> path) {
  const json* at = &value;
  for (auto key : path) {
    if (!at->is_object()) return nullptr;
    auto it = at->find(key);
    if (it == at->end()) return nullptr;
    at = &*it;
  }
  return at;
}

std::optional<std::string> text_at(const json& value, std::initializer_list<std::string_view> path) {
  const json* at = path_member(value, path);
  if (!at || !at->is_string()) return std::nullopt;
  return at->get<std::string>();
}

json namespace_row(const json& ns, std::int64_t now) {
  json age = nullptr;
  if (auto created = text_at(ns, {"metadata", "creationTimestamp"})) {
    if (auto at = platform::text::parse_rfc3339(*created)) age = short_age_text(now - at->seconds);
  }
  return {{"age", age},
          {"name", optional_text(text_at(ns, {"metadata", "name"}))},
          {"phase", optional_text(text_at(ns, {"status", "phase"}))}};
}

json list_object_row(const ObjectSummary& summary) {
  json row = object_summary_to_value(summary);
  for (auto key : {"context", "api_group", "api_version", "resource_plural", "kind"}) row.erase(key);
  if (auto it = row.find("labels"); it != row.end() && it->is_object() && it->empty()) {
    row.erase(it);
  }
  drop_null_members(row);
  return row;
}

json truncated_member(const std::string& continue_token, std::optional<std::int64_t> remaining) {
  if (continue_token.empty()) return nullptr;
  return {{"continue_token", continue_token},
          {"hint",
           "More objects exist. Prefer narrowing with namespace, label_selector or "
           "field_selector; pass continue_token only to page through."},
          {"remaining", remaining ? json(*remaining) : json(nullptr)}};
}

std::string object_key(const json& object) {
  return text_at(object, {"metadata", "namespace"}).value_or("") + "/" +
         text_at(object, {"metadata", "name"}).value_or("");
}

// The rows of one listed page, summarised and written one by one and only as
// far as the answer can hold them, so a wide page costs no more than the
// rows shown.
class ListedRows {
 public:
  ListedRows(const std::string& context, const ResourceType& type,
             const std::optional<std::string>& ns)
      : context_(context), type_(type) {
    scope_ = !type.namespaced ? "cluster-scoped" : (ns ? *ns : std::string("all namespaces"));
  }

  void reset(kube::ObjectList list) {
    list_ = std::move(list);
    texts_.clear();
    keys_.clear();
    total_ = {0};
  }
  const kube::ObjectList& list() const { return list_; }
  std::size_t listed() const { return list_.items.size(); }

  // The most leading rows, at most `most`, whose answer stays under the cut.
  std::size_t fitting(const json& truncated, std::size_t most) {
    const std::size_t budget = answer_character_limit - 400;
    const std::size_t frame = count_scalars(frame_text(0, truncated));
    std::size_t n = 0;
    while (n < most) {
      const std::size_t next = n + 1;
      if (!row(n)) break;
      const std::size_t size = frame - 1 + digits(next) + total_[next] + (next - 1);
      if (size > budget) break;
      n = next;
    }
    return n;
  }

  // The page of rows 1..`last` ends with the same object as this one's.
  bool same_page_end(const kube::ObjectList& other, std::size_t last) {
    if (last == 0 || other.items.size() != last || last > listed() || !row(last - 1)) return false;
    return object_key(kube::parse_item(other.items[last - 1])) == keys_[last - 1];
  }

  std::string answer(std::size_t count, const json& truncated) {
    for (std::size_t i = 0; i < count; ++i) row(i);
    const std::string frame = frame_text(count, truncated);
    const std::size_t at = frame.find(items_mark) + items_mark.size() - 1;
    std::string out = frame.substr(0, at);
    for (std::size_t i = 0; i < count; ++i) {
      if (i > 0) out += ',';
      out += texts_[i];
    }
    out += frame.substr(at);
    return out;
  }

 private:
  static constexpr std::string_view items_mark = R"("items":[])";

  static std::size_t digits(std::size_t n) { return std::to_string(n).size(); }
  static std::size_t count_scalars(std::string_view text) {
    return platform::text::count_scalars(text);
  }

  // The answer with no rows; the rows go between the brackets of "items".
  std::string frame_text(std::size_t count, const json& truncated) const {
    json frame = {{"apiVersion", api_version_text(type_)},
                  {"context", context_},
                  {"count", count},
                  {"items", json::array()},
                  {"kind", type_.kind},
                  {"scope", scope_}};
    if (!truncated.is_null()) frame["truncated"] = truncated;
    return answer_text(frame);
  }

  // Writes row i (and those before it) once; false past the page.
  bool row(std::size_t i) {
    while (texts_.size() <= i) {
      const std::size_t at = texts_.size();
      if (at >= listed()) return false;
      json object = kube::parse_item(list_.items[at]);
      keys_.push_back(object_key(object));
      const ObjectSummary summary = summarize_object(object, context_, type_.kind, type_.group,
                                                     api_version_text(type_), type_.plural);
      texts_.push_back(answer_text(list_object_row(summary)));
      total_.push_back(total_.back() + count_scalars(texts_.back()));
    }
    return true;
  }

  std::string context_;
  ResourceType type_;
  std::string scope_;
  kube::ObjectList list_;
  std::vector<std::string> texts_;
  std::vector<std::string> keys_;
  std::vector<std::size_t> total_ = {0};  // characters of the first n rows
};

std::string cut_message(const std::string& message) {
  return std::string(platform::text::cut_scalars(message, 500));
}

// Newest first by instant; an event without a readable time goes last.
struct EventItem {
  std::optional<platform::text::Instant> at;
  json row;
};

void sort_events(std::vector<EventItem>& items) {
  std::stable_sort(items.begin(), items.end(), [](const EventItem& a, const EventItem& b) {
    if (a.at && b.at) return *a.at > *b.at;
    return a.at.has_value() && !b.at.has_value();
  });
}

json namespace_event_row(const json& event, std::optional<platform::text::Instant>& at) {
  const EventOccurrence occurrence = event_occurrence(event);
  auto last = event_time_member(event, "lastTimestamp");
  if (!last) last = event_time_member(event, "eventTime");
  if (!last) last = event_time_member(event, "firstTimestamp");
  // The series time is newer than the first occurrence's members.
  if (occurrence.last_seen && (!last || *occurrence.last_seen > *last)) last = occurrence.last_seen;
  at = last;
  const std::string kind = text_at(event, {"involvedObject", "kind"}).value_or("?");
  const std::string name = text_at(event, {"involvedObject", "name"}).value_or("?");
  json count = nullptr;
  if (occurrence.count) count = *occurrence.count;
  json row = {{"last_seen", last ? platform::text::rfc3339_z(*last) : std::string()},
              {"type", optional_text(text_at(event, {"type"}))},
              {"reason", optional_text(text_at(event, {"reason"}))},
              {"object", kind + "/" + name},
              {"namespace", optional_text(text_at(event, {"metadata", "namespace"}))},
              {"count", count},
              {"message", nullptr}};
  if (auto message = text_at(event, {"message"})) row["message"] = cut_message(*message);
  drop_null_members(row);
  return row;
}

json record_row(const EventRecord& record) {
  return {{"last_seen", record.last_seen},
          {"first_seen", optional_text(record.first_seen)},
          {"type", record.type},
          {"reason", record.reason},
          {"count", record.count},
          {"message", cut_message(record.message)}};
}

boost::asio::awaitable<Result<std::vector<json>>> list_events(kube::Client client,
                                                              std::optional<std::string> ns,
                                                              std::string field_selector) {
  kube::ListParams params;
  params.field_selector = std::move(field_selector);
  auto request = kube::list_objects(std::move(client), kube::kinds::event(), std::move(ns),
                                    std::move(params));
  auto listed = co_await with_kube_deadline(std::move(request));
  if (!listed) co_return fail(kube::kube_error_message(listed.error()));
  co_return kube::parse_items(*listed);
}

std::string uid_of(const json& object) {
  return text_at(object, {"metadata", "uid"}).value_or("");
}

bool owned_by(const json& object, const std::set<std::string>& owner_uids) {
  const json* refs = path_member(object, {"metadata", "ownerReferences"});
  if (!refs || !refs->is_array()) return false;
  for (const auto& ref : *refs) {
    if (!ref.is_object()) continue;
    if (auto uid = ref.find("uid"); uid != ref.end() && uid->is_string() &&
                                    owner_uids.contains(uid->get<std::string>())) {
      return true;
    }
  }
  return false;
}

// A Deployment's own events with those of the ReplicaSets it owns and of
// their pods, found through owner references rather than name prefixes,
// each event once.
boost::asio::awaitable<Result<std::vector<json>>> deployment_events(kube::Client client,
                                                                    std::string ns,
                                                                    std::string name) {
  auto get_deployment = kube::get_object(client, {"apps", "v1", "deployments", "Deployment", true},
                                         ns, name);
  auto deployment = co_await with_kube_deadline(std::move(get_deployment));
  std::set<std::string> deployment_uids;
  if (deployment) deployment_uids.insert(uid_of(*deployment));
  std::set<std::pair<std::string, std::string>> involved = {{"Deployment", name}};
  if (!deployment_uids.empty()) {
    auto list_sets = kube::list_objects(
        client, kube::ResourceType{"apps", "v1", "replicasets", "ReplicaSet", true}, ns);
    auto sets = co_await with_kube_deadline(std::move(list_sets));
    if (!sets) co_return fail("Failed to list namespace events: " + kube::kube_error_message(sets.error()));
    std::set<std::string> set_uids;
    for (const auto& rs : kube::parse_items(*sets)) {
      if (!owned_by(rs, deployment_uids)) continue;
      set_uids.insert(uid_of(rs));
      involved.insert({"ReplicaSet", text_at(rs, {"metadata", "name"}).value_or("")});
    }
    if (!set_uids.empty()) {
      auto list_pods = kube::list_objects(client, kube::kinds::pod(), ns);
      auto pods = co_await with_kube_deadline(std::move(list_pods));
      if (!pods) co_return fail("Failed to list namespace events: " + kube::kube_error_message(pods.error()));
      for (const auto& pod : kube::parse_items(*pods)) {
        if (owned_by(pod, set_uids)) {
          involved.insert({"Pod", text_at(pod, {"metadata", "name"}).value_or("")});
        }
      }
    }
  }
  auto all_op = list_events(client, ns, "");
  auto all = co_await std::move(all_op);
  if (!all) co_return fail("Failed to list namespace events: " + all.error());
  std::vector<json> out;
  std::set<std::string> seen;
  for (auto& event : *all) {
    const std::string kind = text_at(event, {"involvedObject", "kind"}).value_or("");
    const std::string object = text_at(event, {"involvedObject", "name"}).value_or("");
    if (!involved.contains({kind, object})) continue;
    const std::string uid = uid_of(event);
    if (!uid.empty() && !seen.insert(uid).second) continue;
    out.push_back(std::move(event));
  }
  co_return out;
}

}  // namespace

Answer run_list_contexts(McpSettingsSnapshot snapshot) {
  auto read = fetch_contexts();
  auto contexts = co_await std::move(read);
  if (!contexts) co_return fail(std::move(contexts.error()));
  json rows = json::array();
  for (const auto& c : *contexts) {
    const bool exposed =
        !snapshot.expose_none &&
        (snapshot.contexts.empty() || std::find(snapshot.contexts.begin(), snapshot.contexts.end(),
                                                c.name) != snapshot.contexts.end());
    if (exposed) rows.push_back(context_row(c));
  }
  json answer = {{"contexts", rows}};
  const std::size_t hidden = contexts->size() - rows.size();
  if (hidden > 0) {
    answer["note"] =
        std::to_string(hidden) + " other context(s) are hidden by the Tarvelin settings.";
  }
  co_return answer_text(answer);
}

Answer run_list_namespaces(std::string context) {
  auto lookup = client_for_context(context);
  auto client = co_await std::move(lookup);
  if (!client) co_return fail(std::move(client.error()));
  auto request = kube::list_objects(std::move(*client), kube::kinds::namespace_type(), std::nullopt);
  auto listed = co_await with_kube_deadline(std::move(request));
  if (!listed) co_return fail(kube::kube_error_message(listed.error()));
  const std::int64_t now = platform::text::now().seconds;
  json rows = json::array();
  for (auto item : listed->items) rows.push_back(namespace_row(kube::parse_item(item), now));
  json answer = {{"context", context}, {"namespaces", std::move(rows)}};
  shed_rows_to_fit(answer, "namespaces");
  co_return answer_text(answer);
}

Answer run_list_objects(std::string context, ResourceType type, ListObjects request) {
  auto lookup = client_for_context(context);
  auto client = co_await std::move(lookup);
  if (!client) co_return fail(std::move(client.error()));
  std::optional<std::string> ns;
  if (type.namespaced) ns = request.namespace_name;
  kube::ListParams params;
  params.label_selector = request.label_selector.value_or("");
  params.field_selector = request.field_selector.value_or("");
  params.limit = request.limit;
  params.continue_token = request.continue_token.value_or("");

  auto list_op = kube::list_objects(*client, kube_type(type), ns, params);
  auto listed = co_await with_kube_deadline(std::move(list_op));
  if (!listed) co_return fail(kube::kube_error_message(listed.error()));
  ListedRows rows(context, type, ns);
  rows.reset(std::move(*listed));
  json truncated = truncated_member(rows.list().continue_token, rows.list().remaining_item_count);
  std::size_t kept = rows.fitting(truncated, rows.listed());
  // How many leading rows `truncated` is exact for: its token starts right
  // after the last of them.
  std::size_t exact_for = rows.listed();
  // Rows past the cut are left out; the continue token must then start right
  // after the last row shown, which only the server can say: ask it for a
  // page of exactly that many, as metadata only. Bounded: a further round is
  // only for a list that changed or a token that grew.
  for (int round = 0; kept != exact_for && round < 4; ++round) {
    kube::ListParams exact = params;
    exact.limit = static_cast<std::int64_t>(std::max<std::size_t>(kept, 1));
    auto meta_op = kube::list_object_metadata(*client, kube_type(type), ns, exact);
    auto meta = co_await with_kube_deadline(std::move(meta_op));
    if (!meta) co_return fail(kube::kube_error_message(meta.error()));
    if (!rows.same_page_end(*meta, static_cast<std::size_t>(*exact.limit))) {
      // The list changed in between: take the rows from a list of that size.
      auto again_op = kube::list_objects(*client, kube_type(type), ns, exact);
      auto again = co_await with_kube_deadline(std::move(again_op));
      if (!again) co_return fail(kube::kube_error_message(again.error()));
      rows.reset(std::move(*again));
      truncated = truncated_member(rows.list().continue_token, rows.list().remaining_item_count);
      exact_for = rows.listed();
      kept = rows.fitting(truncated, rows.listed());
      continue;
    }
    truncated = truncated_member(meta->continue_token, meta->remaining_item_count);
    exact_for = kept;
    // A row too wide to show alone is passed over: the token follows it.
    if (kept == 0) break;
    kept = rows.fitting(truncated, kept);
  }
  if (kept != exact_for) {
    co_return fail("The list changed while it was read; call list_objects again.");
  }
  co_return rows.answer(kept, truncated);
}

Answer run_get_object(std::string context, ResourceType type, GetObject request,
                      bool expose_secret_values) {
  if (type.namespaced && !request.namespace_name) {
    co_return fail(type.kind + " is namespaced: pass `namespace`.");
  }
  auto lookup = client_for_context(context);
  auto client = co_await std::move(lookup);
  if (!client) co_return fail(std::move(client.error()));
  std::optional<std::string> ns;
  if (type.namespaced) ns = request.namespace_name;
  auto get = kube::get_object(std::move(*client), kube_type(type), ns, request.name);
  auto object = co_await with_kube_deadline(std::move(get));
  if (!object) co_return fail(kube::kube_error_message(object.error()));
  json value = std::move(*object);
  strip_object_noise(value, type.kind, expose_secret_values);
  const bool note = !expose_secret_values && (type.kind == "Secret" || type.kind == "ConfigMap");
  if (request.format == ObjectFormat::json) {
    json answer = {{"object", std::move(value)}};
    if (note) answer["note"] = secret_note;
    co_return answer_text(answer);
  }
  auto yaml = yaml_text(value);
  if (!yaml) co_return fail(std::move(yaml.error()));
  if (note) co_return "# " + std::string(secret_note) + "\n" + *yaml;
  co_return std::move(*yaml);
}

Answer run_list_api_resources_tool(std::string context, std::optional<std::string> search) {
  auto read = run_list_api_resources(context);
  auto rows = co_await std::move(read);
  if (!rows) co_return fail(std::move(rows.error()));
  std::vector<ResourceType> kept;
  for (auto& r : *rows) {
    if (r.plural.find('/') != std::string::npos) continue;
    if (search && !resource_search_match(r, *search)) continue;
    kept.push_back(std::move(r));
  }
  std::sort(kept.begin(), kept.end(), [](const ResourceType& a, const ResourceType& b) {
    return std::tie(a.group, a.kind, a.version) < std::tie(b.group, b.kind, b.version);
  });
  std::string out = std::to_string(kept.size()) + " resource types in context " + context +
                    " (kind, plural.group, apiVersion, scope):\n";
  for (std::size_t i = 0; i < kept.size() && i < 500; ++i) {
    const auto& r = kept[i];
    out += r.kind + "\t" + (r.group.empty() ? r.plural : r.plural + "." + r.group) + "\t" +
           api_version_text(r) + "\t" + (r.namespaced ? "namespaced" : "cluster") + "\n";
  }
  if (kept.size() > 500) out += "[Only the first 500 are listed: pass `search` to narrow.]\n";
  co_return out;
}

Answer run_get_events(std::string context, GetEvents request) {
  std::vector<EventItem> items;
  if (!request.kind) {
    auto lookup = client_for_context(context);
    auto client = co_await std::move(lookup);
    if (!client) co_return fail(std::move(client.error()));
    auto list_op = list_events(std::move(*client), request.namespace_name, "");
    auto events = co_await std::move(list_op);
    if (!events) co_return fail(std::move(events.error()));
    for (const auto& e : *events) {
      EventItem item;
      item.row = namespace_event_row(e, item.at);
      items.push_back(std::move(item));
    }
  } else {
    auto resolve = resolve_kind(context, *request.kind, std::nullopt);
    auto type = co_await std::move(resolve);
    if (!type) co_return fail(std::move(type.error()));
    auto lookup = client_for_context(context);
    auto client = co_await std::move(lookup);
    if (!client) co_return fail(std::move(client.error()));
    std::optional<std::string> ns;
    if (type->namespaced && type->kind != "Node") ns = request.namespace_name;
    Result<std::vector<json>> events = fail("");
    if (type->kind == "Deployment" && ns) {
      auto op = deployment_events(std::move(*client), *ns, *request.name);
      events = co_await std::move(op);
    } else {
      auto op = list_events(std::move(*client), ns,
                            involved_object_selector(type->kind, *request.name));
      events = co_await std::move(op);
      if (!events) events = fail("Failed to list events: " + events.error());
    }
    if (!events) co_return fail(std::move(events.error()));
    for (const auto& e : *events) {
      EventRecord record = to_event_record(e);
      EventItem item;
      item.at = event_occurrence(e).last_seen;
      item.row = record_row(record);
      items.push_back(std::move(item));
    }
  }
  if (request.warnings_only) {
    std::erase_if(items, [](const EventItem& item) {
      auto type = item.row.find("type");
      return type == item.row.end() || !type->is_string() || *type != "Warning";
    });
  }
  const std::size_t total = items.size();
  sort_events(items);
  const auto limit = static_cast<std::size_t>(request.limit);
  if (items.size() > limit) items.resize(limit);
  json rows = json::array();
  for (auto& item : items) rows.push_back(std::move(item.row));
  json answer = {{"context", context}, {"count", rows.size()}, {"events", std::move(rows)}};
  const std::size_t kept = shed_rows_to_fit(answer, "events");
  answer["count"] = kept;
  if (total > kept) {
    answer["truncated"] = std::to_string(total) + " events matched; the newest " +
                          std::to_string(kept) +
                          " are shown. Pass warnings_only or a namespace to narrow.";
  }
  co_return answer_text(answer);
}

}  // namespace tarvelin::core::mcp
