/*
 * Builds the markdown text that describes one cluster object to the model. `build_ai_bundle` reads
 * the object first and stops if that fails; it then appends manifest, events, owner chain and, for
 * a namespaced pod, container statuses and logs. The section writers turn missing data or failed
 * reads into a sentence in the text, so a gap is visible to the reader. Short cluster strings
 * mostly pass through `one_line` and long ones through `fenced`, which keeps them from being taken
 * for the bundle's own markdown. Size is limited in steps: per container log, per manifest, then
 * for the whole.
 */
#include "core/ai/bundle.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "assets/ai_system_prompt.hpp"
#include "core/ai/redact.hpp"
#include "core/cluster/k8s_client.hpp"
#include "core/cluster/k8s_events.hpp"
#include "core/cluster/kind_coords.hpp"
#include "core/cluster/object_yaml.hpp"
#include "core/cluster/yaml_writer.hpp"
#include "platform/kube/requests.hpp"

namespace tarvelin::core::ai {

namespace kube = platform::kube;
using nlohmann::json;

namespace {

constexpr std::size_t max_log_bytes_per_container = 64 * 1024;
constexpr std::size_t max_manifest_bytes = 64 * 1024;

// A fence longer than any run of backticks in the text, so cluster text
// can never close it early.
std::string fenced(std::string_view language, std::string_view text) {
  // Finds the longest run of backticks: a text holding ``` gives longest = 3 and so a fence of
  // four. A text without any still gets the three that markdown needs.
  std::size_t longest = 0;
  std::size_t run = 0;
  for (char c : text) {
    run = c == '`' ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  const std::string fence(std::max<std::size_t>(3, longest + 1), '`');
  std::string out = fence + std::string(language) + "\n" + std::string(text);
  // The closing fence counts only at the start of a line, so a text without a final newline gets
  // one.
  if (!out.ends_with('\n')) out += '\n';
  return out + fence + "\n";
}

// For values placed inside a heading or list item: a line break in them could otherwise begin a
// heading or item of its own.
std::string one_line(std::string_view text) {
  std::string out(text);
  std::replace(out.begin(), out.end(), '\n', ' ');
  std::replace(out.begin(), out.end(), '\r', ' ');
  return out;
}

std::string cut(std::string text, std::size_t bytes) {
  if (text.size() <= bytes) return text;
  // `text[at]` is the first byte to be dropped. While it is a UTF-8 continuation byte the cut
  // would split a character, so it moves back to that character's lead byte. With a three-byte
  // character starting at `bytes - 1`, the cut moves back by one and the character goes as a
  // whole.
  std::size_t at = bytes;
  while (at > 0 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
  text.resize(at);
  return text + "\n... (cut)\n";
}

std::string object_name_text(std::string_view kind, const std::optional<std::string>& ns,
                             std::string_view name) {
  std::string out(kind);
  out += " ";
  if (ns && !ns->empty()) out += *ns + "/";
  return out + std::string(name);
}

// Gives "" for a non-object, an absent key and a value that is not a string alike, so callers need
// only test for empty.
std::string str(const json& object, std::string_view key) {
  if (!object.is_object()) return "";
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : "";
}

// Turns {"terminated": {"reason": "OOMKilled", "exitCode": 137}} into "terminated (OOMKilled, exit
// code 137)". Details that are absent leave no trace, and without any the parentheses go too.
std::string state_text(const json& state) {
  if (!state.is_object() || state.empty()) return "unknown";
  // The first member: its key names the state, its value holds the detail.
  const auto first = state.begin();
  const json& detail = first.value();
  std::string out = first.key();
  std::vector<std::string> parts;
  if (auto reason = str(detail, "reason"); !reason.empty()) parts.push_back(reason);
  if (detail.is_object() && detail.contains("exitCode") && detail["exitCode"].is_number_integer()) {
    parts.push_back("exit code " + std::to_string(detail["exitCode"].get<long long>()));
  }
  if (auto message = str(detail, "message"); !message.empty()) parts.push_back(one_line(message));
  if (!parts.empty()) {
    out += " (";
    for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? ", " : "") + parts[i];
    out += ")";
  }
  return out;
}

std::string container_statuses(const json& pod) {
  std::string out;
  // `value` falls back to its default only when the key is absent; a null or a value of another
  // type comes through as it is, hence the type checks after such calls.
  const json status = pod.value("status", json::object());
  for (const char* member : {"initContainerStatuses", "containerStatuses"}) {
    const json list = status.is_object() ? status.value(member, json::array()) : json::array();
    if (!list.is_array()) continue;
    for (const auto& c : list) {
      if (!c.is_object()) continue;
      out += "- " + std::string(member[0] == 'i' ? "init container " : "container ") +
             one_line(str(c, "name")) + ": ready " + (c.value("ready", false) ? "yes" : "no") +
             ", restarts " + std::to_string(c.value("restartCount", 0)) + ", state " +
             state_text(c.value("state", json::object()));
      if (const json last = c.value("lastState", json::object());
          last.is_object() && !last.empty()) {
        out += ", last state " + state_text(last);
      }
      out += "\n";
    }
  }
  // The phase goes in front once the list is complete, so the "No container statuses" sentence
  // appears only if there is neither a phase nor a container.
  if (const std::string phase = str(status, "phase"); !phase.empty()) {
    out = "- phase " + phase + "\n" + out;
  }
  return out.empty() ? "No container statuses reported.\n" : out;
}

// Read from the spec, which lists the containers even before the pod reports a status for them.
// Init containers are not included, so `recent_logs` is not asked for theirs.
std::vector<std::string> container_names(const json& pod) {
  std::vector<std::string> names;
  const json spec = pod.value("spec", json::object());
  const json list = spec.is_object() ? spec.value("containers", json::array()) : json::array();
  if (!list.is_array()) return names;
  for (const auto& c : list) {
    if (auto name = str(c, "name"); !name.empty()) names.push_back(std::move(name));
  }
  return names;
}

// The controlling owner, else the first one listed.
std::optional<json> owner_of(const json& object) {
  const json meta = object.value("metadata", json::object());
  const json owners = meta.is_object() ? meta.value("ownerReferences", json::array()) : json();
  // Metadata that is not an object leaves `owners` null, which ends here as well, so `front` below
  // has an element to return.
  if (!owners.is_array() || owners.empty()) return std::nullopt;
  for (const auto& o : owners) {
    if (o.is_object() && o.value("controller", false)) return o;
  }
  return owners.front();
}

// Splits the reference's apiVersion at the slash: "apps/v1" gives group "apps" and version "v1",
// while "v1" has no slash and gives the empty core group.
kube::ResourceType owner_type(const json& ref, bool namespaced) {
  const std::string api_version = str(ref, "apiVersion");
  const auto slash = api_version.find('/');
  kube::ResourceType type;
  type.group = slash == std::string::npos ? "" : api_version.substr(0, slash);
  type.version = slash == std::string::npos ? api_version : api_version.substr(slash + 1);
  type.kind = str(ref, "kind");
  type.plural = resource_plural_for_kind(type.kind);
  type.namespaced = namespaced;
  return type;
}

// The parameters are taken by value because a coroutine keeps them in its frame, where they stay
// valid while it is suspended.
boost::asio::awaitable<std::string> owner_chain(kube::Client client, json object,
                                                std::optional<std::string> ns) {
  std::string out;
  // Each pass reads the owner that the next pass looks for owners in. The bound also ends a chain
  // of references that leads back to itself.
  for (int depth = 0; depth < max_owner_depth; ++depth) {
    auto ref = owner_of(object);
    if (!ref) break;
    const std::string kind = str(*ref, "kind");
    const std::string name = str(*ref, "name");
    // Written before the read, so an owner that cannot be read is still named, with the reason
    // beneath it.
    out += "- " + one_line(object_name_text(kind, ns, name)) + "\n";
    auto read = kube::get_object(client, owner_type(*ref, ns.has_value()), ns, name);
    auto owner = co_await with_kube_deadline(std::move(read));
    if (!owner) {
      out += "  (could not be read: " + one_line(owner.error().text) + ")\n";
      break;
    }
    object = std::move(*owner);
  }
  co_return out.empty() ? std::string("No owners.\n") : out;
}

boost::asio::awaitable<std::string> recent_logs(kube::Client client, std::string ns,
                                                std::string pod,
                                                std::vector<std::string> containers,
                                                std::uint32_t lines) {
  // Also keeps the division below from dividing by zero.
  if (containers.empty() || lines == 0) co_return std::string("No logs asked for.\n");
  // Shares the lines evenly and rounds down: 100 lines over 3 containers ask for 33 each. The
  // lower bound of 1 keeps a share from becoming 0.
  const std::uint32_t each =
      std::max<std::uint32_t>(1, lines / static_cast<std::uint32_t>(containers.size()));
  std::string out;
  for (const auto& container : containers) {
    out +=
        "### Container " + one_line(container) + " (last " + std::to_string(each) + " lines)\n\n";
    auto path = kube::object_path(kube::kinds::pod(), ns, pod, "log");
    if (!path) {
      out += "Could not be read: " + path.error().text + "\n\n";
      continue;
    }
    // `tailLines` bounds the number of lines and `limitBytes` their size, since a few lines can be
    // very long.
    kube::QueryParams query{{"container", container},
                            {"tailLines", std::to_string(each)},
                            {"limitBytes", std::to_string(max_log_bytes_per_container)}};
    auto read = kube::get_text(client, std::move(*path), std::move(query));
    auto text = co_await with_kube_deadline(std::move(read));
    if (!text) {
      out += "Could not be read: " + one_line(text.error().text) + "\n\n";
    } else if (text->empty()) {
      out += "No log lines.\n\n";
    } else {
      out += fenced("text", *text) + "\n";
    }
  }
  co_return out;
}

}  // namespace

boost::asio::awaitable<Result<std::string>> build_ai_bundle(ObjectRef target,
                                                            std::uint32_t log_lines) {
  // Zero means the default, then the cap applies, so from here on the count is between 1 and
  // `max_context_lines_cap`.
  if (log_lines == 0) log_lines = default_context_lines;
  log_lines = std::min(log_lines, max_context_lines_cap);
  const ApiCoordinates coords = object_api_coordinates(target);
  std::optional<std::string> ns;
  // An empty namespace counts as none, so `ns` alone tells whether the object is read as a
  // namespaced one.
  if (target.namespace_name && !target.namespace_name->empty()) ns = target.namespace_name;
  auto get_client = client_for_context(target.context);
  auto client = co_await std::move(get_client);
  if (!client) co_return fail(std::move(client.error()));
  const kube::ResourceType type{coords.group, coords.version, coords.plural, target.kind,
                                ns.has_value()};
  auto get = kube::get_object(*client, type, ns, target.name);
  auto object = co_await with_kube_deadline(std::move(get));
  if (!object) co_return fail(std::move(object.error().text));

  std::string out =
      "# Diagnostic bundle: " + one_line(object_name_text(target.kind, ns, target.name)) +
      " in context " + one_line(target.context) + "\n\n";

  // The redaction changes its argument, so it works on a copy; `object` stays as read for the
  // sections below. It must run before the YAML is made.
  json shown = *object;
  redacted_object_yaml(target.kind, shown);
  out += "## Manifest (secret values redacted)\n\n";
  if (auto yaml = object_yaml_text(shown)) {
    // Cut first and fenced after, so that a shortened manifest still has its closing fence.
    out += fenced("yaml", cut(std::move(*yaml), max_manifest_bytes)) + "\n";
  } else {
    out += "Could not be written as YAML: " + yaml.error() + "\n\n";
  }

  out += "## Events\n\n";
  auto read_events = fetch_object_events(target.context, ns, target.kind, target.name);
  auto events = co_await std::move(read_events);
  if (!events) {
    out += "Could not be read: " + one_line(events.error()) + "\n\n";
  } else if (events->empty()) {
    out += "No events.\n\n";
  } else {
    for (const auto& e : *events) {
      out += "- " + one_line(e.last_seen) + " " + one_line(e.type) + " " + one_line(e.reason) +
             (e.count > 1 ? " (x" + std::to_string(e.count) + ")" : std::string()) + ": " +
             one_line(e.message) + "\n";
    }
    out += "\n";
  }

  out += "## Owner chain\n\n";
  auto chain = owner_chain(*client, *object, ns);
  out += co_await std::move(chain);
  out += "\n";

  if (target.kind == "Pod" && ns) {
    out += "## Container statuses\n\n" + container_statuses(*object) + "\n";
    out += "## Recent logs\n\n";
    auto logs = recent_logs(*client, *ns, target.name, container_names(*object), log_lines);
    out += co_await std::move(logs);
  }
  // The end is what gets cut, so a bundle that is too long loses log text before it loses the
  // manifest or the events.
  co_return cut(std::move(out), max_bundle_bytes);
}

std::string diagnosis_question(const ObjectRef& target, const std::string& bundle) {
  return "What is wrong with the " + target.kind + " \"" + one_line(target.name) +
         "\", and how do I fix it? Its diagnostic bundle follows.\n\n" + bundle;
}

std::string_view ai_system_prompt() { return asset_ai_system_prompt(); }

}  // namespace tarvelin::core::ai
