#include "core/settings.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "core/atomic_file.hpp"
#include "core/log_sink.hpp"

namespace tarvelin::core {
namespace {

constexpr std::string_view k_target = "tarvelin_core::settings";
constexpr std::string_view k_app_identifier = "com.tarvelin.tarvelin-app";

// [SECTION] Directories

std::optional<std::filesystem::path> home_dir() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
  struct passwd entry {};
  struct passwd* found = nullptr;
  char buffer[4096];
  if (getpwuid_r(getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && *found->pw_dir != '\0') {
    return std::filesystem::path(found->pw_dir);
  }
  return std::nullopt;
}

// An XDG base directory: the variable when it holds an absolute path, else
// `fallback` inside the home directory.
std::optional<std::filesystem::path> xdg_dir(const char* variable, const char* fallback) {
  if (const char* value = std::getenv(variable); value != nullptr && value[0] == '/') {
    return std::filesystem::path(value);
  }
  auto home = home_dir();
  if (!home) return std::nullopt;
  return *home / fallback;
}

std::optional<std::filesystem::path> config_dir() { return xdg_dir("XDG_CONFIG_HOME", ".config"); }
std::optional<std::filesystem::path> data_dir() {
  return xdg_dir("XDG_DATA_HOME", ".local/share");
}

// The application directory holds the secret box's key and sealed files, so
// whatever this creates is private to the user.
constexpr unsigned k_private_dir_mode = 0700;

}  // namespace

Result<std::filesystem::path> app_dir() {
  auto base = config_dir();
  if (!base) return fail("Cannot find config directory");
  std::filesystem::path dir = *base / k_app_identifier;
  if (auto made = create_directories(dir, k_private_dir_mode); !made) {
    return fail("Failed to create app directory: " + made.error());
  }
  return dir;
}

Result<std::filesystem::path> settings_path() {
  auto base = config_dir();
  if (!base) return fail("Could not find config directory");
  std::filesystem::path dir = *base / app_config().app.identifier;
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) {
    if (auto made = create_directories(dir, k_private_dir_mode); !made) return fail(made.error());
  }
  return dir / "settings.json";
}

std::optional<std::filesystem::path> log_dir() {
  auto base = data_dir();
  if (!base) return std::nullopt;
  return *base / app_config().app.identifier / "logs";
}

}  // namespace tarvelin::core
