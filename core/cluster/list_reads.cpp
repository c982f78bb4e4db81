#include "core/cluster/list_reads.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>
#include <set>
#include <utility>

#include "core/cluster/k8s_client.hpp"
#include "platform/async/join.hpp"
#include "platform/kube/requests.hpp"

namespace tarvelin::core {
namespace {

namespace kube = platform::kube;

std::string job_error(const KindRead& job, std::string_view cause) {
  return job.context + " " + job.kind + ": " + std::string(cause);
}

template <class T>
void append_all(std::vector<T>& into, std::vector<T>&& more) {
  if (into.empty()) {
    into = std::move(more);
  } else {
    into.insert(into.end(), std::make_move_iterator(more.begin()),
                std::make_move_iterator(more.end()));
  }
}

void append_kind_rows(KindRows& into, KindRows&& more) {
  append_all(into.rows, std::move(more.rows));
  append_all(into.left_out, std::move(more.left_out));
  append_all(into.generations, std::move(more.generations));
  append_all(into.errors, std::move(more.errors));
  append_all(into.refused_namespaces, std::move(more.refused_namespaces));
}

// `forbidden` is set when the API server refused the namespace as forbidden.
boost::asio::awaitable<Result<KindRows>> namespace_read_task(KindRead job,
                                                             std::string namespace_name,
                                                             char* forbidden,
                                                             kube::SharedTally joint) {
  auto read = list_kind_in_context(job.context, namespace_name, job.plural, job.group, job.version,
                                   job.kind, job.namespaced, std::move(joint));
  auto rows = co_await std::move(read);
  if (!rows) {
    *forbidden = rows.error().forbidden ? 1 : 0;
    co_return fail(namespace_name + ": " + rows.error().text);
  }
  co_return std::move(*rows);
}

// Ends a request still on the wire and waits for it, as it borrows the
// client and the read's scope.
template <class T>
boost::asio::awaitable<void> end_request(platform::async::Task<T>& task) {
  task.cancel();
  auto rest = join_owned(task);
  (void)co_await std::move(rest);
}

// The rows of a page whose rows are all new are built by a few runners side
// by side while the reader asks for the next page and reads it. Each runner
// takes the next share of the items and queues itself again after it, so the
// reader waits for a thread at most one share long.
constexpr std::size_t row_share_items = 8;
constexpr std::size_t row_runners = 2;  // the fetch runtime's threads

struct PageBuild {
  kube::ObjectList page;  // owns the items' text
  SharedRows built;
  std::atomic<std::size_t> next_share{0};
  std::vector<platform::async::Task<bool>> runners;
};

boost::asio::awaitable<bool> build_shares(PageBuild& build, ListOrigin origin) {
  auto executor = co_await boost::asio::this_coro::executor;
  const std::size_t count = build.page.items.size();
  for (;;) {
    // A task starts inside its spawner, and each share yields to what waits.
    co_await boost::asio::post(executor, boost::asio::use_awaitable);
    const std::size_t start = build.next_share.fetch_add(row_share_items);
    if (start >= count) co_return true;
    const std::size_t end = std::min(count, start + row_share_items);
    for (std::size_t i = start; i < end; ++i) {
      build.built[i] = std::make_shared<const ObjectSummary>(
          summarize_item(build.page.items[i], origin.context, origin.kind, origin.api_group,
                         origin.api_version, origin.resource_plural));
    }
  }
}

std::unique_ptr<PageBuild> start_build(kube::ObjectList page, ListOrigin origin,
                                       const boost::asio::any_io_executor& executor) {
  auto build = std::make_unique<PageBuild>();
  build->page = std::move(page);
  build->built.resize(build->page.items.size());
  for (std::size_t i = 0; i < row_runners; ++i)
    build->runners.push_back(platform::async::spawn(executor, build_shares(*build, origin)));
  return build;
}

// Waits for every runner, as each borrows the page and the rows; true when
// the waiter was stopped meanwhile. A share that did not run leaves its rows
// empty.
boost::asio::awaitable<bool> wait_for_runners(PageBuild& build) {
  bool interrupted = false;
  for (auto& runner : build.runners) {
    try {
      auto joined = join_owned(runner);
      (void)co_await std::move(joined);
    } catch (...) {
      interrupted = true;
    }
  }
  build.runners.clear();
  co_return interrupted;
}

// The built rows in the page's order; an empty one is built here.
void add_built_rows(PageBuild& build, ListRowReader& reader, SharedRows& rows) {
  for (std::size_t i = 0; i < build.page.items.size(); ++i)
    reader.add(build.page.items[i], rows, std::move(build.built[i]));
}

// The page loop of list_kind_in_context. A page whose rows are built side by
// side is left in `building` while the next is read; the caller waits for
// whatever it leaves there.
boost::asio::awaitable<RowsResult> read_pages(const kube::Client& client,
                                              const kube::ResourceType& type,
                                              const kube::Namespace& ns, const ListOrigin& origin,
                                              ListRowReader& reader,
                                              std::unique_ptr<PageBuild>& building,
                                              kube::SharedTally joint) {
  KindRows rows;
  kube::ListParams params;
  params.limit = list_page_size;
  auto executor = co_await boost::asio::this_coro::executor;
  // The next page is asked for as soon as a page's continue token is known
  // (before the page is read when the token stands ahead of its items), so
  // the page is read and its rows built while the next is on its way; still
  // one page at a time on the wire, each after the one before.
  auto ask = [&](kube::ListParams page_params) {
    return platform::async::spawn(
        executor, with_kube_deadline(kube::fetch_list(client, type, ns, std::move(page_params))));
  };
  // The rows of the page being built, once every runner ended; a stopped
  // wait ends the next page's request too before the read gives up.
  auto settle = [&](bool on_wire, auto& pending) -> boost::asio::awaitable<void> {
    auto waited = wait_for_runners(*building);
    if (co_await std::move(waited)) {
      building.reset();
      if (on_wire) {
        co_await boost::asio::this_coro::reset_cancellation_state();
        auto ended = end_request(pending);
        co_await std::move(ended);
      }
      platform::async::detail::throw_cancelled();
    }
    add_built_rows(*building, reader, rows.rows);
    building.reset();
  };
  kube::JointShare share(std::move(joint));
  // The other namespaces filled what the read may hold: no request more.
  if (auto past = share.error())
    co_return std::unexpected(ReadFailure{std::move(past->text), false, true});
  auto pending = ask(params);
  kube::ListTally tally;
  bool restarted = false;
  for (;;) {
    auto joined = join_owned(pending);
    auto outcome = co_await std::move(joined);
    if (!outcome) co_return std::unexpected(ReadFailure{std::move(outcome.error()), false});
    auto& answer = *outcome;
    if (!answer && !restarted && !params.continue_token.empty() &&
        kube::is_expired(answer.error())) {
      // The continue token expired between pages: the pages so far may no
      // longer fit together, so the list starts again, once.
      if (building) {
        auto waited = wait_for_runners(*building);
        const bool interrupted = co_await std::move(waited);
        building.reset();
        if (interrupted) platform::async::detail::throw_cancelled();
      }
      restarted = true;
      rows = KindRows{};
      tally = kube::ListTally{};
      share.restart();
      reader.restart();
      params.continue_token.clear();
      pending = ask(params);
      continue;
    }
    if (!answer) {
      if (kube::is_not_found(answer.error())) {
        if (building) {
          auto settled = settle(false, pending);
          co_await std::move(settled);
        }
        if (params.continue_token.empty()) {
          reader.finish();
          rows.generations.push_back(reader.generation());
        } else {
          rows.generations.push_back(0);
        }
        co_return rows;
      }
      const bool forbidden = kube::is_forbidden(answer.error());
      co_return std::unexpected(ReadFailure{std::move(answer.error().text), forbidden});
    }
    if (params.continue_token.empty()) reader.list_version(answer->early_resource_version);
    bool asked = false;
    // A repeated token is refused by the reading below; it is not asked for.
    if (!answer->early_continue_token.empty() &&
        answer->early_continue_token != params.continue_token) {
      params.continue_token = answer->early_continue_token;
      pending = ask(params);
      asked = true;
    }
    const std::string target = answer->target;
    // Items whose rows the last read left are only stepped over.
    auto page =
        kube::read_list_answer(client, std::move(*answer), origin.kind, reader.known_items());
    if (asked && (!page || page->continue_token != params.continue_token)) {
      // The page does not read, or reads otherwise than its start said.
      auto ended = end_request(pending);
      co_await std::move(ended);
      asked = false;
    }
    if (!page) co_return std::unexpected(ReadFailure{std::move(page.error().text), false});
    const std::size_t bytes = kube::item_bytes(*page);
    auto past = kube::add_page(tally, client, target, page->items.size(), bytes);
    if (!past) past = share.add(client, target, page->items.size(), bytes);
    if (past) {
      if (asked) {
        auto ended = end_request(pending);
        co_await std::move(ended);
      }
      co_return std::unexpected(ReadFailure{std::move(past->text), false, true});
    }
    const bool last_page = page->continue_token.empty();
    if (!last_page && !asked) {
      params.continue_token = std::move(page->continue_token);
      pending = ask(params);
    }
    if (building) {
      auto settled = settle(!last_page, pending);
      co_await std::move(settled);
    }
    for (auto& notice : page->left_out)
      rows.left_out.push_back(std::string(origin.context) + ": " + std::move(notice));
    rows.rows.reserve(rows.rows.size() + page->items.size());
    if (reader.builds_every_row() && page->items.size() > row_share_items) {
      building = start_build(std::move(*page), origin, executor);
      if (last_page) {
        auto settled = settle(false, pending);
        co_await std::move(settled);
      }
    } else {
      for (std::string_view item : page->items) reader.add(item, rows.rows);
    }
    if (last_page) {
      reader.finish();
      rows.generations.push_back(reader.generation());
      share.keep();
      co_return rows;
    }
  }
}

}  // namespace

NamespaceScope namespace_scope(bool namespaced,
                               const std::optional<std::vector<std::string>>& chosen) {
  if (!namespaced || !chosen) return {};
  if (chosen->empty()) return {NamespaceScope::Kind::Nothing, {}};
  if (chosen->size() <= max_listed_namespaces) return {NamespaceScope::Kind::List, *chosen};
  std::vector<std::string> names = *chosen;
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return {NamespaceScope::Kind::Set, std::move(names)};
}

boost::asio::awaitable<RowsResult> list_kind_in_context(std::string context,
                                                        std::optional<std::string> namespace_name,
                                                        std::string plural, std::string api_group,
                                                        std::string api_version, std::string kind,
                                                        bool namespaced,
                                                        platform::kube::SharedTally joint) {
  auto lookup = client_for_context(context);
  auto client = co_await std::move(lookup);
  if (!client) co_return std::unexpected(ReadFailure{std::move(client.error()), false});
  const kube::ResourceType type{api_group, api_version, plural, kind, namespaced};
  const kube::Namespace ns = namespaced ? namespace_name : std::nullopt;
  const ListOrigin origin{context, kind, api_group, api_version, plural};
  ListRowReader reader(list_scope(origin, client->server(), ns.value_or("")), origin);
  std::unique_ptr<PageBuild> building;
  std::optional<RowsResult> read;
  std::exception_ptr failure;
  try {
    // The pages together end at the read bound, as every other read does: a
    // server may page on honestly for as long as it likes.
    const std::chrono::seconds limit = kube_read_bound();
    auto pages = read_pages(*client, type, ns, origin, reader, building, std::move(joint));
    auto bounded = platform::async::race_deadline(limit, std::move(pages));
    auto outcome = co_await std::move(bounded);
    if (outcome) {
      read.emplace(std::move(*outcome));
    } else {
      read.emplace(std::unexpected(
          ReadFailure{platform::async::deadline_text(kube_read_bound_text, limit), false}));
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (building) {
    // A read that ended early still waits for the rows it started.
    co_await boost::asio::this_coro::reset_cancellation_state();
    auto waited = wait_for_runners(*building);
    (void)co_await std::move(waited);
    building.reset();
  }
  if (failure) std::rethrow_exception(failure);
  co_return std::move(*read);
}

boost::asio::awaitable<RowsResult> read_namespaces_in_chunks(KindRead job,
                                                             std::vector<std::string> namespaces) {
  KindRows rows;
  std::vector<std::string> errors;
  std::vector<std::string> named;  // the failures other than refusals
  bool answered = false;
  std::vector<char> forbidden(namespaces.size(), 0);
  const auto joint = std::make_shared<kube::JointTally>();
  for (std::size_t start = 0; start < namespaces.size(); start += namespace_reads_at_once) {
    const std::size_t end = std::min(namespaces.size(), start + namespace_reads_at_once);
    std::vector<boost::asio::awaitable<Result<KindRows>>> reads;
    for (std::size_t i = start; i < end; ++i)
      reads.push_back(namespace_read_task(job, namespaces[i], &forbidden[i], joint));
    // Gathered in namespace order, so the joined error text reads the same
    // on every cycle.
    auto joined = platform::async::join_bounded(std::move(reads), namespace_reads_at_once,
                                                platform::async::JoinOrder::Input);
    auto outcomes = co_await std::move(joined);
    if (auto past = joint->error())
      co_return std::unexpected(ReadFailure{job_error(job, past->text), false, true});
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
      auto& outcome = outcomes[i];
      if (outcome) {
        answered = true;
        append_kind_rows(rows, std::move(*outcome));
        continue;
      }
      // A failed namespace is never taken as an unchanged read.
      rows.generations.push_back(0);
      if (forbidden[start + i] != 0) {
        rows.refused_namespaces.push_back(namespaces[start + i]);
      } else {
        named.push_back(job_error(job, outcome.error()));
      }
      errors.push_back(std::move(outcome.error()));
    }
  }
  // A namespace that answered with nothing in it still answered: the list
  // is empty there, not unread.
  if (answered || errors.empty()) {
    append_all(rows.errors, std::move(named));
    co_return rows;
  }
  std::string joined;
  for (std::size_t i = 0; i < errors.size(); ++i) {
    if (i > 0) joined += "; ";
    joined += errors[i];
  }
  co_return std::unexpected(ReadFailure{job_error(job, joined), false});
}

boost::asio::awaitable<RowsResult> read_kind(KindRead job) {
  const NamespaceScope scope = namespace_scope(job.namespaced, job.chosen_namespaces);
  if (scope.kind == NamespaceScope::Kind::Nothing) co_return KindRows{};
  if (scope.kind == NamespaceScope::Kind::List) {
    auto chunks = read_namespaces_in_chunks(job, scope.names);
    co_return co_await std::move(chunks);
  }

  auto wide_read = list_kind_in_context(job.context, std::nullopt, job.plural, job.group,
                                        job.version, job.kind, job.namespaced);
  auto wide = co_await std::move(wide_read);
  if (wide) {
    if (scope.kind == NamespaceScope::Kind::All) co_return std::move(*wide);
    const std::set<std::string> wanted(scope.names.begin(), scope.names.end());
    KindRows kept;
    for (auto& row : wide->rows) {
      if (row->namespace_name && wanted.contains(*row->namespace_name))
        kept.rows.push_back(std::move(row));
    }
    // The set is the job's own, so the same list gives the same rows.
    kept.generations = std::move(wide->generations);
    // A left-out object names its namespace only inside its sentence, so
    // every one is kept.
    kept.left_out = std::move(wide->left_out);
    co_return kept;
  }
  // A user who may not list the type everywhere still sees it in the
  // namespaces they may read.
  const bool refused = wide.error().forbidden;
  if (refused && job.namespaced) {
    std::vector<std::string> fallback =
        scope.kind == NamespaceScope::Kind::Set ? scope.names : job.known_namespaces;
    if (!fallback.empty()) {
      auto chunks = read_namespaces_in_chunks(job, std::move(fallback));
      auto listed = co_await std::move(chunks);
      if (!listed) {
        listed.error().forbidden = true;
        co_return std::unexpected(std::move(listed.error()));
      }
      co_return std::move(*listed);
    }
  }
  co_return std::unexpected(
      ReadFailure{job_error(job, wide.error().text), refused, wide.error().too_large});
}

boost::asio::awaitable<Result<KindRows>> fetch_kind_task(KindRead job) {
  auto read = read_kind(std::move(job));
  auto rows = co_await std::move(read);
  if (!rows) co_return fail(std::move(rows.error().text));
  co_return std::move(*rows);
}

}  // namespace tarvelin::core
