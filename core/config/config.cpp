#include "core/config/config.hpp"

#include <algorithm>
#include <charconv>
#include <limits>
#include <mutex>
#include <span>
#include <variant>
#include <vector>

#include <toml++/toml.h>

#include "assets/config_toml.hpp"
#include "platform/log/log.hpp"

namespace tarvelin::core {
namespace {

constexpr std::string_view k_target = "tarvelin_core::config";

// Where a problem sits, for the message; a default region means "unknown".
std::string at(const toml::source_region& where, std::string text) {
  if (where.begin.line == 0) return text;
  return "TOML parse error at line " + std::to_string(where.begin.line) + ", column " +
         std::to_string(where.begin.column) + ": " + text;
}

std::string quote_text(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// How a value is named in a type error, after the usual serde-like wording.
std::string describe(const toml::node& node) {
  switch (node.type()) {
    case toml::node_type::string:
      return "string " + quote_text(node.as_string()->get());
    case toml::node_type::integer:
      return "integer `" + std::to_string(node.as_integer()->get()) + "`";
    case toml::node_type::floating_point: {
      char buffer[32];
      auto end = std::to_chars(buffer, buffer + sizeof buffer, node.as_floating_point()->get());
      return "floating point `" + std::string(buffer, end.ptr) + "`";
    }
    case toml::node_type::boolean:
      return std::string("boolean `") + (node.as_boolean()->get() ? "true" : "false") + "`";
    case toml::node_type::table:
      return "map";
    case toml::node_type::array:
      return "sequence";
    default:
      return "datetime";
  }
}

using Member = std::variant<std::string*, bool*, std::uint32_t*, std::uint64_t*, std::int64_t*>;

struct Field {
  std::string_view key;
  Member member;
  bool required = true;
};

Result<void> read_value(const toml::node& node, Member member) {
  auto type_error = [&](std::string_view expected) {
    return fail(at(node.source(),
                   "invalid type: " + describe(node) + ", expected " + std::string(expected)));
  };
  if (auto* text = std::get_if<std::string*>(&member)) {
    if (!node.is_string()) return type_error("a string");
    **text = node.as_string()->get();
    return {};
  }
  if (auto* flag = std::get_if<bool*>(&member)) {
    if (!node.is_boolean()) return type_error("a boolean");
    **flag = node.as_boolean()->get();
    return {};
  }
  if (auto* i64 = std::get_if<std::int64_t*>(&member)) {
    if (!node.is_integer()) return type_error("i64");
    **i64 = node.as_integer()->get();
    return {};
  }
  const bool narrow = std::holds_alternative<std::uint32_t*>(member);
  const std::string_view name = narrow ? "u32" : "u64";
  if (!node.is_integer()) return type_error(name);
  const std::int64_t value = node.as_integer()->get();
  if (value < 0 || (narrow && value > std::numeric_limits<std::uint32_t>::max())) {
    return fail(at(node.source(), "invalid value: integer `" + std::to_string(value) +
                                      "`, expected " + std::string(name)));
  }
  if (narrow) {
    *std::get<std::uint32_t*>(member) = static_cast<std::uint32_t>(value);
  } else {
    *std::get<std::uint64_t*>(member) = static_cast<std::uint64_t>(value);
  }
  return {};
}

// Entries of a table in the order they were written, so that the first
// problem reported is the first one in the text.
std::vector<std::pair<const toml::key*, const toml::node*>> in_text_order(
    const toml::table& table) {
  std::vector<std::pair<const toml::key*, const toml::node*>> entries;
  for (auto&& [key, node] : table) entries.emplace_back(&key, &node);
  std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    const auto& pa = a.first->source().begin;
    const auto& pb = b.first->source().begin;
    return pa.line != pb.line ? pa.line < pb.line : pa.column < pb.column;
  });
  return entries;
}

// Reads one section table into fields that already hold their defaults.
// Unknown keys are skipped; matching is exact, letter case included.
Result<void> read_section(const toml::node& node, std::string_view struct_name,
                          std::span<const Field> fields) {
  const toml::table* table = node.as_table();
  if (table == nullptr) {
    return fail(at(node.source(), "invalid type: " + describe(node) + ", expected struct " +
                                      std::string(struct_name)));
  }
  std::vector<bool> seen(fields.size(), false);
  for (auto [key, value] : in_text_order(*table)) {
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (fields[i].key != key->str()) continue;
      if (auto read = read_value(*value, fields[i].member); !read) return read;
      seen[i] = true;
      break;
    }
  }
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (!seen[i] && fields[i].required) {
      return fail(at(table->source(), "missing field `" + std::string(fields[i].key) + "`"));
    }
  }
  return {};
}

struct Section {
  std::string_view name;
  std::string_view struct_name;
  std::vector<Field> fields;
  bool required = true;
};

std::vector<Section> sections_of(AppConfig& c) {
  // Declared order of AppConfig: the first missing required section named is
  // the first in this list.
  return {
      {"app",
       "AppSection",
       {{"identifier", &c.app.identifier}, {"log_file_name", &c.app.log_file_name}}},
      {"window",
       "WindowSection",
       {{"width_percent", &c.window.width_percent}, {"height_percent", &c.window.height_percent}}},
      {"refresh",
       "RefreshSection",
       {{"interval_ms", &c.refresh.interval_ms},
        {"events_interval_ms", &c.refresh.events_interval_ms},
        {"metrics_polling_interval_ms", &c.refresh.metrics_polling_interval_ms},
        {"graph_refresh_interval_ms", &c.refresh.graph_refresh_interval_ms}}},
      {"logs",
       "LogsSection",
       {{"rotation_enabled", &c.logs.rotation_enabled},
        {"rotation_on_startup", &c.logs.rotation_on_startup},
        {"rotation_max_size_mb", &c.logs.rotation_max_size_mb},
        {"rotation_max_age_days", &c.logs.rotation_max_age_days},
        {"pod_logs_tail_lines", &c.logs.pod_logs_tail_lines},
        {"pod_logs_polling_interval_secs", &c.logs.pod_logs_polling_interval_secs}}},
      {"metrics",
       "MetricsSection",
       {{"auto_install_metrics_server", &c.metrics.auto_install_metrics_server},
        {"retention_period", &c.metrics.retention_period}}},
      {"history",
       "HistorySection",
       {{"retention_days", &c.history.retention_days},
        {"sample_interval_ms", &c.history.sample_interval_ms},
        {"collection_enabled", &c.history.collection_enabled}}},
      {"graph",
       "GraphSection",
       {{"show_labels", &c.graph.show_labels}, {"max_recent_events", &c.graph.max_recent_events}}},
      {"api",
       "ApiSection",
       {{"web_api_url", &c.api.web_api_url}, {"telemetry_endpoint", &c.api.telemetry_endpoint}}},
      {"kubernetes",
       "KubernetesSection",
       {{"metrics_server_manifest_url", &c.kubernetes.metrics_server_manifest_url}}},
      {"defaults",
       "DefaultsSection",
       {{"layout", &c.defaults.layout},
        {"language", &c.defaults.language},
        {"auto_refresh_enabled", &c.defaults.auto_refresh_enabled},
        {"pod_logs_streaming_default", &c.defaults.pod_logs_streaming_default},
        {"show_request_info", &c.defaults.show_request_info},
        {"telemetry_enabled", &c.defaults.telemetry_enabled}}},
      {"tray", "TraySection", {{"close_to_tray", &c.tray.close_to_tray}}, false},
      {"collector",
       "CollectorSection",
       {{"image_repository", &c.collector.image_repository},
        {"pull_secret", &c.collector.pull_secret, false}},
       false},
      {"update", "UpdateSection", {{"manifest_url", &c.update.manifest_url, false}}, false},
  };
}

Result<AppConfig> read_document(const toml::table& root) {
  // Starting from the built-in record gives the optional sections and keys
  // their values when absent. A present [collector] without pull_secret must
  // still read as empty, which the built-in record already holds.
  AppConfig config = builtin_app_config();
  std::vector<Section> sections = sections_of(config);
  std::vector<bool> seen(sections.size(), false);
  for (auto [key, value] : in_text_order(root)) {
    for (std::size_t i = 0; i < sections.size(); ++i) {
      if (sections[i].name != key->str()) continue;
      auto read = read_section(*value, sections[i].struct_name, sections[i].fields);
      if (!read) return std::unexpected(read.error());
      seen[i] = true;
      break;
    }
  }
  for (std::size_t i = 0; i < sections.size(); ++i) {
    if (!seen[i] && sections[i].required) {
      return fail("missing field `" + std::string(sections[i].name) + "`");
    }
  }
  return config;
}

}  // namespace

Result<AppConfig> parse_app_config(std::string_view text) {
  try {
    toml::table root = toml::parse(text, std::string_view("config.toml"));
    return read_document(root);
  } catch (const toml::parse_error& e) {
    return fail(at(e.source(), std::string(e.description())));
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}

AppConfig builtin_app_config() { return AppConfig{}; }

std::string default_manifest_url() { return UpdateSection{}.manifest_url; }

std::string_view embedded_config_text() { return asset_config_toml(); }

AppConfig load_app_config() { return load_app_config(embedded_config_text()); }

AppConfig load_app_config(std::string_view text) {
  auto parsed = parse_app_config(text);
  if (!parsed) {
    platform::log::log_warn(k_target, "Failed to parse config.toml: {}. Using defaults.",
                            parsed.error());
    return builtin_app_config();
  }
  platform::log::log_info(k_target, "Configuration loaded from config.toml");
  return *std::move(parsed);
}

const AppConfig& app_config() {
  // A function-local static is the once-only gate: concurrent first callers
  // wait for the one load.
  static const AppConfig config = load_app_config();
  return config;
}

}  // namespace tarvelin::core
