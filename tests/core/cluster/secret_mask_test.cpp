/*
 * Checks that masking a Kubernetes Secret replaces its values with a text giving only their size.
 * One test masks objects in place, follows paths to the expected placeholders, then writes the
 * object as YAML and searches that text for leftovers, so masking and writing are tested together.
 * The others cover what must stay unchanged and how a decoded size is counted from base64 text
 * without decoding it here.
 */
#include "core/cluster/secret_mask.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/cluster/yaml_writer.hpp"

namespace tarvelin::core {
namespace {

using nlohmann::json;

constexpr std::string_view placeholder = "<hidden: {size} bytes>";

// A null argument leaves its field out altogether, so secret(nullptr) is a Secret with neither
// data nor stringData.
json secret(json data, json string_data = nullptr, json annotations = nullptr) {
  json object = {{"apiVersion", "v1"},
                 {"kind", "Secret"},
                 {"metadata", {{"name", "db"}, {"namespace", "shop"}}},
                 {"type", "Opaque"}};
  if (!data.is_null()) object["data"] = std::move(data);
  if (!string_data.is_null()) object["stringData"] = std::move(string_data);
  if (!annotations.is_null()) object["metadata"]["annotations"] = std::move(annotations);
  return object;
}

// source: hand-checked; base64 sizes from python3 base64.b64decode.
TEST(SecretMask, EveryValueBecomesItsSizeAndNoSecretTextReachesTheYaml) {
  // The sizes add up to 15 + 10 + 17 = 42 bytes, line breaks included, which is the figure
  // expected below.
  const std::string multi_line = "line one: p4ss\nline two:\n  nested: s3cret\n";
  struct Case {
    const char* name;
    json object;
    std::vector<std::string> secret_texts;  // none may remain in the YAML
    std::vector<std::pair<std::vector<std::string>, std::string>> expected;
  };
  // Values under data are counted as base64: 8 characters with two padding signs give 4 bytes, 16
  // without give 12, and the bare number 12345 gives 3. stringData and the annotation are plain
  // text, so their own length counts.
  const Case cases[] = {
      {"data values, padded and unpadded",
       secret({{"password", "cDRzcw=="}, {"token", "c2PtksN1aD6dQM1g"}}),
       {"cDRzcw==", "c2PtksN1aD6dQM1g"},
       {{{"data", "password"}, "<hidden: 4 bytes>"}, {{"data", "token"}, "<hidden: 12 bytes>"}}},
      {"stringData with a block-scalar value holding nested YAML",
       secret(nullptr, {{"config.yaml", multi_line}}),
       {"p4ss", "s3cret", "nested"},
       {{{"stringData", "config.yaml"}, "<hidden: 42 bytes>"}}},
      {"a value of the wrong type is hidden too",
       secret({{"odd", json{{"inner", "s3cret"}}}, {"n", 12345}}),
       {"s3cret", "12345"},
       {{{"data", "n"}, "<hidden: 3 bytes>"}}},
      {"the last-applied annotation repeats the values",
       secret({{"password", "cDRzcw=="}}, nullptr,
              {{"kubectl.kubernetes.io/last-applied-configuration",
                R"({"data":{"password":"cDRzcw=="}})"},
               {"team", "payments"}}),
       {"cDRzcw=="},
       {{{"metadata", "annotations", "kubectl.kubernetes.io/last-applied-configuration"},
         "<hidden: 32 bytes>"},
        {{"metadata", "annotations", "team"}, "payments"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    json object = c.object;
    EXPECT_TRUE(mask_secret_values(object, placeholder));
    for (const auto& [path, value] : c.expected) {
      const json* at = &object;
      // Reading through a const pointer uses the const operator[], which does not insert, so a
      // wrong path cannot quietly add a null.
      for (const auto& key : path) at = &(*at)[key];
      EXPECT_EQ(*at, value);
    }
    auto text = object_yaml_text(object);
    ASSERT_TRUE(text.has_value());
    for (const auto& hidden : c.secret_texts) EXPECT_EQ(text->find(hidden), std::string::npos);
    EXPECT_NE(text->find("name: db"), std::string::npos);
  }
}

TEST(SecretMask, OnlyCoreSecretsAreTouched) {
  // The API group matters as well as the kind, and a Secret without values reports false because
  // nothing was replaced.
  const json others[] = {
      {{"apiVersion", "v1"}, {"kind", "ConfigMap"}, {"data", {{"password", "visible"}}}},
      {{"apiVersion", "example.com/v1"}, {"kind", "Secret"}, {"data", {{"k", "visible"}}}},
      json::array(),
      secret(nullptr),
  };
  for (const json& original : others) {
    json object = original;
    EXPECT_FALSE(mask_secret_values(object, placeholder));
    EXPECT_EQ(object, original);
  }
}

TEST(SecretMask, Base64DecodedSizes) {
  // The line break in the fifth text is skipped: 8 base64 characters remain and give 6 bytes.
  const std::pair<std::string_view, std::size_t> cases[] = {
      {"", 0}, {"YQ==", 1}, {"YWI=", 2}, {"YWJj", 3}, {"YWJj\nZGVm", 6}, {"c2PtksN1aD6dQM1g", 12}};
  for (const auto& [text, size] : cases) {
    SCOPED_TRACE(std::string(text));
    EXPECT_EQ(base64_decoded_size(text), size);
  }
}

}  // namespace
}  // namespace tarvelin::core
