#pragma once

// The object list's read of one object type in one context: pages with
// continue tokens, the end at a 404, the namespaces a read is narrowed to and
// the forbidden fallback from a cluster-wide read to namespace by namespace
// reads, and the rows built from the pages.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/this_coro.hpp>

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/cluster/namespace_reads.hpp"
#include "core/cluster/row_reuse.hpp"
#include "platform/async/task.hpp"
#include "platform/result.hpp"

namespace tarvelin::platform::kube {
class JointTally;
}

namespace tarvelin::core {

inline constexpr std::int64_t list_page_size = 500;
inline constexpr std::size_t max_listed_namespaces = 6;

struct NamespaceScope {
  enum class Kind { All, Nothing, List, Set };
  Kind kind = Kind::All;
  std::vector<std::string> names;  // List: as given; Set: sorted, unique

  friend bool operator==(const NamespaceScope&, const NamespaceScope&) = default;
};

NamespaceScope namespace_scope(bool namespaced,
                               const std::optional<std::vector<std::string>>& chosen);

// One read failure: the text (already prefixed as the caller words it) and
// whether the API server refused it as forbidden.
struct ReadFailure {
  std::string text;
  bool forbidden = false;
  // The list holds more than any one list may (platform::kube::max_list_items).
  bool too_large = false;
};

// The rows of a read and one sentence per object its answers left out.
struct KindRows {
  SharedRows rows;
  std::vector<std::string> left_out;
  // The generation of each list read behind the rows (0: not comparable). A
  // later read of the same job with the same numbers gave the same rows.
  std::vector<std::uint64_t> generations;
  // The namespaces that failed while others answered, as "{context} {kind}:
  // {namespace}: {cause}": the rows are then only part of the list.
  std::vector<std::string> errors;
  // The namespaces the API server refused as forbidden while others
  // answered, in the order read: the rows are then only part of the list too.
  std::vector<std::string> refused_namespaces;
};

using RowsResult = std::expected<KindRows, ReadFailure>;

// Pages of 500; a 404 ends the read with the rows so far (a type the context
// does not serve is no error). Every page runs under the cluster deadline,
// the pages together under kube_read_bound(); a list past
// platform::kube::max_list_items or max_list_bytes fails as too large, and
// so does one that takes the lists counted with `joint` together past them.
boost::asio::awaitable<RowsResult> list_kind_in_context(
    std::string context, std::optional<std::string> namespace_name, std::string plural,
    std::string api_group, std::string api_version, std::string kind, bool namespaced,
    std::shared_ptr<platform::kube::JointTally> joint = {});

// One object type in one context, as the object list asks for it.
struct KindRead {
  std::string context;
  std::string group;  // empty for the core group
  std::string version;
  std::string kind;
  std::string plural;
  bool namespaced = false;
  std::vector<std::string> known_namespaces;                  // for the forbidden fallback
  std::optional<std::vector<std::string>> chosen_namespaces;  // none: not restricted
};

// Up to six chosen namespaces are read one by one, more in one wide read
// filtered here; a wide read refused as forbidden falls back to the chosen
// or known namespaces. Errors read "{context} {kind}: {cause}"; left-out
// objects "{context}: {sentence}".
boost::asio::awaitable<Result<KindRows>> fetch_kind_task(KindRead job);
// The same read; its failure is marked forbidden when the wide read was
// refused as forbidden: a read that knows other namespaces may fall back
// where this one could not, while any other failure would only repeat.
boost::asio::awaitable<RowsResult> read_kind(KindRead job);
// Four namespaces at a time. Once any namespace answered, those refused as
// forbidden go to the rows' refused namespaces and the other failures to
// their errors; when none answered, the failures are the error. The
// namespaces together hold no more than one list may: past that the read
// fails as too large.
boost::asio::awaitable<RowsResult> read_namespaces_in_chunks(KindRead job,
                                                             std::vector<std::string> namespaces);

// A task's outcome. When the waiter is cancelled the task is cancelled too,
// and still waited for, however often the waiter is stopped meanwhile: a
// request it left on the wire would later be answered into a runtime that is
// gone.
template <class T>
boost::asio::awaitable<Result<T>> join_owned(platform::async::Task<T>& task) {
  bool interrupted = false;
  for (;;) {
    std::optional<Result<T>> outcome;
    try {
      auto join = task.join();
      outcome.emplace(co_await std::move(join));
    } catch (...) {
      interrupted = true;
      task.cancel();
    }
    if (outcome) {
      if (interrupted) platform::async::detail::throw_cancelled();
      co_return std::move(*outcome);
    }
    co_await boost::asio::this_coro::reset_cancellation_state();
  }
}

}  // namespace tarvelin::core
