/*
 * Runs the installed kubectl as a child process against a fake cluster held by the test. SetUp
 * finds the binary, or skips the test, then calls start, which builds the fake, loads the fixture
 * directory and writes a kubeconfig into a scratch directory. Each kubectl call is pointed at that
 * file through KUBECONFIG, so it reaches whichever fake was started last. Calling start again
 * replaces the fake together with its objects and rewrites the same kubeconfig.
 */
#pragma once

// The real kubectl run against an in-process fake API server loaded from a
// fixture directory (the demo one unless a test picks another).

#include "tests/support/fake_kube.hpp"
#include "tests/support/run_program.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace tarvelin::test {

inline const std::string k_demo = std::string(TARVELIN_SOURCE_DIR) + "/tests/support/fixtures/demo";

class TempDir {
 public:
  TempDir() {
    std::string tmpl =
        (std::filesystem::temp_directory_path() / "tarvelin-kubectl-XXXXXX").string();
    // mkdtemp replaces the X's in place, so tmpl then holds the created directory's name.
    path_ = mkdtemp(tmpl.data()) ? tmpl : "";
  }
  ~TempDir() {
    std::error_code ignored;  // best effort: the directory is scratch space
    std::filesystem::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

inline void write_text(const std::string& path, const std::string& text) {
  std::ofstream(path) << text;
}

class KubectlFake : public ::testing::Test {
 protected:
  void SetUp() override {
    kubectl_path_ = find_on_path("kubectl");
    if (kubectl_path_.empty()) GTEST_SKIP() << "kubectl is not installed";
    start({});
  }

  void start(FakeKubeOptions options, const ClientCert* cert = nullptr) {
    // The old fake is destroyed before its successor is built, so the two never run side by side.
    fake_.reset();
    fake_ = std::make_unique<FakeKube>(std::move(options));
    auto loaded = fake_->load_fixture(fixture_);
    ASSERT_TRUE(loaded) << loaded.error();
    if (cert != nullptr)
      fake_->write_kubeconfig(kubeconfig(), "demo", *cert);
    else
      fake_->write_kubeconfig(kubeconfig(), "demo");
  }

  std::string kubeconfig() const { return dir_.path() + "/config"; }

  ProgramResult kubectl(std::vector<std::string> args) const {
    bool has_timeout = false;
    // A caller's own --request-timeout wins; otherwise 20 s bounds a stuck request.
    for (const auto& a : args) has_timeout = has_timeout || a.starts_with("--request-timeout");
    if (!has_timeout) args.insert(args.begin(), "--request-timeout=20s");
    args.insert(args.begin(), kubectl_path_);
    const char* path = std::getenv("PATH");
    return run_program(args, {"KUBECONFIG=" + kubeconfig(), "HOME=" + dir_.path(),
                              std::string("PATH=") + (path ? path : "/usr/bin:/bin")});
  }

  nlohmann::json kubectl_json(std::vector<std::string> args) const {
    auto r = kubectl(std::move(args));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // With exceptions off, bad JSON gives a discarded value, so the failure below can show
    // kubectl's output.
    nlohmann::json j = nlohmann::json::parse(r.out, nullptr, false);
    EXPECT_FALSE(j.is_discarded()) << r.out;
    return j;
  }

  std::vector<RecordedRequest> requests_to(const std::string& method,
                                           const std::string& path) const {
    std::vector<RecordedRequest> out;
    for (auto& r : fake_->requests())
      if (r.method == method && r.path == path) out.push_back(r);
    return out;
  }

  TempDir dir_;
  std::string fixture_ = k_demo;
  std::string kubectl_path_;
  std::unique_ptr<FakeKube> fake_;
};

}  // namespace tarvelin::test
