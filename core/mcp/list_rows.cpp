/*
 * Turns one object summary into a JSON object as text. Summaries with pod details, or with no
 * details at all, are appended piece by piece to one string; those with any other details are
 * built as a JSON tree, trimmed and serialised. The append helpers share the output string and a
 * flag for each open object that says whether a comma is due. Nothing sorts the appended keys, so
 * the order of the calls is the order in the row.
 */
#include "core/mcp/list_rows.hpp"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <utility>

#include "core/cluster/object_summary_json.hpp"
#include "core/mcp/bodies.hpp"
#include "core/mcp/exec.hpp"
#include "platform/text/utf8.hpp"

namespace tarvelin::core::mcp {
namespace {

using nlohmann::json;

// The answer's serialiser decides escapes and replacement of ill-formed
// bytes; only text that needs neither is copied here.
void put_text(std::string& out, std::string_view text) {
  bool plain = true;
  for (const char c : text) {
    // Plain char may be signed: without the cast, a byte such as 0xC3 would be negative and pass
    // for a control character. Bytes from 0x80 up are left to the UTF-8 check below.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || c == '"' || c == '\\') {
      plain = false;
      break;
    }
  }
  if (plain && platform::text::is_valid_utf8(text)) {
    out += '"';
    out += text;
    out += '"';
    return;
  }
  out += answer_text(json(std::string(text)));
}

// The key is copied without escaping, so it must be a literal that needs none. `first` belongs to
// one open object: a nested object needs its own flag, or its first key would get a comma.
void put_key(std::string& out, bool& first, std::string_view key) {
  if (!first) out += ',';
  first = false;
  out += '"';
  out += key;
  out += "\":";
}

void put_int(std::string& out, std::int64_t value) {
  // The longest value, -9223372036854775808, takes 20 characters, so the conversion cannot run out
  // of room and its error code is not read.
  char digits[24];
  auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, end);
}

void put_bool(std::string& out, bool value) { out += value ? "true" : "false"; }

void put_opt_text(std::string& out, bool& first, std::string_view key,
                  const std::optional<std::string>& text) {
  // An absent text leaves `first` as it was, so the next key still gets the right comma. A text
  // that is present but empty is written as "".
  if (!text) return;
  put_key(out, first, key);
  put_text(out, *text);
}

void put_number(std::string& out, bool& first, std::string_view key,
                const std::optional<double>& number) {
  // JSON has no form for NaN or infinity, so such a number is treated as absent.
  if (!number || !std::isfinite(*number)) return;
  put_key(out, first, key);
  out += answer_text(json(*number));
}

void put_texts(std::string& out, const std::vector<std::string>& texts) {
  out += '[';
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) out += ',';
    put_text(out, texts[i]);
  }
  out += ']';
}

// A new member must be put at its place in byte order, here and in the nested objects. Members
// without a presence test are written even when empty: a pod with no limits or requests gets
// "bounds":{}.
void put_pod(std::string& out, const PodDetails& d) {
  bool first = true;
  out += '{';
  put_key(out, first, "bounds");
  {
    bool inner = true;
    out += '{';
    put_number(out, inner, "cpu_limit_millicores", d.bounds.cpu_limit_millicores);
    put_number(out, inner, "cpu_request_millicores", d.bounds.cpu_request_millicores);
    put_number(out, inner, "memory_limit_bytes", d.bounds.memory_limit_bytes);
    put_number(out, inner, "memory_request_bytes", d.bounds.memory_request_bytes);
    out += '}';
  }
  put_key(out, first, "conditions");
  put_texts(out, d.conditions);
  put_key(out, first, "containers");
  out += '[';
  for (std::size_t i = 0; i < d.containers.size(); ++i) {
    const ContainerSummary& c = d.containers[i];
    if (i > 0) out += ',';
    bool inner = true;
    out += '{';
    put_key(out, inner, "name");
    put_text(out, c.name);
    put_key(out, inner, "ready");
    put_bool(out, c.ready);
    put_key(out, inner, "restart_count");
    put_int(out, c.restart_count);
    put_key(out, inner, "state");
    put_text(out, c.state);
    put_opt_text(out, inner, "state_reason", c.state_reason);
    out += '}';
  }
  out += ']';
  put_opt_text(out, first, "message", d.message);
  put_opt_text(out, first, "node_name", d.node_name);
  put_key(out, first, "phase");
  put_text(out, d.phase);
  put_opt_text(out, first, "pod_ip", d.pod_ip);
  put_opt_text(out, first, "reason", d.reason);
  put_key(out, first, "restarts");
  put_int(out, d.restarts);
  put_key(out, first, "timeline");
  out += '[';
  bool first_moment = true;
  for (const PodMoment& m : d.timeline) {
    // The exchange returns the old flag and clears it: no comma before the first moment, one
    // before each later one.
    if (!std::exchange(first_moment, false)) out += ',';
    bool inner = true;
    out += '{';
    put_key(out, inner, "at");
    put_text(out, m.at);
    put_opt_text(out, inner, "container", m.container);
    // Tests presence, not value, so exit code 0 is written.
    if (m.exit_code) {
      put_key(out, inner, "exit_code");
      put_int(out, *m.exit_code);
    }
    put_key(out, inner, "init");
    put_bool(out, m.init);
    put_key(out, inner, "kind");
    put_text(out, pod_moment_kind_name(m.kind));
    put_opt_text(out, inner, "message", m.message);
    put_key(out, inner, "previous");
    put_bool(out, m.previous);
    put_opt_text(out, inner, "reason", m.reason);
    out += '}';
  }
  out += ']';
  out += '}';
}

// Rows of the other kinds are rare in wide lists; they go through the tree.
bool only_pod_details(const ObjectSummary& s) {
  // Also true when no details are set. A new kind of details must be added here, or its rows would
  // take the direct path and lose them.
  return !s.pv_details && !s.deployment_details && !s.service_details && !s.ingress_details &&
         !s.pvc_details && !s.cronjob_details && !s.statefulset_details && !s.configmap_details &&
         !s.secret_details && !s.node_details;
}

std::string tree_row_text(const ObjectSummary& summary) {
  json row = object_summary_to_value(summary);
  for (auto key : {"context", "api_group", "api_version", "resource_plural", "kind"})
    row.erase(key);
  // Matches the direct path, which writes labels only when there are some.
  if (auto it = row.find("labels"); it != row.end() && it->is_object() && it->empty()) {
    row.erase(it);
  }
  drop_null_members(row);
  return answer_text(row);
}

}  // namespace

std::string list_row_text(const ObjectSummary& summary) {
  if (!only_pod_details(summary)) return tree_row_text(summary);
  std::string out;
  out.reserve(1024);
  bool first = true;
  out += '{';
  put_key(out, first, "age");
  put_text(out, summary.age);
  if (!summary.labels.empty()) {
    put_key(out, first, "labels");
    out += '{';
    bool inner = true;
    for (const auto& [k, v] : summary.labels) {
      if (!inner) out += ',';
      inner = false;
      // Label keys are data from the object, so they need the escaping that put_key leaves out.
      put_text(out, k);
      out += ':';
      put_text(out, v);
    }
    out += '}';
  }
  put_key(out, first, "name");
  put_text(out, summary.name);
  put_opt_text(out, first, "namespace", summary.namespace_name);
  if (summary.pod_details) {
    put_key(out, first, "pod_details");
    put_pod(out, *summary.pod_details);
  }
  put_opt_text(out, first, "status", summary.status);
  out += '}';
  return out;
}

}  // namespace tarvelin::core::mcp
