/*
 * Turns cluster answers into the shapes the fetch worker sends on, with failed reads carried as
 * data or logged. A namespace read gives one result for its context, holding either sorted entries
 * or the error text. Type discovery starts one read per context, awaits them together and folds
 * the answers into one list, so a context that fails costs only its own types.
 */
#include "app/objects/fetch/fetch_reads.hpp"

#include <algorithm>
#include <unordered_map>
#include <utility>

#include "app/objects/model/model.hpp"
#include "platform/async/join.hpp"
#include "platform/log/log.hpp"

namespace tarvelin::app {
namespace {

constexpr std::string_view resources_target = "tarvelin_core::resources";

std::string quoted_list(const std::vector<std::string>& names) {
  std::string out = "[";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += '"' + names[i] + '"';
  }
  return out + "]";
}

}  // namespace

// The fields are given by position, so their order must match core::KindRead. The job's contexts
// list is left behind, as it takes no part in the read.
core::KindRead kind_read_of(KindReadJob job) {
  return {std::move(job.context),          std::move(job.group),
          std::move(job.version),          std::move(job.kind),
          std::move(job.plural),           job.namespaced,
          std::move(job.known_namespaces), std::move(job.chosen_namespaces)};
}

boost::asio::awaitable<ContextNamespaces> list_namespaces_task(std::string context) {
  auto read =
      core::list_kind_in_context(context, std::nullopt, "namespaces", "", "v1", "Namespace", false);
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
  // Holds positions in merged rather than pointers, because merged may reallocate as it grows. If
  // a and b both serve the first type, a's answer stores it at 0 with [a], then b's finds 0 and
  // makes it [a, b]; its other fields stay those of a.
  std::unordered_map<std::string, std::size_t> by_key;
  for (std::size_t i = 0; i < answers.size(); ++i) {
    if (!answers[i]) {
      platform::log::log_error(resources_target, "Error fetching API resources for a context: {}",
                               answers[i].error());
      continue;
    }
    for (auto& type : *answers[i]) {
      // Pairing answer i with contexts[i] relies on join_all keeping the order of the reads. A
      // type that names no context gets the one it was read from.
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
