/*
 * Moves the timestamps inside JSON fixtures by a fixed number of seconds, so objects written for
 * one moment keep the same ages when loaded now. One shift applies to the whole load, which
 * preserves the gaps between times.
 */
#include "tests/support/fixture_times.hpp"

#include "tests/support/fake_kube_yaml.hpp"

#include <chrono>
#include <ctime>
#include <regex>

namespace tarvelin::test {

void shift_times(nlohmann::json& value, long long seconds) {
  static const std::regex time_re(R"((\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d)(\.\d+)?Z)");
  if (value.is_object() || value.is_array()) {
    for (auto& item : value) shift_times(item, seconds);
    return;
  }
  if (!value.is_string()) return;
  const std::string text = value.get<std::string>();
  std::smatch m;
  // The whole string must be a UTC time ending in Z; dates inside longer text and times with a
  // numeric offset stay as they are.
  if (!std::regex_match(text, m, time_re)) return;
  std::tm tm{};
  if (strptime(m[1].str().c_str(), "%Y-%m-%dT%H:%M:%S", &tm) == nullptr) return;
  std::time_t moved = timegm(&tm) + static_cast<std::time_t>(seconds);
  std::tm out{};
  gmtime_r(&moved, &out);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &out);
  // The fraction is carried over as text: 00:00:30.5Z moved by 90 seconds becomes 00:02:00.5Z.
  value = std::string(buf) + m[2].str() + "Z";
}

Result<std::vector<nlohmann::json>> read_fixture_at_now(const std::string& dir,
                                                        long long written_at) {
  auto read = read_fixture_dir(dir);
  if (!read) return tarvelin::fail(std::move(read.error()));
  const long long now = std::chrono::duration_cast<std::chrono::seconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
  std::vector<nlohmann::json> objects;
  objects.reserve(read->size());
  for (auto& o : *read) {
    shift_times(o.object, now - written_at);
    objects.push_back(std::move(o.object));
  }
  return objects;
}

}  // namespace tarvelin::test
