// Index of this file
// [SECTION] Value readers and the texts the printers share
// [SECTION] Pods
// [SECTION] Cells of the other kinds
// [SECTION] The printer table, keyed by group/Kind
// [SECTION] Custom resources and the default convertor
// [SECTION] Negotiation and the Table answer

#include "tests/support/fake_kube_table.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <functional>
#include <map>
#include <optional>
#include <set>

namespace tarvelin::test {
namespace {

using Json = nlohmann::json;
using Cell = std::function<Json(const Json&)>;

// One printed column. The first four fields besides the cell are copied into the Table's
// columnDefinitions; `cell` computes the value for one object. Priority 0 columns are the default
// view, and kubectl shows higher ones only with -o wide.
struct Column {
  std::string name;
  std::string type = "string";
  int priority = 0;
  // Called by to_table without a check, so it must be set. It gets the whole object and has to
  // cope with missing fields, as the readers below do.
  Cell cell;
  std::string format;
};

// The columns of one kind plus an optional row order. The second constructor takes a bare column
// list, which is what lets build_printers assign a nested brace list straight to a map entry.
struct Printer {
  // Needed because map::operator[] default-constructs the entry before build_printers assigns to
  // it.
  Printer() = default;
  Printer(std::vector<Column> c, std::function<bool(const Json&, const Json&)> b = {})
      : columns(std::move(c)), before(std::move(b)) {}
  std::vector<Column> columns;
  // The order rows come in when the server sorts a list (FlowSchemas do).
  std::function<bool(const Json&, const Json&)> before;
};

// [SECTION] Value readers and the texts the printers share

const Json& at(const Json& j, std::initializer_list<const char*> path) {
  // Missing keys yield a reference to this shared null instead of an error, so calls can be nested
  // without checks: at(at(pod, {"status"}), {"phase"}) is null when the pod has no status.
  // Otherwise the reference points into `j` and lives as long as it does.
  static const Json null_value;
  const Json* cur = &j;
  for (const char* key : path) {
    // Steps go through objects only; a path that meets an array or a scalar before its end gives
    // null.
    if (!cur->is_object()) return null_value;
    auto it = cur->find(key);
    if (it == cur->end()) return null_value;
    cur = &*it;
  }
  return *cur;
}

// The same walk as at() for a path kept in a vector. The cell makers need it: the array behind an
// initializer_list ends with the call that built the cell, so they copy the keys. Just the
// pointers are copied, so keys must be string literals or live as long as the cell.
const Json& at_path(const Json& j, const std::vector<const char*>& path) {
  static const Json null_value;
  const Json* cur = &j;
  for (const char* key : path) {
    if (!cur->is_object()) return null_value;
    auto it = cur->find(key);
    if (it == cur->end()) return null_value;
    cur = &*it;
  }
  return *cur;
}

// Numbers and booleans come back as their JSON text, so port 80 reads as "80". Null, arrays,
// objects and missing fields give the fallback, but a stored empty string is returned as it is.
std::string str(const Json& j, std::initializer_list<const char*> path, std::string fallback = "") {
  const Json& v = at(j, path);
  if (v.is_string()) return v.get<std::string>();
  if (v.is_number() || v.is_boolean()) return v.dump();
  return fallback;
}

// Fractions are cut toward zero (2.9 gives 2). A number stored as a string is not converted and
// gives the fallback.
long long num(const Json& j, std::initializer_list<const char*> path, long long fallback = 0) {
  const Json& v = at(j, path);
  if (v.is_number_integer()) return v.get<long long>();
  if (v.is_number()) return static_cast<long long>(v.get<double>());
  return fallback;
}

// Accepts a JSON boolean only; the string "true" gives the fallback.
bool flag(const Json& j, std::initializer_list<const char*> path, bool fallback = false) {
  const Json& v = at(j, path);
  return v.is_boolean() ? v.get<bool>() : fallback;
}

// Lets callers loop over a list that may be missing or of another type: both cases give the shared
// empty array.
const Json& arr(const Json& j, std::initializer_list<const char*> path) {
  static const Json empty = Json::array();
  const Json& v = at(j, path);
  return v.is_array() ? v : empty;
}

// Unix seconds of an RFC 3339 time (fraction dropped, offsets honoured).
std::optional<long long> unix_seconds(const std::string& time) {
  // Zeroed first, since strptime sets just the fields named in its format.
  std::tm tm{};
  // "2024-05-01T12:00:00" is 19 characters, the least that can match. The empty text that str()
  // gives for a missing field ends here, which is how absent times become nullopt.
  if (time.size() < 19) return std::nullopt;
  const char* rest = strptime(time.c_str(), "%Y-%m-%dT%H:%M:%S", &tm);
  if (rest == nullptr) return std::nullopt;
  // timegm reads the fields as UTC, where mktime would apply the machine's own zone. The offset in
  // the text is applied below.
  long long t = static_cast<long long>(timegm(&tm));
  if (*rest == '.') {
    ++rest;
    while (*rest >= '0' && *rest <= '9') ++rest;
  }
  if (*rest == '+' || *rest == '-') {
    int hh = 0, mm = 0;
    if (std::sscanf(rest + 1, "%d:%d", &hh, &mm) != 2) return std::nullopt;
    long long offset = hh * 3600LL + mm * 60LL;
    // A positive offset is ahead of UTC and is subtracted: 12:00:00+02:00 becomes 10:00:00 UTC.
    // `rest` still points at the sign here.
    t += *rest == '+' ? -offset : offset;
  } else if (*rest != 'Z' && *rest != 'z') {
    // A time without a zone is rejected rather than taken as UTC.
    return std::nullopt;
  }
  return t;
}

// Wall-clock time, so an age cell depends on the moment the table is built.
long long now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// translateTimestampSince: "<unknown>" for a zero (absent) time.
std::string since(const std::string& time) {
  auto t = unix_seconds(time);
  if (!t) return "<unknown>";
  // A time in the future by more than a second prints "<invalid>", see human_duration.
  return human_duration(now_seconds() - *t);
}

Json age(const Json& o) { return since(str(o, {"metadata", "creationTimestamp"})); }

// Empty parts are kept: "a", "" and "b" joined with a comma give "a,,b". Callers that want a gap
// closed must leave the part out.
std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

std::string lower(std::string s) {
  // The lambda takes unsigned char because tolower is undefined for negative char values, which
  // non-ASCII bytes can be.
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// labels.FormatLabels: sorted k=v pairs, "<none>" when there are none.
std::string format_labels(const Json& map) {
  if (!map.is_object() || map.empty()) return "<none>";
  std::vector<std::string> parts;
  for (auto it = map.begin(); it != map.end(); ++it)
    parts.push_back(it.key() + "=" + (it->is_string() ? it->get<std::string>() : it->dump()));
  // Sorts the finished pairs, not the keys. With keys a and a-b the result is "a-b=1,a=1", since
  // '-' sorts before '='; selector_string orders by key and puts a first.
  std::sort(parts.begin(), parts.end());
  return join(parts, ",");
}

// A LabelSelector as labels.Selector.String() writes it: requirements sorted by key.
std::string selector_string(const Json& selector) {
  // Key and finished text are kept apart so the sort below compares keys alone; the operator text
  // would otherwise affect the order.
  std::vector<std::pair<std::string, std::string>> reqs;
  const Json& labels = at(selector, {"matchLabels"});
  if (labels.is_object())
    for (auto it = labels.begin(); it != labels.end(); ++it)
      reqs.emplace_back(it.key(),
                        it.key() + "=" + (it->is_string() ? it->get<std::string>() : it->dump()));
  for (const auto& e : arr(selector, {"matchExpressions"})) {
    std::string key = str(e, {"key"});
    std::string op = str(e, {"operator"});
    std::vector<std::string> values;
    for (const auto& v : arr(e, {"values"}))
      if (v.is_string()) values.push_back(v.get<std::string>());
    // Values print sorted and without repeats: In with b, a, b gives "key in (a,b)". std::unique
    // removes neighbours only, so the sort has to come first.
    std::sort(values.begin(), values.end());
    values.erase(std::unique(values.begin(), values.end()), values.end());
    // An operator other than these four adds nothing to the text.
    if (op == "In")
      reqs.emplace_back(key, key + " in (" + join(values, ",") + ")");
    else if (op == "NotIn")
      reqs.emplace_back(key, key + " notin (" + join(values, ",") + ")");
    else if (op == "Exists")
      reqs.emplace_back(key, key);
    else if (op == "DoesNotExist")
      reqs.emplace_back(key, "!" + key);
  }
  // Stable, so requirements on the same key stay in the order they were added: the matchLabels one
  // first, then the expressions as listed.
  std::stable_sort(reqs.begin(), reqs.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> parts;
  for (auto& r : reqs) parts.push_back(r.second);
  return join(parts, ",");
}

// metav1.FormatLabelSelector: "<none>" for an absent or empty selector.
std::string format_label_selector(const Json& selector) {
  // A selector that is present but has no requirements gives an empty string from selector_string,
  // and so prints the same as a missing one.
  std::string s = selector.is_object() ? selector_string(selector) : "";
  return s.empty() ? "<none>" : s;
}

// Names (first) or images (second) of a pod spec's containers, joined with commas.
Cell containers_of(std::initializer_list<const char*> spec_path, bool images) {
  std::vector<const char*> p(spec_path);
  // A container without the field adds an empty part instead of being skipped, so the Containers
  // and Images columns stay aligned by position.
  return [p, images](const Json& o) -> Json {
    std::vector<std::string> out;
    for (const auto& c : arr(at_path(o, p), {"containers"}))
      out.push_back(str(c, {images ? "image" : "name"}));
    return join(out, ",");
  };
}

// The deferred form of str(): it fixes the path now and reads the object later. The fallback
// covers missing and non-scalar values; an empty string prints as an empty cell, unlike with
// or_none.
Cell text_at(std::initializer_list<const char*> path, std::string fallback = "") {
  std::vector<const char*> keys(path);
  return [keys, fallback](const Json& o) -> Json {
    const Json& v = at_path(o, keys);
    if (v.is_string()) return v.get<std::string>();
    if (v.is_number() || v.is_boolean()) return v.dump();
    return fallback;
  };
}

// Yields a JSON number, with 0 for anything missing. A floating-point value also gives 0, because
// only integers are accepted.
Cell int_at(std::initializer_list<const char*> path) {
  std::vector<const char*> keys(path);
  return [keys](const Json& o) -> Json {
    const Json& v = at_path(o, keys);
    return v.is_number_integer() ? v.get<long long>() : 0LL;
  };
}

Cell count_of(std::initializer_list<const char*> path) {
  std::vector<const char*> keys(path);
  return [keys](const Json& o) -> Json {
    const Json& v = at_path(o, keys);
    // The type check matters: size() of a JSON string or number is 1, which would count a scalar
    // as one entry.
    return static_cast<long long>(v.is_array() || v.is_object() ? v.size() : 0);
  };
}

// In the Table API the format "name" marks the column that identifies the object.
Column name_column() { return {"Name", "string", 0, text_at({"metadata", "name"}), "name"}; }

// The first condition of the type decides and later ones are not looked at. "Unknown" counts as
// not true, like a missing condition.
bool condition_true(const Json& o, const char* type) {
  for (const auto& c : arr(o, {"status", "conditions"}))
    if (str(c, {"type"}) == type) return str(c, {"status"}) == "True";
  return false;
}

// [SECTION] Pods

struct PodRow {
  // Ready regular containers plus ready sidecars, the left side of the Ready column.
  long long ready = 0;
  // Regular containers plus init containers that restart, counted from the spec so that a pod
  // without any container status still shows its full number.
  long long total = 0;
  std::string status;
  // The count, with the age of the latest restart when it is known, as in "3 (5m ago)".
  std::string restarts;
};

// Takes a pointer because the lookup by name in pod_row gives null for a status without a matching
// spec. An init container with restartPolicy Always is a sidecar: it keeps running beside the
// regular containers.
bool restartable(const Json* container) {
  return container != nullptr && str(*container, {"restartPolicy"}) == "Always";
}

// The terminated text of a container state, with `prefix` for init containers.
std::string terminated_text(const Json& t, const std::string& prefix) {
  // The most telling text wins: the reason, then the signal, then the exit code. An init container
  // that ended with code 1 and no reason gives "Init:ExitCode:1".
  std::string reason = str(t, {"reason"});
  if (!reason.empty()) return prefix + reason;
  long long signal = num(t, {"signal"});
  if (signal != 0) return prefix + "Signal:" + std::to_string(signal);
  return prefix + "ExitCode:" + std::to_string(num(t, {"exitCode"}));
}

// Raises `latest` to the end of the container's previous run, which stands for the time of its
// restart. A container that has not restarted, or whose time can't be read, leaves it alone, so
// one variable can gather the maximum over many containers.
void keep_latest_restart(long long& latest, const Json& container_status) {
  const Json& t = at(container_status, {"lastState", "terminated"});
  if (!t.is_object()) return;
  auto finished = unix_seconds(str(t, {"finishedAt"}));
  if (finished && *finished > latest) latest = *finished;
}

// Works out Ready, Status and Restarts in one pass. `reason` starts as the phase and is
// overwritten in rising order of weight: status.reason, scheduling gates, init containers, regular
// containers, and last deletion. The order of these blocks is therefore part of the result.
PodRow pod_row(const Json& pod) {
  PodRow row;
  const Json& spec = at(pod, {"spec"});
  const Json& status = at(pod, {"status"});
  const std::string phase = str(status, {"phase"});
  std::string reason = phase;
  if (!str(status, {"reason"}).empty()) reason = str(status, {"reason"});
  for (const auto& c : arr(status, {"conditions"}))
    if (str(c, {"type"}) == "PodScheduled" && str(c, {"reason"}) == "SchedulingGated")
      reason = "SchedulingGated";

  row.total = static_cast<long long>(arr(spec, {"containers"}).size());
  // Container statuses carry no restartPolicy, so they are matched to their spec by name. The
  // pointers refer into `pod` and are used only within this call.
  std::map<std::string, const Json*> init_specs;
  for (const auto& c : arr(spec, {"initContainers"})) {
    init_specs[str(c, {"name"})] = &c;
    if (restartable(&c)) ++row.total;
  }
  auto init_spec = [&](const std::string& name) -> const Json* {
    auto it = init_specs.find(name);
    return it == init_specs.end() ? nullptr : it->second;
  };

  long long restarts = 0;
  // Sidecar restarts are also summed apart, because the total is reset to them once initialization
  // is over.
  long long sidecar_restarts = 0;
  long long last_restart = 0;  // 0: none seen
  long long last_sidecar_restart = 0;
  bool initializing = false;
  const Json& init_statuses = arr(status, {"initContainerStatuses"});
  // The number of init containers in the spec, since the status list may be shorter; it is the
  // right side of "Init:1/3".
  const size_t init_count = arr(spec, {"initContainers"}).size();
  for (size_t i = 0; i < init_statuses.size(); ++i) {
    const Json& cs = init_statuses[i];
    // Counted before the checks below, so init containers that have finished still add their
    // restarts while the pod is initializing.
    restarts += num(cs, {"restartCount"});
    keep_latest_restart(last_restart, cs);
    const bool sidecar = restartable(init_spec(str(cs, {"name"})));
    if (sidecar) {
      sidecar_restarts += num(cs, {"restartCount"});
      keep_latest_restart(last_sidecar_restart, cs);
    }
    const Json& terminated = at(cs, {"state", "terminated"});
    const Json& waiting = at(cs, {"state", "waiting"});
    // Finished with success: go on to the next. The loop thus stops at the first init container
    // that still holds the pod up.
    if (terminated.is_object() && num(terminated, {"exitCode"}) == 0) continue;
    // A started sidecar doesn't hold up the containers after it, so the loop goes on whether it is
    // ready or not. One that has not started falls through and is treated as still initializing.
    if (sidecar && flag(cs, {"started"})) {
      if (flag(cs, {"ready"})) ++row.ready;
      continue;
    }
    // A failure or a waiting reason is shown by name. A running container, or one waiting with
    // PodInitializing, shows progress instead.
    if (terminated.is_object()) {
      reason = terminated_text(terminated, "Init:");
    } else if (waiting.is_object() && !str(waiting, {"reason"}).empty() &&
               str(waiting, {"reason"}) != "PodInitializing") {
      reason = "Init:" + str(waiting, {"reason"});
    } else {
      // `i` equals the number of init containers already passed: with three of them, the first
      // done and the second running, this gives "Init:1/3".
      reason = "Init:" + std::to_string(i) + "/" + std::to_string(init_count);
    }
    initializing = true;
    // The ones after the blocking container are not read, and neither are their restarts.
    break;
  }

  // An Initialized condition that is true brings in the regular containers even when the loop
  // found an unfinished init container, as when a sidecar is starting again in a running pod.
  if (!initializing || condition_true(pod, "Initialized")) {
    // Restarts of run-once init containers are dropped from here on; the column then covers
    // sidecars and regular containers.
    restarts = sidecar_restarts;
    last_restart = last_sidecar_restart;
    bool has_running = false;
    const Json& statuses = arr(status, {"containerStatuses"});
    // Goes backwards so that the container listed first writes `reason` last and wins. If the
    // first waits with CrashLoopBackOff and the second ended with Error, the pod shows
    // CrashLoopBackOff.
    for (auto it = statuses.rbegin(); it != statuses.rend(); ++it) {
      const Json& cs = *it;
      restarts += num(cs, {"restartCount"});
      keep_latest_restart(last_restart, cs);
      const Json& waiting = at(cs, {"state", "waiting"});
      const Json& terminated = at(cs, {"state", "terminated"});
      // Waiting without a reason falls through to the other states. A container that runs but
      // isn't ready changes neither the reason nor the count.
      if (waiting.is_object() && !str(waiting, {"reason"}).empty()) {
        reason = str(waiting, {"reason"});
      } else if (terminated.is_object()) {
        reason = terminated_text(terminated, "");
      } else if (flag(cs, {"ready"}) && at(cs, {"state", "running"}).is_object()) {
        has_running = true;
        ++row.ready;
      }
    }
    // One container has completed while another is still ready, so "Completed" would be misleading
    // for the pod. The Ready condition of the pod picks the text instead.
    if (reason == "Completed" && has_running)
      reason = condition_true(pod, "Ready") ? "Running" : "NotReady";
  }

  // Deletion is applied last and hides whatever the containers reported. Pods that already
  // succeeded or failed keep their reason, except that NodeLost always turns into "Unknown".
  const bool deleting = !at(pod, {"metadata", "deletionTimestamp"}).is_null();
  if (deleting && str(status, {"reason"}) == "NodeLost")
    reason = "Unknown";
  else if (deleting && phase != "Succeeded" && phase != "Failed")
    reason = "Terminating";

  row.status = reason;
  row.restarts = std::to_string(restarts);
  // The age needs both a restart and a known end time; with either missing only the number is
  // printed.
  if (restarts != 0 && last_restart != 0)
    row.restarts += " (" + human_duration(now_seconds() - last_restart) + " ago)";
  return row;
}

// Counts the gates whose pod condition is "True". With two gates of which one has no condition
// yet, the cell reads "1/2" at best.
Json pod_readiness_gates(const Json& pod) {
  const Json& gates = arr(pod, {"spec", "readinessGates"});
  if (gates.empty()) return "<none>";
  long long true_count = 0;
  for (const auto& g : gates)
    for (const auto& c : arr(pod, {"status", "conditions"}))
      if (str(c, {"type"}) == str(g, {"conditionType"})) {
        if (str(c, {"status"}) == "True") ++true_count;
        // The first condition of the gate's type settles it, so a repeated condition can't count
        // one gate twice.
        break;
      }
  return std::to_string(true_count) + "/" + std::to_string(gates.size());
}

Json pod_ip(const Json& pod) {
  const Json& ips = arr(pod, {"status", "podIPs"});
  std::string ip = ips.empty() ? "" : str(ips[0], {"ip"});
  return ip.empty() ? "<none>" : ip;
}

// [SECTION] Cells of the other kinds

Json node_status(const Json& o) {
  // A Ready condition replaces the list rather than adding to it, so at most one of Ready and
  // NotReady appears. A condition with status "Unknown" prints NotReady; "Unknown" is kept for a
  // node without the condition.
  std::vector<std::string> status;
  for (const auto& c : arr(o, {"status", "conditions"}))
    if (str(c, {"type"}) == "Ready") status = {str(c, {"status"}) == "True" ? "Ready" : "NotReady"};
  if (status.empty()) status.push_back("Unknown");
  // Added after the state, giving for example "Ready,SchedulingDisabled".
  if (flag(o, {"spec", "unschedulable"})) status.push_back("SchedulingDisabled");
  return join(status, ",");
}

Json node_roles(const Json& o) {
  const std::string prefix = "node-role.kubernetes.io/";
  // A set, so roles come out sorted and a role named by both label forms appears once.
  std::set<std::string> roles;
  const Json& labels = at(o, {"metadata", "labels"});
  if (labels.is_object())
    for (auto it = labels.begin(); it != labels.end(); ++it) {
      // In this form the role is the rest of the label key and the value is ignored:
      // "node-role.kubernetes.io/worker" gives "worker". The size check leaves out a key that is
      // just the prefix.
      if (it.key().starts_with(prefix) && it.key().size() > prefix.size())
        roles.insert(it.key().substr(prefix.size()));
      else if (it.key() == "kubernetes.io/role" && it->is_string() &&
               !it->get<std::string>().empty())
        roles.insert(it->get<std::string>());
    }
  return roles.empty() ? "<none>" : join({roles.begin(), roles.end()}, ",");
}

// The first address of the type is shown even if the node lists several.
Cell node_address(std::string type) {
  return [type](const Json& o) -> Json {
    for (const auto& a : arr(o, {"status", "addresses"}))
      if (str(a, {"type"}) == type) return str(a, {"address"});
    return "<none>";
  };
}

// The twin of or_none with another placeholder: empty and non-string values are also replaced,
// which text_at does not do.
Cell or_unknown(std::initializer_list<const char*> path) {
  std::vector<const char*> keys(path);
  return [keys](const Json& o) -> Json {
    const Json& v = at_path(o, keys);
    return v.is_string() && !v.get<std::string>().empty() ? v.get<std::string>() : "<unknown>";
  };
}

// A text at `path`, "<none>" when absent or empty.
Cell or_none(std::initializer_list<const char*> path) {
  std::vector<const char*> keys(path);
  return [keys](const Json& o) -> Json {
    const Json& v = at_path(o, keys);
    return v.is_string() && !v.get<std::string>().empty() ? v.get<std::string>() : "<none>";
  };
}

// Sorted and without repeats; the ip is preferred and the hostname used only when there is none.
// No entries give an empty string, and the callers choose the placeholder.
std::string load_balancer_text(const Json& ingress_list) {
  std::set<std::string> result;
  if (ingress_list.is_array())
    for (const auto& i : ingress_list) {
      if (!str(i, {"ip"}).empty())
        result.insert(str(i, {"ip"}));
      else if (!str(i, {"hostname"}).empty())
        result.insert(str(i, {"hostname"}));
    }
  return join({result.begin(), result.end()}, ",");
}

// Reads the clusterIPs list, not clusterIP, so fixtures need the list for an address to show.
Json service_cluster_ip(const Json& o) {
  const Json& ips = arr(o, {"spec", "clusterIPs"});
  return ips.empty() || !ips[0].is_string() ? "<none>" : ips[0].get<std::string>();
}

Json service_external_ip(const Json& o) {
  std::vector<std::string> external;
  for (const auto& ip : arr(o, {"spec", "externalIPs"}))
    if (ip.is_string()) external.push_back(ip.get<std::string>());
  // The type decides where the addresses come from. A service stored without a type ends at
  // "<unknown>", since no default is filled in here.
  const std::string type = str(o, {"spec", "type"});
  if (type == "ClusterIP" || type == "NodePort")
    return external.empty() ? "<none>" : join(external, ",");
  if (type == "LoadBalancer") {
    std::string lb = load_balancer_text(at(o, {"status", "loadBalancer", "ingress"}));
    // Balancer addresses come first, then spec.externalIPs. "<pending>" appears only when a
    // LoadBalancer service has neither.
    if (!external.empty()) return lb.empty() ? join(external, ",") : lb + "," + join(external, ",");
    return lb.empty() ? "<pending>" : lb;
  }
  if (type == "ExternalName") return str(o, {"spec", "externalName"});
  return "<unknown>";
}

Json service_ports(const Json& o) {
  std::vector<std::string> pieces;
  for (const auto& p : arr(o, {"spec", "ports"})) {
    // Port 80 with nodePort 30080 and protocol TCP gives "80:30080/TCP"; without a node port it is
    // "80/TCP".
    std::string piece = str(p, {"port"});
    if (num(p, {"nodePort"}) > 0) piece += ":" + str(p, {"nodePort"});
    pieces.push_back(piece + "/" + str(p, {"protocol"}));
  }
  return pieces.empty() ? "<none>" : join(pieces, ",");
}

// The first three items and "+ N more...", as the server abbreviates lists.
std::string more_list(const std::vector<std::string>& all, const std::string& empty) {
  const size_t max = 3;
  // The min keeps the end iterator inside a list shorter than three. Five items a to e give "a,b,c
  // + 2 more...".
  std::vector<std::string> shown(all.begin(), all.begin() + std::min(all.size(), max));
  std::string out = join(shown, ",");
  if (all.size() > max) return out + " + " + std::to_string(all.size() - max) + " more...";
  return out.empty() ? empty : out;
}

Json endpoints_text(const Json& o) {
  const Json& subsets = arr(o, {"subsets"});
  if (subsets.empty()) return "<none>";
  std::vector<std::string> all;
  for (const auto& ss : subsets) {
    const Json& ports = arr(ss, {"ports"});
    // A subset without ports lists its bare addresses, as there is nothing to pair them with.
    if (ports.empty()) {
      for (const auto& a : arr(ss, {"addresses"})) all.push_back(str(a, {"ip"}));
      continue;
    }
    // Ports are the outer loop: every address is listed with the first port before the second port
    // starts. This decides which three items more_list keeps.
    for (const auto& p : ports)
      for (const auto& a : arr(ss, {"addresses"})) {
        std::string ip = str(a, {"ip"});
        // IPv6 addresses get brackets so the port can be told apart: "[fd00::1]:443".
        if (ip.find(':') != std::string::npos) ip = "[" + ip + "]";
        all.push_back(ip + ":" + str(p, {"port"}));
      }
  }
  // Subsets without addresses print as an empty cell, not "<none>".
  return more_list(all, "");
}

Json slice_ports(const Json& o) {
  std::vector<std::string> all;
  for (const auto& p : arr(o, {"ports"})) {
    // The number is preferred, then the name. A port with neither prints as "*".
    if (at(p, {"port"}).is_number())
      all.push_back(str(p, {"port"}));
    else if (at(p, {"name"}).is_string())
      all.push_back(str(p, {"name"}));
    else
      all.push_back("*");
  }
  return more_list(all, "<unset>");
}

// Lists the addresses of all endpoints, whatever their ready condition says. An empty list prints
// "<unset>", the same as a missing one.
Json slice_endpoints(const Json& o) {
  std::vector<std::string> all;
  for (const auto& e : arr(o, {"endpoints"}))
    for (const auto& a : arr(e, {"addresses"}))
      if (a.is_string()) all.push_back(a.get<std::string>());
  return more_list(all, "<unset>");
}

Json ingress_hosts(const Json& o) {
  const Json& rules = arr(o, {"spec", "rules"});
  const size_t max = 3;
  std::vector<std::string> list;
  bool more = false;
  for (const auto& r : rules) {
    // Set when another rule follows after three hosts have been collected; from then on no host is
    // added.
    if (list.size() == max) more = true;
    if (!more && !str(r, {"host"}).empty()) list.push_back(str(r, {"host"}));
  }
  // No rule names a host, so the ingress applies to any.
  if (list.empty()) return "*";
  std::string out = join(list, ",");
  // The number is taken from the rules, not from the hosts: five rules that each have a host give
  // "a,b,c + 2 more...".
  if (more) return out + " + " + std::to_string(rules.size() - max) + " more...";
  return out;
}

Json ingress_class_name(const Json& o) {
  std::string name = str(o, {"metadata", "name"});
  // The annotation key is one path step; its dots and slash are not split. Its value must be
  // exactly "true".
  if (str(o, {"metadata", "annotations", "ingressclass.kubernetes.io/is-default-class"}) == "true")
    name += " (default)";
  return name;
}

// Prints kind, group and name as "Kind.group/name", and "Kind/name" when no apiGroup is set.
Json ingress_class_parameters(const Json& o) {
  const Json& p = at(o, {"spec", "parameters"});
  if (!p.is_object()) return "<none>";
  std::string out = str(p, {"kind"});
  if (at(p, {"apiGroup"}).is_string()) out += "." + str(p, {"apiGroup"});
  return out + "/" + str(p, {"name"});
}

Json event_first_seen(const Json& o) {
  // firstTimestamp is used when it can be parsed; otherwise eventTime, and if that is missing too
  // since() gives "<unknown>".
  if (unix_seconds(str(o, {"firstTimestamp"}))) return since(str(o, {"firstTimestamp"}));
  return since(str(o, {"eventTime"}));
}

Json event_last_seen(const Json& o) {
  // A series is the most recent record of a repeating event, so it comes before lastTimestamp. An
  // event with neither was seen once, and its first time is also its last.
  if (at(o, {"series"}).is_object()) return since(str(o, {"series", "lastObservedTime"}));
  if (unix_seconds(str(o, {"lastTimestamp"}))) return since(str(o, {"lastTimestamp"}));
  return event_first_seen(o);
}

Json event_count(const Json& o) {
  // Returned as a JSON number, though the column is declared a string.
  if (at(o, {"series"}).is_object()) return num(o, {"series", "count"});
  long long count = num(o, {"count"});
  return count == 0 ? 1 : count;  // singleton events of the new API carry no count
}

Json event_object(const Json& o) {
  // The kind is lowered to match kubectl's resource names: a Pod named web-0 gives "pod/web-0".
  std::string kind = lower(str(o, {"involvedObject", "kind"}));
  std::string name = str(o, {"involvedObject", "name"});
  return name.empty() ? kind : kind + "/" + name;
}

Json event_source(const Json& o) {
  std::string component = str(o, {"source", "component"});
  // The source fields are tried first and the reporting fields fill the gaps one by one, so the
  // two halves may come from different places. The result looks like "kubelet, node-1".
  if (component.empty()) component = str(o, {"reportingComponent"});
  std::string host = str(o, {"source", "host"});
  if (host.empty()) host = str(o, {"reportingInstance"});
  return host.empty() ? component : component + ", " + host;
}

Json event_message(const Json& o) {
  std::string m = str(o, {"message"});
  const char* space = " \t\r\n\v\f";
  size_t b = m.find_first_not_of(space);
  // Whitespace only; returning here keeps npos out of the length below. For " hi\n" the first kept
  // index is 1 and the last 2, so two characters are taken.
  if (b == std::string::npos) return "";
  return m.substr(b, m.find_last_not_of(space) - b + 1);
}

// An events.k8s.io/v1 Event with the core/v1 field names the printer reads.
Json as_core_event(const Json& o) {
  // Fields named alike in both APIs, such as type, reason, series and eventTime, pass through in
  // the copy.
  Json e = o;
  const std::pair<const char*, const char*> renamed[] = {
      {"regarding", "involvedObject"},
      {"note", "message"},
      {"deprecatedFirstTimestamp", "firstTimestamp"},
      {"deprecatedLastTimestamp", "lastTimestamp"},
      {"deprecatedCount", "count"},
      {"deprecatedSource", "source"},
      {"reportingController", "reportingComponent"}};
  // A field missing under its source name is written as null, which the readers treat as absent.
  for (const auto& [from, to] : renamed) e[to] = at(o, {from});
  return e;
}

Json job_completions(const Json& o) {
  long long succeeded = num(o, {"status", "succeeded"});
  // With completions 5 and 2 succeeded the cell is "2/5". Without completions one success is
  // enough, so parallelism 3 gives "0/1 of 3" until a pod succeeds.
  if (at(o, {"spec", "completions"}).is_number())
    return std::to_string(succeeded) + "/" + str(o, {"spec", "completions"});
  long long parallelism = num(o, {"spec", "parallelism"});
  if (parallelism > 1) return std::to_string(succeeded) + "/1 of " + std::to_string(parallelism);
  return std::to_string(succeeded) + "/1";
}

Json job_duration(const Json& o) {
  auto start = unix_seconds(str(o, {"status", "startTime"}));
  if (!start) return "";
  auto end = unix_seconds(str(o, {"status", "completionTime"}));
  // Without a completionTime the job is measured up to now, so the cell grows with each request.
  return human_duration((end ? *end : now_seconds()) - *start);
}

Json job_status(const Json& o) {
  // The order is the precedence. Complete and Failed come before deletion, so a finished job that
  // is being deleted still shows its result.
  if (condition_true(o, "Complete")) return "Complete";
  if (condition_true(o, "Failed")) return "Failed";
  if (!at(o, {"metadata", "deletionTimestamp"}).is_null()) return "Terminating";
  if (condition_true(o, "Suspended")) return "Suspended";
  if (condition_true(o, "FailureTarget")) return "FailureTarget";
  return "Running";
}

// Returns text in three states, since a missing field must differ from false.
Json cronjob_suspend(const Json& o) {
  const Json& s = at(o, {"spec", "suspend"});
  if (!s.is_boolean()) return "<unset>";
  return s.get<bool>() ? "True" : "False";
}

Json cronjob_last_schedule(const Json& o) {
  if (!at(o, {"status", "lastScheduleTime"}).is_string()) return "<none>";
  return since(str(o, {"status", "lastScheduleTime"}));
}

// Builds "ready/wanted" from two paths. Missing numbers count as 0, so a Deployment without status
// and with three replicas shows "0/3".
Cell ratio(std::initializer_list<const char*> top, std::initializer_list<const char*> bottom) {
  std::vector<const char*> a(top), b(bottom);
  return [a, b](const Json& o) -> Json {
    auto value = [&](const std::vector<const char*>& p) {
      const Json& v = at_path(o, p);
      return v.is_number_integer() ? v.get<long long>() : 0LL;
    };
    return std::to_string(value(a)) + "/" + std::to_string(value(b));
  };
}

// For plain key-value maps, such as the selector of a Service or a nodeSelector. Use selector_at
// for a LabelSelector with matchLabels and matchExpressions; given one of those, this would print
// its field names as labels.
Cell labels_at(std::initializer_list<const char*> path) {
  std::vector<const char*> keys(path);
  return [keys](const Json& o) -> Json { return format_labels(at_path(o, keys)); };
}

Cell selector_at(std::initializer_list<const char*> path) {
  std::vector<const char*> keys(path);
  return [keys](const Json& o) -> Json { return format_label_selector(at_path(o, keys)); };
}

// Keeps a JSON boolean instead of text. The fallback plays the part of the API's default when the
// object doesn't carry the field.
Cell bool_at(std::initializer_list<const char*> path, bool fallback) {
  std::vector<const char*> keys(path);
  return [keys, fallback](const Json& o) -> Json {
    const Json& v = at_path(o, keys);
    return v.is_boolean() ? v.get<bool>() : fallback;
  };
}

std::string access_modes(const Json& modes) {
  std::set<std::string> have;
  if (modes.is_array())
    for (const auto& m : modes)
      if (m.is_string()) have.insert(m.get<std::string>());
  // Fixes the printed order whatever the object's order: ReadWriteMany before ReadWriteOnce still
  // gives "RWO,RWX". Modes not in this table are left out.
  const std::pair<const char*, const char*> order[] = {{"ReadWriteOnce", "RWO"},
                                                       {"ReadOnlyMany", "ROX"},
                                                       {"ReadWriteMany", "RWX"},
                                                       {"ReadWriteOncePod", "RWOP"}};
  std::vector<std::string> out;
  for (const auto& [mode, shorthand] : order)
    if (have.count(mode)) out.push_back(shorthand);
  return join(out, ",");
}

Json volume_phase(const Json& o) {
  // A deletion timestamp hides the phase, for volumes and claims alike.
  if (!at(o, {"metadata", "deletionTimestamp"}).is_null()) return "Terminating";
  return str(o, {"status", "phase"});
}

// The claim as "namespace/name"; a volume without a claimRef has an empty cell.
Json pv_claim(const Json& o) {
  const Json& ref = at(o, {"spec", "claimRef"});
  if (!ref.is_object()) return "";
  return str(ref, {"namespace"}) + "/" + str(ref, {"name"});
}

// The beta annotation wins over spec.storageClassName, for volumes and claims alike.
Json storage_class_of(const Json& o) {
  const Json& beta = at(o, {"metadata", "annotations", "volume.beta.kubernetes.io/storage-class"});
  if (beta.is_string()) return beta.get<std::string>();
  return str(o, {"spec", "storageClassName"});
}

Json pvc_capacity(const Json& o) {
  // A claim not yet tied to a volume shows an empty cell, while a tied one without a reported
  // capacity shows "0". pvc_access_modes uses the same test.
  if (str(o, {"spec", "volumeName"}).empty()) return "";
  return str(o, {"status", "capacity", "storage"}, "0");
}

Json pvc_access_modes(const Json& o) {
  if (str(o, {"spec", "volumeName"}).empty()) return "";
  return access_modes(at(o, {"status", "accessModes"}));
}

Json storage_class_name(const Json& o) {
  std::string name = str(o, {"metadata", "name"});
  for (const char* k : {"storageclass.kubernetes.io/is-default-class",
                        "storageclass.beta.kubernetes.io/is-default-class"})
    if (str(o, {"metadata", "annotations", k}) == "true") return name + " (default)";
  return name;
}

Json role_ref(const Json& o) {
  return str(o, {"roleRef", "kind"}) + "/" + str(o, {"roleRef", "name"});
}

Cell subjects_of(std::string kind) {
  return [kind](const Json& o) -> Json {
    std::vector<std::string> out;
    for (const auto& s : arr(o, {"subjects"})) {
      // One maker serves the three subject columns. Service accounts are the namespaced kind and
      // print as "namespace/name"; users and groups print the bare name.
      if (str(s, {"kind"}) != kind) continue;
      if (kind == "ServiceAccount")
        out.push_back(str(s, {"namespace"}) + "/" + str(s, {"name"}));
      else
        out.push_back(str(s, {"name"}));
    }
    return join(out, ", ");
  };
}

// The bound is a number or a percentage: 1 prints "1", "50%" stays as it is, and 0 prints "0".
// Only a missing bound is "N/A".
Json pdb_bound(const Json& o, const char* key) {
  const Json& v = at(o, {"spec", key});
  if (v.is_null()) return "N/A";
  return v.is_string() ? v.get<std::string>() : v.dump();
}

// One metric as "current/target". `status` may be null when the autoscaler has not reported the
// metric yet; the current side then reads "<unknown>" while the target is still shown.
std::string hpa_metric(const Json& spec, const Json& status) {
  const std::string type = str(spec, {"type"});
  auto current = [](const Json& v) {
    return v.is_string() ? v.get<std::string>() : std::string("<unknown>");
  };
  if (type == "External" || type == "Object") {
    const char* key = type == "External" ? "external" : "object";
    const Json& target = at(spec, {key, "target"});
    // An average target is compared with the average current value and marked "(avg)"; otherwise
    // the plain values are used.
    if (at(target, {"averageValue"}).is_string())
      return current(at(status, {key, "current", "averageValue"})) + "/" +
             str(target, {"averageValue"}) + " (avg)";
    return current(at(status, {key, "current", "value"})) + "/" + str(target, {"value"});
  }
  if (type == "Pods")
    return current(at(status, {"pods", "current", "averageValue"})) + "/" +
           str(spec, {"pods", "target", "averageValue"});
  if (type == "Resource" || type == "ContainerResource") {
    const char* key = type == "Resource" ? "resource" : "containerResource";
    const Json& target = at(spec, {key, "target"});
    const std::string name = str(spec, {key, "name"});
    // For resources a quantity target wins over utilization. With utilization, cpu at 35 of 80
    // gives "cpu: 35%/80%", and a missing target prints "<auto>".
    if (at(target, {"averageValue"}).is_string())
      return name + ": " + current(at(status, {key, "current", "averageValue"})) + "/" +
             str(target, {"averageValue"});
    const Json& util = at(status, {key, "current", "averageUtilization"});
    const Json& want = at(target, {"averageUtilization"});
    return name + ": " + (util.is_number() ? util.dump() + "%" : "<unknown>") + "/" +
           (want.is_number() ? want.dump() + "%" : "<auto>");
  }
  return "<unknown type>";
}

Json hpa_targets(const Json& o) {
  const Json& specs = arr(o, {"spec", "metrics"});
  if (specs.empty()) return "<none>";
  const Json& statuses = arr(o, {"status", "currentMetrics"});
  std::vector<std::string> list;
  // Specs and statuses are paired by position, not by metric name; specs beyond the end of the
  // status list get a null status.
  for (size_t i = 0; i < specs.size(); ++i)
    list.push_back(hpa_metric(specs[i], i < statuses.size() ? statuses[i] : Json()));
  // Two metrics fit the cell; four give the first two and "+ 2 more...".
  const size_t max = 2;
  if (list.size() <= max) return join(list, ", ");
  std::vector<std::string> shown(list.begin(), list.begin() + max);
  return join(shown, ", ") + " + " + std::to_string(list.size() - max) + " more...";
}

Json hpa_min_pods(const Json& o) {
  const Json& v = at(o, {"spec", "minReplicas"});
  return v.is_number() ? v.dump() : "<unset>";
}

Json csr_condition(const Json& o) {
  // The presence of a condition counts, not its status. Denied beats Approved, and the suffixes
  // add up, as in "Approved,Issued" once a certificate is stored.
  bool approved = false, denied = false, failed = false;
  for (const auto& c : arr(o, {"status", "conditions"})) {
    std::string t = str(c, {"type"});
    approved = approved || t == "Approved";
    denied = denied || t == "Denied";
    failed = failed || t == "Failed";
  }
  std::string s = denied ? "Denied" : approved ? "Approved" : "Pending";
  if (failed) s += ",Failed";
  if (!str(o, {"status", "certificate"}).empty()) s += ",Issued";
  return s;
}

Json csr_duration(const Json& o) {
  const Json& v = at(o, {"spec", "expirationSeconds"});
  return v.is_number() ? human_duration(v.get<long long>()) : "<none>";
}

// Resource names sorted; "limits.*" go to the limit column, the rest to requests.
Json quota_column(const Json& o, bool limits) {
  const Json& hard = at(o, {"status", "hard"});
  const Json& used = at(o, {"status", "used"});
  // The names come from status.hard, so a resource that appears only under used is not printed.
  std::vector<std::string> names;
  if (hard.is_object())
    for (auto it = hard.begin(); it != hard.end(); ++it) names.push_back(it.key());
  std::sort(names.begin(), names.end());
  std::vector<std::string> parts;
  for (const auto& n : names) {
    // The comparison picks the side: with `limits` true it skips names without the prefix, with
    // false it skips those that have it. Each name lands in exactly one column.
    if (n.starts_with("limits.") != limits) continue;
    // `contains` has to come first, because operator[] on a const JSON object is undefined for a
    // missing key. Usage not yet reported shows as "0".
    std::string u = used.is_object() && used.contains(n) && used[n].is_string()
                        ? used[n].get<std::string>()
                        : "0";
    parts.push_back(n + ": " + u + "/" + (hard[n].is_string() ? hard[n].get<std::string>() : ""));
  }
  return join(parts, ", ");
}

Json csi_token_requests(const Json& o) {
  const Json& t = at(o, {"spec", "tokenRequests"});
  // A missing list is "<unset>", but an empty one gives an empty cell.
  if (!t.is_array()) return "<unset>";
  std::vector<std::string> audiences;
  for (const auto& r : t) audiences.push_back(str(r, {"audience"}));
  return join(audiences, ",");
}

Json csi_modes(const Json& o) {
  std::vector<std::string> modes;
  for (const auto& m : arr(o, {"spec", "volumeLifecycleModes"}))
    if (m.is_string()) modes.push_back(m.get<std::string>());
  return modes.empty() ? "<none>" : join(modes, ",");
}

Json flow_schema_missing(const Json& o) {
  // Shows the status of the Dangling condition: "True" means the priority level it refers to is
  // missing. "?" means the condition has not been set.
  for (const auto& c : arr(o, {"status", "conditions"}))
    if (str(c, {"type"}) == "Dangling") return str(c, {"status"});
  return "?";
}

// A number of a Limited priority level, "<none>" for exempt levels (and queue
// numbers of levels that reject instead of queueing).
Cell limited(std::initializer_list<const char*> path, bool queuing) {
  // The keys are relative to spec.limited, not to the object. `queuing` asks for the extra check
  // that the level queues at all.
  std::vector<const char*> keys(path);
  return [keys, queuing](const Json& o) -> Json {
    const Json& lim = at(o, {"spec", "limited"});
    if (!lim.is_object()) return "<none>";
    if (queuing && !at(lim, {"limitResponse", "queuing"}).is_object()) return "<none>";
    const Json& v = at_path(lim, keys);
    return v.is_number_integer() ? v.get<long long>() : 0LL;
  };
}

Json apiservice_service(const Json& o) {
  const Json& s = at(o, {"spec", "service"});
  // An APIService without a service is served by the API server itself.
  if (!s.is_object()) return "Local";
  return str(s, {"namespace"}) + "/" + str(s, {"name"});
}

Json apiservice_available(const Json& o) {
  for (const auto& c : arr(o, {"status", "conditions"}))
    if (str(c, {"type"}) == "Available") {
      std::string status = str(c, {"status"});
      // The reason is added only when the status isn't "True", as in "False (MissingEndpoints)".
      if (status == "True" || str(c, {"reason"}).empty()) return status;
      return status + " (" + str(c, {"reason"}) + ")";
    }
  return "Unknown";
}

Json controller_of(const Json& o) {
  for (const auto& r : arr(o, {"metadata", "ownerReferences"}))
    if (flag(r, {"controller"})) {
      std::string api_version = str(r, {"apiVersion"});
      size_t slash = api_version.find('/');
      // The group is what precedes the slash: "apps/v1" gives "apps", so a Deployment web prints
      // as "deployment.apps/web". A core version such as "v1" has no slash and adds no group.
      std::string group = slash == std::string::npos ? "" : api_version.substr(0, slash);
      std::string kind = str(r, {"kind"});
      return lower(group.empty() ? kind : kind + "." + group) + "/" + str(r, {"name"});
    }
  return "<none>";
}

// [SECTION] The printer table, keyed by group/Kind

Column col(std::string name, Cell cell, std::string type = "string") {
  return {std::move(name), std::move(type), 0, std::move(cell), ""};
}

// Like col() but with priority 1.
Column wide(std::string name, Cell cell, std::string type = "string") {
  return {std::move(name), std::move(type), 1, std::move(cell), ""};
}

Column age_column() { return col("Age", age); }

// Containers, Images and Selector, the wide columns of the workload kinds.
std::vector<Column> with_workload_wide(std::vector<Column> columns,
                                       std::initializer_list<const char*> pod_spec, Cell selector) {
  // `columns` is the caller's list taken by value; these three always go at its end, after Age.
  columns.push_back(wide("Containers", containers_of(pod_spec, false)));
  columns.push_back(wide("Images", containers_of(pod_spec, true)));
  columns.push_back(wide("Selector", std::move(selector)));
  return columns;
}

Json pod_ready(const Json& o) {
  // The Ready, Status and Restarts cells each run pod_row again, so it must stay free of side
  // effects.
  PodRow r = pod_row(o);
  return std::to_string(r.ready) + "/" + std::to_string(r.total);
}

// Keys are the API group, a slash and the Kind, with an empty group for the core API ("/Pod").
// They must match what to_table builds from the resource type; a key that doesn't match raises no
// error, and the kind falls back to the default columns.
std::map<std::string, Printer> build_printers() {
  std::map<std::string, Printer> t;
  const Column name = name_column();
  const Column age_col = age_column();

  // The outer braces make the Printer and the inner ones its column list. The order here is the
  // order of both the definitions and the cells.
  t["/Pod"] = {{name, col("Ready", pod_ready),
                col("Status", [](const Json& o) -> Json { return pod_row(o).status; }),
                col("Restarts", [](const Json& o) -> Json { return pod_row(o).restarts; }), age_col,
                wide("IP", pod_ip), wide("Node", or_none({"spec", "nodeName"})),
                wide("Nominated Node", or_none({"status", "nominatedNodeName"})),
                wide("Readiness Gates", pod_readiness_gates)}};
  t["/PodTemplate"] = {{name, col("Containers", containers_of({"template", "spec"}, false)),
                        col("Images", containers_of({"template", "spec"}, true)),
                        col("Pod Labels", labels_at({"template", "metadata", "labels"}))}};
  t["/ReplicationController"] = {
      with_workload_wide({name, col("Desired", int_at({"spec", "replicas"}), "integer"),
                          col("Current", int_at({"status", "replicas"}), "integer"),
                          col("Ready", int_at({"status", "readyReplicas"}), "integer"), age_col},
                         {"spec", "template", "spec"}, labels_at({"spec", "selector"}))};
  t["/Service"] = {{name, col("Type", text_at({"spec", "type"})),
                    col("Cluster-IP", service_cluster_ip), col("External-IP", service_external_ip),
                    col("Port(s)", service_ports), age_col,
                    wide("Selector", labels_at({"spec", "selector"}))}};
  t["/Endpoints"] = {{name, col("Endpoints", endpoints_text), age_col}};
  t["/Node"] = {
      {name, col("Status", node_status), col("Roles", node_roles), age_col,
       col("Version", text_at({"status", "nodeInfo", "kubeletVersion"})),
       wide("Internal-IP", node_address("InternalIP")),
       wide("External-IP", node_address("ExternalIP")),
       wide("OS-Image", or_unknown({"status", "nodeInfo", "osImage"})),
       wide("Kernel-Version", or_unknown({"status", "nodeInfo", "kernelVersion"})),
       wide("Container-Runtime", or_unknown({"status", "nodeInfo", "containerRuntimeVersion"}))}};
  // Events begin with Last Seen instead of the name, which is a wide column at the end.
  t["/Event"] = {{col("Last Seen", event_last_seen), col("Type", text_at({"type"})),
                  col("Reason", text_at({"reason"})), col("Object", event_object),
                  wide("Subobject", text_at({"involvedObject", "fieldPath"})),
                  wide("Source", event_source), col("Message", event_message),
                  wide("First Seen", event_first_seen), wide("Count", event_count),
                  Column{"Name", "string", 1, text_at({"metadata", "name"}), "name"}}};
  // events.k8s.io events are the same objects under other field names.
  std::vector<Column> new_events = t["/Event"].columns;
  // Each cell is wrapped so that it sees the converted event. The init capture copies the old cell
  // before the assignment replaces it, so the wrapper doesn't call itself.
  for (auto& c : new_events)
    c.cell = [inner = c.cell](const Json& o) { return inner(as_core_event(o)); };
  t["events.k8s.io/Event"] = {std::move(new_events)};
  t["/Namespace"] = {{name, col("Status", text_at({"status", "phase"})), age_col}};
  t["/Secret"] = {{name, col("Type", text_at({"type"})), col("Data", count_of({"data"})), age_col}};
  t["/ServiceAccount"] = {{name, col("Secrets", count_of({"secrets"})), age_col}};
  t["/PersistentVolume"] = {
      {name, col("Capacity", text_at({"spec", "capacity", "storage"}, "0")),
       col("Access Modes",
           [](const Json& o) -> Json {
             return access_modes(at(o, {"spec", "accessModes"}));
           }),
       col("Reclaim Policy", text_at({"spec", "persistentVolumeReclaimPolicy"})),
       col("Status", volume_phase), col("Claim", pv_claim), col("StorageClass", storage_class_of),
       col("VolumeAttributesClass", text_at({"spec", "volumeAttributesClassName"}, "<unset>")),
       col("Reason", text_at({"status", "reason"})), age_col,
       wide("VolumeMode", text_at({"spec", "volumeMode"}, "<unset>"))}};
  t["/PersistentVolumeClaim"] = {
      {name, col("Status", volume_phase), col("Volume", text_at({"spec", "volumeName"})),
       col("Capacity", pvc_capacity), col("Access Modes", pvc_access_modes),
       col("StorageClass", storage_class_of),
       col("VolumeAttributesClass", text_at({"spec", "volumeAttributesClassName"}, "<unset>")),
       age_col, wide("VolumeMode", text_at({"spec", "volumeMode"}, "<unset>"))}};
  t["/ConfigMap"] = {{name,
                      col("Data",
                          [](const Json& o) -> Json {
                            // size() of a null is 0, so a missing data or binaryData section
                            // simply adds nothing.
                            return static_cast<long long>(at(o, {"data"}).size() +
                                                          at(o, {"binaryData"}).size());
                          }),
                      age_col}};
  t["/ResourceQuota"] = {
      {name, col("Request", [](const Json& o) { return quota_column(o, false); }),
       col("Limit", [](const Json& o) { return quota_column(o, true); }), age_col}};

  t["apps/Deployment"] = {with_workload_wide(
      {name, col("Ready", ratio({"status", "readyReplicas"}, {"spec", "replicas"})),
       col("Up-to-date", int_at({"status", "updatedReplicas"})),
       col("Available", int_at({"status", "availableReplicas"})), age_col},
      {"spec", "template", "spec"}, [](const Json& o) -> Json {
        return selector_string(at(o, {"spec", "selector"}));
      })};
  t["apps/ReplicaSet"] = {
      with_workload_wide({name, col("Desired", int_at({"spec", "replicas"}), "integer"),
                          col("Current", int_at({"status", "replicas"}), "integer"),
                          col("Ready", int_at({"status", "readyReplicas"}), "integer"), age_col},
                         {"spec", "template", "spec"}, selector_at({"spec", "selector"}))};
  // Has no Selector column, so it lists its wide columns itself instead of using
  // with_workload_wide.
  t["apps/StatefulSet"] = {
      {name, col("Ready", ratio({"status", "readyReplicas"}, {"spec", "replicas"})), age_col,
       wide("Containers", containers_of({"spec", "template", "spec"}, false)),
       wide("Images", containers_of({"spec", "template", "spec"}, true))}};
  t["apps/DaemonSet"] = {with_workload_wide(
      {name, col("Desired", int_at({"status", "desiredNumberScheduled"}), "integer"),
       col("Current", int_at({"status", "currentNumberScheduled"}), "integer"),
       col("Ready", int_at({"status", "numberReady"}), "integer"),
       col("Up-to-date", int_at({"status", "updatedNumberScheduled"}), "integer"),
       col("Available", int_at({"status", "numberAvailable"}), "integer"),
       col("Node Selector", labels_at({"spec", "template", "spec", "nodeSelector"})), age_col},
      {"spec", "template", "spec"}, selector_at({"spec", "selector"}))};
  t["apps/ControllerRevision"] = {
      {name, col("Controller", controller_of), col("Revision", int_at({"revision"})), age_col}};
  t["batch/Job"] = {
      with_workload_wide({name, col("Status", job_status), col("Completions", job_completions),
                          col("Duration", job_duration), age_col},
                         {"spec", "template", "spec"}, selector_at({"spec", "selector"}))};
  t["batch/CronJob"] = {
      with_workload_wide({name, col("Schedule", text_at({"spec", "schedule"})),
                          col("Timezone", text_at({"spec", "timeZone"}, "<none>")),
                          col("Suspend", cronjob_suspend, "boolean"),
                          col("Active", count_of({"status", "active"}), "integer"),
                          col("Last Schedule", cronjob_last_schedule), age_col},
                         {"spec", "jobTemplate", "spec", "template", "spec"},
                         selector_at({"spec", "jobTemplate", "spec", "selector"}))};
  t["autoscaling/HorizontalPodAutoscaler"] = {
      {name,
       col("Reference",
           [](const Json& o) -> Json {
             return str(o, {"spec", "scaleTargetRef", "kind"}) + "/" +
                    str(o, {"spec", "scaleTargetRef", "name"});
           }),
       col("Targets", hpa_targets), col("MinPods", hpa_min_pods),
       col("MaxPods", int_at({"spec", "maxReplicas"})),
       col("Replicas", int_at({"status", "currentReplicas"})), age_col}};
  t["policy/PodDisruptionBudget"] = {
      {name, col("Min Available", [](const Json& o) { return pdb_bound(o, "minAvailable"); }),
       col("Max Unavailable", [](const Json& o) { return pdb_bound(o, "maxUnavailable"); }),
       col("Allowed Disruptions", int_at({"status", "disruptionsAllowed"}), "integer"), age_col}};
  t["networking.k8s.io/Ingress"] = {
      {name, col("Class", text_at({"spec", "ingressClassName"}, "<none>")),
       col("Hosts", ingress_hosts),
       col("Address",
           [](const Json& o) -> Json {
             return load_balancer_text(at(o, {"status", "loadBalancer", "ingress"}));
           }),
       col("Ports",
           [](const Json& o) -> Json {
             return arr(o, {"spec", "tls"}).empty() ? "80" : "80, 443";
           }),
       age_col}};
  t["networking.k8s.io/IngressClass"] = {{Column{"Name", "string", 0, ingress_class_name, "name"},
                                          col("Controller", text_at({"spec", "controller"})),
                                          col("Parameters", ingress_class_parameters), age_col}};
  t["networking.k8s.io/NetworkPolicy"] = {
      {name, col("Pod-Selector", selector_at({"spec", "podSelector"})), age_col}};
  t["discovery.k8s.io/EndpointSlice"] = {{name, col("AddressType", text_at({"addressType"})),
                                          col("Ports", slice_ports),
                                          col("Endpoints", slice_endpoints), age_col}};
  t["storage.k8s.io/StorageClass"] = {
      {Column{"Name", "string", 0, storage_class_name, "name"},
       col("Provisioner", text_at({"provisioner"})),
       col("ReclaimPolicy", text_at({"reclaimPolicy"}, "Delete")),
       col("VolumeBindingMode", text_at({"volumeBindingMode"}, "Immediate")),
       col("AllowVolumeExpansion", bool_at({"allowVolumeExpansion"}, false)), age_col}};
  t["storage.k8s.io/VolumeAttachment"] = {
      {name, Column{"Attacher", "string", 0, text_at({"spec", "attacher"}), "name"},
       col("PV", text_at({"spec", "source", "persistentVolumeName"})),
       col("Node", text_at({"spec", "nodeName"})),
       col("Attached", bool_at({"status", "attached"}, false), "boolean"), age_col}};
  t["storage.k8s.io/CSINode"] = {
      {name, col("Drivers", count_of({"spec", "drivers"}), "integer"), age_col}};
  // attachRequired is the one field here that counts as true when missing; the other booleans
  // count as false.
  t["storage.k8s.io/CSIDriver"] = {
      {name, col("AttachRequired", bool_at({"spec", "attachRequired"}, true), "boolean"),
       col("PodInfoOnMount", bool_at({"spec", "podInfoOnMount"}, false), "boolean"),
       col("StorageCapacity", bool_at({"spec", "storageCapacity"}, false), "boolean"),
       col("TokenRequests", csi_token_requests),
       col("RequiresRepublish", bool_at({"spec", "requiresRepublish"}, false), "boolean"),
       col("Modes", csi_modes), age_col}};
  for (const char* k :
       {"rbac.authorization.k8s.io/RoleBinding", "rbac.authorization.k8s.io/ClusterRoleBinding"})
    t[k] = {{name, col("Role", role_ref), age_col, wide("Users", subjects_of("User")),
             wide("Groups", subjects_of("Group")),
             wide("ServiceAccounts", subjects_of("ServiceAccount"))}};
  t["certificates.k8s.io/CertificateSigningRequest"] = {
      {name, age_col, col("SignerName", or_none({"spec", "signerName"})),
       col("Requestor", text_at({"spec", "username"})), col("RequestedDuration", csr_duration),
       col("Condition", csr_condition)}};
  t["coordination.k8s.io/Lease"] = {
      {name, col("Holder", text_at({"spec", "holderIdentity"})), age_col}};
  t["scheduling.k8s.io/PriorityClass"] = {
      {name, col("Value", int_at({"value"}), "integer"),
       col("Global-Default", bool_at({"globalDefault"}, false), "boolean"), age_col,
       wide("PreemptionPolicy", text_at({"preemptionPolicy"}))}};
  t["node.k8s.io/RuntimeClass"] = {{name, col("Handler", text_at({"handler"})), age_col}};
  for (const char* k : {"admissionregistration.k8s.io/MutatingWebhookConfiguration",
                        "admissionregistration.k8s.io/ValidatingWebhookConfiguration"})
    t[k] = {{name, col("Webhooks", count_of({"webhooks"}), "integer"), age_col}};
  t["flowcontrol.apiserver.k8s.io/FlowSchema"] = {
      {name, col("PriorityLevel", text_at({"spec", "priorityLevelConfiguration", "name"})),
       col("MatchingPrecedence", int_at({"spec", "matchingPrecedence"})),
       col("DistinguisherMethod", text_at({"spec", "distinguisherMethod", "type"}, "<none>")),
       age_col, col("MissingPL", flow_schema_missing)},
      [](const Json& a, const Json& b) {
        // Lower precedence numbers come first, and equal ones are ordered by name so the result
        // doesn't depend on the input order.
        long long pa = num(a, {"spec", "matchingPrecedence"});
        long long pb = num(b, {"spec", "matchingPrecedence"});
        if (pa != pb) return pa < pb;
        return str(a, {"metadata", "name"}) < str(b, {"metadata", "name"});
      }};
  t["flowcontrol.apiserver.k8s.io/PriorityLevelConfiguration"] = {
      {name, col("Type", text_at({"spec", "type"})),
       col("NominalConcurrencyShares", limited({"nominalConcurrencyShares"}, false)),
       col("Queues", limited({"limitResponse", "queuing", "queues"}, true)),
       col("HandSize", limited({"limitResponse", "queuing", "handSize"}, true)),
       col("QueueLengthLimit", limited({"limitResponse", "queuing", "queueLengthLimit"}, true)),
       age_col}};
  t["apiregistration.k8s.io/APIService"] = {
      {name, col("Service", apiservice_service), col("Available", apiservice_available), age_col}};
  return t;
}

const std::map<std::string, Printer>& printers() {
  // Built on first use and const from then on. C++ guarantees that one thread initializes a local
  // static while the others wait, so sessions can share it without a lock.
  static const std::map<std::string, Printer> table = build_printers();
  return table;
}

// [SECTION] Custom resources and the default convertor

// A JSONPath of additionalPrinterColumns: dotted keys, [N] and [?(@.k=="v")] steps.
std::optional<Json> json_path(const Json& object, std::string p) {
  // The braces of a kubectl-style path are optional: "{.spec.size}" and ".spec.size" are the same.
  if (p.size() >= 2 && p.front() == '{' && p.back() == '}') p = p.substr(1, p.size() - 2);
  // Walks the object one step at a time. nullopt means the path is malformed or leads nowhere; a
  // path that ends at a stored null returns that null. The result is a copy.
  const Json* cur = &object;
  size_t i = 0;
  while (i < p.size()) {
    if (p[i] == '.') {
      ++i;
      size_t end = p.find_first_of(".[", i);
      std::string key = p.substr(i, end == std::string::npos ? std::string::npos : end - i);
      i = end == std::string::npos ? p.size() : end;
      // An empty key is a step that stays in place, so "." alone returns the whole object.
      if (key.empty()) continue;
      if (!cur->is_object() || !cur->contains(key)) return std::nullopt;
      cur = &(*cur)[key];
      continue;
    }
    // Each step has to begin with '.' or '['; a path such as "spec.size" without the leading dot
    // finds nothing.
    if (p[i] != '[') return std::nullopt;
    size_t close = p.find(']', i);
    if (close == std::string::npos || !cur->is_array()) return std::nullopt;
    std::string inner = p.substr(i + 1, close - i - 1);
    i = close + 1;
    if (inner.starts_with("?(@.")) {
      size_t eq = inner.find("==");
      if (eq == std::string::npos) return std::nullopt;
      // For the filter ?(@.type=="Ready") the key starts at 4, after "?(@.", and "==" is at 8, so
      // the key is "type". The rest loses its closing parenthesis and then its quotes, leaving
      // Ready.
      std::string key = inner.substr(4, eq - 4);
      std::string want = inner.substr(eq + 2);
      if (!want.empty() && want.back() == ')') want.pop_back();
      if (want.size() >= 2 && (want.front() == '"' || want.front() == '\''))
        want = want.substr(1, want.size() - 2);
      const Json* found = nullptr;
      for (const auto& item : *cur)
        if (item.is_object() && item.contains(key) && item[key] == want) {
          found = &item;
          break;
        }
      if (found == nullptr) return std::nullopt;
      cur = found;
    } else {
      // Digits only, so negative indexes, ranges and wildcards find nothing. The check also keeps
      // text without digits away from stoul, which would throw.
      if (inner.empty() || inner.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
      size_t n = std::stoul(inner);
      if (n >= cur->size()) return std::nullopt;
      cur = &(*cur)[n];
    }
  }
  return *cur;
}

Json custom_cell(const Json& column, const Json& object) {
  auto value = json_path(object, column.value("jsonPath", ""));
  // A missing value becomes a JSON null cell, not an empty string.
  if (!value || value->is_null()) return nullptr;
  const std::string type = column.value("type", "string");
  // Dates print as an age. Text that isn't a time gives "<invalid>", whereas a value that isn't
  // text at all gives null.
  if (type == "date") {
    if (!value->is_string()) return nullptr;
    auto t = unix_seconds(value->get<std::string>());
    return t ? Json(human_duration(now_seconds() - *t)) : Json("<invalid>");
  }
  // The string type takes any value; others print as JSON, so 3 becomes "3". The remaining types
  // need a value of their own kind and otherwise give null.
  if (type == "string") return value->is_string() ? value->get<std::string>() : value->dump();
  // Goes through double, so a fraction is cut: 3.7 gives 3.
  if (type == "integer" && value->is_number()) return static_cast<long long>(value->get<double>());
  if (type == "number" && value->is_number()) return value->get<double>();
  if (type == "boolean" && value->is_boolean()) return *value;
  return nullptr;
}

std::vector<Column> custom_columns(const Json& printer_columns) {
  // The name always comes first and is not part of the resource's own printer columns.
  std::vector<Column> out{name_column()};
  Json columns = printer_columns;
  // Age is added only when no columns are defined; a resource that defines some gets exactly those
  // after the name.
  if (!columns.is_array() || columns.empty())
    columns = Json::array(
        {{{"name", "Age"}, {"type", "date"}, {"jsonPath", ".metadata.creationTimestamp"}}});
  for (const auto& c : columns) {
    Column column;
    column.name = c.value("name", "");
    column.type = c.value("type", "string");
    column.priority = c.value("priority", 0);
    column.format = c.value("format", "");
    // Captures the definition by value, because the cell outlives this function's local list.
    column.cell = [c](const Json& o) { return custom_cell(c, o); };
    out.push_back(std::move(column));
  }
  return out;
}

Json created_at(const Json& o) {
  // Rewrites the time in UTC with whole seconds: 2024-05-01T12:00:00.5+02:00 prints as
  // 2024-05-01T10:00:00Z.
  auto t = unix_seconds(str(o, {"metadata", "creationTimestamp"}));
  std::time_t tt = static_cast<std::time_t>(t.value_or(-62135596800LL));
  std::tm tm{};
  // Fills the local `tm`, while gmtime would use a buffer shared between threads.
  gmtime_r(&tt, &tm);
  char buf[40];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return std::string(buf);
}

// What the server answers for kinds without a printer of their own (Role,
// ClusterRole, LimitRange, CustomResourceDefinition...).
std::vector<Column> default_columns() {
  return {name_column(), col("Created At", created_at, "date")};
}

// Splits one Accept entry at its semicolons and trims spaces. The result has at least one element,
// even for empty input, so negotiate may call front() on it.
std::vector<std::string> split_params(std::string_view range) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t semi = range.find(';', start);
    std::string_view part =
        range.substr(start, semi == std::string_view::npos ? std::string_view::npos : semi - start);
    while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
    while (!part.empty() && part.back() == ' ') part.remove_suffix(1);
    parts.emplace_back(part);
    if (semi == std::string_view::npos) return parts;
    start = semi + 1;
  }
}

}  // namespace

// The larger the age, the coarser the text: 119 gives "119s", 125 "2m5s", 600 "10m", 11100 "3h5m"
// and 180000 "2d2h". Each limit is tested in rising order, so a branch relies on the ones before
// it having returned.
std::string human_duration(long long s) {
  if (s < -1) return "<invalid>";
  // One second in the future is put down to clock rounding and shown as zero; anything further
  // ahead is invalid.
  if (s < 0) return "0s";
  if (s < 120) return std::to_string(s) + "s";
  long long m = s / 60;
  if (m < 10)
    return s % 60 == 0 ? std::to_string(m) + "m"
                       : std::to_string(m) + "m" + std::to_string(s % 60) + "s";
  if (m < 180) return std::to_string(m) + "m";
  // `m` stays the total number of minutes, so m % 60 below is the part beyond full hours: 11100
  // seconds are 185 minutes, 3 hours and 5 minutes.
  long long h = s / 3600;
  if (h < 8)
    return m % 60 == 0 ? std::to_string(h) + "h"
                       : std::to_string(h) + "h" + std::to_string(m % 60) + "m";
  if (h < 48) return std::to_string(h) + "h";
  if (h < 24 * 8)
    return h % 24 == 0 ? std::to_string(h / 24) + "d"
                       : std::to_string(h / 24) + "d" + std::to_string(h % 24) + "h";
  // From eight days up to two years only whole days are shown.
  if (h < 24 * 365 * 2) return std::to_string(h / 24) + "d";
  if (h < 24 * 365 * 8) {
    // Years are counted as 365 days: 800 days give "2y70d". From eight years on the days are
    // dropped.
    long long dy = (h / 24) % 365;
    return dy == 0 ? std::to_string(h / 24 / 365) + "y"
                   : std::to_string(h / 24 / 365) + "y" + std::to_string(dy) + "d";
  }
  return std::to_string(h / 24 / 365) + "y";
}

// [SECTION] Negotiation and the Table answer

Negotiated negotiate(std::string_view accept) {
  // No Accept header gets the same default answer as a plain JSON entry below.
  if (accept.empty()) return {};
  size_t start = 0;
  for (;;) {
    // Entries are tried from left to right and the first usable one wins; a q parameter has no
    // effect. "application/json;as=Table;v=v1;g=meta.k8s.io,application/json" thus gives a v1
    // Table, and the plain entry is the client's way to accept servers without tables.
    size_t comma = accept.find(',', start);
    auto params = split_params(accept.substr(
        start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    std::string media = params.front();
    std::map<std::string, std::string> p;
    for (size_t i = 1; i < params.size(); ++i) {
      auto eq = params[i].find('=');
      // Parameters without '=' are dropped. If one is repeated, the last value stays.
      if (eq != std::string::npos) p[params[i].substr(0, eq)] = params[i].substr(eq + 1);
    }
    bool json = media == "application/json" || media == "*/*" || media == "application/*";
    if (json && p.count("as") == 0) return {};
    // An `as` entry with another group or version is no error: the loop goes on to the next entry.
    // Reading a missing parameter through operator[] gives an empty string, which fails the test.
    if (json && p["g"] == "meta.k8s.io" && (p["v"] == "v1" || p["v"] == "v1beta1")) {
      if (p["as"] == "Table") return {AnswerShape::Table, p["v"]};
      // List and single object share one shape; this answer doesn't tell them apart.
      if (p["as"] == "PartialObjectMetadataList" || p["as"] == "PartialObjectMetadata")
        return {AnswerShape::PartialMetadata, p["v"]};
    }
    // The last entry didn't match either, so nothing the client accepts can be served.
    if (comma == std::string_view::npos) return {AnswerShape::Unacceptable, ""};
    start = comma + 1;
  }
}

nlohmann::json partial_metadata(const nlohmann::json& object, const std::string& meta_version) {
  // Keeps the metadata and drops spec, status and all else. An object without metadata gets an
  // empty one, so the field is present either way.
  return {{"kind", "PartialObjectMetadata"},
          {"apiVersion", "meta.k8s.io/" + meta_version},
          {"metadata", object.value("metadata", Json::object())}};
}

nlohmann::json to_table(const ApiResourceType& type,
                        const std::vector<const nlohmann::json*>& objects, const Negotiated& shape,
                        std::string_view include_object, const nlohmann::json& list_metadata,
                        const nlohmann::json& printer_columns) {
  // Picks the columns, sorts if the kind asks for it, then builds one row per object. `objects`
  // holds plain pointers, which the caller must keep valid during the call; the returned table
  // holds copies.
  std::vector<Column> columns;
  std::function<bool(const Json&, const Json&)> before;
  // Tested first, so a custom resource uses its own columns even if its group and kind match a
  // built-in printer.
  if (type.custom) {
    columns = custom_columns(printer_columns);
  } else if (auto it = printers().find(type.group + "/" + type.kind); it != printers().end()) {
    columns = it->second.columns;
    before = it->second.before;
  } else {
    columns = default_columns();
  }
  // Definitions and cells are both made by walking `columns`, which keeps cell n under definition
  // n. A column left out of one loop must be left out of the other.
  Json defs = Json::array();
  for (const auto& c : columns)
    defs.push_back({{"name", c.name},
                    {"type", c.type},
                    {"format", c.format},
                    {"description", c.name},
                    {"priority", c.priority}});
  // A copy, so sorting doesn't disturb the caller's list. Without a printer order the rows keep
  // the order they came in.
  std::vector<const Json*> ordered = objects;
  if (before)
    std::stable_sort(ordered.begin(), ordered.end(),
                     [&](const Json* a, const Json* b) { return before(*a, *b); });
  // The empty group limits this to core pods; a custom kind that is also called Pod gets no
  // conditions.
  const bool pods = type.kind == "Pod" && type.group.empty();
  Json rows = Json::array();
  for (const Json* object : ordered) {
    const Json& o = *object;
    Json cells = Json::array();
    for (const auto& c : columns) cells.push_back(c.cell(o));
    Json row = {{"cells", std::move(cells)}};
    const std::string phase = pods ? str(o, {"status", "phase"}) : "";
    // A finished pod's row carries a Completed condition, for failed pods as well; the reason
    // tells them apart. Clients can then spot such rows without reading the cells.
    if (phase == "Succeeded" || phase == "Failed")
      row["conditions"] =
          Json::array({{{"type", "Completed"},
                        {"status", "True"},
                        {"reason", phase},
                        {"message", phase == "Succeeded" ? "The pod has completed successfully."
                                                         : "The pod failed."}}});
    // "Object" embeds the full object and "None" leaves it out. Any other value, including an
    // empty one, gives the metadata only, in the version the client negotiated.
    if (include_object == "Object")
      row["object"] = o;
    else if (include_object != "None")
      row["object"] = partial_metadata(o, shape.meta_version);
    rows.push_back(std::move(row));
  }
  // The list metadata is passed through unchanged, and the apiVersion repeats the negotiated
  // version, v1 or v1beta1.
  return {{"kind", "Table"},
          {"apiVersion", "meta.k8s.io/" + shape.meta_version},
          {"metadata", list_metadata},
          {"columnDefinitions", defs},
          {"rows", rows}};
}

}  // namespace tarvelin::test
