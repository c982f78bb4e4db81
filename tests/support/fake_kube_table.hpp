#pragma once

// The answer shapes a client can ask for with Accept: plain JSON, the
// metadata-only forms and kubectl's Table. Table rows follow the API
// server's own printers (Kubernetes 1.32): the same columns, the same cell
// texts, wide columns always filled (kubectl hides them by priority).

#include "tests/support/fake_kube_resources.hpp"

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace tarvelin::test {

enum class AnswerShape { Json, Table, PartialMetadata, Unacceptable };

struct Negotiated {
  AnswerShape shape = AnswerShape::Json;
  std::string meta_version = "v1";  // meta.k8s.io version of a Table or metadata answer
};

// The first media range of `accept` the fake can answer.
Negotiated negotiate(std::string_view accept);

nlohmann::json partial_metadata(const nlohmann::json& object, const std::string& meta_version);

// `include_object` is the includeObject parameter: None, Metadata (default) or Object.
// `printer_columns` is the additionalPrinterColumns of a custom type's CRD
// version (null: none given, so NAME and AGE).
nlohmann::json to_table(const ApiResourceType& type,
                        const std::vector<const nlohmann::json*>& objects, const Negotiated& shape,
                        std::string_view include_object, const nlohmann::json& list_metadata,
                        const nlohmann::json& printer_columns = nullptr);

// Ages as the server prints them (HumanDuration): 45s, 3m20s, 5h, 12d, 2y30d.
std::string human_duration(long long seconds);

}  // namespace tarvelin::test
