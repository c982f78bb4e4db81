#include "app/objects/fetch_reads.hpp"

// g++ 12 takes Asio's awaitable frame allocator (its own operator new and
// delete pair) for a mismatch once frames are inlined.
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ == 12
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <set>
#include <span>
#include <unordered_map>
#include <utility>

#include "app/objects/model.hpp"
#include "core/cluster/k8s_client.hpp"
#include "core/cluster/row_reuse.hpp"
#include "platform/async/join.hpp"
#include "platform/kube/requests.hpp"
#include "platform/log/log.hpp"

namespace tarvelin::app {
namespace {

namespace kube = platform::kube;

constexpr std::string_view resources_target = "tarvelin_core::resources";

bool is_ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

std::string job_error(const KindReadJob& job, std::string_view cause) {
  return job.context + " " + job.kind + ": " + std::string(cause);
}

bool refused_as_forbidden(const kube::KubeError& error) {
  return error.kind == kube::KubeErrorKind::Api &&
         (error.http_status == 403 || error.reason == "Forbidden");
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
}

boost::asio::awaitable<Result<KindRows>> namespace_read_task(KindReadJob job,
                                                             std::string namespace_name) {
  auto read = list_kind_in_context(job.context, namespace_name, job.plural, job.group, job.version,
                                   job.kind, job.namespaced);
  auto rows = co_await std::move(read);
  if (!rows) co_return fail(namespace_name + ": " + rows.error().text);
  co_return std::move(*rows);
}

std::string quoted_list(const std::vector<std::string>& names) {
  std::string out = "[";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += '"' + names[i] + '"';
  }
  return out + "]";
}

// Ends a request still on the wire and waits for it, as it borrows the
// client and the read's scope.
template <class T>
boost::asio::awaitable<void> end_request(platform::async::Task<T>& task) {
  task.cancel();
  auto rest = join_owned(task);
  (void)co_await std::move(rest);
}

// Rows built per part when a page's rows are all new: enough parts to keep
// every thread of the runtime busy while the next page is on its way.
constexpr std::size_t row_part_items = 100;

boost::asio::awaitable<bool> build_row_part(std::span<const std::string_view> items,
                                            std::span<core::SharedRow> out, core::ListOrigin origin,
                                            bool queued) {
  // A task starts inside its spawner; queued, it waits for a free thread.
  if (queued) {
    auto executor = co_await boost::asio::this_coro::executor;
    co_await boost::asio::post(executor, boost::asio::use_awaitable);
  }
  for (std::size_t i = 0; i < items.size(); ++i) {
    out[i] = std::make_shared<const core::ObjectSummary>(
        core::summarize_item(items[i], origin.context, origin.kind, origin.api_group,
                             origin.api_version, origin.resource_plural));
  }
  co_return true;
}

// The rows of `items`, built in parts side by side; a part that did not run
// leaves its rows empty (the reader builds those). Every part is waited for,
// as each borrows the items and its share of the rows.
boost::asio::awaitable<core::SharedRows> build_rows_in_parts(
    const std::vector<std::string_view>& items, core::ListOrigin origin) {
  core::SharedRows built(items.size());
  const std::span<const std::string_view> all(items);
  const std::span<core::SharedRow> out(built);
  auto executor = co_await boost::asio::this_coro::executor;
  std::vector<platform::async::Task<bool>> parts;
  for (std::size_t start = row_part_items; start < items.size(); start += row_part_items) {
    const std::size_t count = std::min(row_part_items, items.size() - start);
    parts.push_back(platform::async::spawn(
        executor,
        build_row_part(all.subspan(start, count), out.subspan(start, count), origin, true)));
  }
  auto own = build_row_part(all.first(std::min(row_part_items, items.size())),
                            out.first(std::min(row_part_items, items.size())), origin, false);
  try {
    co_await std::move(own);
  } catch (...) {
    // It waits for nothing, so only a failure to build ends it early; the
    // reader builds what it left.
  }
  bool interrupted = false;
  for (auto& part : parts) {
    try {
      auto joined = join_owned(part);
      (void)co_await std::move(joined);
    } catch (...) {
      interrupted = true;
    }
  }
  if (interrupted) platform::async::detail::throw_cancelled();
  co_return built;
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

bool is_forbidden_error(std::string_view text) {
  const std::string lowered = lower_text(text);
  if (lowered.find("forbidden") != std::string::npos) return true;
  std::size_t i = 0;
  while (i < text.size()) {
    if (!is_ascii_alnum(text[i])) {
      ++i;
      continue;
    }
    const std::size_t start = i;
    while (i < text.size() && is_ascii_alnum(text[i])) ++i;
    if (text.substr(start, i - start) == "403") return true;
  }
  return false;
}

boost::asio::awaitable<RowsResult> list_kind_in_context(std::string context,
                                                        std::optional<std::string> namespace_name,
                                                        std::string plural, std::string api_group,
                                                        std::string api_version, std::string kind,
                                                        bool namespaced) {
  auto lookup = core::client_for_context(context);
  auto client = co_await std::move(lookup);
  if (!client) co_return std::unexpected(ReadFailure{std::move(client.error()), false});
  const kube::ResourceType type{api_group, api_version, plural, kind, namespaced};
  const kube::Namespace ns = namespaced ? namespace_name : std::nullopt;

  KindRows rows;
  const core::ListOrigin origin{context, kind, api_group, api_version, plural};
  core::ListRowReader reader(core::list_scope(origin, client->server(), ns.value_or("")), origin);
  kube::ListParams params;
  params.limit = list_page_size;
  auto executor = co_await boost::asio::this_coro::executor;
  // The next page is asked for as soon as a page's continue token is known
  // (before the page is read when the token stands ahead of its items), so
  // the page is read and its rows built while the next is on its way; still
  // one page at a time on the wire, each after the one before.
  auto ask = [&](kube::ListParams page_params) {
    return platform::async::spawn(executor, core::with_kube_deadline(kube::fetch_list(
                                                *client, type, ns, std::move(page_params))));
  };
  auto pending = ask(params);
  bool restarted = false;
  for (;;) {
    auto joined = join_owned(pending);
    auto outcome = co_await std::move(joined);
    if (!outcome) co_return std::unexpected(ReadFailure{std::move(outcome.error()), false});
    auto& answer = *outcome;
    if (!answer && !restarted && !params.continue_token.empty() &&
        answer.error().http_status == 410) {
      // The continue token expired between pages: the pages so far may no
      // longer fit together, so the list starts again, once.
      restarted = true;
      rows = KindRows{};
      reader.restart();
      params.continue_token.clear();
      pending = ask(params);
      continue;
    }
    if (!answer) {
      if (answer.error().kind == kube::KubeErrorKind::Api && answer.error().http_status == 404) {
        if (params.continue_token.empty()) {
          reader.finish();
          rows.generations.push_back(reader.generation());
        } else {
          rows.generations.push_back(0);
        }
        co_return rows;
      }
      const bool forbidden = refused_as_forbidden(answer.error());
      co_return std::unexpected(ReadFailure{std::move(answer.error().text), forbidden});
    }
    bool asked = false;
    if (!answer->early_continue_token.empty()) {
      params.continue_token = answer->early_continue_token;
      pending = ask(params);
      asked = true;
    }
    auto page = kube::read_list_answer(*client, std::move(*answer), kind);
    if (asked && (!page || page->continue_token != params.continue_token)) {
      // The page does not read, or reads otherwise than its start said.
      auto ended = end_request(pending);
      co_await std::move(ended);
      asked = false;
    }
    if (!page) co_return std::unexpected(ReadFailure{std::move(page.error().text), false});
    const bool last_page = page->continue_token.empty();
    if (!last_page && !asked) {
      params.continue_token = std::move(page->continue_token);
      pending = ask(params);
    }
    for (auto& notice : page->left_out) rows.left_out.push_back(context + ": " + std::move(notice));
    rows.rows.reserve(rows.rows.size() + page->items.size());
    if (reader.builds_every_row() && page->items.size() > row_part_items) {
      bool interrupted = false;
      core::SharedRows built;
      try {
        auto parts = build_rows_in_parts(page->items, origin);
        built = co_await std::move(parts);
      } catch (...) {
        interrupted = true;
      }
      if (interrupted) {
        // The next page's request is still on the wire: it is ended and
        // waited for before the read gives up.
        if (!last_page) {
          co_await boost::asio::this_coro::reset_cancellation_state();
          auto ended = end_request(pending);
          co_await std::move(ended);
        }
        platform::async::detail::throw_cancelled();
      }
      for (std::size_t i = 0; i < page->items.size(); ++i)
        reader.add(page->items[i], rows.rows, std::move(built[i]));
    } else {
      for (std::string_view item : page->items) reader.add(item, rows.rows);
    }
    if (last_page) {
      reader.finish();
      rows.generations.push_back(reader.generation());
      co_return rows;
    }
  }
}

boost::asio::awaitable<Result<KindRows>> read_namespaces_in_chunks(
    KindReadJob job, std::vector<std::string> namespaces) {
  KindRows rows;
  std::vector<std::string> errors;
  for (std::size_t start = 0; start < namespaces.size(); start += namespace_reads_at_once) {
    const std::size_t end = std::min(namespaces.size(), start + namespace_reads_at_once);
    std::vector<boost::asio::awaitable<Result<KindRows>>> reads;
    for (std::size_t i = start; i < end; ++i)
      reads.push_back(namespace_read_task(job, namespaces[i]));
    // Gathered in namespace order, so the joined error text reads the same
    // on every cycle.
    auto joined = platform::async::join_bounded(std::move(reads), namespace_reads_at_once,
                                                platform::async::JoinOrder::Input);
    auto outcomes = co_await std::move(joined);
    for (auto& outcome : outcomes) {
      if (outcome) {
        append_kind_rows(rows, std::move(*outcome));
      } else {
        errors.push_back(std::move(outcome.error()));
      }
    }
  }
  if (!rows.rows.empty() || !rows.left_out.empty()) co_return rows;
  if (errors.empty()) co_return rows;
  std::string joined;
  for (std::size_t i = 0; i < errors.size(); ++i) {
    if (i > 0) joined += "; ";
    joined += errors[i];
  }
  co_return fail(job_error(job, joined));
}

boost::asio::awaitable<Result<KindRows>> fetch_kind_task(KindReadJob job) {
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
  if (wide.error().forbidden && job.namespaced) {
    std::vector<std::string> fallback =
        scope.kind == NamespaceScope::Kind::Set ? scope.names : job.known_namespaces;
    if (!fallback.empty()) {
      auto chunks = read_namespaces_in_chunks(job, std::move(fallback));
      co_return co_await std::move(chunks);
    }
  }
  co_return fail(job_error(job, wide.error().text));
}

boost::asio::awaitable<ContextNamespaces> list_namespaces_task(std::string context) {
  auto read =
      list_kind_in_context(context, std::nullopt, "namespaces", "", "v1", "Namespace", false);
  auto rows = co_await std::move(read);
  if (!rows) co_return ContextNamespaces{std::move(context), fail(std::move(rows.error().text))};
  std::vector<NamespaceEntry> entries;
  entries.reserve(rows->rows.size());
  for (const auto& row : rows->rows)
    entries.push_back({row->name, row->status ? *row->status : text_active()});
  std::sort(entries.begin(), entries.end(), [](const NamespaceEntry& a, const NamespaceEntry& b) {
    return std::tie(a.name, a.status) < std::tie(b.name, b.status);
  });
  co_return ContextNamespaces{std::move(context), std::move(entries)};
}

boost::asio::awaitable<std::vector<ApiResourceInfoWithContexts>> fetch_api_resources_for_contexts(
    std::vector<std::string> contexts) {
  platform::log::log_info(resources_target, "Fetching API resources for contexts: {}",
                          quoted_list(contexts));
  std::vector<boost::asio::awaitable<Result<std::vector<ApiResourceInfoWithContexts>>>> reads;
  reads.reserve(contexts.size());
  for (const auto& context : contexts) reads.push_back(core::fetch_api_resources(context));
  auto joined = platform::async::join_all(std::move(reads));
  auto answers = co_await std::move(joined);

  std::vector<ApiResourceInfoWithContexts> merged;
  std::unordered_map<std::string, std::size_t> by_key;
  for (std::size_t i = 0; i < answers.size(); ++i) {
    if (!answers[i]) {
      platform::log::log_error(resources_target, "Error fetching API resources for a context: {}",
                               answers[i].error());
      continue;
    }
    for (auto& type : *answers[i]) {
      if (type.contexts.empty()) type.contexts.push_back(contexts[i]);
      const std::string key = core::resource_key(type);
      auto [it, fresh] = by_key.try_emplace(key, merged.size());
      if (fresh) {
        merged.push_back(type);
        continue;
      }
      auto& known = merged[it->second].contexts;
      for (auto& context : type.contexts) {
        if (std::find(known.begin(), known.end(), context) == known.end()) known.push_back(context);
      }
    }
  }
  platform::log::log_info(resources_target, "Found {} unique API resources", merged.size());
  co_return merged;
}

}  // namespace tarvelin::app
