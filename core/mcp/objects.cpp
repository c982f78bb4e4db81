// Context, namespace, object, API resource and event tools.

// Index of this file
// [SECTION] Rows
// [SECTION] Listed rows and page sizes
// [SECTION] Events
// [SECTION] Tools

#include <algorithm>
#include <map>
#include <mutex>
#include <set>
#include <unordered_map>

#include <openssl/sha.h>

#include "core/cluster/k8s_client.hpp"
#include "core/cluster/k8s_events.hpp"
#include "core/cluster/k8s_read.hpp"
#include "core/cluster/object_summary.hpp"
#include "core/cluster/resources.hpp"
#include "core/cluster/secret_mask.hpp"
#include "core/cluster/yaml_writer.hpp"
#include "core/mcp/bodies.hpp"
#include "core/mcp/list_rows.hpp"
#include "core/mcp/redact.hpp"
#include "platform/async/join.hpp"
#include "platform/async/task.hpp"
#include "platform/kube/requests.hpp"
#include "platform/text/rfc3339.hpp"
#include "platform/text/utf8.hpp"

namespace tarvelin::core::mcp {

using nlohmann::json;
namespace kube = platform::kube;

namespace {

// [SECTION] Rows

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

std::optional<std::string> text_at(const json& value,
                                   std::initializer_list<std::string_view> path) {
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

json truncated_member(const std::string& continue_token, std::optional<std::int64_t> remaining) {
  if (continue_token.empty()) return nullptr;
  return {{"continue_token", continue_token},
          {"hint",
           "More objects exist. Prefer narrowing with namespace, label_selector or "
           "field_selector; pass continue_token only to page through."},
          {"remaining", remaining ? json(*remaining) : json(nullptr)}};
}

// For a server that sent more than `limit`: its continue token, if any,
// follows its last object, not the last one shown, so none is offered.
json over_limit_member(std::size_t left_out) {
  return {{"continue_token", nullptr},
          {"hint",
           "The server sent more objects than `limit`; only the first are shown. Narrow with "
           "namespace, label_selector or field_selector."},
          {"remaining", left_out}};
}

std::string object_key(const json& object) {
  return text_at(object, {"metadata", "namespace"}).value_or("") + "/" +
         text_at(object, {"metadata", "name"}).value_or("");
}

// One listed object's row as the answer writes it, with the object's key.
struct RowText {
  std::string key;
  std::string text;
  std::size_t scalars = 0;
  std::string digest;  // of the object's text
};

RowText row_text(std::string_view item, const std::string& context, const ResourceType& type) {
  json object = kube::parse_item(item);
  RowText out;
  out.key = object_key(object);
  const ObjectSummary summary =
      summarize_object(object, context, type.kind, type.group, api_version_text(type), type.plural);
  out.text = list_row_text(summary);
  out.scalars = platform::text::count_scalars(out.text);
  return out;
}

// Rows by the SHA-256 digest of the object's text, so that no object
// (a Secret's values among them) is kept past its call.
using RowsByItem = std::unordered_map<std::string, RowText>;

std::string item_digest(std::string_view item) {
  std::string digest(SHA256_DIGEST_LENGTH, '\0');
  SHA256(reinterpret_cast<const unsigned char*>(item.data()), item.size(),
         reinterpret_cast<unsigned char*>(digest.data()));
  return digest;
}

// The rows written for the last answers of a few types: an object listed
// again unchanged gives the same row, so it is not summarised again. The row
// depends only on the object's text, the context and the type.
class RememberedRows {
 public:
  std::shared_ptr<const RowsByItem> get(const std::string& key) const {
    std::lock_guard lock(mutex_);
    auto it = rows_.find(key);
    return it == rows_.end() ? nullptr : it->second.rows;
  }
  void put(const std::string& key, std::shared_ptr<const RowsByItem> rows) {
    std::lock_guard lock(mutex_);
    rows_[key] = {++stamp_, std::move(rows)};
    if (rows_.size() > 8) {
      auto oldest = std::min_element(rows_.begin(), rows_.end(), [](const auto& a, const auto& b) {
        return a.second.stamp < b.second.stamp;
      });
      rows_.erase(oldest);
    }
  }

 private:
  struct Entry {
    std::uint64_t stamp = 0;
    std::shared_ptr<const RowsByItem> rows;
  };
  mutable std::mutex mutex_;
  std::uint64_t stamp_ = 0;
  std::map<std::string, Entry> rows_;
};

RememberedRows& remembered_rows() {
  static auto* rows = new RememberedRows();
  return *rows;
}

RowText remembered_or_new_row(const RowsByItem* memory, std::string_view item,
                              const std::string& context, const ResourceType& type) {
  std::string digest = item_digest(item);
  if (memory) {
    if (auto it = memory->find(digest); it != memory->end()) return it->second;
  }
  RowText row = row_text(item, context, type);
  row.digest = std::move(digest);
  return row;
}

// [SECTION] Listed rows and page sizes

// The rows of the pages listed for one answer, summarised and written one by
// one and only as far as the answer can hold them, so a wide page costs no
// more than the rows shown.
class ListedRows {
 public:
  ListedRows(const std::string& context, const ResourceType& type,
             const std::optional<std::string>& ns, std::shared_ptr<const RowsByItem> memory)
      : context_(context), type_(type), memory_(std::move(memory)) {
    scope_ = !type.namespaced ? "cluster-scoped" : (ns ? *ns : std::string("all namespaces"));
  }

  void clear() {
    pages_.clear();
    items_.clear();
    texts_.clear();
    keys_.clear();
    digests_.clear();
    total_ = {0};
  }
  void append(kube::ObjectList page) {
    items_.insert(items_.end(), page.items.begin(), page.items.end());
    pages_.push_back(std::move(page));
  }
  std::size_t pages() const { return pages_.size(); }
  std::size_t listed() const { return items_.size(); }

  // The most leading rows, at most `most`, whose answer stays under the cut.
  std::size_t fitting(const json& truncated, std::size_t most) {
    const std::size_t frame = platform::text::count_scalars(frame_text(0, truncated));
    std::size_t n = 0;
    while (n < most && row(n) && size_with(frame, n + 1) <= budget) ++n;
    return n;
  }

  // Writes the rows up to about as many as the answer can hold, several at
  // once on the blocking workers: summarising a wide page is most of a
  // call's own time.
  boost::asio::awaitable<void> prepare(json truncated) {
    for (std::size_t i = 0; i < 8; ++i) row(i);
    const std::size_t mean = mean_row_size();
    if (mean == 0) co_return;
    const std::size_t upto =
        std::min(listed(), texts_.size() + room_after(truncated, texts_.size()) / mean + 2);
    while (texts_.size() < upto && add_remembered()) {
    }
    if (upto <= texts_.size() + 16) co_return;
    const std::size_t from = texts_.size();
    const std::size_t parts = 4;
    const std::size_t step = (upto - from + parts - 1) / parts;
    std::vector<boost::asio::awaitable<Result<std::vector<RowText>>>> jobs;
    for (std::size_t begin = from; begin < upto; begin += step) {
      const std::size_t end = std::min(upto, begin + step);
      std::vector<std::string_view> items(items_.begin() + static_cast<std::ptrdiff_t>(begin),
                                          items_.begin() + static_cast<std::ptrdiff_t>(end));
      // The job owns what it reads: a cancelled call does not wait for it.
      std::vector<std::shared_ptr<const std::string>> bodies;
      for (const auto& page : pages_) bodies.push_back(page.body);
      jobs.push_back(
          platform::async::spawn_blocking([items = std::move(items), bodies = std::move(bodies),
                                           context = context_, type = type_, memory = memory_]() {
            std::vector<RowText> out;
            out.reserve(items.size());
            for (auto item : items) {
              out.push_back(remembered_or_new_row(memory.get(), item, context, type));
            }
            return out;
          }));
    }
    auto joined = platform::async::join_all(std::move(jobs));
    auto parts_done = co_await std::move(joined);
    for (auto& part : parts_done) {
      if (!part) break;  // the rest are written one by one when needed
      for (auto& r : *part) add(std::move(r));
    }
  }

  // Characters a row takes on average, with its comma; 0 before any row.
  std::size_t mean_row_size() const {
    const std::size_t n = texts_.size();
    return n == 0 ? 0 : (total_[n] + n - 1) / n + 1;
  }

  // Characters left for rows beyond the first `n`.
  std::size_t room_after(const json& truncated, std::size_t n) {
    const std::size_t frame = platform::text::count_scalars(frame_text(0, truncated));
    const std::size_t used = size_with(frame, n);
    return used < budget ? budget - used : 0;
  }

  // Rows `first`..`first + page.items.size() - 1` end with the same object
  // as `page` does.
  bool same_page_end(const kube::ObjectList& page, std::size_t first, std::size_t count) {
    const std::size_t last = first + count;
    if (count == 0 || page.items.size() != count || !row(last - 1)) return false;
    return object_key(kube::parse_item(page.items.back())) == keys_[last - 1];
  }

  // The rows written so far, for the next answer of the type, up to a bound.
  std::shared_ptr<const RowsByItem> written() const {
    auto out = std::make_shared<RowsByItem>();
    std::size_t bytes = 0;
    for (std::size_t i = 0; i < texts_.size(); ++i) {
      bytes += texts_[i].size() + keys_[i].size();
      if (bytes > remembered_bytes) break;
      out->emplace(digests_[i],
                   RowText{keys_[i], texts_[i], total_[i + 1] - total_[i], digests_[i]});
    }
    return out;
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
  static constexpr std::size_t budget = answer_character_limit - 400;
  static constexpr std::size_t remembered_bytes = std::size_t{4} << 20;
  static constexpr std::size_t left_out_listed = 20;

  // The frame holds "count":0; n rows bring their digits, texts and commas.
  std::size_t size_with(std::size_t frame, std::size_t n) const {
    return frame - 1 + std::to_string(n).size() + total_[n] + (n == 0 ? 0 : n - 1);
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
    if (json left_out = left_out_member(); !left_out.empty())
      frame["left_out"] = std::move(left_out);
    return answer_text(frame);
  }

  // The sentences of the listed items that cannot be read, so that an
  // answer never drops an object without a word; a long run is counted.
  json left_out_member() const {
    json out = json::array();
    std::size_t more = 0;
    for (const auto& page : pages_) {
      for (const auto& notice : page.left_out) {
        if (out.size() < left_out_listed) {
          out.push_back(notice);
        } else {
          ++more;
        }
      }
    }
    if (more > 0)
      out.push_back(std::to_string(more) + " more listed items cannot be read and are left out.");
    return out;
  }

  void add(RowText row) {
    digests_.push_back(std::move(row.digest));
    keys_.push_back(std::move(row.key));
    texts_.push_back(std::move(row.text));
    total_.push_back(total_.back() + row.scalars);
  }

  // Writes row i (and those before it) once; false past the pages.
  bool row(std::size_t i) {
    while (texts_.size() <= i) {
      if (texts_.size() >= listed()) return false;
      add(remembered_or_new_row(memory_.get(), items_[texts_.size()], context_, type_));
    }
    return true;
  }

  // Adds the next row when the last answers hold it.
  bool add_remembered() {
    if (!memory_ || texts_.size() >= listed()) return false;
    auto it = memory_->find(item_digest(items_[texts_.size()]));
    if (it == memory_->end()) return false;
    add(it->second);
    return true;
  }

  std::string context_;
  ResourceType type_;
  std::string scope_;
  std::vector<kube::ObjectList> pages_;  // they own the texts `items_` views
  std::vector<std::string_view> items_;
  std::vector<std::string> texts_;
  std::vector<std::string> keys_;
  std::vector<std::string> digests_;
  std::vector<std::size_t> total_ = {0};  // characters of the first n rows
  std::shared_ptr<const RowsByItem> memory_;
};

// How many rows of a type the last answer that reached the cut held: the
// size of the first page asked for next time, so that a wide type is not
// listed past what can be shown. Only the cost depends on it, never the
// answer.
class FirstPageSizes {
 public:
  std::optional<std::size_t> get(const std::string& key) const {
    std::lock_guard lock(mutex_);
    auto it = sizes_.find(key);
    if (it == sizes_.end()) return std::nullopt;
    return it->second;
  }
  void put(const std::string& key, std::optional<std::size_t> rows) {
    std::lock_guard lock(mutex_);
    if (!rows) {
      sizes_.erase(key);
    } else if (sizes_.size() < 4096 || sizes_.contains(key)) {
      sizes_[key] = *rows;
    }
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::size_t> sizes_;
};

FirstPageSizes& first_page_sizes() {
  static auto* sizes = new FirstPageSizes();
  return *sizes;
}

std::string cut_message(const std::string& message) {
  return std::string(platform::text::cut_scalars(message, 500));
}

// [SECTION] Events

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
  return {{"last_seen", record.last_seen}, {"first_seen", optional_text(record.first_seen)},
          {"type", record.type},           {"reason", record.reason},
          {"count", record.count},         {"message", cut_message(record.message)}};
}

boost::asio::awaitable<Result<std::vector<json>>> list_events(kube::Client client,
                                                              std::optional<std::string> ns,
                                                              std::string field_selector) {
  kube::ListParams params;
  params.field_selector = std::move(field_selector);
  auto request = list_whole(std::move(client), kube::kinds::event(), std::move(ns),
                            std::move(params), kube::ListItems::Whole);
  auto listed = co_await std::move(request);
  if (!listed) co_return fail(kube::kube_error_message(listed.error()));
  co_return kube::parse_items(*listed);
}

std::string uid_of(const json& object) { return text_at(object, {"metadata", "uid"}).value_or(""); }

bool owned_by(const json& object, const std::set<std::string>& owner_uids) {
  const json* refs = path_member(object, {"metadata", "ownerReferences"});
  if (!refs || !refs->is_array()) return false;
  for (const auto& ref : *refs) {
    if (!ref.is_object()) continue;
    if (auto uid = ref.find("uid");
        uid != ref.end() && uid->is_string() && owner_uids.contains(uid->get<std::string>())) {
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
  auto get_deployment =
      kube::get_object(client, {"apps", "v1", "deployments", "Deployment", true}, ns, name);
  auto deployment = co_await with_kube_deadline(std::move(get_deployment));
  std::set<std::string> deployment_uids;
  if (deployment) deployment_uids.insert(uid_of(*deployment));
  std::set<std::pair<std::string, std::string>> involved = {{"Deployment", name}};
  if (!deployment_uids.empty()) {
    auto list_sets =
        list_whole(client, kube::ResourceType{"apps", "v1", "replicasets", "ReplicaSet", true}, ns);
    auto sets = co_await std::move(list_sets);
    if (!sets)
      co_return fail("Failed to list namespace events: " + kube::kube_error_message(sets.error()));
    std::set<std::string> set_uids;
    for (const auto& rs : kube::parse_items(*sets)) {
      if (!owned_by(rs, deployment_uids)) continue;
      set_uids.insert(uid_of(rs));
      involved.insert({"ReplicaSet", text_at(rs, {"metadata", "name"}).value_or("")});
    }
    if (!set_uids.empty()) {
      auto list_pods = list_whole(client, kube::kinds::pod(), ns);
      auto pods = co_await std::move(list_pods);
      if (!pods)
        co_return fail("Failed to list namespace events: " +
                       kube::kube_error_message(pods.error()));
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

// [SECTION] Tools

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
  auto request = list_whole(std::move(*client), kube::kinds::namespace_type(), std::nullopt);
  auto listed = co_await std::move(request);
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
  params.continue_token = request.continue_token.value_or("");
  const auto limit = static_cast<std::size_t>(request.limit);
  const std::string size_key = context + "\n" + type.group + "\n" + type.plural;

  // The rows shown are the leading rows of one page of `limit` that fit
  // under the cut, and the continue token starts right after the last of
  // them. The server gives such a token only for a page that ends there, so
  // the pages asked for are sized to the cut: first as many rows as fitted
  // last time, then more while they fit; where a page holds more than fit,
  // the server is asked for a page of exactly the rows shown, as metadata.
  ListedRows rows(context, type, ns, remembered_rows().get(size_key));
  std::string from_token = params.continue_token;  // where the newest page began
  std::size_t from_row = 0;                        // its first row
  std::size_t first_page = std::min(limit, first_page_sizes().get(size_key).value_or(limit));
  json truncated = nullptr;
  json before_newest = nullptr;  // `truncated` as it was for the page before the newest
  std::size_t kept = 0;
  bool done = false;
  for (int round = 0; !done && round < 8; ++round) {
    if (rows.pages() == 0 || kept == rows.listed()) {
      // Every row so far fits: list the next page.
      kube::ListParams page = params;
      page.continue_token = from_token;
      std::size_t want = limit - rows.listed();
      if (rows.pages() == 0) {
        want = first_page;
      } else if (const std::size_t mean = rows.mean_row_size(); mean > 0) {
        want = std::min(want, rows.room_after(truncated, kept) / mean + 1);
      }
      page.limit = static_cast<std::int64_t>(std::max<std::size_t>(want, 1));
      auto list_op = kube::list_objects(*client, kube_type(type), ns, page);
      auto listed = co_await with_kube_deadline(std::move(list_op));
      if (!listed) co_return fail(kube::kube_error_message(listed.error()));
      log_left_out(*listed);
      if (listed->items.size() > static_cast<std::size_t>(*page.limit)) {
        rows.append(std::move(*listed));
        const std::size_t most = std::min(rows.listed(), limit);
        truncated = over_limit_member(rows.listed() - most);
        auto prepare = rows.prepare(truncated);
        co_await std::move(prepare);
        kept = rows.fitting(truncated, most);
        // Fewer rows fit than the limit: the count left out grows, and its
        // digits with it, so fit again until it holds.
        for (std::size_t fitted = most; kept != fitted;) {
          fitted = kept;
          truncated = over_limit_member(rows.listed() - kept);
          kept = rows.fitting(truncated, kept);
        }
        done = true;
        break;
      }
      from_row = rows.listed();
      from_token = page.continue_token;
      const std::string next_token = listed->continue_token;
      before_newest = std::move(truncated);
      truncated = truncated_member(next_token, listed->remaining_item_count);
      rows.append(std::move(*listed));
      auto prepare = rows.prepare(truncated);
      co_await std::move(prepare);
      kept = rows.fitting(truncated, rows.listed());
      if (kept == rows.listed() && (next_token.empty() || kept >= limit)) done = true;
      if (kept == rows.listed() && !done) from_token = next_token;
      continue;
    }
    // The newest page holds more rows than fit.
    if (kept == from_row) {
      // None of it fits: the token that led to it follows the last row shown.
      if (rows.pages() == 1) {
        // Not even the first row fits: it is passed over, the token follows it.
        kube::ListParams one = params;
        one.limit = 1;
        auto meta_op = kube::list_object_metadata(*client, kube_type(type), ns, one);
        auto meta = co_await with_kube_deadline(std::move(meta_op));
        if (!meta) co_return fail(kube::kube_error_message(meta.error()));
        truncated = truncated_member(meta->continue_token, meta->remaining_item_count);
      } else {
        truncated = std::move(before_newest);
      }
      done = true;
      continue;
    }
    kube::ListParams exact = params;
    exact.continue_token = from_token;
    exact.limit = static_cast<std::int64_t>(kept - from_row);
    auto meta_op = kube::list_object_metadata(*client, kube_type(type), ns, exact);
    auto meta = co_await with_kube_deadline(std::move(meta_op));
    if (!meta) co_return fail(kube::kube_error_message(meta.error()));
    if (!rows.same_page_end(*meta, from_row, kept - from_row)) {
      // The list changed in between: start again with pages of that size.
      rows.clear();
      from_token = params.continue_token;
      first_page = kept;
      continue;
    }
    truncated = truncated_member(meta->continue_token, meta->remaining_item_count);
    const std::size_t fits = rows.fitting(truncated, kept);
    if (fits == kept) done = true;
    kept = fits;
  }
  if (!done) co_return fail("The list changed while it was read; call list_objects again.");
  const bool cut = kept < limit && !truncated.is_null();
  first_page_sizes().put(
      size_key, cut ? std::optional<std::size_t>(std::max<std::size_t>(kept, 1)) : std::nullopt);
  remembered_rows().put(size_key, rows.written());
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
      auto op =
          list_events(std::move(*client), ns, involved_object_selector(type->kind, *request.name));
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
