/*
 * Pins down how path lookups into a parsed JSON tree answer when the path is missing or ends at a
 * value of another type. The tests read one shared, constant document whose members include both
 * good and mistyped targets. The optional forms must give nullopt, the plain forms an empty, zero
 * or false value, and the container forms an empty array or object. Texts are handed out as views,
 * so they depend on the tree staying alive.
 */
#include "platform/json/lenient.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace json = tarvelin::platform::json;

namespace {

// Parsed on the first call and kept until the program ends, so views and pointers that the tests
// take from it stay valid.
const nlohmann::json& pod() {
  static const nlohmann::json value = nlohmann::json::parse(R"({
    "metadata": {"name": "web-1", "namespace": 7, "labels": {"app": "web"}},
    "spec": {"replicas": 3, "ratio": 0.25, "huge": 18446744073709551615, "whole": 2.0,
             "negative": -4, "paused": true, "containers": [{"name": "c"}], "nodeName": null},
    "status": "not an object"
  })");
  return value;
}

TEST(Lenient, MissingOrMistypedMembersReadAsAbsent) {
  const auto& p = pod();
  struct TextCase {
    const char* name;
    std::optional<std::string_view> got;
    std::optional<std::string_view> expected;
  } texts[] = {
      {"present", json::opt_str_at(p, "metadata", "name"), "web-1"},
      {"number is no text", json::opt_str_at(p, "metadata", "namespace"), std::nullopt},
      {"null is no text", json::opt_str_at(p, "spec", "nodeName"), std::nullopt},
      {"missing leaf", json::opt_str_at(p, "metadata", "uid"), std::nullopt},
      {"missing step", json::opt_str_at(p, "missing", "name"), std::nullopt},
      {"step is not an object", json::opt_str_at(p, "status", "phase"), std::nullopt},
      {"object is no text", json::opt_str_at(p, "metadata"), std::nullopt},
  };
  for (const auto& c : texts) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.got, c.expected);
  }

  struct IntCase {
    const char* name;
    std::optional<std::int64_t> got;
    std::optional<std::int64_t> expected;
  } ints[] = {
      {"integer", json::opt_int_at(p, "spec", "replicas"), 3},
      {"negative", json::opt_int_at(p, "spec", "negative"), -4},
      {"fraction is no integer", json::opt_int_at(p, "spec", "ratio"), std::nullopt},
      {"whole float is no integer", json::opt_int_at(p, "spec", "whole"), std::nullopt},
      {"unsigned beyond int64", json::opt_int_at(p, "spec", "huge"), std::nullopt},
      {"boolean is no integer", json::opt_int_at(p, "spec", "paused"), std::nullopt},
  };
  for (const auto& c : ints) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.got, c.expected);
  }

  EXPECT_EQ(json::opt_double_at(p, "spec", "replicas"), 3.0);
  // The value is 2^64 - 1: too large for the int64 lookup above, yet readable as a double. Both
  // sides round to 2^64, so the comparison is exact.
  EXPECT_EQ(json::opt_double_at(p, "spec", "huge"), 18446744073709551615.0);
  EXPECT_EQ(json::opt_double_at(p, "metadata", "name"), std::nullopt);
  EXPECT_EQ(json::opt_bool_at(p, "spec", "paused"), true);
  EXPECT_EQ(json::opt_bool_at(p, "spec", "replicas"), std::nullopt);
}

TEST(Lenient, DefaultsAndContainers) {
  const auto& p = pod();
  EXPECT_EQ(json::str_at(p, "metadata", "uid"), "");
  EXPECT_EQ(json::int_at(p, "spec", "missing"), 0);
  EXPECT_EQ(json::double_at(p, "spec", "ratio"), 0.25);
  EXPECT_FALSE(json::bool_at(p, "spec", "missing"));
  EXPECT_EQ(json::opt_str_at(p, "spec", "nodeName").value_or("none"), "none");

  // An assertion that stops the test, because the next line indexes element 0.
  ASSERT_EQ(json::arr_at(p, "spec", "containers").size(), 1u);
  EXPECT_EQ(json::str_at(json::arr_at(p, "spec", "containers")[0], "name"), "c");
  EXPECT_TRUE(json::arr_at(p, "metadata", "labels").empty());  // an object is no array
  EXPECT_TRUE(json::arr_at(p, "nothing").is_array());
  EXPECT_EQ(json::obj_at(p, "metadata", "labels").size(), 1u);
  EXPECT_TRUE(json::obj_at(p, "status").is_object());  // a string is no object
  EXPECT_TRUE(json::obj_at(p, "status").empty());
  // With no steps the lookup gives the address of the tree itself, not of a copy.
  EXPECT_EQ(json::member_at(p), &p);
  // Steps are object keys only: "0" does not index into the containers array.
  EXPECT_EQ(json::member_at(p, "spec", "containers", "0"), nullptr);
}

TEST(Lenient, TextsAreViewsIntoTheTree) {
  const auto& p = pod();
  const std::string_view name = json::str_at(p, "metadata", "name");
  // Compares addresses, not characters: equal text in a copied buffer would fail here.
  EXPECT_EQ(name.data(), p["metadata"]["name"].get_ref<const std::string&>().data());
}

}  // namespace
