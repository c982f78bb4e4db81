#include "core/ai/redact.hpp"

#include <algorithm>
#include <cctype>
#include <optional>
#include <string>
#include <vector>

#include "core/cluster/secret_mask.hpp"
#include "platform/json/bounded_tree.hpp"
#include "platform/text/utf8.hpp"

namespace tarvelin::core::ai {

using nlohmann::json;

namespace {

std::string redacted_bytes(std::size_t bytes) {
  return "<redacted " + std::to_string(bytes) + " bytes>";
}

std::string redacted_text(const json& value) {
  return redacted_bytes(value.is_string() ? value.get_ref<const std::string&>().size()
                                          : value.dump().size());
}

void redact_members(json& object, std::string_view member, bool every_key) {
  auto it = object.find(member);
  if (it == object.end() || !it->is_object()) return;
  for (auto& [key, value] : it->items()) {
    if (!every_key && !is_sensitive_key(key)) continue;
    value = redacted_text(value);
  }
}

// A literal env value whose name reads as a credential; valueFrom only names
// where a value comes from and stays.
void redact_env(json& container) {
  auto env = container.find("env");
  if (env == container.end() || !env->is_array()) return;
  for (auto& entry : *env) {
    if (!entry.is_object()) continue;
    auto name = entry.find("name");
    auto value = entry.find("value");
    if (name == entry.end() || !name->is_string() || value == entry.end()) continue;
    if (is_sensitive_key(name->get_ref<const std::string&>())) *value = redacted_text(*value);
  }
}

void redact_command_lines(json& container) {
  for (const char* member : {"command", "args"}) {
    auto words = container.find(member);
    if (words == container.end() || !words->is_array()) continue;
    std::vector<std::string> line;
    for (const json& word : *words) line.push_back(word.is_string() ? word.get<std::string>() : "");
    redact_command_line(line);
    for (std::size_t i = 0; i < line.size(); ++i) {
      if ((*words)[i].is_string()) (*words)[i] = std::move(line[i]);
    }
  }
}

void redact_containers(json& pod_spec) {
  if (!pod_spec.is_object()) return;
  for (const char* list : {"containers", "initContainers"}) {
    auto containers = pod_spec.find(list);
    if (containers == pod_spec.end() || !containers->is_array()) continue;
    for (auto& container : *containers) {
      if (!container.is_object()) continue;
      redact_env(container);
      redact_command_lines(container);
    }
  }
}

// The flag name of "--name", "-name", "--name=value": letters, digits, '-',
// '_' and '.' after one or two dashes. None for anything else ("-", "--",
// "-5", a word).
std::optional<std::string_view> flag_name(std::string_view word) {
  if (!word.starts_with('-')) return std::nullopt;
  std::string_view name = word.substr(word.starts_with("--") ? 2 : 1);
  name = name.substr(0, name.find('='));
  if (name.empty() || !std::isalpha(static_cast<unsigned char>(name.front()))) return std::nullopt;
  for (char c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_' && c != '.')
      return std::nullopt;
  }
  return name;
}

bool is_flag(std::string_view word) { return flag_name(word).has_value(); }

bool is_variable_name(std::string_view name) {
  if (name.empty() || std::isdigit(static_cast<unsigned char>(name.front()))) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
  });
}

// "$(DB_PASSWORD)", "${DB_PASSWORD}" or "$DB_PASSWORD", quoted or not: only
// where the value comes from, as valueFrom does, so it stays.
bool is_reference(std::string_view value) {
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front())
    value = value.substr(1, value.size() - 2);
  if (!value.starts_with('$')) return false;
  value.remove_prefix(1);
  if (value.size() >= 2 && ((value.front() == '(' && value.back() == ')') ||
                            (value.front() == '{' && value.back() == '}')))
    value = value.substr(1, value.size() - 2);
  return is_variable_name(value);
}

std::string redacted_value(std::string_view value) {
  return is_reference(value) ? std::string(value) : redacted_bytes(value.size());
}

// What one word becomes, and whether the word after it is a secret flag's
// value.
struct Word {
  std::string text;
  bool value_follows = false;
};

Word redact_word(std::string_view word, bool value_of_flag) {
  if (value_of_flag && !is_flag(word)) return {redacted_value(word), false};
  const auto name = flag_name(word);
  if (!name || !is_sensitive_key(*name)) return {std::string(word), false};
  const std::size_t equals = word.find('=');
  if (equals == std::string_view::npos) return {std::string(word), true};
  return {std::string(word.substr(0, equals + 1)) + redacted_value(word.substr(equals + 1)), false};
}

constexpr std::string_view blanks = " \t\n";
constexpr std::string_view separators = ";&|";

// The end of the shell word that starts at `at`: unquoted blank space or a
// separator ends it, quotes run to their match (a backslash escapes outside
// single quotes).
std::size_t shell_word_end(std::string_view text, std::size_t at) {
  char quote = 0;
  for (; at < text.size(); ++at) {
    const char c = text[at];
    if (c == '\\' && quote != '\'' && at + 1 < text.size()) {
      ++at;
    } else if (quote == 0) {
      if (blanks.find(c) != std::string_view::npos || separators.find(c) != std::string_view::npos)
        return at;
      if (c == '\'' || c == '"') quote = c;
    } else if (c == quote) {
      quote = 0;
    }
  }
  return at;
}

// A script inside one element ("sh -c 'exec app --db-password=…'"): each
// word is looked at as an element of its own would be.
std::string redact_script(std::string_view text) {
  std::string out;
  bool value_follows = false;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t start = at;
    while (start < text.size() && (blanks.find(text[start]) != std::string_view::npos ||
                                   separators.find(text[start]) != std::string_view::npos)) {
      // A new command starts after a separator.
      if (separators.find(text[start]) != std::string_view::npos) value_follows = false;
      ++start;
    }
    out.append(text.substr(at, start - at));
    if (start == text.size()) break;
    at = shell_word_end(text, start);
    Word word = redact_word(text.substr(start, at - start), value_follows);
    out += word.text;
    value_follows = word.value_follows;
  }
  return out;
}

// The pod spec a kind carries: its own, or its pod template's (a CronJob's
// inside its job template); null for a kind without one.
json* pod_spec_of(json& object, std::string_view kind) {
  auto member = [](json* at, const char* name) -> json* {
    if (at == nullptr || !at->is_object()) return nullptr;
    auto found = at->find(name);
    return found == at->end() ? nullptr : &*found;
  };
  json* spec = member(&object, "spec");
  if (kind == "Pod") return spec;
  if (kind == "CronJob")
    spec = member(member(spec, "jobTemplate"), "spec");
  else if (kind != "Deployment" && kind != "ReplicaSet" && kind != "StatefulSet" &&
           kind != "DaemonSet" && kind != "Job" && kind != "ReplicationController")
    return nullptr;
  return member(member(spec, "template"), "spec");
}

}  // namespace

bool is_sensitive_key(std::string_view key) {
  const std::string lower = platform::text::ascii_lowercase(key);
  for (std::string_view word : {"password", "token", "secret", "key", "credential"}) {
    if (lower.find(word) != std::string::npos) return true;
  }
  return false;
}

void redact_command_line(std::vector<std::string>& words) {
  bool value_follows = false;
  for (std::string& element : words) {
    // An element that is a flag holds its whole value, blanks and all.
    const bool script =
        !value_follows && !is_flag(element) && element.find_first_of(blanks) != std::string::npos;
    if (script) {
      element = redact_script(element);
      value_follows = false;
      continue;
    }
    Word word = redact_word(element, value_follows);
    element = std::move(word.text);
    value_follows = word.value_follows;
  }
}

void redact_secret_values(json& object, std::string_view kind) {
  if (!object.is_object()) return;
  if (kind == "Secret") {
    redact_members(object, "data", true);
    redact_members(object, "stringData", true);
  } else if (kind == "ConfigMap") {
    redact_members(object, "data", false);
    redact_members(object, "binaryData", false);
  } else if (json* spec = pod_spec_of(object, kind)) {
    redact_containers(*spec);
  }
}

void redacted_object_yaml(std::string_view kind, json& object) {
  if (!object.is_object()) return;
  redact_secret_values(object, kind);
  auto meta = object.find("metadata");
  if (meta == object.end() || !meta->is_object()) return;
  meta->erase("managedFields");
  if (kind != "Secret" && kind != "ConfigMap" && pod_spec_of(object, kind) == nullptr) return;
  auto notes = meta->find("annotations");
  if (notes == meta->end() || !notes->is_object()) return;
  auto applied = notes->find(std::string(last_applied_annotation));
  if (applied == notes->end()) return;
  // The annotation is the applied manifest as JSON text; one that does not
  // parse cannot be redacted value by value, so it goes whole.
  json inner = applied->is_string()
                   ? platform::json::bounded_tree(applied->get_ref<const std::string&>())
                   : json(json::value_t::discarded);
  if (inner.is_object()) {
    redact_secret_values(inner, kind);
    *applied = inner.dump();
  } else {
    *applied = redacted_text(*applied);
  }
}

}  // namespace tarvelin::core::ai
