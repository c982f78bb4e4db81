/*
 * Builds an ObjectRef from a summary row and checks that the coordinates carry over, while an
 * empty namespace text becomes no namespace, as for a cluster-scoped object.
 */
#include "core/cluster/object_ref.hpp"

#include <gtest/gtest.h>

#include "core/cluster/object_summary.hpp"

namespace tarvelin::core {
namespace {

TEST(ObjectRefFromRow, CopiesCoordinatesAndDropsAnEmptyNamespace) {
  struct Case {
    const char* name;
    std::optional<std::string> row_namespace;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"namespaced", "shop", "shop"},
      {"empty namespace", "", std::nullopt},
      {"cluster-scoped", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ObjectSummary row;
    row.name = "web";
    row.namespace_name = c.row_namespace;
    row.kind = "Deployment";
    row.context = "dev";
    row.api_group = "apps";
    row.api_version = "v1";
    row.resource_plural = "deployments";
    // Values go by position: context, kind, name, group, version, plural and the namespace last,
    // not the order the row was filled in.
    EXPECT_EQ(object_ref_from_row(row),
              (ObjectRef{"dev", "Deployment", "web", "apps", "v1", "deployments", c.expected}));
  }
}

}  // namespace
}  // namespace tarvelin::core
