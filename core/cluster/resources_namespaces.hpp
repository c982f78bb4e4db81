#pragma once

// Namespaces of several contexts at once, and every object of a resource type
// described at run time, read namespace by namespace into summary rows.

#include <boost/asio/awaitable.hpp>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/cluster/object_summary.hpp"
#include "core/cluster/row_reuse.hpp"
#include "platform/result.hpp"

namespace tarvelin::core {

struct NamespaceEntry {
  nlohmann::json object;  // the v1 Namespace, whole, as the server sent it
  std::string context;
};

// One context's namespaces in the server's order.
boost::asio::awaitable<Result<std::vector<NamespaceEntry>>> fetch_namespaces(std::string context);

// All contexts at once, merged in the order of the names (a name given twice
// gives its namespaces twice). A context that fails is logged and left out;
// this never fails.
boost::asio::awaitable<std::vector<NamespaceEntry>> fetch_namespaces_for_contexts(
    std::vector<std::string> contexts);

// Every object of one type in one context, always namespace by namespace
// (never one cluster-wide list): the namespaces the cluster lists, in its
// order, kept to `namespaces` when given, namespace_reads_at_once of them
// at a time. A namespace whose read fails is logged and gives no rows; when
// every namespace read failed the call fails with the last namespace's text.
// The namespaces' lists together may hold no more than one list may: past
// that the call fails with that error.
// Each request runs under kube_request_deadline().
boost::asio::awaitable<Result<std::vector<ObjectSummary>>> fetch_all_objects(
    std::string context, std::string plural, std::string group, std::string version,
    std::string kind, std::optional<std::vector<std::string>> namespaces);

// The same read with the rows shared, not copied, and the generation of
// each namespace's read in namespace order (0 for a failed one; see
// ListRowReader::generation): equal generations, equal rows.
struct SharedObjects {
  SharedRows rows;
  std::vector<std::uint64_t> generations;
};
boost::asio::awaitable<Result<SharedObjects>> fetch_all_shared_objects(
    std::string context, std::string plural, std::string group, std::string version,
    std::string kind, std::optional<std::vector<std::string>> namespaces);

}  // namespace tarvelin::core
