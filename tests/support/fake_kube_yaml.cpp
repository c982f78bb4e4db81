/*
 * Turns YAML or JSON text into JSON values, and loads a directory of fixture files through that
 * same parser. Text that opens like JSON goes to the JSON parser first; what it rejects is read as
 * YAML, whose node tree is converted recursively. The directory reader pairs each object with its
 * file and gives up at the first file it can't read or parse, so a caller gets the complete set or
 * an error.
 */
#include "tests/support/fake_kube_yaml.hpp"

#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

namespace tarvelin::test {
namespace {

// The float pattern also matches bare digits, so integers must be tried first. 42 becomes an
// integer and 1e3 the double 1000.0, while 0x1F and yes match nothing and stay strings.
nlohmann::json plain_scalar(const std::string& s) {
  static const std::regex int_re("[-+]?[0-9]+");
  static const std::regex float_re(R"([-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?)");
  if (s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL") return nullptr;
  if (s == "true" || s == "True" || s == "TRUE") return true;
  if (s == "false" || s == "False" || s == "FALSE") return false;
  if (std::regex_match(s, int_re)) {
    try {
      return std::stoll(s);
    } catch (const std::out_of_range&) {
      return s;  // too large for a JSON integer here: keep the text
    }
  }
  if (std::regex_match(s, float_re)) return std::stod(s);
  return s;
}

nlohmann::json to_json(const YAML::Node& node) {
  switch (node.Type()) {
    case YAML::NodeType::Null:
    case YAML::NodeType::Undefined:
      return nullptr;
    case YAML::NodeType::Scalar: {
      const std::string& tag = node.Tag();
      // yaml-cpp tags an unquoted scalar "?" and a quoted one "!", so port: 80 gives a number
      // while port: "80" stays text.
      if (tag == "?") return plain_scalar(node.Scalar());
      if (tag == "tag:yaml.org,2002:int" || tag == "tag:yaml.org,2002:float" ||
          tag == "tag:yaml.org,2002:bool" || tag == "tag:yaml.org,2002:null")
        return plain_scalar(node.Scalar());
      return node.Scalar();
    }
    case YAML::NodeType::Sequence: {
      nlohmann::json out = nlohmann::json::array();
      for (const auto& item : node) out.push_back(to_json(item));
      return out;
    }
    case YAML::NodeType::Map: {
      nlohmann::json out = nlohmann::json::object();
      // JSON keys are strings, so a numeric key such as 80 becomes "80".
      for (const auto& kv : node) out[kv.first.as<std::string>()] = to_json(kv.second);
      return out;
    }
  }
  return nullptr;
}

bool looks_like_json(std::string_view text) {
  auto first = text.find_first_not_of(" \t\r\n");
  return first != std::string_view::npos && (text[first] == '{' || text[first] == '[');
}

}  // namespace

Result<std::vector<nlohmann::json>> parse_documents(std::string_view text) {
  std::vector<nlohmann::json> out;
  if (looks_like_json(text)) {
    auto doc = nlohmann::json::parse(text, nullptr, false);
    // A YAML flow mapping such as {a: b} also starts with a brace; parsing without exceptions
    // yields a discarded value, and the text goes on to the YAML loader.
    if (!doc.is_discarded()) {
      out.push_back(std::move(doc));
      return out;
    }
  }
  try {
    for (const auto& node : YAML::LoadAll(std::string(text))) {
      nlohmann::json doc = to_json(node);
      if (!doc.is_null()) out.push_back(std::move(doc));
    }
  } catch (const YAML::Exception& e) {
    return fail(std::string("invalid YAML: ") + e.what());
  }
  return out;
}

Result<std::vector<FixtureObject>> read_fixture_dir(const std::string& dir) {
  namespace fs = std::filesystem;
  std::error_code ec;
  std::vector<fs::path> files;
  // A failed open or increment sets ec and ends the loop, so one check afterwards covers both.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    auto ext = it->path().extension().string();
    if (it->is_regular_file() && (ext == ".yaml" || ext == ".yml" || ext == ".json"))
      files.push_back(it->path());
  }
  if (ec) return fail("Cannot read fixture directory " + dir + ": " + ec.message());
  std::sort(files.begin(), files.end());
  std::vector<FixtureObject> objects;
  for (const auto& file : files) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    if (!in) return fail("Cannot read fixture file " + file.string());
    auto docs = parse_documents(buffer.str());
    if (!docs) return fail(file.string() + ": " + docs.error());
    for (auto& doc : *docs) {
      if (!doc.is_object()) return fail(file.string() + ": a document is not an object");
      // A PodList with items is unpacked, but a kind that merely ends in List and has no items
      // stays one object.
      if (doc.value("kind", "") == "List" ||
          (doc.value("kind", "").ends_with("List") && doc.contains("items"))) {
        for (auto& item : doc["items"]) objects.push_back({file.string(), std::move(item)});
      } else {
        objects.push_back({file.string(), std::move(doc)});
      }
    }
  }
  return objects;
}

}  // namespace tarvelin::test
