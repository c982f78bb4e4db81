#pragma once

// Small helpers shared by the kube tests: temporary directories, files,
// running kubectl and awaiting one operation on a private io_context.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <utility>
#include <vector>

#include "platform/kube/process.hpp"

namespace tarvelin::platform::kube::testing {

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kube-test-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  std::string path(const std::string& name = "") const { return name.empty() ? path_ : path_ + "/" + name; }

  std::string write(const std::string& name, const std::string& text, bool executable = false) const {
    std::filesystem::path file = path(name);
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
    if (executable) ::chmod(file.c_str(), 0755);
    return file.string();
  }

 private:
  std::string path_;
};

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs kubectl with KUBECONFIG set (and HOME pointed away from the real one).
inline ProcessOutcome run_kubectl(const std::vector<std::string>& args, const std::string& kubeconfig,
                                  const std::string& home) {
  ProcessSpec spec;
  spec.argv = {"kubectl"};
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  spec.env = environment_with({{"KUBECONFIG", kubeconfig}, {"HOME", home}});
  spec.capture_stderr = true;
  spec.timeout = std::chrono::seconds(60);
  auto outcome = run_process(spec);
  EXPECT_TRUE(outcome.has_value()) << "kubectl could not be started";
  return outcome ? *outcome : ProcessOutcome{};
}

// Runs one awaitable to completion on a fresh io_context and returns its value.
template <class Awaitable>
auto run_await(Awaitable awaitable) {
  boost::asio::io_context io;
  auto future = boost::asio::co_spawn(io, std::move(awaitable), boost::asio::use_future);
  io.run();
  return future.get();
}

}  // namespace tarvelin::platform::kube::testing
