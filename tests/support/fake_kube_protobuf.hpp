#pragma once

#include "platform/result.hpp"

#include <nlohmann/json.hpp>

#include <string_view>

namespace tarvelin::test {

// The JSON form of a Kubernetes protobuf body ("k8s\0" envelope). Only the
// access review kinds kubectl sends as protobuf are understood.
Result<nlohmann::json> decode_kube_protobuf(std::string_view body);

}  // namespace tarvelin::test
