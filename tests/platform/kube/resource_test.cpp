/*
 * Runs path and query building on fixed inputs and compares the resulting strings whole, with no
 * server or client involved. One table feeds collection_path and object_path with valid names and
 * expects the encoded path, and a second feeds object_path with names it must refuse and expects
 * the error kind and its exact text. The last test passes list parameters through list_query and
 * then query_string, the two steps that turn them into the end of a URL.
 */
#include "platform/kube/resource.hpp"

#include <gtest/gtest.h>

namespace tarvelin::platform::kube {
namespace {

TEST(ResourcePaths, BuildsEncodedCollectionAndObjectPaths) {
  const ResourceType deployments{"apps", "v1", "deployments", "Deployment", true};
  struct Case {
    const char* name;
    ResourceType type;
    std::optional<std::string> ns;
    std::string object;  // empty: the collection
    std::string subresource;
    std::string expected;
  };
  // source: hand-checked against the Kubernetes API path layout and RFC 3986
  const Case cases[] = {
      {"core collection, all namespaces", kinds::pod(), std::nullopt, "", "", "/api/v1/pods"},
      {"core collection in a namespace", kinds::pod(), "shop", "", "",
       "/api/v1/namespaces/shop/pods"},
      {"group object", deployments, "shop", "web", "",
       "/apis/apps/v1/namespaces/shop/deployments/web"},
      {"cluster-scoped object", kinds::node(), std::nullopt, "node-a", "", "/api/v1/nodes/node-a"},
      {"subresource", kinds::pod(), "shop", "web-1", "log",
       "/api/v1/namespaces/shop/pods/web-1/log"},
      {"blank and non-ASCII", kinds::pod(), "a b", "k\xC3\xA4se", "",
       "/api/v1/namespaces/a%20b/pods/k%C3%A4se"},
      {"query and fragment characters", kinds::pod(), "x", "a?b#c&d=e", "",
       "/api/v1/namespaces/x/pods/a%3Fb%23c%26d%3De"},
      {"dots inside a name", kinds::pod(), "x", "a..b", "", "/api/v1/namespaces/x/pods/a..b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The view borrows the string held in the table row, which outlives both calls. An unset ns
    // stays unset and gives the path without a namespaces part.
    std::optional<std::string_view> ns;
    if (c.ns) ns = *c.ns;
    // An empty object selects the collection, so the subresource column matters only in rows that
    // name an object.
    auto path = c.object.empty() ? collection_path(c.type, ns)
                                 : object_path(c.type, ns, c.object, c.subresource);
    // The assertion has to stop the test here, because the next line dereferences the result.
    ASSERT_TRUE(path) << path.error().text;
    EXPECT_EQ(*path, c.expected);
  }
}

TEST(ResourcePaths, RefusesSegmentsThatChangeThePath) {
  struct Case {
    const char* name;
    std::string ns;
    std::string object;
    std::string expected;
  };
  // A percent sign is refused, not encoded: "a%2Fb" gives an error where encoding would have made
  // "a%252Fb". Dots are refused only when they are the whole segment, as "a..b" is accepted in the
  // test above.
  const Case cases[] = {
      {"empty name", "shop", "", "Refusing a request with an empty object name"},
      {"dot", "shop", ".", "Refusing the object name \".\": it would change the request path"},
      {"dot dot", "shop", "..",
       "Refusing the object name \"..\": it would change the request path"},
      {"slash", "shop", "a/b", "Refusing the object name \"a/b\": it may not contain '/' or '%'"},
      {"encoded slash", "shop", "a%2Fb",
       "Refusing the object name \"a%2Fb\": it may not contain '/' or '%'"},
      {"empty namespace", "", "web", "Refusing a request with an empty namespace name"},
      {"dot dot namespace", "..", "web",
       "Refusing the namespace name \"..\": it would change the request path"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto path = object_path(kinds::pod(), std::string_view(c.ns), c.object);
    ASSERT_FALSE(path);
    EXPECT_EQ(path.error().kind, KubeErrorKind::Invalid);
    EXPECT_EQ(path.error().text, c.expected);
  }
}

TEST(ResourcePaths, EncodesListQueries) {
  ListParams params;
  params.label_selector = "app in (web,api),tier!=db";
  params.field_selector = "involvedObject.name=web,involvedObject.kind=Pod";
  params.limit = 500;
  // The token must come back to the server unchanged, so its "+/=" has to appear as "%2B%2F%3D"; a
  // bare plus could be read as a blank in a query.
  params.continue_token = "eyJ2Ijoi+/=";
  EXPECT_EQ(query_string(list_query(params)),
            "?labelSelector=app%20in%20%28web%2Capi%29%2Ctier%21%3Ddb"
            "&fieldSelector=involvedObject.name%3Dweb%2CinvolvedObject.kind%3DPod"
            "&limit=500&continue=eyJ2Ijoi%2B%2F%3D");
  // Without parameters there is no lone question mark, so the result can be appended to a path as
  // it is.
  EXPECT_EQ(query_string(list_query({})), "");
}

}  // namespace
}  // namespace tarvelin::platform::kube
