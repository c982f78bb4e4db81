#pragma once

// Objects a cluster can hand out that are hard to read: a custom resource
// whose spec nests 600 levels deep (the API server keeps unknown fields of a
// kind that preserves them, and Go decodes 10,000 levels), and a pod whose
// label value arrives as a lone surrogate escape, which a server or proxy
// not written in Go may send and which Go's decoder reads as U+FFFD.

#include <nlohmann/json.hpp>

#include <string>

#include "tests/support/fake_kube.hpp"

namespace tarvelin::test {

// widgets.example.com/v1, as the demo fixture defines it.
inline nlohmann::json widget_definition() {
  return nlohmann::json::parse(R"({
    "apiVersion": "apiextensions.k8s.io/v1", "kind": "CustomResourceDefinition",
    "metadata": {"name": "widgets.example.com"},
    "spec": {"group": "example.com", "scope": "Namespaced",
             "names": {"plural": "widgets", "singular": "widget", "kind": "Widget"},
             "versions": [{"name": "v1", "served": true, "storage": true,
                           "schema": {"openAPIV3Schema": {"type": "object",
                             "x-kubernetes-preserve-unknown-fields": true}}}]}})");
}

// A Widget whose spec.layers is `depth` arrays deep, the innermost holding 1.
inline nlohmann::json nested_widget(const std::string& ns, const std::string& name, int depth) {
  nlohmann::json layers = 1;
  for (int i = 0; i < depth; ++i) {
    nlohmann::json outer = nlohmann::json::array();
    outer.push_back(std::move(layers));
    layers = std::move(outer);
  }
  return {{"apiVersion", "example.com/v1"},
          {"kind", "Widget"},
          {"metadata", {{"name", name}, {"namespace", ns}}},
          {"spec", {{"layers", std::move(layers)}}}};
}

inline constexpr const char* lone_surrogate_stand_in = "LONE-SURROGATE-STAND-IN";

// Every answer under `path_regex` sends the label value
// `lone_surrogate_stand_in` as "\ud800".
inline void send_lone_surrogates(FakeKube& fake, const std::string& path_regex) {
  fake.rewrite_body(path_regex, std::string("\"") + lone_surrogate_stand_in + "\"", "\"\\ud800\"");
}

// U+FFFD in UTF-8: what the lone surrogate reads as.
inline constexpr const char* replacement_character = "\xEF\xBF\xBD";

}  // namespace tarvelin::test
