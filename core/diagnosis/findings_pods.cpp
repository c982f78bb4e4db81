// Pod classes, exit codes, waiting reasons and the cause of one problem pod.

// Index of this file
// [SECTION] Scheduling, readiness, config and image causes
// [SECTION] Classes, exit codes, waiting reasons
// [SECTION] Pod causes

#include <algorithm>
#include <charconv>
#include <limits>

#include "core/diagnosis/diag_texts.hpp"
#include "core/diagnosis/findings.hpp"
#include "platform/text/utf8.hpp"

namespace tarvelin::core {

using namespace i18n;

namespace {

// [SECTION] Scheduling, readiness, config and image causes

using platform::text::ascii_lowercase;
using platform::text::trim_white_space;
using platform::text::unicode_lowercase;

// Case-sensitive, so callers lower-case the text first and write their needles in lower case.
bool contains(std::string_view text, std::string_view needle) {
  return text.find(needle) != std::string_view::npos;
}

bool has_kind(const std::vector<ProblemKind>& kinds, ProblemKind kind) {
  return std::find(kinds.begin(), kinds.end(), kind) != kinds.end();
}

std::string restart_count_text(Language language, std::int64_t restarts) {
  return tr_plural(language, "diagRestartCount", restarts);
}

std::string text_of(Language language, std::string_view key) { return tr_owned(language, key); }

std::string format_key(Language language, std::string_view key, std::initializer_list<TrArg> args) {
  return tr_format(tr(language, key), args);
}

// An unsigned 32-bit decimal with at most one leading "+".
std::optional<std::uint32_t> parse_u32(std::string_view text) {
  // from_chars takes no plus sign, so one is stripped here; in "++3" the second plus stays and the
  // parse fails.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole word must be digits: "0/5" or "3," stops early and "4294967296" overflows, and both
  // give no count rather than a partial or wrapped one.
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The last whitespace-separated word of text[0, end).
std::string_view word_before(std::string_view text, std::size_t end) {
  // Trailing blanks go first, so that `end` may point at the phrase itself: in "0/5 nodes are
  // available" with `end` at 4, the head "0/5 " becomes "0/5". The result is a view into `text`,
  // and empty when nothing stands before `end`.
  std::string_view head = text.substr(0, end);
  while (!head.empty() &&
         (head.back() == ' ' || head.back() == '\t' || head.back() == '\n' || head.back() == '\r'))
    head.remove_suffix(1);
  const std::size_t space = head.find_last_of(" \t\r\n");
  return space == std::string_view::npos ? head : head.substr(space + 1);
}

// The count of the first occurrence of `needle` whose preceding word parses.
std::optional<std::uint32_t> count_before(std::string_view lower, std::string_view needle) {
  // For "2 insufficient cpu" the word before the needle is "2", which gives 2. An occurrence with
  // no number in front is passed over and the search resumes one byte further on, so a later one
  // with a number can still supply the count.
  for (std::size_t at = lower.find(needle); at != std::string_view::npos;
       at = lower.find(needle, at + 1)) {
    if (auto count = parse_u32(word_before(lower, at))) return count;
  }
  return std::nullopt;
}

// Reads the total out of the scheduler's "available/total" word: "0/5 nodes are available" gives
// 5. A phrase that is missing, has no slash before it or has no number after the slash leaves the
// next phrase to be tried; none at the end means the sentence with the total is left out.
std::optional<std::uint32_t> node_total(std::string_view lower) {
  for (std::string_view phrase :
       {"nodes are available", "node is available", "node are available"}) {
    const std::size_t at = lower.find(phrase);
    if (at == std::string_view::npos) continue;
    const std::string_view word = word_before(lower, at);
    const std::size_t slash = word.find('/');
    if (slash == std::string_view::npos) continue;
    if (auto total = parse_u32(word.substr(slash + 1))) return total;
  }
  return std::nullopt;
}

// One cause the scheduler can give. The needles are alternative wordings of the same cause, tried
// in order until one yields a node count, and `key` is the plural sentence for that count.
struct SchedReason {
  std::initializer_list<std::string_view> needles;
  std::string_view key;
};

// The order here is the order of the reasons in the finished sentence. unschedulable_cause also
// picks out the node affinity row by its position, 5, so a row inserted above it means changing
// that index too. Needles are in lower case because they are matched against a lower-cased
// message.
const SchedReason sched_reasons[] = {
    {{"insufficient cpu"}, "diagSchedInsufficientCpu"},
    {{"insufficient memory"}, "diagSchedInsufficientMemory"},
    {{"insufficient nvidia.com/gpu", "insufficient gpu"}, "diagSchedInsufficientGpu"},
    {{"insufficient ephemeral-storage"}, "diagSchedInsufficientStorage"},
    {{"node(s) had untolerated taint"}, "diagSchedTaint"},
    {{"node(s) didn't match pod's node affinity"}, "diagSchedAffinity"},
    {{"node(s) didn't match pod anti-affinity"}, "diagSchedAntiAffinity"},
    {{"node(s) had volume node affinity conflict"}, "diagSchedVolumeConflict"},
    {{"node(s) were unschedulable"}, "diagSchedCordoned"},
    {{"node(s) didn't have free ports"}, "diagSchedNoFreePort"},
};

// Joins the parts from index `from` on, with no separator at either end; a `from` at or past the
// end gives an empty text.
std::string join(const std::vector<std::string>& parts, std::string_view separator,
                 std::size_t from = 0) {
  std::string out;
  for (std::size_t i = from; i < parts.size(); ++i) {
    if (i > from) out += separator;
    out += parts[i];
  }
  return out;
}

// Turns the scheduler's message into translated sentences: the node total first, then one per
// recognised reason, then the unbound claims. `facts` may be null, in which case the labels and
// claim details are left out and the generic sentences stand in.
PodCause unschedulable_cause(Language language, const CauseInputs& inputs, const PodStatusRow& pod,
                             const PodFacts* facts) {
  PodCause out;
  out.waiting = true;
  out.headline = format_key(language, "diagPendingSince",
                            {{"age", format_age(language, static_cast<double>(pod.age_seconds))}});
  // Held in a named string because `message` below is a view into it; a view of the temporary from
  // value_or would dangle.
  const std::string raw = pod.scheduling_message.value_or("");
  const std::string_view message = trim_white_space(raw);
  if (message.empty()) {
    out.cause = text_of(language, "diagSchedNoReason");
    return out;
  }
  const std::string lower = ascii_lowercase(message);
  std::vector<std::string> lines;
  if (auto total = node_total(lower))
    lines.push_back(
        format_key(language, "diagSchedNoNodeFits", {{"total", std::to_string(*total)}}));
  // "0/5 nodes are available: 2 Insufficient cpu, 3 node(s) didn't match Pod's node
  // affinity/selector" leaves the total line for 5 nodes, then row 0 with count 2 and row 5 with
  // count 3. A reason without a number in front of it adds no line.
  for (std::size_t row = 0; row < std::size(sched_reasons); ++row) {
    std::optional<std::uint32_t> count;
    for (std::string_view needle : sched_reasons[row].needles) {
      count = count_before(lower, needle);
      if (count) break;
    }
    if (!count) continue;
    // The scheduler words a selector mismatch and an affinity mismatch alike. When the pod has a
    // node selector its labels are shown, and the sentence allows for both causes if the pod also
    // has node affinity.
    if (row == 5 && facts != nullptr && !facts->node_selector.empty()) {
      const std::string labels = join(facts->node_selector, ", ");
      lines.push_back(tr_plural(
          language,
          facts->node_affinity ? "diagCauseSchedSelectorOrAffinity" : "diagCauseSchedNodeSelector",
          *count, {{"labels", labels}}));
    } else {
      lines.push_back(tr_plural(language, sched_reasons[row].key, *count));
    }
  }
  // The message does not name the claims, so the pod's own claim names are looked up in the
  // snapshot by context, namespace and name. Those not yet Bound are explained one by one with the
  // same text as the claim rows.
  if (contains(lower, "pod has unbound immediate persistentvolumeclaims")) {
    std::size_t added = 0;
    if (facts != nullptr) {
      for (const std::string& claim_name : facts->claims) {
        for (const ClaimFact& claim : inputs.facts.claims) {
          if (claim.context != facts->context || claim.namespace_name != facts->namespace_name ||
              claim.name != claim_name)
            continue;
          if (claim.phase != "Bound") {
            lines.push_back(claim_cause_text(language, inputs.events, claim).first);
            ++added;
          }
          // The name has been found, so the search stops whatever the phase; a Bound claim simply
          // adds no line.
          break;
        }
      }
    }
    // Covers missing facts, claims that the snapshot lacks, and claims that have become Bound by
    // the time they were read.
    if (added == 0) lines.push_back(text_of(language, "diagSchedUnboundPvc"));
  }
  // Nothing was recognised, so the scheduler's message is shown in its original case, and the flag
  // tells the caller that the text is not a translated sentence.
  if (lines.empty()) {
    out.cause = std::string(message);
    out.scheduler_text = true;
  } else if (lines.size() == 1) {
    out.cause = lines.front();
  } else {
    // The first line opens the sentence and the others follow as a list, so the join starts at
    // index 1.
    const std::string rest = join(lines, ", ", 1);
    out.cause =
        format_key(language, "diagSchedReasonList", {{"first", lines.front()}, {"rest", rest}});
  }
  return out;
}

std::string probe_text(Language language, const ProbeSummary& probe) {
  switch (probe.kind) {
    case ProbeKind::Exec:
      return format_key(language, "diagProbeExec", {{"command", probe.command}});
    case ProbeKind::Http:
      return format_key(language, "diagProbeHttp", {{"path", probe.path}, {"port", probe.port}});
    case ProbeKind::Tcp:
      return format_key(language, "diagProbeTcp", {{"port", probe.port}});
    case ProbeKind::Grpc:
      return format_key(language, "diagProbeGrpc", {{"port", probe.port}});
  }
  // Reached only by a value that none of the cases names; the probe text is then empty.
  return {};
}

// Null covers three cases: the pod has no node yet, the node is not among those read, or the node
// is ready. Node names are unique only within a cluster, hence the test of the context too. The
// pointer borrows from `inputs.nodes`.
const NodeStatusRow* node_not_ready(const CauseInputs& inputs, const PodStatusRow& pod) {
  if (!pod.node) return nullptr;
  for (const NodeStatusRow& node : inputs.nodes)
    if (node.context == pod.context && node.name == *pod.node) return node.ready ? nullptr : &node;
  return nullptr;
}

// Why the pod's Ready condition is off, in the words of whoever set it.
std::string ready_condition_text(Language language, const PodStatusRow& pod) {
  // Dereferenced without a test, so the caller must have checked that the status is set, as
  // not_ready_cause does.
  const std::string& status = *pod.ready_condition_status;
  const auto& reason = pod.ready_condition_reason;
  const auto& message = pod.ready_condition_message;
  if (!reason && !message)
    return format_key(language, "diagCauseReadyNoReason", {{"status", status}});
  // With both parts the text reads "reason: message"; with one, that part stands alone. The return
  // above has already dealt with neither being there, so the last branch can dereference the
  // message.
  const std::string why = reason && message ? *reason + ": " + *message
                          : reason          ? *reason
                                            : *message;
  return format_key(language, "diagCauseReadyCondition", {{"status", status}, {"why", why}});
}

// Works through the evidence from the strongest down and stops at the first that applies: a
// running init container, a node that is not ready, running containers whose readiness probe has
// not passed, and last the pod's status, Ready condition or restarts. Without `facts` only the
// node and the last step remain.
PodCause not_ready_cause(Language language, const CauseInputs& inputs, const PodStatusRow& pod,
                         const PodFacts* facts, const std::optional<std::string>& exit_meaning) {
  PodCause out;
  out.waiting = true;
  out.headline = format_key(language, "diagContainersReady",
                            {{"ready", std::to_string(pod.ready_containers)},
                             {"total", std::to_string(pod.total_containers)}});
  // The app containers wait for an init container that is still running.
  if (facts != nullptr)
    for (const ContainerFacts& init : facts->init_containers)
      if (init.running) {
        std::string age;
        // A start time that is missing or does not read leaves `age` empty, which selects the
        // sentence without a duration. The floor of 0 covers a start that lies after `now_ms`, as
        // when two clocks disagree; 90500 ms gives 90 seconds.
        if (auto started = init.started_at ? rfc3339_ms(*init.started_at) : std::nullopt)
          age = format_age(language, static_cast<double>(std::max<std::int64_t>(
                                         0, (inputs.now_ms - *started) / 1000)));
        out.cause = age.empty()
                        ? format_key(language, "diagCauseInitNotDone", {{"container", init.name}})
                        : format_key(language, "diagCauseInitRunning",
                                     {{"container", init.name}, {"age", age}});
        return out;
      }
  // On a node that stopped serving, what its containers last said is stale.
  if (!pod.ready_condition_holds)
    if (const NodeStatusRow* node = node_not_ready(inputs, pod)) {
      out.cause = format_key(language, "diagCauseNodeNotReady", {{"node", node->name}});
      return out;
    }
  // Every candidate has a readiness probe by this test, which is what allows the probe to be
  // dereferenced below. A list that is not empty also proves that `facts` is not null.
  std::vector<const ContainerFacts*> candidates;
  if (facts != nullptr)
    for (const ContainerFacts& container : facts->containers)
      if (container.running && !container.ready && container.readiness_probe)
        candidates.push_back(&container);
  if (candidates.empty()) {
    // A known waiting reason is the most specific text. The Ready condition is quoted only for a
    // pod that never restarted; after a restart, the count and the exit meaning say more.
    if (auto waiting = waiting_reason_text(language, pod.status))
      out.cause = std::move(*waiting);
    else if (pod.restarts == 0 && pod.ready_condition_status)
      out.cause = ready_condition_text(language, pod);
    else
      out.cause = phase_restart_line(exit_meaning, pod, language);
    return out;
  }
  const ContainerFacts& first = *candidates.front();
  const std::string probe = probe_text(language, *first.readiness_probe);
  // The events are looked up by pod and not by container, so with two candidates a failure could
  // not be pinned on one of them. The first is then named with the plain sentence at the end.
  if (candidates.size() == 1) {
    auto groups = readiness_probe_events(inputs.events, facts->context, facts->namespace_name,
                                         "Pod/" + facts->name);
    if (!groups.empty()) {
      std::int64_t count = 0;
      const DiagnosisEvent* latest = groups.front();
      for (const DiagnosisEvent* group : groups) {
        // Each group stands for at least one failure, even when its count is missing or zero:
        // groups with counts 0 and 4 add up to 5.
        count += std::max<std::int64_t>(group->count, 1);
        // Moves to a group that is as late or later, so the last of equals wins. A group without a
        // time never displaces one that has a time, but is itself displaced by whatever follows.
        if (!latest->last_seen || (group->last_seen && !(*latest->last_seen > *group->last_seen)))
          latest = group;
      }
      std::string_view answer;
      constexpr std::string_view marker = "Readiness probe failed:";
      // The event filter accepts the prefix without its colon, so the marker may be absent and
      // `answer` stays empty. From "Readiness probe failed: HTTP probe failed with statuscode:
      // 503" it keeps "HTTP probe failed with statuscode: 503".
      if (auto at = latest->message.find(marker); at != std::string::npos)
        answer = trim_white_space(std::string_view(latest->message).substr(at + marker.size()));
      out.cause = tr_plural(language, "diagCauseProbeFailing", count,
                            {{"container", first.name}, {"probe", probe}});
      if (!answer.empty())
        out.detail = CauseDetail{text_of(language, "diagCauseProbeMessage"), {std::string(answer)}};
      return out;
    }
  }
  out.cause = format_key(language, "diagCauseProbeNotPassed",
                         {{"container", first.name}, {"probe", probe}});
  return out;
}

// Reads the kubelet's sentence for a key missing from an object that does exist. "couldn't find
// key password in Secret shop/db-login" gives the key "password", the kind "secret" and the name
// "db-login". A text of another shape gives none, and config_cause then shows the message itself.
std::optional<std::string> missing_key_sentence(Language language, std::string_view message,
                                                std::string_view container) {
  // Used only to find the marker. ASCII lower-casing keeps byte offsets, so the key and name are
  // cut from the original message with their case intact.
  const std::string lower = ascii_lowercase(message);
  constexpr std::string_view marker = "couldn't find key ";
  const std::size_t at = lower.find(marker);
  if (at == std::string::npos) return std::nullopt;
  const std::size_t key_start = at + marker.size();
  const std::size_t in = message.find(" in ", key_start);
  if (in == std::string_view::npos) return std::nullopt;
  const std::string_view key = trim_white_space(message.substr(key_start, in - key_start));
  const std::string_view rest = trim_white_space(message.substr(in + 4));
  const std::size_t space = rest.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  const std::string kind = ascii_lowercase(rest.substr(0, space));
  std::string_view name = trim_white_space(rest.substr(space + 1));
  // The namespace before the slash is dropped; a name without a slash is taken whole.
  if (auto slash = name.rfind('/'); slash != std::string_view::npos) name = name.substr(slash + 1);
  const std::initializer_list<TrArg> args = {
      {"name", name}, {"key", key}, {"container", container}};
  if (kind == "secret") return format_key(language, "diagCauseMissingSecretKey", args);
  if (kind == "configmap") return format_key(language, "diagCauseMissingConfigKey", args);
  return std::nullopt;
}

// Explains the first app container that waits with CreateContainerConfigError. Its message is
// tried as a missing ConfigMap, a missing Secret and a missing key in turn; whatever matches none
// of them gets the generic sentence with the message as detail.
PodCause config_cause(Language language, const PodFacts* facts) {
  PodCause out;
  out.headline = text_of(language, "diagCauseCannotStart");
  const ContainerFacts* found = nullptr;
  if (facts != nullptr)
    for (const ContainerFacts& container : facts->containers)
      if (container.waiting_reason == "CreateContainerConfigError") {
        found = &container;
        break;
      }
  // Without facts, without such a container or without its message there is nothing to quote, so
  // the sentence stays generic and has no detail.
  if (found == nullptr || !found->waiting_message) {
    out.cause = text_of(language, "diagWaitConfigError");
    return out;
  }
  const std::string_view message = *found->waiting_message;
  if (auto name = quoted_name_after(message, "configmap \"")) {
    out.cause = format_key(language, "diagCauseMissingConfigMap",
                           {{"name", *name}, {"container", found->name}});
    return out;
  }
  if (auto name = quoted_name_after(message, "secret \"")) {
    out.cause = format_key(language, "diagCauseMissingSecret",
                           {{"name", *name}, {"container", found->name}});
    return out;
  }
  if (auto sentence = missing_key_sentence(language, message, found->name)) {
    out.cause = std::move(*sentence);
    return out;
  }
  out.cause = text_of(language, "diagWaitConfigError");
  out.detail = kube_message_detail(language, message);
  return out;
}

// What a pull failure's text says went wrong; none when it does not say.
std::optional<std::string_view> pull_failure_key(std::string_view text) {
  // The order of the tests decides mixed texts. Registries answer "pull access denied, repository
  // does not exist or may require authorization" when they will not say which it is, so "may
  // require" is tested before "denied" and gives the undecided sentence. Likewise, a text with
  // both "not found" and "denied" counts as not found.
  const std::string message = unicode_lowercase(text);
  if (contains(message, "may require")) return "diagCauseImagePull";
  if (contains(message, "not found") || contains(message, "notfound") ||
      contains(message, "manifest unknown"))
    return "diagCauseImageNotFound";
  if (contains(message, "unauthorized") || contains(message, "denied") ||
      contains(message, "authentication required") || contains(message, "forbidden"))
    return "diagCauseImageDenied";
  // The runtime's words when it never got an answer from the registry.
  for (std::string_view silent :
       {"no such host", "i/o timeout", "connection refused", "network is unreachable",
        "no route to host", "tls handshake timeout", "context deadline exceeded",
        "server misbehaving", "connection reset"})
    if (contains(message, silent)) return "diagCauseImageUnreachable";
  return std::nullopt;
}

// Explains the first app container whose waiting reason is about its image. The cause comes from
// the reason itself, then from its waiting message, then from the pod's events, each step being
// tried only while no key has been found.
PodCause image_cause(Language language, const CauseInputs& inputs, const PodStatusRow& pod,
                     const PodFacts* facts) {
  PodCause out;
  out.headline = pod.status;
  if (facts != nullptr) {
    for (const ContainerFacts& container : facts->containers) {
      if (!container.waiting_reason) continue;
      // "imagepull" covers both ImagePullBackOff and ErrImagePull, while "errimage" adds reasons
      // such as ErrImageNeverPull. Containers waiting for something else are skipped.
      const std::string reason = unicode_lowercase(*container.waiting_reason);
      if (!contains(reason, "imagepull") && !contains(reason, "errimage") &&
          reason != "invalidimagename")
        continue;
      std::optional<std::string_view> key;
      // The reason alone settles this one, so neither the message nor the events are searched.
      if (*container.waiting_reason == "InvalidImageName") key = "diagCauseImageInvalid";
      if (!key) key = pull_failure_key(container.waiting_message.value_or(""));
      // In back-off the waiting message only says "Back-off pulling image";
      // the kubelet's Failed events of the pod keep what the registry said.
      if (!key) {
        const std::string object = "Pod/" + facts->name;
        // The events are recorded against the pod, so the image name ties one to this container.
        // Both quotes belong to the match: without the closing one, "nginx" would also accept an
        // event about "nginx:1.25".
        const std::string quoted = "\"" + container.image + "\"";
        const DiagnosisEvent* latest = nullptr;
        for (const DiagnosisEvent& event : inputs.events)
          if (event.context == facts->context && event.namespace_name == facts->namespace_name &&
              event.object == object && event.reason == "Failed" &&
              event.message.starts_with("Failed to pull image " + quoted) &&
              (latest == nullptr || event.last_seen.value_or("") >= latest->last_seen.value_or("")))
            latest = &event;
        // Even the latest event may not say what went wrong; the key then stays unset and the
        // general pull sentence is used below.
        if (latest != nullptr) key = pull_failure_key(latest->message);
      }
      out.cause =
          format_key(language, key.value_or("diagCauseImagePull"), {{"image", container.image}});
      return out;
    }
  }
  // No app container explains the status, as when facts are missing or the image belongs to an
  // init container. A status such as "Init:ImagePullBackOff" still matches by substring.
  out.cause = waiting_reason_text(language, pod.status)
                  .value_or(text_of(language, "diagWaitImageUnavailable"));
  return out;
}

// The kubelet ended the pod; its message names the resource that ran short.
PodCause evicted_cause(Language language, const PodStatusRow& pod) {
  // Needs only the row, not the facts. `waiting` stays false, so an evicted pod counts as failing
  // rather than as waiting.
  PodCause out;
  out.headline = format_key(language, "diagContainersReady",
                            {{"ready", std::to_string(pod.ready_containers)},
                             {"total", std::to_string(pod.total_containers)}});
  out.cause = text_of(language, "diagWaitEvicted");
  // A missing message and a blank one are treated alike: neither adds a detail.
  const std::string_view message = pod.message ? trim_white_space(*pod.message) : "";
  if (!message.empty()) out.detail = kube_message_detail(language, message);
  return out;
}

// Past its grace period the pod waits on its kubelet, which a node that is
// not ready cannot run, or on a finalizer.
PodCause stuck_terminating_cause(Language language, const CauseInputs& inputs,
                                 const PodStatusRow& pod) {
  // pod_causes calls this only for an overdue deletion that shows as Terminating. Naming a node
  // that is not ready points at the kubelet; without one, the general sentence is used, which also
  // covers a pod whose node was not read.
  PodCause out;
  out.waiting = true;
  out.headline = pod.status;
  const std::string since = pod.deleting_since.value_or("");
  const NodeStatusRow* node = nullptr;
  if (pod.node)
    for (const NodeStatusRow& candidate : inputs.nodes)
      if (candidate.context == pod.context && candidate.name == *pod.node && !candidate.ready)
        node = &candidate;
  out.cause = node == nullptr
                  ? format_key(language, "diagCauseStuckTerminating", {{"since", since}})
                  : format_key(language, "diagCauseStuckTerminatingNode",
                               {{"since", since}, {"node", node->name}});
  return out;
}

// The exit that explains a restart loop, or null if the container never restarted, is ready again
// or has no recorded end. The pointer borrows from `container`, which must outlive it.
const TerminationFacts* crash_record(const ContainerFacts& container) {
  if (container.restart_count == 0 || container.ready) return nullptr;
  // The last finished run is preferred to the current state. The choice is made before the memory
  // test, so when the last run was OOMKilled the result is null and the current end is not tried
  // instead.
  const TerminationFacts* record = container.last_termination ? &*container.last_termination
                                   : container.termination    ? &*container.termination
                                                              : nullptr;
  if (record == nullptr || record->reason == "OOMKilled") return nullptr;
  return record;
}

}  // namespace

// [SECTION] Classes, exit codes, waiting reasons

std::string_view problem_class_key(ProblemKind kind) {
  // Indexed by the enum's value, so the order must follow ProblemKind. A new kind needs a larger
  // problem_kind_count and a key here; an entry left out would be an empty key, not a build error.
  static constexpr std::string_view keys[problem_kind_count] = {
      "diagClassCrashloop",     "diagClassImagepull", "diagClassOomkilled", "diagClassConfig",
      "diagClassUnschedulable", "diagClassNotready",  "diagClassTraffic",   "diagClassRollout",
      "diagClassJob",           "diagClassStorage",   "diagClassNodes"};
  const auto index = static_cast<std::size_t>(kind);
  // The bounds test guards the array against a value cast from outside the enum, which falls back
  // to the node class.
  return index < problem_kind_count ? keys[index] : std::string_view("diagClassNodes");
}

// The tests run in enum order, which gives the sorted result the header promises. A pod may match
// several: status CrashLoopBackOff with a last termination of OOMKilled gives crash_loop and
// out_of_memory. pod_causes applies its own priority to the list.
std::vector<ProblemKind> pod_problem_kinds(const PodStatusRow& pod) {
  const std::string s = unicode_lowercase(pod.status);
  const std::string r = unicode_lowercase(pod.last_termination_reason.value_or(""));
  std::vector<ProblemKind> kinds;
  // A looping container shows its last exit between restarts before any back-off appears. With 3
  // restarts in phase Running, a status of "Error" therefore counts as a crash loop; with 0
  // restarts it does not.
  const bool exited =
      s == "error" || s == "completed" || s.starts_with("exitcode:") || s.starts_with("signal:");
  if (contains(s, "crashloop") || (pod.restarts > 0 && pod.phase == "Running" && exited))
    kinds.push_back(ProblemKind::crash_loop);
  if (contains(s, "imagepull") || contains(s, "errimage")) kinds.push_back(ProblemKind::image);
  // Tests the last termination and not the status, so a memory kill is still recognised while the
  // status shows the back-off that followed it.
  if (contains(r, "oomkilled")) kinds.push_back(ProblemKind::out_of_memory);
  if (contains(s, "createcontainerconfigerror")) kinds.push_back(ProblemKind::config);
  if (pod.phase == "Pending" && pod.scheduling_message && !pod.scheduling_message->empty())
    kinds.push_back(ProblemKind::unschedulable);
  // A pod with no containers is not ready here, whatever MCP's overview says.
  const PodHealthVerdict verdict = pod_health(
      {.status = pod.status,
       .reason = pod.reason,
       .phase = pod.phase,
       .containers_ready = pod.total_containers > 0 && pod.ready_containers == pod.total_containers,
       .ready_condition_holds = pod.ready_condition_holds,
       .deletion_overdue = pod.deletion_overdue});
  // A pod shutting down within its grace period is no problem, ready or not.
  const bool out_of_service = verdict.health == PodHealth::failing ||
                              verdict.health == PodHealth::lost ||
                              verdict.health == PodHealth::stuck_terminating ||
                              (verdict.health != PodHealth::ended &&
                               verdict.health != PodHealth::terminating && !verdict.ready);
  // Only when nothing more specific was found, which keeps not_ready alone in the list. A
  // Succeeded pod has finished its work and is never listed as not ready.
  if (kinds.empty() && pod.phase != "Succeeded" && out_of_service)
    kinds.push_back(ProblemKind::not_ready);
  return kinds;
}

std::optional<std::string> exit_code_meaning(Language language, std::optional<std::int32_t> code,
                                             std::optional<std::string_view> reason) {
  if (!code) return std::nullopt;
  switch (*code) {
    case 0:
      return text_of(language, "diagExitNormal");
    case 1:
      return text_of(language, "diagExitAppError");
    case 2:
      return text_of(language, "diagExitMisuse");
    case 126:
      return text_of(language, "diagExitNotExecutable");
    case 127:
      return text_of(language, "diagExitNotFound");
    // Codes above 128 follow the shell convention of 128 plus the signal: 137 is 128 + 9
    // (SIGKILL), 139 is 128 + 11 (SIGSEGV) and 143 is 128 + 15 (SIGTERM). SIGKILL alone does not
    // tell who sent it, so the reason separates a memory kill from other kills; it is not read for
    // any other code.
    case 137:
      return text_of(language, reason == "OOMKilled" ? "diagExitOom" : "diagExitSigkill");
    case 139:
      return text_of(language, "diagExitSegfault");
    case 143:
      return text_of(language, "diagExitSigterm");
    default:
      return format_key(language, "diagExitOther", {{"code", std::to_string(*code)}});
  }
}

std::optional<std::string> waiting_reason_text(Language language, std::string_view status) {
  const std::string s = unicode_lowercase(status);
  // Substring tests, so prefixed statuses such as "Init:ErrImagePull" match as well. "error" must
  // stay last: CreateContainerConfigError and CreateContainerError contain it and would otherwise
  // get the generic error text. A status that matches nothing, such as CrashLoopBackOff, gives
  // none and leaves the wording to the caller.
  static constexpr std::pair<std::string_view, std::string_view> tests[] = {
      {"imagepullbackoff", "diagWaitImageUnavailable"},
      {"errimagepull", "diagWaitImageUnavailable"},
      {"invalidimagename", "diagWaitInvalidImageName"},
      {"createcontainerconfigerror", "diagWaitConfigError"},
      {"createcontainererror", "diagWaitCreateError"},
      {"containercreating", "diagWaitCreating"},
      {"podinitializing", "diagWaitInitializing"},
      {"evicted", "diagWaitEvicted"},
      {"error", "diagWaitError"},
  };
  for (const auto& [needle, key] : tests)
    if (contains(s, needle)) return text_of(language, key);
  return std::nullopt;
}

// [SECTION] Pod causes

CauseDetail kube_message_detail(Language language, std::string_view message) {
  return CauseDetail{text_of(language, "diagCauseKubeMessage"), {std::string(message)}};
}

std::string phase_restart_line(const std::optional<std::string>& exit_meaning,
                               const PodStatusRow& pod, Language language) {
  // "0 restarts" would explain nothing, so phase and status are shown instead. After a restart,
  // the exit meaning is preferred and the status stands in when no exit code is known.
  if (pod.restarts == 0)
    return format_key(language, "diagPhaseState", {{"phase", pod.phase}, {"status", pod.status}});
  const std::string restarts = restart_count_text(language, pod.restarts);
  return format_key(language, "diagRestartCause",
                    {{"restarts", restarts}, {"cause", exit_meaning.value_or(pod.status)}});
}

std::optional<CauseDetail> last_logs_section(const LogTails& tails, Language language,
                                             const PodFacts& facts) {
  auto found = tails.find(PodId{facts.context, facts.namespace_name, facts.name});
  // An empty tail counts as no tail, which lets pod_causes fall back to the termination message
  // instead of showing an empty section.
  if (found == tails.end() || found->second.empty()) return std::nullopt;
  return CauseDetail{text_of(language, "diagCauseLastLogs"), found->second};
}

// App containers are searched before init containers, each in list order. The pointers borrow from
// `facts`, so they are valid only as long as it is.
CrashingContainer crashing_container(const PodFacts& facts) {
  for (const ContainerFacts& container : facts.containers)
    if (const TerminationFacts* record = crash_record(container))
      return CrashingContainer{&container, record};
  for (const ContainerFacts& init : facts.init_containers) {
    // An init container that ended with code 0 has done its job; failed tries before that can
    // still be on record and must not be blamed for the loop.
    if (init.termination && init.termination->exit_code == 0) continue;
    if (const TerminationFacts* record = crash_record(init))
      return CrashingContainer{&init, record};
  }
  return {};
}

// Keeps the order of `events` and returns pointers into it, so the vector must outlive the result
// and stay unchanged. `object` is in "kind/name" form, such as "Pod/web-0".
std::vector<const DiagnosisEvent*> readiness_probe_events(const std::vector<DiagnosisEvent>& events,
                                                          std::string_view context,
                                                          std::string_view namespace_name,
                                                          std::string_view object) {
  std::vector<const DiagnosisEvent*> out;
  for (const DiagnosisEvent& event : events)
    if (event.context == context && event.namespace_name == namespace_name &&
        event.object == object && event.reason == "Unhealthy" &&
        event.message.starts_with("Readiness probe failed"))
      out.push_back(&event);
  return out;
}

// `prefix` must be in lower case and end with the opening quote. With the prefix `configmap "`,
// the message `configmap "app-settings" not found` gives app-settings, cut from the original text
// so that its case survives. Only the first occurrence of the prefix is looked at.
std::optional<std::string> quoted_name_after(std::string_view message, std::string_view prefix) {
  const std::string lower = ascii_lowercase(message);
  const std::size_t at = lower.find(prefix);
  if (at == std::string::npos) return std::nullopt;
  const std::size_t start = at + prefix.size();
  const std::size_t quote = message.find('"', start);
  if (quote == std::string_view::npos) return std::nullopt;
  // The words must follow the closing quote directly; otherwise a message that merely mentions the
  // object for another reason would be reported as a missing one.
  if (!std::string_view(lower).substr(quote + 1).starts_with(" not found")) return std::nullopt;
  return std::string(message.substr(start, quote - start));
}

// Picks one cause for a pod that may have several kinds. Memory comes before the crash loop
// because a container killed for memory usually loops as well, and the loop alone would hide the
// reason. Every branch copes with null `facts`.
PodCause pod_causes(Language language, const CauseInputs& inputs, const PodStatusRow& pod,
                    const PodFacts* facts, const std::vector<ProblemKind>& kinds) {
  std::optional<std::string_view> last_reason;
  if (pod.last_termination_reason) last_reason = *pod.last_termination_reason;
  // Taken from the row, so it is available without facts; the branches below use it when no single
  // container can be named.
  const std::optional<std::string> exit_meaning =
      exit_code_meaning(language, pod.last_exit_code, last_reason);

  if (has_kind(kinds, ProblemKind::out_of_memory)) {
    PodCause out;
    out.headline = restart_count_text(language, pod.restarts);
    const ContainerFacts* killed = nullptr;
    if (facts != nullptr)
      for (const ContainerFacts& container : facts->containers) {
        // The kill may be the container's current state or, once it has been restarted, its last
        // one; both point to the container whose limit was hit.
        const bool now = container.termination && container.termination->reason == "OOMKilled";
        const bool before =
            container.last_termination && container.last_termination->reason == "OOMKilled";
        if (now || before) {
          killed = &container;
          break;
        }
      }
    // Without a container or its limit, the general memory sentence is used. That comparison is
    // exact, while pod_problem_kinds matches a lower-cased substring, so a differently written
    // reason ends in the last branch.
    if (killed != nullptr && killed->memory_limit) {
      out.cause = format_key(language, "diagCauseOomLimit",
                             {{"container", killed->name}, {"limit", *killed->memory_limit}});
    } else if (pod.last_termination_reason == "OOMKilled") {
      out.cause = text_of(language, "diagOomDetail");
    } else {
      out.cause = exit_meaning.value_or(text_of(language, "diagForcedStop"));
    }
    return out;
  }
  if (has_kind(kinds, ProblemKind::crash_loop)) {
    PodCause out;
    out.headline = restart_count_text(language, pod.restarts);
    const CrashingContainer crash =
        facts != nullptr ? crashing_container(*facts) : CrashingContainer{};
    if (crash.container != nullptr) {
      std::optional<std::string_view> reason;
      if (crash.record->reason) reason = *crash.record->reason;
      // The dereference holds because exit_code_meaning gives a text for any code that is present,
      // unknown ones included, and the record's exit code is passed in directly.
      const std::string exit = *exit_code_meaning(language, crash.record->exit_code, reason);
      out.cause = format_key(language, "diagCauseCrashExit",
                             {{"container", crash.container->name}, {"exit", exit}});
    } else {
      out.cause = exit_meaning.value_or(text_of(language, "diagCrashNoCause"));
    }
    if (facts != nullptr) out.detail = last_logs_section(inputs.log_tails, language, *facts);
    // Without its log, what the container left as its termination message.
    if (!out.detail && crash.record != nullptr && crash.record->message) {
      CauseDetail said{text_of(language, "diagCauseKubeMessage"), {}};
      std::string_view rest = *crash.record->message;
      while (!rest.empty()) {
        // On the last line find returns npos, which min turns into the rest's length.
        // "panic\n\nexit" yields "panic", then a blank line that is dropped, then "exit". Kept
        // lines are not trimmed, so indentation survives.
        const std::size_t feed = std::min(rest.find('\n'), rest.size());
        if (!trim_white_space(rest.substr(0, feed)).empty())
          said.lines.emplace_back(rest.substr(0, feed));
        // Steps over the newline too; the bound matters on the last line, where feed + 1 would be
        // one past the end.
        rest.remove_prefix(std::min(feed + 1, rest.size()));
      }
      if (!said.lines.empty()) out.detail = std::move(said);
    }
    return out;
  }
  // From here on the first matching kind wins, in the same order as the enum.
  if (has_kind(kinds, ProblemKind::image)) return image_cause(language, inputs, pod, facts);
  if (has_kind(kinds, ProblemKind::config)) return config_cause(language, facts);
  if (has_kind(kinds, ProblemKind::unschedulable))
    return unschedulable_cause(language, inputs, pod, facts);
  // An evicted pod reaches this point as not_ready. It has to be caught before not_ready_cause,
  // which would not show the kubelet's message.
  if (pod.reason == "Evicted") return evicted_cause(language, pod);
  // The status is checked as well, so an overdue pod that shows a different status is explained by
  // that status in not_ready_cause.
  if (pod.deletion_overdue && pod.status == "Terminating")
    return stuck_terminating_cause(language, inputs, pod);
  return not_ready_cause(language, inputs, pod, facts, exit_meaning);
}

}  // namespace tarvelin::core
