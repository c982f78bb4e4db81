#pragma once

// The reads behind an object read and the type and namespace requests: one
// object type in one context, the namespaces of a context and the types it
// serves.

#include <boost/asio/awaitable.hpp>

#include <string>
#include <vector>

#include "app/objects/fetch/fetch.hpp"
#include "core/cluster/list_reads.hpp"

namespace tarvelin::app {

// The job as core::fetch_kind_task reads it.
core::KindRead kind_read_of(KindReadJob job);

// Sorted by name, then status.
boost::asio::awaitable<ContextNamespaces> list_namespaces_task(std::string context);

// One entry per type key, the contexts that serve it united; a context whose
// discovery fails is logged and contributes nothing.
boost::asio::awaitable<std::vector<ApiResourceInfoWithContexts>> fetch_api_resources_for_contexts(
    std::vector<std::string> contexts);

}  // namespace tarvelin::app
