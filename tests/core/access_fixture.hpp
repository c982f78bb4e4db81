#pragma once

// Shared by the cluster access tests: a private directory with a kubeconfig
// that KUBECONFIG points at, the fake API server, a runtime to await on, and
// the log records of one target.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/async/runtime.hpp"
#include "platform/async/task.hpp"
#include "platform/kube/connection.hpp"
#include "platform/log/log.hpp"
#include "tests/core/temp_home.hpp"
#include "tests/support/fake_kube.hpp"

namespace tarvelin::test {

struct ContextSpec {
  std::string name;
  std::string server;  // e.g. FakeKube::server(), or an address that refuses
  std::string ca_pem;  // empty for plain HTTP
  std::string token = "fake-token";
};

inline ContextSpec context_on(const std::string& name, const FakeKube& fake) {
  return {name, fake.server(), fake.ca_pem(), fake.token()};
}

inline ContextSpec unreachable_context(const std::string& name) {
  return {name, "http://127.0.0.1:" + std::to_string(refused_port()), "", "fake-token"};
}

// One cluster and one user per context, all named after it.
inline std::string kubeconfig_text(const std::vector<ContextSpec>& contexts,
                                   const std::string& current) {
  auto q = [](const std::string& s) { return nlohmann::json(s).dump(); };
  std::string clusters = "clusters:\n", users = "users:\n", entries = "contexts:\n";
  for (const auto& c : contexts) {
    clusters += "- name: " + q(c.name) + "\n  cluster:\n    server: " + q(c.server) + "\n";
    if (!c.ca_pem.empty()) {
      clusters +=
          "    certificate-authority-data: " + platform::kube::encode_base64(c.ca_pem) + "\n";
    }
    users += "- name: " + q(c.name) + "\n  user:\n    token: " + q(c.token) + "\n";
    entries += "- name: " + q(c.name) + "\n  context:\n    cluster: " + q(c.name) +
               "\n    user: " + q(c.name) + "\n";
  }
  std::string text = "apiVersion: v1\nkind: Config\n" + clusters + users + entries;
  if (!current.empty()) text += "current-context: " + q(current) + "\n";
  return text;
}

// The same text with the context's entry naming `ns` as its own namespace.
inline std::string with_context_namespace(std::string text, const std::string& context,
                                          const std::string& ns) {
  const std::string user_line = "    user: " + nlohmann::json(context).dump() + "\n";
  const auto at = text.find(user_line);
  if (at != std::string::npos)
    text.insert(at + user_line.size(), "    namespace: " + nlohmann::json(ns).dump() + "\n");
  return text;
}

inline void set_mtime(const std::filesystem::path& path, long seconds, long nanoseconds) {
  struct timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// Gives a file a modification time no other test of the process has used,
// since the client cache compares times only.
inline void set_unique_mtime(const std::filesystem::path& path) {
  static std::atomic<long> next{1'000'000'000};
  set_mtime(path, next.fetch_add(1), 0);
}

// Messages logged under `target` while the capture lived.
inline std::vector<std::string> logged(const platform::log::LogCapture& capture,
                                       std::string_view target, std::string_view level = {}) {
  std::vector<std::string> out;
  for (const auto& line : capture.lines()) {
    auto record = nlohmann::json::parse(line, nullptr, false);
    if (record.is_discarded() || record.value("target", "") != target) continue;
    if (!level.empty() && record.value("level", "") != level) continue;
    out.push_back(record.value("message", ""));
  }
  return out;
}

class AccessTest : public ::testing::Test {
 protected:
  AccessTest() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "tarvelin-access-XXXXXX").string();
    root_ = ::mkdtemp(pattern.data());
    std::filesystem::create_directories(root_ / "home");
    home_.emplace("HOME", (root_ / "home").string());
    kubeconfig_env_.emplace("KUBECONFIG", kubeconfig_path().string());
    service_host_.emplace("KUBERNETES_SERVICE_HOST", std::nullopt);
  }
  ~AccessTest() override {
    std::error_code ignored;  // a leftover temp directory is harmless
    std::filesystem::remove_all(root_, ignored);
  }

  std::filesystem::path root() const { return root_; }
  std::filesystem::path kubeconfig_path() const { return root_ / "kubeconfig"; }

  void write_kubeconfig(const std::vector<ContextSpec>& contexts, const std::string& current = "",
                        const std::filesystem::path& path = {}) {
    const auto target = path.empty() ? kubeconfig_path() : path;
    write_file(target, kubeconfig_text(contexts, current));
    set_unique_mtime(target);
  }

  void set_kubeconfig_variable(std::optional<std::string> value) {
    kubeconfig_env_.reset();
    kubeconfig_env_.emplace("KUBECONFIG", std::move(value));
  }

  template <class Op>
  auto run(boost::asio::awaitable<Op> op) {
    return platform::async::block_on(runtime_, std::move(op));
  }

  platform::async::Runtime& runtime() { return runtime_; }

 private:
  std::filesystem::path root_;
  std::optional<ScopedEnv> home_, kubeconfig_env_, service_host_;
  platform::async::Runtime runtime_{"access-test", 2};
};

}  // namespace tarvelin::test
