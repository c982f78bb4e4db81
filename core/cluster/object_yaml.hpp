#pragma once

// The whole of one object of any kind, read through the dynamic API and
// written as YAML for the read-only YAML panel. Every step is logged.

#include <boost/asio/awaitable.hpp>

#include <string>

#include "core/cluster/object_ref.hpp"
#include "platform/result.hpp"

namespace tarvelin::core {

struct ApiCoordinates {
  std::string group;  // empty for the core group
  std::string version;
  std::string plural;

  friend bool operator==(const ApiCoordinates&, const ApiCoordinates&) = default;
};

// A request's own group wins with its version as given; an empty group takes
// the kind's known group and version (a core kind keeps a version the
// request names); the plural comes from the kind when the request has none.
ApiCoordinates object_api_coordinates(const ObjectRef& request);

// How a Secret's values are written: hidden behind `placeholder` ("{size}"
// becomes the value's size, see secret_mask.hpp) unless `reveal`.
struct SecretView {
  bool reveal = false;
  std::string placeholder;
};

// An empty namespace counts as none, reading the object cluster-scoped. The
// GET runs under kube_request_deadline(). The object is written as the
// server sent it; the overload with a SecretView hides a Secret's values.
boost::asio::awaitable<Result<std::string>> get_object_yaml(ObjectRef request);
boost::asio::awaitable<Result<std::string>> get_object_yaml(ObjectRef request, SecretView view);

}  // namespace tarvelin::core
