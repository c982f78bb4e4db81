/*
 * Sends Kubernetes API requests for reading, listing, creating, patching and deleting objects, and
 * turns the answers into JSON, text or lists. A call first builds and checks its path, then goes
 * through send(), which hands the request to the transport's I/O thread and makes an API error of
 * any status outside 2xx. Lists are read either from a whole body, whose items are views into that
 * text, or from a stream cut into items as bytes arrive. Both ways refuse pages far past their
 * limit and repeated continue tokens. Separate tallies, fed by the caller page by page, bound a
 * list's total size. Failures are returned as KubeError values.
 */
#include "platform/kube/requests.hpp"

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>

#include "platform/kube/handoff.hpp"
#include "platform/kube/json_scan.hpp"
#include "platform/kube/transport.hpp"
#include "platform/text/regular_file.hpp"

namespace tarvelin::platform::kube {
namespace {

namespace asio = boost::asio;
using detail::HttpAnswer;
using detail::HttpRequest;
using nlohmann::json;

// Plain JSON is named as the second choice, so a server that cannot produce the metadata form may
// answer with whole objects.
constexpr const char* metadata_list_accept =
    "application/json;as=PartialObjectMetadataList;g=meta.k8s.io;v=v1,application/json";
constexpr const char* metadata_accept =
    "application/json;as=PartialObjectMetadata;g=meta.k8s.io;v=v1,application/json";

// Hands the request to the client's I/O thread and resumes the caller on its
// own executor. The cancellation hook exists before the request is queued,
// so a cancel can never miss it.
template <class Token>
auto async_send(std::shared_ptr<detail::ClientCore> core, HttpRequest request, Token&& token) {
  // The core and the request travel as arguments of the initiation, so a token that starts the
  // operation later still owns both.
  return asio::async_initiate<Token, void(KubeResult<HttpAnswer>)>(
      [](auto handler, std::shared_ptr<detail::ClientCore> client, HttpRequest req) {
        detail::Transport& transport = client->transport;
        // The id is drawn before submission because the cancellation hook and the queued request
        // must name the same transfer.
        const std::uint64_t id = transport.next_id();
        // The slot has to be read from the handler before the handler is moved into submit below.
        auto slot = asio::get_associated_cancellation_slot(handler);
        if (slot.is_connected()) {
          // The type is a set of bits: if terminal or total is among them the transfer is
          // cancelled outright, and only a purely partial request takes the branch for unanswered
          // transfers.
          slot.assign([state = transport.state(), id](asio::cancellation_type type) {
            // Partial: an answer deadline passed (see answer_deadline.hpp).
            if ((type & (asio::cancellation_type::terminal | asio::cancellation_type::total)) !=
                asio::cancellation_type::none) {
              detail::cancel_transfer(state, id);
            } else {
              detail::cancel_unanswered_transfer(state, id);
            }
          });
        }
        transport.submit(
            id, std::move(req),
            detail::answer_on_own_executor<KubeResult<HttpAnswer>>(std::move(handler)));
      },
      token, std::move(core), std::move(request));
}

// Keeps the query out of error texts: "/api/v1/pods?limit=5" becomes "/api/v1/pods". Without a '?'
// find returns npos and the whole target is kept.
std::string path_of(const std::string& target) { return target.substr(0, target.find('?')); }

KubeError decode_error(const Client& client, const HttpRequest& request,
                       const std::string& problem) {
  return make_error(KubeErrorKind::Decode, "The answer of the API server at " +
                                               client.core()->transport.display_server() + " to " +
                                               request.method + " " + path_of(request.target) +
                                               " is not valid JSON: " + problem);
}

// Sends and turns an error status into an API error.
KubeTask<HttpAnswer> send(const Client& client, HttpRequest request) {
  // The request is consumed here, so callers that word errors later keep a copy of its method and
  // target. Transport errors are passed on unchanged.
  auto answer = co_await async_send(client.core(), std::move(request), asio::use_awaitable);
  if (!answer) co_return answer;
  // Redirects count as errors too: a 302 ends up in api_error_from_answer just like a 404.
  if (answer->status < 200 || answer->status >= 300) {
    co_return kube_fail(api_error_from_answer(answer->status, answer->body));
  }
  co_return answer;
}

KubeError unreadable_error(const Client& client, const HttpRequest& request,
                           const std::string& why) {
  // Same error kind as decode_error, but for answers refused for another reason than broken JSON,
  // such as depth, page size or a repeated token.
  return make_error(KubeErrorKind::Decode, "The answer of the API server at " +
                                               client.core()->transport.display_server() + " to " +
                                               request.method + " " + path_of(request.target) +
                                               " cannot be read: " + why);
}

KubeResult<json> parse_document(const Client& client, const HttpRequest& request,
                                const std::string& body) {
  // The check runs before the parse, so a text nested too deeply is refused before a tree is built
  // from it.
  const detail::ValueCheck check = detail::check_json(body);
  if (check.problem) return kube_fail(decode_error(client, request, *check.problem));
  if (check.too_deep) {
    return kube_fail(unreadable_error(
        client, request,
        "it nests more than " + std::to_string(detail::max_json_depth) + " levels deep"));
  }
  // nlohmann::json rejects an unpaired surrogate escape, so such a body is parsed from a repaired
  // copy; others are parsed in place. The last argument turns exceptions off, and a failure shows
  // up as a discarded value.
  json doc = check.lone_surrogates
                 ? json::parse(detail::replace_lone_surrogates(body), nullptr, false)
                 : json::parse(body, nullptr, false);
  if (doc.is_discarded()) return kube_fail(decode_error(client, request, "unreadable"));
  return doc;
}

KubeTask<json> send_for_json(Client client, HttpRequest request) {
  // send() takes the request away, and the error texts need only its method and target, so headers
  // and body are not copied.
  HttpRequest copy_for_errors{request.method, request.target, {}, {}, {}};
  auto answer = co_await send(client, std::move(request));
  if (!answer) co_return kube_fail(std::move(answer.error()));
  auto doc = parse_document(client, copy_for_errors, answer->body);
  // Callers may rely on an object: an array, a number or a bare null is turned into a decode
  // error.
  if (doc && !doc->is_object())
    co_return kube_fail(decode_error(client, copy_for_errors, "not a JSON object"));
  co_return doc;
}

// Takes the raw JSON text of a value, quotes included, and returns the decoded string. An empty
// token, broken text or a value that is not a string gives an empty string.
std::string string_token(std::string_view token) {
  if (token.empty()) return {};
  json value = json::parse(token, nullptr, false);
  return value.is_string() ? value.get<std::string>() : std::string();
}

// "Pod 'shop/web' is left out: it nests ..." for an item the list cannot hold.
std::string left_out_text(std::string_view kind, const detail::RefusedItem& item) {
  // The name is looked up in the refused item's raw text, since the item has no parsed form.
  // Without a namespace only the name is quoted; without a name the text reads "Pod without a name
  // is left out: ...".
  const detail::ObjectName name = detail::object_name(item.text);
  std::string text(kind.empty() ? "An object" : kind);
  if (!name.name.empty()) {
    text += " '";
    if (!name.namespace_name.empty()) text += name.namespace_name + "/";
    text += name.name + "'";
  } else {
    text += " without a name";
  }
  return text + " is left out: " + item.why;
}

// Items with lone surrogates are read from a copy in which each is U+FFFD;
// the copies share one buffer so that the views stay put when the list moves.
void repair_items(ObjectList& list, const std::vector<std::size_t>& indices) {
  if (indices.empty()) return;
  std::vector<std::string> copies;
  copies.reserve(indices.size());
  std::size_t total = 0;
  for (std::size_t index : indices) {
    // Reads the item through its present view into the body, so the views are replaced only after
    // all copies are made.
    copies.push_back(detail::replace_lone_surrogates(list.items[index]));
    total += copies.back().size();
  }
  auto buffer = std::make_shared<std::string>();
  buffer->reserve(total);
  // The buffer is complete before the first view is cut from it, because an append that grew it
  // would leave earlier views dangling.
  for (const auto& copy : copies) *buffer += copy;
  std::size_t at = 0;
  for (std::size_t i = 0; i < indices.size(); ++i) {
    // With copies of 10 and 7 bytes the views start at 0 and 10. Items that needed no repair keep
    // pointing into the body.
    list.items[indices[i]] = std::string_view(*buffer).substr(at, copies[i].size());
    at += copies[i].size();
  }
  // The list must own this buffer for as long as its repaired items are used.
  list.repaired_body = std::move(buffer);
}

// Servers may round a page up a little; one far past its limit is a server
// that ignores it, and every caller would build a row for each item.
bool far_past_limit(std::size_t items, std::int64_t limit) {
  // A limit of 500 lets 1016 items pass and refuses 1017; the extra 16 give small limits some
  // room, so a limit of 1 allows 18. Zero or less means no limit was set, and nothing is refused.
  return limit > 0 && items > 2 * static_cast<std::size_t>(limit) + 16;
}

KubeError page_past_limit_error(const Client& client, const HttpRequest& request, std::size_t items,
                                std::int64_t limit) {
  return unreadable_error(client, request,
                          "its page holds " + std::to_string(items) + " items, far more than the " +
                              std::to_string(limit) + " asked for");
}

KubeError repeated_token_error(const Client& client, const HttpRequest& request) {
  return unreadable_error(client, request,
                          "the server repeated its continue token, so its pages would never end");
}

// "250,000": the limits as people read them.
std::string grouped(std::size_t value) {
  std::string digits = std::to_string(value);
  // Goes from the right so that the positions still to come stay valid: "1234567" becomes
  // "1234,567" and then "1,234,567". Three digits or fewer stay as they are.
  for (std::size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
  return digits;
}

// The paging fields of a list. An empty continue_token means that no further page was announced.
struct ListMetadata {
  std::string resource_version;
  std::string continue_token;
  std::optional<std::int64_t> remaining_item_count;
};

ListMetadata read_list_metadata(std::string_view text) {
  ListMetadata out;
  if (text.empty()) return out;
  // Reads leniently: text that is not an object gives the defaults, and a member of the wrong type
  // is treated as absent, so neither fails the list.
  json meta = json::parse(text, nullptr, false);
  if (!meta.is_object()) return out;
  if (auto it = meta.find("resourceVersion"); it != meta.end() && it->is_string())
    out.resource_version = *it;
  if (auto it = meta.find("continue"); it != meta.end() && it->is_string())
    out.continue_token = *it;
  if (auto it = meta.find("remainingItemCount"); it != meta.end() && it->is_number_integer())
    out.remaining_item_count = it->get<std::int64_t>();
  return out;
}

KubeResult<ObjectList> read_list(const Client& client, const HttpRequest& request, std::string body,
                                 std::string_view kind, const detail::KnownItem& known = {},
                                 std::int64_t limit = 0, std::string_view sent_token = {}) {
  ObjectList list;
  // The body moves into its shared home before the scan, because the item views point into it and
  // must stay valid when the list is moved.
  list.body = std::make_shared<const std::string>(std::move(body));
  std::string problem;
  auto layout = detail::scan_list(*list.body, problem, known);
  if (!layout) return kube_fail(decode_error(client, request, problem));
  // A valid JSON object without items, such as a single object or a status, is refused rather than
  // taken for an empty list.
  if (!layout->items_seen)
    return kube_fail(decode_error(client, request, "the answer is not a list (no items)"));
  // Refused items count as well, since the server sent them as part of the page.
  if (const std::size_t items = layout->items.size() + layout->refused.size();
      far_past_limit(items, limit)) {
    return kube_fail(page_past_limit_error(client, request, items, limit));
  }
  // The texts are made now, while the refused items and the body they come from are at hand.
  for (const auto& refused : layout->refused) list.left_out.push_back(left_out_text(kind, refused));
  list.api_version = string_token(layout->api_version);
  list.kind = string_token(layout->kind);
  ListMetadata meta = read_list_metadata(layout->metadata);
  list.resource_version = std::move(meta.resource_version);
  list.continue_token = std::move(meta.continue_token);
  list.remaining_item_count = meta.remaining_item_count;
  // The last page carries an empty token and cannot match, because the comparison is made only
  // when a token was sent.
  if (!sent_token.empty() && list.continue_token == sent_token)
    return kube_fail(repeated_token_error(client, request));
  list.items = std::move(layout->items);
  // The repaired indices count positions in items, so the items have to be in place first.
  repair_items(list, layout->repaired);
  return list;
}

KubeTask<ListAnswer> fetch_answer(Client client, ResourceType type, Namespace ns, ListParams params,
                                  const char* accept) {
  // No namespace asks for the collection path without one, which for a namespaced type covers all
  // namespaces.
  auto path =
      ns ? collection_path(type, std::string_view(*ns)) : collection_path(type, std::nullopt);
  if (!path) co_return kube_fail(std::move(path.error()));
  HttpRequest request;
  request.target = *path + query_string(list_query(params));
  request.accept = accept;
  ListAnswer out;
  // Copied before the request is moved into send(); read_list_answer needs the target, the limit
  // and the sent token to check the page later.
  out.target = request.target;
  // An absent limit becomes 0, which turns the page size check off.
  out.limit = params.limit.value_or(0);
  out.continue_token = params.continue_token;
  auto answer = co_await send(client, std::move(request));
  if (!answer) co_return kube_fail(std::move(answer.error()));
  out.body = std::move(answer->body);
  co_return out;
}

KubeTask<ObjectList> list_with(Client client, ResourceType type, Namespace ns, ListParams params,
                               const char* accept) {
  // Copied first because type is moved into fetch_answer, while the kind is needed after the
  // answer arrives.
  const std::string kind = type.kind;
  auto answer =
      co_await fetch_answer(client, std::move(type), std::move(ns), std::move(params), accept);
  if (!answer) co_return kube_fail(std::move(answer.error()));
  co_return read_list_answer(client, std::move(*answer), kind);
}

// The list's metadata.continue and resourceVersion when the metadata comes
// before the items; read_list checks them against the whole text.
void read_metadata_ahead(ListAnswer& answer) {
  detail::read_list_metadata_ahead(answer.body, [&](std::string_view key, std::string_view member) {
    if (key == "continue") answer.early_continue_token = string_token(member);
    if (key == "resourceVersion") answer.early_resource_version = string_token(member);
    return true;
  });
}

KubeResult<std::string> checked_object_path(const ResourceType& type, const Namespace& ns,
                                            const std::string& name) {
  // Only an absent namespace selects the path without one; an empty string is still passed on as a
  // namespace.
  return ns ? object_path(type, std::string_view(*ns), name)
            : object_path(type, std::nullopt, name);
}

// A raw path may hold already-encoded segments but no dot segments, spaces,
// query or fragment.
KubeResult<void> check_raw_path(std::string_view path) {
  auto refuse = [&](const std::string& why) {
    return kube_fail(make_error(KubeErrorKind::Invalid,
                                "Refusing the request path \"" + std::string(path) + "\": " + why));
  };
  if (path.empty() || path.front() != '/') return refuse("it must begin with '/'");
  for (char c : path) {
    auto u = static_cast<unsigned char>(c);
    // The bounds cover control characters and the space below, and DEL and non-ASCII bytes above.
    // '%' passes, so segments that are already encoded go through as they are.
    if (u <= 0x20 || u >= 0x7F || c == '?' || c == '#')
      return refuse("it holds a character that needs encoding");
  }
  std::size_t start = 1;
  // "/a/../b" yields "a" and then "..", which is refused. The test is <= because after a trailing
  // slash start equals the size, which gives one last empty segment and ends the loop.
  while (start <= path.size()) {
    auto end = path.find('/', start);
    std::string_view segment =
        path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (segment == "." || segment == "..") return refuse("dot segments are not allowed");
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return {};
}

std::string patch_content_type(PatchKind kind) {
  switch (kind) {
    case PatchKind::Merge:
      return "application/merge-patch+json";
    case PatchKind::StrategicMerge:
      return "application/strategic-merge-patch+json";
    case PatchKind::Apply:
      // The bodies are written as JSON, which is also valid YAML, so they suit this type.
      return "application/apply-patch+yaml";
  }
  return "application/merge-patch+json";
}

}  // namespace

namespace {

// What a tally is past, as its error words it; empty while within the bounds.
std::string past_bounds(const ListTally& tally) {
  // Reaching a bound exactly is still allowed. When both are passed, the item count is the one
  // reported.
  if (tally.items > max_list_items) return "more than " + grouped(max_list_items) + " items";
  if (tally.bytes > max_list_bytes)
    return "more than " + text::size_limit_text(max_list_bytes) + " of objects";
  return {};
}

}  // namespace

std::optional<KubeError> add_page(ListTally& tally, const Client& client, std::string_view target,
                                  std::size_t items, std::size_t bytes) {
  // The tally belongs to one list and has no lock, so add each page once and from one place at a
  // time. The page that crosses the bound is counted as well.
  tally.items += items;
  tally.bytes += bytes;
  const std::string past = past_bounds(tally);
  if (past.empty()) return std::nullopt;
  return make_error(KubeErrorKind::TooLarge,
                    "The list at " + path_of(std::string(target)) + " from the API server at " +
                        client.core()->transport.display_server() + " holds " + past +
                        " over its pages, more than Tarvelin reads");
}

std::optional<KubeError> JointTally::add(const Client& client, std::string_view target,
                                         std::size_t items, std::size_t bytes) {
  // Several lists may add at the same time, so counting and judging happen under one lock.
  const std::lock_guard lock(mutex_);
  // The first error sticks: later calls get the same text, naming the list that crossed the bound,
  // and their pages are no longer counted.
  if (error_) return error_;
  tally_.items += items;
  tally_.bytes += bytes;
  const std::string past = past_bounds(tally_);
  if (past.empty()) return std::nullopt;
  error_ = make_error(KubeErrorKind::TooLarge,
                      "The lists of the namespaces read with the one at " +
                          path_of(std::string(target)) + " from the API server at " +
                          client.core()->transport.display_server() + " hold " + past +
                          " together over their pages, more than Tarvelin reads");
  return error_;
}

void JointTally::give_back(std::size_t items, std::size_t bytes) {
  const std::lock_guard lock(mutex_);
  // Clamped because the counters are unsigned: giving back 5 when 3 are counted leaves 0 instead
  // of wrapping to a huge number. An error already set stays set.
  tally_.items -= std::min(items, tally_.items);
  tally_.bytes -= std::min(bytes, tally_.bytes);
}

std::optional<KubeError> JointTally::error() const {
  // Returns a copy made under the lock, so a list can learn that another one passed the bound
  // without adding a page itself.
  const std::lock_guard lock(mutex_);
  return error_;
}

std::optional<KubeError> JointShare::add(const Client& client, std::string_view target,
                                         std::size_t items, std::size_t bytes) {
  // Without a joint tally there is no shared bound, and nothing is counted.
  if (!joint_) return std::nullopt;
  // Remembers this list's own part of the joint count, which restart() needs to take it out again.
  items_ += items;
  bytes_ += bytes;
  return joint_->add(client, target, items, bytes);
}

std::optional<KubeError> JointShare::error() const {
  if (!joint_) return std::nullopt;
  return joint_->error();
}

void JointShare::restart() {
  // For a list read again from its first page: without this its earlier pages would count twice.
  // The counts are then zeroed, so a second restart gives nothing back.
  if (joint_) joint_->give_back(items_, bytes_);
  items_ = 0;
  bytes_ = 0;
}

std::size_t item_bytes(const ObjectList& page) {
  std::size_t bytes = 0;
  // Adds up only the item texts, not the list around them; a repaired item counts with its
  // repaired length.
  for (std::string_view item : page.items) bytes += item.size();
  return bytes;
}

// Does not throw: broken text gives a discarded value, which the caller can test with
// is_discarded().
json parse_item(std::string_view item) { return json::parse(item, nullptr, false); }

std::vector<json> parse_items(const ObjectList& list) {
  std::vector<json> out;
  out.reserve(list.items.size());
  // The results keep the order and number of list.items, so index i means the same object in both.
  // Items that were left out do not appear.
  for (auto item : list.items) out.push_back(parse_item(item));
  return out;
}

KubeTask<json> get_object(Client client, ResourceType type, Namespace ns, std::string name) {
  // A name or namespace that makes no valid path fails here, before anything is sent.
  auto path = checked_object_path(type, ns, name);
  if (!path) co_return kube_fail(std::move(path.error()));
  HttpRequest request;
  request.target = std::move(*path);
  co_return co_await send_for_json(std::move(client), std::move(request));
}

KubeTask<json> get_object_metadata(Client client, ResourceType type, Namespace ns,
                                   std::string name) {
  auto path = checked_object_path(type, ns, name);
  if (!path) co_return kube_fail(std::move(path.error()));
  HttpRequest request;
  request.target = std::move(*path);
  // This header also admits plain JSON, so a caller must cope with receiving the whole object.
  request.accept = metadata_accept;
  co_return co_await send_for_json(std::move(client), std::move(request));
}

KubeTask<ObjectList> list_objects(Client client, ResourceType type, Namespace ns,
                                  ListParams params) {
  co_return co_await list_with(std::move(client), std::move(type), std::move(ns), std::move(params),
                               "application/json");
}

KubeTask<ListAnswer> fetch_list(Client client, ResourceType type, Namespace ns, ListParams params) {
  auto answer = co_await fetch_answer(std::move(client), std::move(type), std::move(ns),
                                      std::move(params), "application/json");
  // Only the two paging values are picked out here; the items stay unread until read_list_answer.
  // A caller can therefore ask for the next page before this one is parsed.
  if (answer) read_metadata_ahead(*answer);
  co_return answer;
}

KubeTask<ListStream> open_list_stream(Client client, ResourceType type, Namespace ns,
                                      ListParams params, ListItems items) {
  auto path =
      ns ? collection_path(type, std::string_view(*ns)) : collection_path(type, std::nullopt);
  if (!path) co_return kube_fail(std::move(path.error()));
  std::string target = *path + query_string(list_query(params));
  // The client and the target are passed as copies, because both move into the ListStream once the
  // answer is open.
  auto open = open_request_stream(
      client, target, items == ListItems::Metadata ? metadata_list_accept : "application/json");
  // Waits only for the stream to open; the items are read by read_list_stream.
  auto answer = co_await std::move(open);
  if (!answer) co_return kube_fail(std::move(answer.error()));
  co_return ListStream{
      std::move(client),  std::move(target),        type.kind,
      std::move(*answer), params.limit.value_or(0), std::move(params.continue_token)};
}

KubeTask<StreamedList> read_list_stream(ListStream list, ListItemVisitor on_item) {
  co_return co_await read_list_stream(std::move(list), std::move(on_item), detail::KnownItem{});
}

// Feeds the answer chunk by chunk to a cutter, which calls the visitor for each item as it is
// completed. An error can come after items were already handed over, so on failure the caller must
// discard what its visitor collected.
KubeTask<StreamedList> read_list_stream(ListStream list, ListItemVisitor on_item,
                                        detail::KnownItem known) {
  StreamedList out;
  // Items and refused ones, as the limit counts them, up to the first past it.
  std::size_t taken = 0;
  const auto counted = [&] {
    // Once past the limit the count stands still, so the error names the first number too many:
    // 1017 for a limit of 500. That item itself is not handed on.
    if (far_past_limit(taken, list.limit)) return false;
    return !far_past_limit(++taken, list.limit);
  };
  const detail::ItemTaker take{[&](std::string_view item, bool lone_surrogates) {
                                 // Past the limit nothing more goes to the caller, who drops the
                                 // rest.
                                 if (!counted()) return;
                                 // Counts only items given to the visitor; refused ones appear in
                                 // left_out instead.
                                 ++out.items;
                                 if (lone_surrogates) {
                                   // The repaired text is a temporary that ends with the call, so
                                   // a visitor must not keep a view of it.
                                   on_item(detail::replace_lone_surrogates(item));
                                 } else {
                                   on_item(item);
                                 }
                               },
                               [&](const detail::RefusedItem& item) {
                                 if (counted())
                                   out.left_out.push_back(left_out_text(list.kind, item));
                               },
                               [&](std::string_view key, std::string_view value) {
                                 if (key == "apiVersion") out.api_version = string_token(value);
                                 if (key == "kind") out.kind = string_token(value);
                                 // The metadata may come before or after the items, so the checks
                                 // that need it wait until the whole text has been read.
                                 if (key != "metadata") return;
                                 ListMetadata meta = read_list_metadata(value);
                                 out.resource_version = std::move(meta.resource_version);
                                 out.continue_token = std::move(meta.continue_token);
                                 out.remaining_item_count = meta.remaining_item_count;
                               }};
  detail::ListCutter cutter(std::move(known));
  // Takes the target out of the list, which from here on is needed only to word errors.
  const HttpRequest copy_for_errors{"GET", std::move(list.target), {}, {}, {}};
  bool refused = false;
  for (;;) {
    auto bytes = co_await list.answer.read_some();
    if (!bytes) co_return kube_fail(std::move(bytes.error()));
    // An empty chunk marks the end of the answer; a broken transfer has already returned its error
    // above.
    if (bytes->empty()) break;
    // A refused text is still read to its end, so that a transfer that
    // breaks later fails with its own error, as a body read whole does.
    if (!refused && !cutter.feed(*bytes, take)) refused = true;
    // What is still being cut was copied out of them.
    ByteStream::give_back(std::move(*bytes));
    // Tested after each chunk, so an endless page is stopped early and not only at its end.
    if (far_past_limit(taken, list.limit)) {
      // The server ignores the limit: the rest of its page is never read.
      list.answer.cancel();
      co_return kube_fail(page_past_limit_error(list.client, copy_for_errors, taken, list.limit));
    }
  }
  // Once a chunk was refused, finish() is skipped and the cutter's problem text explains the
  // refusal.
  if (refused || !cutter.finish(take))
    co_return kube_fail(decode_error(list.client, copy_for_errors, cutter.problem()));
  if (!cutter.items_seen()) {
    co_return kube_fail(
        decode_error(list.client, copy_for_errors, "the answer is not a list (no items)"));
  }
  // The counterpart of the check in read_list, made once the metadata is known to be complete.
  if (!list.continue_token.empty() && out.continue_token == list.continue_token)
    co_return kube_fail(repeated_token_error(list.client, copy_for_errors));
  co_return out;
}

KubeResult<ObjectList> read_list_answer(const Client& client, ListAnswer answer,
                                        std::string_view kind, const detail::KnownItem& known) {
  const HttpRequest copy_for_errors{"GET", std::move(answer.target), {}, {}, {}};
  // Runs as a plain function, so scanning a large body occupies the calling thread. The token is
  // passed as a view into answer, which lives until read_list returns.
  return read_list(client, copy_for_errors, std::move(answer.body), kind, known, answer.limit,
                   answer.continue_token);
}

KubeTask<ObjectList> list_object_metadata(Client client, ResourceType type, Namespace ns,
                                          ListParams params) {
  co_return co_await list_with(std::move(client), std::move(type), std::move(ns), std::move(params),
                               metadata_list_accept);
}

KubeTask<std::string> get_text(Client client, std::string path, QueryParams query) {
  // The path comes from the caller as it is, so it is checked instead of built. Parameters have to
  // go through query, since a '?' in the path is refused.
  if (auto ok = check_raw_path(path); !ok) co_return kube_fail(std::move(ok.error()));
  HttpRequest request;
  request.target = path + query_string(query);
  // The answer may be of any type and is returned as text without being parsed.
  request.accept = "*/*";
  auto answer = co_await send(client, std::move(request));
  if (!answer) co_return kube_fail(std::move(answer.error()));
  co_return std::move(answer->body);
}

KubeTask<json> create_object(Client client, ResourceType type, Namespace ns, json body,
                             CreateOptions options) {
  // Creation posts to the collection, so the object's name is taken from the body and not from the
  // path.
  auto path =
      ns ? collection_path(type, std::string_view(*ns)) : collection_path(type, std::nullopt);
  if (!path) co_return kube_fail(std::move(path.error()));
  QueryParams query;
  if (!options.field_manager.empty()) query.emplace_back("fieldManager", options.field_manager);
  if (options.dry_run) query.emplace_back("dryRun", "All");
  HttpRequest request;
  request.method = "POST";
  request.target = *path + query_string(query);
  request.content_type = "application/json";
  // The replace handler writes U+FFFD for invalid UTF-8, where the default would throw out of the
  // coroutine.
  request.body = body.dump(-1, ' ', false, json::error_handler_t::replace);
  co_return co_await send_for_json(std::move(client), std::move(request));
}

KubeTask<json> patch_object(Client client, ResourceType type, Namespace ns, std::string name,
                            PatchKind kind, json patch, PatchOptions options) {
  // The API requires a field manager for an apply, so its absence is reported without a round
  // trip.
  if (kind == PatchKind::Apply && options.field_manager.empty()) {
    co_return kube_fail(
        make_error(KubeErrorKind::Invalid, "A server-side apply needs a field manager"));
  }
  auto path = checked_object_path(type, ns, name);
  if (!path) co_return kube_fail(std::move(path.error()));
  QueryParams query;
  if (!options.field_manager.empty()) query.emplace_back("fieldManager", options.field_manager);
  // Force is sent only with an apply; for the other patch kinds the option is ignored.
  if (kind == PatchKind::Apply && options.force) query.emplace_back("force", "true");
  if (options.dry_run) query.emplace_back("dryRun", "All");
  HttpRequest request;
  request.method = "PATCH";
  request.target = *path + query_string(query);
  request.content_type = patch_content_type(kind);
  request.body = patch.dump(-1, ' ', false, json::error_handler_t::replace);
  co_return co_await send_for_json(std::move(client), std::move(request));
}

KubeTask<DeleteAnswer> delete_object(Client client, ResourceType type, Namespace ns,
                                     std::string name, DeleteOptions options) {
  auto path = checked_object_path(type, ns, name);
  if (!path) co_return kube_fail(std::move(path.error()));
  json body = {{"kind", "DeleteOptions"}, {"apiVersion", "v1"}};
  // With preconditions the server deletes only the object that matches, so one recreated under the
  // same name with another uid is left alone. Without any, the member is omitted.
  if (!options.precondition_uid.empty() || !options.precondition_resource_version.empty()) {
    json preconditions = json::object();
    if (!options.precondition_uid.empty()) preconditions["uid"] = options.precondition_uid;
    if (!options.precondition_resource_version.empty()) {
      preconditions["resourceVersion"] = options.precondition_resource_version;
    }
    body["preconditions"] = std::move(preconditions);
  }
  if (!options.propagation_policy.empty()) body["propagationPolicy"] = options.propagation_policy;
  // Tested for presence and not for zero, because a grace period of 0 is a request of its own:
  // delete at once.
  if (options.grace_period_seconds) body["gracePeriodSeconds"] = *options.grace_period_seconds;
  // In the delete body dryRun is a list, unlike the query parameter used for create and patch.
  if (options.dry_run) body["dryRun"] = json::array({"All"});
  HttpRequest request;
  request.method = "DELETE";
  request.target = std::move(*path);
  request.content_type = "application/json";
  request.body = body.dump(-1, ' ', false, json::error_handler_t::replace);
  // Must be taken before send() consumes the request; it serves only the error texts.
  HttpRequest copy_for_errors{request.method, request.target, {}, {}, {}};
  auto answer = co_await send(client, std::move(request));
  if (!answer) co_return kube_fail(std::move(answer.error()));
  DeleteAnswer out;
  // Kept because success has several forms, such as 200 and 202, that a caller may want to tell
  // apart.
  out.http_status = answer->status;
  // An empty body is accepted and leaves out.body at its default, which is why send_for_json is
  // not used here. The document is also not required to be an object.
  if (!answer->body.empty()) {
    auto doc = parse_document(client, copy_for_errors, answer->body);
    if (!doc) co_return kube_fail(std::move(doc.error()));
    out.body = std::move(*doc);
  }
  co_return out;
}

// The overloads build their defaults here, outside any co_await of the caller.
KubeTask<ObjectList> list_objects(Client client, ResourceType type, Namespace ns) {
  // Not a coroutine itself: it returns the other overload's task, which owns the moved arguments.
  return list_objects(std::move(client), std::move(type), std::move(ns), ListParams{});
}

KubeTask<ListStream> open_list_stream(Client client, ResourceType type, Namespace ns) {
  // Whole items are the default; the metadata form has to be asked for through the longer
  // overload.
  return open_list_stream(std::move(client), std::move(type), std::move(ns), ListParams{},
                          ListItems::Whole);
}

KubeTask<ObjectList> list_object_metadata(Client client, ResourceType type, Namespace ns) {
  return list_object_metadata(std::move(client), std::move(type), std::move(ns), ListParams{});
}

KubeTask<std::string> get_text(Client client, std::string path) {
  return get_text(std::move(client), std::move(path), QueryParams{});
}

KubeTask<json> create_object(Client client, ResourceType type, Namespace ns, json body) {
  return create_object(std::move(client), std::move(type), std::move(ns), std::move(body),
                       CreateOptions{});
}

KubeTask<json> patch_object(Client client, ResourceType type, Namespace ns, std::string name,
                            PatchKind kind, json patch) {
  return patch_object(std::move(client), std::move(type), std::move(ns), std::move(name), kind,
                      std::move(patch), PatchOptions{});
}

KubeTask<DeleteAnswer> delete_object(Client client, ResourceType type, Namespace ns,
                                     std::string name) {
  return delete_object(std::move(client), std::move(type), std::move(ns), std::move(name),
                       DeleteOptions{});
}

KubeTask<json> get_core_api_versions(Client client) {
  HttpRequest request;
  // Lists the versions of the core group, which has no group name and lives apart from the named
  // groups.
  request.target = "/api";
  co_return co_await send_for_json(std::move(client), std::move(request));
}

KubeTask<json> get_api_group_list(Client client) {
  HttpRequest request;
  // Lists the named groups only; the core group comes from get_core_api_versions.
  request.target = "/apis";
  co_return co_await send_for_json(std::move(client), std::move(request));
}

KubeTask<json> get_api_resource_list(Client client, std::string group_version) {
  // "apps/v1" splits into the group "apps" and the version "v1", while a plain "v1" has no slash
  // and means the core group, passed as an empty group name.
  auto slash = group_version.find('/');
  auto path = slash == std::string::npos
                  ? group_version_path("", group_version)
                  : group_version_path(std::string_view(group_version).substr(0, slash),
                                       std::string_view(group_version).substr(slash + 1));
  if (!path) co_return kube_fail(std::move(path.error()));
  HttpRequest request;
  request.target = std::move(*path);
  co_return co_await send_for_json(std::move(client), std::move(request));
}

}  // namespace tarvelin::platform::kube
