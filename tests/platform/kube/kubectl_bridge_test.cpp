// The fake collector's objects as the real kubectl reads them: the bridge
// Secret and the pod that the label selector finds.

#include <gtest/gtest.h>

#include "tests/platform/kube/kubectl_fixture.hpp"
#include "tests/support/fake_bridge.hpp"

namespace tarvelin::test {
namespace {

// Adds nothing to KubectlFake but gives these tests a suite name of their own.
class KubectlBridge : public KubectlFake {};

TEST_F(KubectlBridge, TheCollectorsSecretAndPodReadBack) {
  FakeBridge bridge("tok-123");
  install_fake_collector(*fake_, bridge, "tarvelin-collector-7d9f8-abcde");
  // This pod carries the same label but is not ready. Its name sorts after the first pod's, which
  // items[0] below relies on.
  fake_->add_object(collector_pod("tarvelin-collector-7d9f8-zzzzz", false));

  // The API holds Secret data as base64, so the template decodes it before the comparison with the
  // token given to FakeBridge.
  auto token = kubectl({"get", "secret", "-n", "tarvelin", "tarvelin-bridge", "-o",
                        "go-template={{.data.token | base64decode}}"});
  EXPECT_EQ(token.exit_code, 0) << token.err;
  EXPECT_EQ(token.out, "tok-123");

  auto pods =
      kubectl_json({"get", "pods", "-n", "tarvelin", "-l", "app=tarvelin-collector", "-o", "json"});
  ASSERT_EQ(pods["items"].size(), 2u);
  const auto& first = pods["items"][0];
  EXPECT_EQ(first["metadata"]["name"], "tarvelin-collector-7d9f8-abcde");
  EXPECT_EQ(first["metadata"]["labels"]["app.kubernetes.io/part-of"], "tarvelin");
  EXPECT_EQ(first["metadata"]["ownerReferences"][0]["kind"], "ReplicaSet");
  EXPECT_EQ(first["metadata"]["ownerReferences"][0]["controller"], true);
  auto ready = kubectl(
      {"get", "pods", "-n", "tarvelin", "-l", "app=tarvelin-collector", "-o",
       "jsonpath={range .items[*]}{.status.conditions[?(@.type==\"Ready\")].status} {end}"});
  // The template prints a status and a space per pod in list order, hence the trailing space.
  EXPECT_EQ(ready.out, "True False ");
}

}  // namespace
}  // namespace tarvelin::test
