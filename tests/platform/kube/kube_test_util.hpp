/*
 * Gives the kube tests short-lived resources and blocking calls around work that is external or
 * asynchronous. The types hold a directory, a child process or a listening socket from constructor
 * to destructor, so a test releases them by leaving the scope. Input written through TempDir comes
 * back as a path that can be handed to the code under test or to kubectl. The functions that start
 * programs go through run_process, record a failed start as a non-fatal test failure and return an
 * empty value, so the caller keeps running.
 */
#pragma once

// Small helpers shared by the kube tests: temporary directories, files,
// running kubectl and awaiting one operation on a private io_context.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <fcntl.h>
#include <unistd.h>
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
    // mkdtemp replaces the six X characters inside pattern's own buffer and creates the directory,
    // so tests running at the same time get different paths.
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor, which
    // would end the process.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  std::string path(const std::string& name = "") const {
    return name.empty() ? path_ : path_ + "/" + name;
  }

  std::string write(const std::string& name, const std::string& text,
                    bool executable = false) const {
    std::filesystem::path file = path(name);
    // The name may contain directories, as in "b/sub/ca.crt", and ofstream does not create them.
    std::filesystem::create_directories(file.parent_path());
    // The unnamed stream is closed at the end of this statement, so the text is complete before
    // the chmod and before the path is returned.
    std::ofstream(file, std::ios::binary) << text;
    if (executable) ::chmod(file.c_str(), 0755);
    return file.string();
  }

 private:
  std::string path_;
};

inline std::string read_file(const std::string& path) {
  // A file that cannot be opened gives an empty string, the same as an empty file.
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs kubectl with KUBECONFIG set (and HOME pointed away from the real one).
inline ProcessOutcome run_kubectl(const std::vector<std::string>& args,
                                  const std::string& kubeconfig, const std::string& home) {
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

// A server started for one test and ended by its pid when the test ends.
class BackgroundProcess {
 public:
  // stdout and stderr go to `log_file`.
  BackgroundProcess(const std::vector<std::string>& argv, const std::string& log_file) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    // Descriptor 1 must already point at the log here. In the opposite order, stderr would become
    // a copy of the test's own stdout.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    // Both C arrays borrow pointers into argv and env, so those vectors must outlive the spawn
    // call. argv needs at least the program name, because args[0] is what gets looked up on PATH.
    std::vector<char*> args;
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    std::vector<std::string> env = environment_with({});
    std::vector<char*> envp;
    for (auto& entry : env) envp.push_back(entry.data());
    envp.push_back(nullptr);
    // posix_spawnp reports failure through its return value and leaves pid_ unspecified, so pid_
    // is put back to -1 for started() and the destructor.
    if (posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~BackgroundProcess() {
    // kill with -1 would signal every process the user may signal, and with 0 the whole process
    // group. For a real child, waitpid has no time limit, so the program must end on SIGTERM.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  BackgroundProcess(const BackgroundProcess&) = delete;
  BackgroundProcess& operator=(const BackgroundProcess&) = delete;
  bool started() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

inline bool on_path(const std::string& program) {
  const char* path = std::getenv("PATH");
  // Servers are often installed in the sbin directories, which an ordinary user's PATH may lack.
  // With PATH unset the string is ":/usr/sbin:/sbin", and its empty first piece is skipped below.
  std::string dirs = std::string(path ? path : "") + ":/usr/sbin:/sbin";
  std::size_t start = 0;
  while (start <= dirs.size()) {
    auto colon = dirs.find(':', start);
    std::string dir =
        dirs.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    if (!dir.empty() && ::access((dir + "/" + program).c_str(), X_OK) == 0) return true;
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  return false;
}

struct PemPair {
  std::string cert;
  std::string key;
};

// A client certificate made by python's cryptography package, signed by the
// given CA (or self-signed when `ca_key` is empty). `kind` "rsa" writes a
// PKCS#1 "RSA PRIVATE KEY", "ec" a SEC1 "EC PRIVATE KEY", so both key forms
// kubeconfigs carry are covered.
inline PemPair python_client_cert(const std::string& kind, const std::string& cn,
                                  const std::string& ca_cert = "", const std::string& ca_key = "") {
  // With "-c" in sys.argv[0], kind and cn arrive as argv[1] and argv[2]. The certificate is
  // written before the key, which the split below relies on. Its validity starts an hour back to
  // tolerate small clock differences.
  static const char* script = R"PY(
import datetime, os, sys
from cryptography import x509
from cryptography.x509.oid import NameOID, ExtendedKeyUsageOID
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import rsa, ec
kind, cn = sys.argv[1], sys.argv[2]
key = rsa.generate_private_key(65537, 2048) if kind == "rsa" else ec.generate_private_key(ec.SECP256R1())
name = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, cn)])
ca_cert, ca_key = os.environ.get("CA_CERT", ""), os.environ.get("CA_KEY", "")
issuer, signer = name, key
if ca_key:
    issuer = x509.load_pem_x509_certificate(ca_cert.encode()).subject
    signer = serialization.load_pem_private_key(ca_key.encode(), None)
now = datetime.datetime.now(datetime.timezone.utc)
cert = (x509.CertificateBuilder().subject_name(name).issuer_name(issuer).public_key(key.public_key())
        .serial_number(x509.random_serial_number()).not_valid_before(now - datetime.timedelta(hours=1))
        .not_valid_after(now + datetime.timedelta(days=1))
        .add_extension(x509.ExtendedKeyUsage([ExtendedKeyUsageOID.CLIENT_AUTH]), False)
        .sign(signer, hashes.SHA256()))
sys.stdout.write(cert.public_bytes(serialization.Encoding.PEM).decode())
sys.stdout.write(key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.TraditionalOpenSSL,
                                   serialization.NoEncryption()).decode())
)PY";
  ProcessSpec spec;
  spec.argv = {"python3", "-c", script, kind, cn};
  spec.env = environment_with({{"CA_CERT", ca_cert}, {"CA_KEY", ca_key}});
  spec.capture_stderr = true;
  auto out = run_process(spec);
  EXPECT_TRUE(out && out->exit_code == 0) << (out ? out->stderr_text : "python3 could not start");
  if (!out) return {};
  const std::string& text = out->stdout_text;
  auto split = text.find("-----END CERTIFICATE-----");
  if (split == std::string::npos) return {};
  // The marker and its newline are 26 characters, so the certificate keeps its line end and the
  // key starts at its own BEGIN line.
  split += std::string_view("-----END CERTIFICATE-----\n").size();
  return {text.substr(0, split), text.substr(split)};
}

// A loopback port whose kernel backlog completes TCP handshakes but nothing
// ever answers: a black-holed API server.
struct SilentListener {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  int port = 0;
  SilentListener() {
    // Zero initialisation leaves the port at 0, which makes the kernel choose a free one.
    // getsockname can report it only after bind.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd, 64);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
  }
  ~SilentListener() { ::close(fd); }
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;
};

// Runs one awaitable to completion on a fresh io_context and returns its value.
template <class Awaitable>
auto run_await(Awaitable awaitable) {
  boost::asio::io_context io;
  auto future = boost::asio::co_spawn(io, std::move(awaitable), boost::asio::use_future);
  // Nothing else drives this io_context, so calling get() before run() would block forever. An
  // exception from the coroutine is stored in the future and thrown again by get().
  io.run();
  return future.get();
}

}  // namespace tarvelin::platform::kube::testing
