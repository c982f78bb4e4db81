/*
 * Turns the JSON of pods, Jobs and ReplicaSets into fact records that own their strings and keep
 * no pointer into the JSON. problem_pod_rows drives the pod part: it reads the metadata, then
 * passes each container array with its status array to container_facts, which pairs the two by
 * container name and uses probe_summary and termination_facts for the nested objects. job_facts
 * and replica_set_revision work alone on their own object. No state is kept between calls, and a
 * missing field becomes an empty or default value instead of an error.
 */
#include "core/diagnosis/diagnostics_facts.hpp"

#include <algorithm>
#include <charconv>

#include "core/diagnosis/diagnostics_read.hpp"

namespace tarvelin::core {
namespace {

using namespace diag_read;

// Entries whose value is not a string are dropped, so {"b":"2","a":1} gives only b=2. The ordered
// map also fixes the key order that node_selector relies on.
std::map<std::string, std::string> text_entries(const json* object) {
  std::map<std::string, std::string> entries;
  if (object == nullptr || !object->is_object()) return entries;
  for (const auto& [key, value] : object->items()) {
    if (const auto* text = value.get_ptr<const json::string_t*>()) entries.emplace(key, *text);
  }
  return entries;
}

// A port is an integer or a port name.
std::string port_text(const json& handler) {
  // The integer form is tried first: 8080 becomes "8080", while "http" is taken over as it stands.
  // With neither, the text is empty.
  if (auto number = pj::opt_int_at(handler, "port")) return std::to_string(*number);
  return text_or(handler, "", "port");
}

// Appends the references of one container: envFrom names whole objects, env names single keys of
// them. Only the object's name is kept, so two variables that read two keys of one Secret append
// two equal entries; config_refs removes the repeats afterwards.
void env_refs(const json& container, std::vector<ConfigRef>& refs) {
  for (const json& source : pj::arr_at(container, "envFrom")) {
    if (const json* ref = member(source, "configMapRef"))
      refs.push_back({"ConfigMap", text_or(*ref, "", "name")});
    if (const json* ref = member(source, "secretRef"))
      refs.push_back({"Secret", text_or(*ref, "", "name")});
  }
  for (const json& variable : pj::arr_at(container, "env")) {
    const json* from = member(variable, "valueFrom");
    // A variable with a literal value has no valueFrom and refers to nothing.
    if (from == nullptr) continue;
    if (const json* ref = member(*from, "configMapKeyRef"))
      refs.push_back({"ConfigMap", text_or(*ref, "", "name")});
    if (const json* ref = member(*from, "secretKeyRef"))
      refs.push_back({"Secret", text_or(*ref, "", "name")});
  }
}

// Collects from three places that can each name the same object: containers, init containers
// (sidecars included here) and volumes.
std::vector<ConfigRef> config_refs(const json& spec) {
  std::vector<ConfigRef> refs;
  for (const json& container : pj::arr_at(spec, "containers")) env_refs(container, refs);
  for (const json& container : pj::arr_at(spec, "initContainers")) env_refs(container, refs);
  for (const json& volume : pj::arr_at(spec, "volumes")) {
    // The two volume kinds name their object under different keys: a configMap volume uses "name",
    // a secret volume "secretName".
    if (const json* config_map = member(volume, "configMap"))
      refs.push_back({"ConfigMap", text_or(*config_map, "", "name")});
    if (auto secret = opt_text(volume, "secret", "secretName")) refs.push_back({"Secret", *secret});
  }
  // std::unique drops only neighbouring repeats, so the sort has to come first. The order is by
  // kind, then name: Secret/a, ConfigMap/b, Secret/a ends as ConfigMap/b, Secret/a.
  std::sort(refs.begin(), refs.end());
  refs.erase(std::unique(refs.begin(), refs.end()), refs.end());
  return refs;
}

// Finds a container's status by name; the first match wins and a status without a name matches
// nothing. The result points into the status array, so it is usable only while that JSON stays
// alive and unchanged.
const json* status_named(const json* statuses, std::string_view name) {
  if (statuses == nullptr || !statuses->is_array()) return nullptr;
  for (const json& status : *statuses) {
    if (pj::opt_str_at(status, "name") == name) return &status;
  }
  return nullptr;
}

// Digits only; anything else, or a value past 64 bits, reads as 0.
std::uint64_t decimal_or_zero(std::string_view text) {
  std::uint64_t value = 0;
  // all_of is true for an empty range, so empty text is tested on its own. The digit test refuses
  // signs, blanks and trailing text before any parsing.
  if (text.empty() ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return 0;
  // Only the range can still fail here: "12" gives 12, while 18446744073709551616, one past the
  // largest 64-bit value, gives an error and so 0.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return 0;
  return value;
}

}  // namespace

// Tests the handler kinds in a fixed order, and the first one present decides the summary. A probe
// object with none of the four gives nothing, just like a null probe.
std::optional<ProbeSummary> probe_summary(const json* probe) {
  if (probe == nullptr || probe->is_null()) return std::nullopt;
  if (const json* exec = member(*probe, "exec")) {
    ProbeSummary summary;
    summary.kind = ProbeKind::Exec;
    for (const json& word : pj::arr_at(*exec, "command")) {
      // The blank goes in only once the command has text. A word that is not a string adds no text
      // but still gets its blank, so ["sh","-c",5] becomes "sh -c " with a trailing blank.
      if (!summary.command.empty()) summary.command += ' ';
      summary.command += word.is_string() ? word.get_ref<const std::string&>() : std::string();
    }
    return summary;
  }
  // The members are filled by position (kind, command, path, port), so the empty strings here and
  // below hold the places of fields this kind does not use. Reordering ProbeSummary would shift
  // them silently, since the last three are all strings.
  if (const json* http = member(*probe, "httpGet"))
    return ProbeSummary{ProbeKind::Http, "", text_or(*http, "/", "path"), port_text(*http)};
  if (const json* tcp = member(*probe, "tcpSocket"))
    return ProbeSummary{ProbeKind::Tcp, "", "", port_text(*tcp)};
  if (const json* grpc = member(*probe, "grpc"))
    return ProbeSummary{ProbeKind::Grpc, "", "", port_text(*grpc)};
  return std::nullopt;
}

// Serves both the current state and the last state of a container; a null argument means that
// state is not "terminated". The exit code is clamped to 32 bits, so an oversized number ends at
// the limit instead of wrapping.
std::optional<TerminationFacts> termination_facts(const json* terminated) {
  if (terminated == nullptr || terminated->is_null()) return std::nullopt;
  return TerminationFacts{
      .reason = non_empty_text(*terminated, "reason"),
      .finished_at = opt_time_text(*terminated, "finishedAt"),
      .exit_code = clamp_i32(pj::int_at(*terminated, "exitCode")),
      .message = non_empty_text(*terminated, "message"),
  };
}

// Gives one record per container of the spec, in spec order, whether or not a status exists.
// Without one, the state fields stay unset, restart_count is 0, and ready and running are false.
std::vector<ContainerFacts> container_facts(const json& containers, const json* statuses) {
  std::vector<ContainerFacts> out;
  if (!containers.is_array()) return out;
  out.reserve(containers.size());
  for (const json& container : containers) {
    ContainerFacts facts;
    facts.name = text_or(container, "", "name");
    facts.image = text_or(container, "", "image");
    facts.memory_limit = opt_text(container, "resources", "limits", "memory");
    facts.readiness_probe = probe_summary(member(container, "readinessProbe"));
    // Pairing goes by name, not by index, so the order of the status array does not matter and
    // statuses of other containers are ignored.
    if (const json* status = status_named(statuses, facts.name)) {
      facts.waiting_reason = opt_text(*status, "state", "waiting", "reason");
      facts.waiting_message = opt_text(*status, "state", "waiting", "message");
      facts.termination = termination_facts(member(*status, "state", "terminated"));
      facts.last_termination = termination_facts(member(*status, "lastState", "terminated"));
      facts.restart_count = clamp_i32(pj::int_at(*status, "restartCount"));
      facts.ready = pj::bool_at(*status, "ready");
      // The presence of the running object decides, not its start time, which may be missing on
      // its own.
      facts.running = member(*status, "state", "running") != nullptr;
      facts.started_at = opt_time_text(*status, "state", "running", "startedAt");
    }
    out.push_back(std::move(facts));
  }
  return out;
}

// Fills the fields from metadata and status first, because a pod without a spec returns early with
// just those. Its container, claim and reference lists then stay empty even if the status lists
// containers.
PodFacts problem_pod_rows(std::string_view context, const json& pod) {
  PodFacts facts;
  facts.context = std::string(context);
  facts.namespace_name = text_or(pod, "", "metadata", "namespace");
  facts.name = text_or(pod, "", "metadata", "name");
  facts.phase = text_or(pod, "", "status", "phase");
  facts.created = opt_time_text(pod, "metadata", "creationTimestamp");
  facts.labels = text_entries(member(pod, "metadata", "labels"));
  facts.owner_replica_set = owner_named(pod, "ReplicaSet");
  facts.owner_job = owner_named(pod, "Job");
  const json* spec = member(pod, "spec");
  if (spec == nullptr) return facts;
  // text_entries yields sorted keys, so {"zone":"a","disk":"ssd"} becomes "disk=ssd", "zone=a".
  for (const auto& [key, value] : text_entries(member(*spec, "nodeSelector")))
    facts.node_selector.push_back(key + "=" + value);
  facts.node_affinity = member(*spec, "affinity", "nodeAffinity") != nullptr;
  facts.containers =
      container_facts(pj::arr_at(*spec, "containers"), member(pod, "status", "containerStatuses"));
  // An init container with restartPolicy "Always" is a sidecar that keeps running, so it must not
  // look like one that has yet to finish. A missing policy differs from "Always" and counts as a
  // plain init container. The status array is passed unfiltered below, which is harmless because
  // the lookup is by name.
  json plain_init = json::array();
  for (const json& container : pj::arr_at(*spec, "initContainers"))
    if (pj::opt_str_at(container, "restartPolicy") != "Always") plain_init.push_back(container);
  facts.init_containers =
      container_facts(plain_init, member(pod, "status", "initContainerStatuses"));
  // Claims keep volume order, and a claim mounted through two volumes is listed twice, unlike the
  // references below.
  for (const json& volume : pj::arr_at(*spec, "volumes")) {
    if (const json* claim = member(volume, "persistentVolumeClaim"))
      facts.claims.push_back(text_or(*claim, "", "claimName"));
  }
  facts.config_refs = config_refs(*spec);
  return facts;
}

// Reads the outcome of a Job from its conditions. The failed and complete flags are set
// independently, and a Job with neither condition at "True" has both false.
JobFacts job_facts(std::string_view context, const json& job) {
  JobFacts facts;
  facts.context = std::string(context);
  facts.namespace_name = text_or(job, "", "metadata", "namespace");
  facts.name = text_or(job, "", "metadata", "name");
  facts.owner_cron_job = owner_named(job, "CronJob");
  facts.created = opt_time_text(job, "metadata", "creationTimestamp");
  facts.failed_pods = clamp_i32(pj::int_at(job, "status", "failed"));
  for (const json& condition : pj::arr_at(job, "status", "conditions")) {
    const auto type = pj::opt_str_at(condition, "type");
    const bool is_true = pj::opt_str_at(condition, "status") == "True";
    // A condition counts only with status "True". The first failed one supplies reason, message
    // and time together; later ones cannot overwrite parts of it.
    if (type == "Failed" && is_true && !facts.failed) {
      facts.failed = true;
      facts.failed_reason = opt_text(condition, "reason");
      facts.failed_message = opt_text(condition, "message");
      facts.failed_at = opt_time_text(condition, "lastTransitionTime");
    }
    if (type == "Complete" && is_true) facts.complete = true;
  }
  return facts;
}

// Describes one rollout step of a Deployment: which images and labels its pod template had, and
// how many replicas it has now.
ReplicaSetRevision replica_set_revision(const json& replica_set) {
  ReplicaSetRevision revision;
  revision.name = text_or(replica_set, "", "metadata", "name");
  for (const json& container : pj::arr_at(replica_set, "spec", "template", "spec", "containers"))
    revision.images.push_back(text_or(container, "", "name") + "=" +
                              text_or(container, "", "image"));
  revision.created = opt_time_text(replica_set, "metadata", "creationTimestamp");
  // The revision is stored as annotation text, so "7" becomes 7. A missing or malformed one gives
  // 0, which thus means no known revision.
  revision.revision = decimal_or_zero(
      pj::str_at(replica_set, "metadata", "annotations", "deployment.kubernetes.io/revision"));
  revision.template_labels =
      text_entries(member(replica_set, "spec", "template", "metadata", "labels"));
  // The Deployment controller adds this label with a different value for each ReplicaSet. Left in,
  // it would make any two revisions look as if their template labels had changed.
  revision.template_labels.erase("pod-template-hash");
  revision.replicas = clamp_i32(pj::int_at(replica_set, "status", "replicas"));
  revision.ready_replicas = clamp_i32(pj::int_at(replica_set, "status", "readyReplicas"));
  return revision;
}

}  // namespace tarvelin::core
