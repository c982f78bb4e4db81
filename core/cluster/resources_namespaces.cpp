/*
 * Reads namespaces and the objects inside them, turning many requests into one ordered result.
 * Both paths start from list_namespace_objects; object reads then filter that list, run one
 * fetch_objects_of_kind per remaining namespace with a bound on how many run together, and join
 * the rows in namespace order. Those steps share one tally, so the size limit applies to their
 * sum. A single failed namespace or context is logged and the others still count, but a failed
 * namespace list or an exceeded joint limit ends an object read.
 */
#include "core/cluster/resources_namespaces.hpp"

#include <algorithm>
#include <utility>

#include "core/cluster/k8s_client.hpp"
#include "core/cluster/k8s_read.hpp"
#include "core/cluster/namespace_reads.hpp"
#include "core/cluster/row_reuse.hpp"
#include "platform/async/join.hpp"
#include "platform/json/lenient.hpp"
#include "platform/kube/requests.hpp"
#include "platform/log/log.hpp"

namespace tarvelin::core {
namespace {

namespace kube = platform::kube;
namespace lenient = platform::json;
using nlohmann::json;

// The same target the type discovery logs under, so one log filter covers both.
constexpr std::string_view log_target = "tarvelin_core::resources";

// The debug form the log lines use: ["a", "b"].
std::string quoted_list(const std::vector<std::string>& names) {
  std::string out = "[";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += '"' + names[i] + '"';
  }
  return out + "]";
}

// An item without a name still takes a place in the output, so the entries match the logged count:
// [Some("default"), None].
std::string namespace_names_debug(const std::vector<json>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ", ";
    auto name = lenient::opt_str_at(items[i], "metadata", "name");
    out += name ? "Some(\"" + std::string(*name) + "\")" : std::string("None");
  }
  return out + "]";
}

// Serves both the namespace listing and the object reads. It returns the error whole, and the
// callers take the text from it.
boost::asio::awaitable<kube::KubeResult<std::vector<json>>> list_namespace_objects(
    kube::Client client) {
  auto request = list_whole(std::move(client), kube::kinds::namespace_type(), std::nullopt);
  auto answer = co_await std::move(request);
  if (!answer) co_return kube::kube_fail(std::move(answer.error()));
  co_return kube::parse_items(*answer);
}

// What every per-namespace step of one fetch_all_objects shares.
struct KindRead {
  kube::Client client;
  kube::ResourceType type;
  std::string context;
  // Each step gets its own copy of this struct, but the copies point to one tally, which is what
  // lets it add up across namespaces.
  kube::SharedTally joint;  // the namespaces together hold what one list may
};

struct NamespaceRows {
  SharedRows rows;
  std::uint64_t generation = 0;
};

// Fails with the namespace's error text, already logged.
boost::asio::awaitable<Result<NamespaceRows>> fetch_objects_of_kind(KindRead read,
                                                                    std::optional<std::string> ns) {
  const std::string ns_name = ns.value_or("");
  // Captures by reference, which holds because the lambda is used only inside this coroutine,
  // whose frame keeps read and ns_name alive.
  auto failed = [&](std::string text) {
    platform::log::log_error(log_target, "Error fetching {} in ns {}: {}", read.type.plural,
                             ns_name, text);
    return fail(std::move(text));
  };
  // Straight from each item's text to its row while the answer streams in:
  // several namespaces' reads are in flight at once, and answers held whole
  // until their rows were built would add up to the whole cluster's text.
  // Items the last read of the namespace left rows for are only stepped over.
  const ListOrigin origin{read.context, read.type.kind, read.type.group, read.type.version,
                          read.type.plural};
  // Has to exist before the stream is set up, since the number of rows to reserve and the known
  // items both come from what it remembers of this scope's last read.
  ListRowReader reader(list_scope(origin, read.client.server(), ns_name), origin);
  NamespaceRows rows;
  rows.rows.reserve(reader.last_count());
  // The callbacks refer to reader and rows in this frame, so both must stay in place until the
  // stream has been awaited. When the stream starts over, the reader and the rows have to be reset
  // together; otherwise rows from the abandoned attempt would remain beside those of the new one.
  auto stream = stream_list(
      read.client, read.type, ns_name, [&](std::string_view item) { reader.add(item, rows.rows); },
      [&] {
        reader.restart();
        rows.rows.clear();
      },
      reader.known_items(), read.joint);
  auto answer = co_await std::move(stream);
  // Rows of an answer that broke off are dropped with the unfinished read.
  if (!answer) co_return failed(std::move(answer.error().text));
  // Reached only after a complete answer, so a broken read never finishes the reader. The
  // generation is taken after this call.
  reader.finish();
  rows.generation = reader.generation();
  co_return rows;
}

}  // namespace

boost::asio::awaitable<Result<std::vector<NamespaceEntry>>> fetch_namespaces(std::string context) {
  auto get_client = client_for_context(context);
  auto client = co_await std::move(get_client);
  if (!client) co_return fail(std::move(client.error()));
  auto list = list_namespace_objects(*client);
  auto items = co_await std::move(list);
  if (!items) co_return fail(std::move(items.error().text));
  platform::log::log_info(log_target, "Found {} namespaces for context {}: {}", items->size(),
                          context, namespace_names_debug(*items));
  std::vector<NamespaceEntry> entries;
  entries.reserve(items->size());
  for (json& item : *items) {
    // List items come without their type, which a Namespace record always knows.
    if (item.is_object()) {
      // Fills in only what is missing; a value the server did send is kept.
      if (!item.contains("apiVersion")) item["apiVersion"] = "v1";
      if (!item.contains("kind")) item["kind"] = "Namespace";
    }
    entries.push_back(NamespaceEntry{std::move(item), context});
  }
  co_return entries;
}

boost::asio::awaitable<std::vector<NamespaceEntry>> fetch_namespaces_for_contexts(
    std::vector<std::string> contexts) {
  platform::log::log_info(log_target, "Fetching namespaces for {} contexts", contexts.size());
  std::vector<boost::asio::awaitable<Result<std::vector<NamespaceEntry>>>> steps;
  steps.reserve(contexts.size());
  // Calling the coroutine only creates it: a Boost.Asio awaitable does not run until it is
  // awaited, so the work starts in join_all.
  for (auto& context : contexts) steps.push_back(fetch_namespaces(std::move(context)));
  auto joined = platform::async::join_all(std::move(steps));
  auto outcomes = co_await std::move(joined);

  std::vector<NamespaceEntry> merged;
  for (auto& outcome : outcomes) {
    // The failed context adds nothing to the merged list, and the outcomes after it are still
    // used.
    if (!outcome) {
      platform::log::log_error(log_target, "Error fetching namespaces: {}", outcome.error());
      continue;
    }
    for (auto& entry : *outcome) merged.push_back(std::move(entry));
  }
  platform::log::log_info(log_target, "Total namespaces found: {}", merged.size());
  co_return merged;
}

boost::asio::awaitable<Result<std::vector<ObjectSummary>>> fetch_all_objects(
    std::string context, std::string plural, std::string group, std::string version,
    std::string kind, std::optional<std::vector<std::string>> namespaces) {
  auto read = fetch_all_shared_objects(std::move(context), std::move(plural), std::move(group),
                                       std::move(version), std::move(kind), std::move(namespaces));
  auto shared = co_await std::move(read);
  if (!shared) co_return fail(std::move(shared.error()));
  std::vector<ObjectSummary> rows;
  rows.reserve(shared->rows.size());
  // The shared result holds pointers to rows, so each row is copied to give the caller values of
  // its own. The generations are not passed on.
  for (const auto& row : shared->rows) rows.push_back(*row);
  co_return rows;
}

boost::asio::awaitable<Result<SharedObjects>> fetch_all_shared_objects(
    std::string context, std::string plural, std::string group, std::string version,
    std::string kind, std::optional<std::vector<std::string>> namespaces) {
  platform::log::log_info(
      log_target, "Fetching all {} in context {} for namespaces {}", plural, context,
      namespaces ? "Some(" + quoted_list(*namespaces) + ")" : std::string("None"));
  auto get_client = client_for_context(context);
  auto client = co_await std::move(get_client);
  if (!client) co_return fail(std::move(client.error()));
  auto list = list_namespace_objects(*client);
  auto listed = co_await std::move(list);
  if (!listed) co_return fail(std::move(listed.error().text));

  // A namespace without a name is kept as an empty optional, and only when no filter was given.
  std::vector<std::optional<std::string>> kept;
  for (const json& item : *listed) {
    auto name = lenient::opt_str_at(item, "metadata", "name");
    if (namespaces) {
      // The loop follows the cluster's list, not the filter. If the cluster lists a, b and c and
      // the filter is c, x, a, a, the reads are a and then c: the unknown x is ignored and the
      // repeated a is read once.
      if (!name || std::find(namespaces->begin(), namespaces->end(), *name) == namespaces->end())
        continue;
    }
    kept.push_back(name ? std::optional<std::string>(*name) : std::nullopt);
  }

  KindRead read{*client, kube::ResourceType{group, version, plural, kind, true}, context,
                std::make_shared<kube::JointTally>()};
  std::vector<boost::asio::awaitable<Result<NamespaceRows>>> steps;
  steps.reserve(kept.size());
  for (auto& ns : kept) steps.push_back(fetch_objects_of_kind(read, std::move(ns)));
  // Input order keeps the outcomes in step with kept, whichever read ends first. The row order and
  // the place of each generation depend on it.
  auto joined = platform::async::join_bounded(std::move(steps), namespace_reads_at_once,
                                              platform::async::JoinOrder::Input);
  auto outcomes = co_await std::move(joined);
  // Checked before the single outcomes, because some namespaces may have succeeded before the
  // limit was passed, and their rows alone would look like a complete answer.
  if (auto past = read.joint->error()) co_return fail(std::move(past->text));

  SharedObjects out;
  out.generations.reserve(outcomes.size());
  std::optional<std::string> last_error;
  // Tracked apart from the rows, since a read that succeeds may find none. When no namespace was
  // kept, this stays false but there is no error either, so the result is an empty success.
  bool some_succeeded = false;
  for (auto& outcome : outcomes) {
    if (!outcome) {
      // The zero holds the failed namespace's place, so generations has one entry for each
      // namespace read.
      out.generations.push_back(0);
      // Overwritten by each failure, so it ends up as the last in namespace order, not the last in
      // time.
      last_error = std::move(outcome.error());
      continue;
    }
    some_succeeded = true;
    out.generations.push_back(outcome->generation);
    // The first non-empty result is taken over whole and later ones are appended. Reads giving 0,
    // 3 and 2 rows take over the 3, then append the 2, making 5.
    if (out.rows.empty()) {
      out.rows = std::move(outcome->rows);
    } else {
      out.rows.insert(out.rows.end(), std::make_move_iterator(outcome->rows.begin()),
                      std::make_move_iterator(outcome->rows.end()));
    }
  }
  // Every namespace failing is a failure, not an empty cluster.
  if (!some_succeeded && last_error) co_return fail(std::move(*last_error));
  platform::log::log_info(log_target, "Total objects found in context {}: {}", context,
                          out.rows.size());
  co_return out;
}

}  // namespace tarvelin::core
