// The problem rows: nodes, failed Jobs and CronJob runs, stuck rollouts,
// Services without endpoints, pending claims and the remaining problem pods
// with the change that preceded their trouble.

// Index of this file
// [SECTION] Job and rollout rows
// [SECTION] Jobs and log targets
// [SECTION] Services
// [SECTION] Claims and nodes
// [SECTION] Pod rows and recent changes
// [SECTION] All rows

#include <algorithm>
#include <set>

#include "core/diagnosis/diag_orders.hpp"
#include "core/diagnosis/diag_texts.hpp"
#include "core/diagnosis/findings.hpp"
#include "platform/text/utf8.hpp"

namespace tarvelin::core {

using namespace i18n;

namespace {

// [SECTION] Job and rollout rows

using CoveredSet = std::set<PodId>;

std::string format_key(Language language, std::string_view key, std::initializer_list<TrArg> args) {
  return tr_format(tr(language, key), args);
}

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += separator;
    out += parts[i];
  }
  return out;
}

// Context, namespace and name together identify a pod across clusters. The covered set and the pod
// index both use this key, so a pod marked as covered here is found again when the problem pods
// are walked.
PodId key_of(const PodFacts& facts) {
  return PodId{facts.context, facts.namespace_name, facts.name};
}

// The returned view points into the caller's string, so the optional passed in must outlive every
// use of the result. An empty optional stays empty instead of turning into an empty text.
std::optional<std::string_view> view(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return std::string_view(*text);
}

// Finds the pods of one Job by a linear scan over the pod facts. The pointers refer into
// inputs.facts.pods and hold as long as that vector is unchanged. The order comes from
// order_job_pods, and callers treat the front element as the newest attempt.
std::vector<const PodFacts*> job_pods(const CauseInputs& inputs, const JobFacts& job) {
  std::vector<const PodFacts*> pods;
  for (const PodFacts& pod : inputs.facts.pods)
    if (pod.context == job.context && pod.namespace_name == job.namespace_name &&
        pod.owner_job == job.name)
      pods.push_back(&pod);
  std::stable_sort(pods.begin(), pods.end(),
                   [](const PodFacts* a, const PodFacts* b) { return order_job_pods(*a, *b); });
  return pods;
}

// The first container's termination with a non-zero code, the current one preferred.
const TerminationFacts* failed_termination(const PodFacts& pod) {
  // For each container the current termination hides the earlier one. A container that now ended
  // with 0 after an earlier exit 1 is therefore passed over, and the search moves on to the next
  // container. The pointer returned refers into the pod's own facts.
  for (const ContainerFacts& container : pod.containers) {
    const TerminationFacts* record = container.termination        ? &*container.termination
                                     : container.last_termination ? &*container.last_termination
                                                                  : nullptr;
    if (record != nullptr && record->exit_code != 0) return record;
  }
  return nullptr;
}

// The callers in this file pass a record from failed_termination, so the exit code is non-zero
// here.
std::string exit_text(Language language, const TerminationFacts& record) {
  return *exit_code_meaning(language, record.exit_code, view(record.reason));
}

// The failed attempt of a Job's pod; an out-of-memory kill names the
// container and the limit it hit, which is what has to change.
std::string attempt_text(Language language, const PodFacts& pod, const TerminationFacts& record) {
  if (record.reason == "OOMKilled")
    for (const ContainerFacts& container : pod.containers) {
      // The owner of the record is found by address, not by value, because two containers can
      // carry equal records. The record must therefore be the one stored in this pod's facts; a
      // copy would match no container and the text would fall back to the exit code.
      const bool this_one = (container.termination && &*container.termination == &record) ||
                            (container.last_termination && &*container.last_termination == &record);
      // Without a known memory limit there is no number to name, so the loop runs out and the
      // plain exit text is used.
      if (this_one && container.memory_limit)
        return format_key(language, "diagCauseOomLimit",
                          {{"container", container.name}, {"limit", *container.memory_limit}});
    }
  return exit_text(language, record);
}

// Builds the row for one failed Job, or for the CronJob that owns it. It also adds the Job's pods
// to covered, which keeps workload_causes from giving the same pods rows of their own later.
WorkloadProblem job_row(Language language, const CauseInputs& inputs, const JobFacts& job,
                        CoveredSet& covered) {
  const std::vector<const PodFacts*> pods = job_pods(inputs, job);
  // The Job's own count of failed pods is preferred. When it is zero or less, the pods still
  // present in phase Failed are counted instead, which can be fewer than were tried if some have
  // been removed.
  std::int64_t attempts = job.failed_pods;
  if (attempts <= 0)
    attempts = std::count_if(pods.begin(), pods.end(),
                             [](const PodFacts* pod) { return pod->phase == "Failed"; });
  // The failure sentence starts with the Job's reason. For other reasons the message is used, then
  // the reason itself, then an empty text.
  std::string failure;
  if (job.failed_reason == "BackoffLimitExceeded")
    failure = tr_plural(language, "diagCauseJobBackoff", attempts);
  else if (job.failed_reason == "DeadlineExceeded")
    failure = tr_owned(language, "diagCauseJobDeadline");
  else
    failure =
        format_key(language, "diagCauseJobOther",
                   {{"message", job.failed_message.value_or(job.failed_reason.value_or(""))}});
  // Only the front pod, the newest attempt, adds its exit to the sentence. The older attempts
  // appear in the lines further down.
  if (!pods.empty())
    if (const TerminationFacts* last = failed_termination(*pods.front()))
      failure += "; " + format_key(language, "diagCauseLastAttempt",
                                   {{"exit", attempt_text(language, *pods.front(), *last)}});

  WorkloadProblem row;
  row.kinds = {ProblemKind::failed_job};
  row.context = job.context;
  row.namespace_name = job.namespace_name;
  // The failure time dates the row; the creation time stands in when no failure time is known. The
  // reference stays valid because it points into the job.
  const std::optional<std::string>& when = job.failed_at ? job.failed_at : job.created;
  // A scheduled run is reported under its CronJob: the row takes the CronJob's name and link, and
  // the Job that failed becomes the first line with its own link. A stand-alone Job is the row
  // itself and needs no such line.
  if (job.owner_cron_job) {
    row.name = *job.owner_cron_job;
    row.headline = tr_owned(language, "diagCauseCronFailed");
    const std::string ago = format_relative_age(language, view(when), inputs.now_ms);
    row.cause = format_key(language, "diagCauseCronRun", {{"job", job.name}, {"when", ago}}) +
                "; " + failure;
    row.lines.push_back(
        CauseLine{job.name, tr_owned(language, "diagCauseJobFailed"),
                  problem_object(job.context, job.namespace_name, "Job", job.name)});
    row.object = problem_object(job.context, job.namespace_name, "CronJob", row.name);
  } else {
    row.name = job.name;
    row.headline = tr_owned(language, "diagCauseJobFailed");
    row.cause = std::move(failure);
    row.object = problem_object(job.context, job.namespace_name, "Job", job.name);
  }
  for (const PodFacts* pod : pods) {
    const TerminationFacts* record = failed_termination(*pod);
    // A pod without a non-zero termination, for example one that was evicted before a container
    // ended, shows its phase instead.
    std::string text = record != nullptr ? format_key(language, "diagCauseExited",
                                                      {{"exit", exit_text(language, *record)}})
                                         : pod->phase;
    row.lines.push_back(CauseLine{pod->name, std::move(text),
                                  object_link(pod->context, pod->namespace_name, pod->name)});
    covered.insert(key_of(*pod));
  }
  // log_tail_targets picks its pod through job_pods as well, so the logs looked up here belong to
  // the pod for which a tail was requested.
  if (!pods.empty()) row.detail = last_logs_section(inputs.log_tails, language, *pods.front());
  row.age_seconds = age_seconds_of(view(when), inputs.now_ms);
  row.severity = Severity::critical;
  return row;
}

// Returns the status row that belongs to a pod's facts, or null when the pod is not among the
// problem pods. The pointer refers into inputs.problem_pods.
const PodStatusRow* find_pod(const CauseInputs& inputs, const PodFacts& facts) {
  for (const PodStatusRow& pod : inputs.problem_pods)
    if (pod.context == facts.context && pod.namespace_name == facts.namespace_name &&
        pod.name == facts.name)
      return &pod;
  return nullptr;
}

// Reports a deployment whose new revision does not take over from the old one, and gathers the new
// revision's pods under that single row. Returns nothing for a paused deployment, one without
// replica sets or one that is not stuck.
std::optional<WorkloadProblem> rollout_row(Language language, const CauseInputs& inputs,
                                           const RolloutFact& deployment, CoveredSet& covered) {
  if (deployment.paused || deployment.replica_sets.empty()) return std::nullopt;
  // The replica sets are read as ordered from newest to oldest: the front one is the revision
  // being rolled out, and index 1 is the one it replaces.
  const ReplicaSetRevision& fresh = deployment.replica_sets.front();
  std::int32_t old_ready = 0;
  bool has_old = false;
  // Sums over all older replica sets that still hold replicas, since several can be left over from
  // rollouts that followed each other quickly. Sets scaled down to zero do not count as old.
  for (std::size_t i = 1; i < deployment.replica_sets.size(); ++i)
    if (deployment.replica_sets[i].replicas > 0) {
      has_old = true;
      old_ready += deployment.replica_sets[i].ready_replicas;
    }
  const std::int64_t age = age_seconds_of(view(fresh.created), inputs.now_ms);
  // Needs an older set that still holds replicas, too few ready new pods, and either ten minutes
  // of age or an exceeded deadline. With 3 desired, 1 new pod ready and 2 old replicas left, the
  // rollout is stuck at 700 seconds but not yet at 500. A first rollout has no old set and never
  // gets this row.
  const bool stuck = has_old && fresh.ready_replicas < deployment.desired_replicas &&
                     (age >= 600 || deployment.deadline_exceeded);
  if (!stuck) return std::nullopt;

  const std::string revision = std::to_string(fresh.revision);
  const std::string age_text = format_age(language, static_cast<double>(age));
  const std::string ready = std::to_string(fresh.ready_replicas);
  const std::string total = std::to_string(fresh.replicas);
  const std::string old = std::to_string(old_ready);
  const std::string desired = std::to_string(deployment.desired_replicas);
  WorkloadProblem row;
  row.cause = format_key(
      language, deployment.deadline_exceeded ? "diagCauseRolloutDeadline" : "diagCauseRolloutSlow",
      {{"deploy", deployment.name},
       {"revision", revision},
       {"ready", ready},
       {"total", total},
       {"oldReady", old},
       {"desired", desired},
       {"age", age_text}});
  for (const PodFacts& facts : inputs.facts.pods) {
    if (facts.context != deployment.context || facts.namespace_name != deployment.namespace_name ||
        facts.owner_replica_set != fresh.name)
      continue;
    // The pod is covered before the checks below, so a pod of the new revision gets no separate
    // row even if it adds no line here. Pods of older replica sets are not covered and can still
    // get their own rows.
    covered.insert(key_of(facts));
    const PodStatusRow* pod = find_pod(inputs, facts);
    if (pod == nullptr) continue;
    const std::vector<ProblemKind> kinds = pod_problem_kinds(*pod);
    if (kinds.empty()) continue;
    row.lines.push_back(CauseLine{facts.name,
                                  pod_causes(language, inputs, *pod, &facts, kinds).cause,
                                  object_link(facts.context, facts.namespace_name, facts.name)});
  }
  std::vector<std::string> changes;
  // The comparison is with the directly preceding revision, whether or not it still runs pods.
  // With a single replica set there is nothing to compare, and the text names only the revision
  // and its age.
  if (deployment.replica_sets.size() > 1)
    changes = change_texts(language, fresh, deployment.replica_sets[1]);
  row.change =
      changes.empty()
          ? format_key(language, "diagChangeRevision", {{"revision", revision}, {"age", age_text}})
          : format_key(
                language, "diagChangeRevisionDiff",
                {{"revision", revision}, {"age", age_text}, {"changes", join(changes, ", ")}});
  row.headline = tr_owned(language, "diagCauseRolloutStuck");
  row.kinds = {ProblemKind::stuck_rollout};
  row.context = deployment.context;
  row.namespace_name = deployment.namespace_name;
  row.name = deployment.name;
  row.object =
      problem_object(deployment.context, deployment.namespace_name, "Deployment", deployment.name);
  row.age_seconds = age;
  // As long as old pods are ready, something still serves and the row is a warning. With no old
  // pod ready it becomes critical.
  row.severity = old_ready > 0 ? Severity::warning : Severity::critical;
  return row;
}

// True when the labels hold each key of the selector with the same value; extra labels do not
// matter. An empty selector matches any pod, which is why service_causes tests for that case
// separately.
bool labels_match(const std::map<std::string, std::string>& labels,
                  const std::map<std::string, std::string>& selector) {
  for (const auto& [key, value] : selector) {
    auto found = labels.find(key);
    if (found == labels.end() || found->second != value) return false;
  }
  return true;
}

// The one differing label of a near miss, or none.
std::optional<std::string> near_miss(const std::map<std::string, std::string>& labels,
                                     const std::map<std::string, std::string>& selector) {
  // Each selector entry must match exactly, have a similar value under the same key, or have the
  // same value under a similar key. For the selector app=web-api, a pod with app=web-app yields
  // "app=web-app", and for app=web a pod with apps=web yields "apps=web". The text shows the pod's
  // side, not the selector's.
  std::vector<std::string> differences;
  for (const auto& [key, value] : selector) {
    auto found = labels.find(key);
    if (found != labels.end()) {
      if (found->second == value) continue;
      // A clearly different value under the right key means another workload, so the pod is
      // dropped at once, however well its other labels fit.
      if (!near_match(found->second, value)) return std::nullopt;
      differences.push_back(key + "=" + found->second);
      continue;
    }
    const std::string* near_key = nullptr;
    // The map is walked in key order, so when several keys are similar the first in that order is
    // taken and the result does not vary between runs.
    for (const auto& [pod_key, pod_value] : labels)
      if (pod_value == value && near_match(pod_key, key)) {
        near_key = &pod_key;
        break;
      }
    if (near_key == nullptr) return std::nullopt;
    differences.push_back(*near_key + "=" + value);
  }
  // No difference would be a full match, and two or more make a typing slip unlikely. Just one
  // difference counts as a near miss.
  if (differences.size() != 1) return std::nullopt;
  return differences.front();
}

}  // namespace

ObjectLink problem_object(std::string context, std::string namespace_name, std::string kind,
                          std::string name) {
  return ProblemObject{std::move(context), std::move(namespace_name), std::move(kind),
                       std::move(name)};
}

ObjectLink object_link(std::string context, std::string namespace_name, std::string pod) {
  return PodLink{std::move(context), std::move(namespace_name), std::move(pod)};
}

// [SECTION] Jobs and log targets

std::vector<const JobFacts*> failed_cronjob_runs(const std::vector<JobFacts>& jobs) {
  // Failed Jobs without a CronJob come first, in input order. After them each CronJob adds at most
  // one Job: its newest finished run, if that run failed. The pointers refer into the vector
  // passed in, so it must outlive the result.
  std::vector<const JobFacts*> out;
  for (const JobFacts& job : jobs)
    if (job.failed && !job.owner_cron_job) out.push_back(&job);
  std::vector<CronJobGroup> groups;
  for (const JobFacts& job : jobs) {
    if (!job.owner_cron_job) continue;
    // Grouping compares context and namespace as well as the name, because CronJobs in different
    // namespaces or clusters can share a name.
    auto found = std::find_if(groups.begin(), groups.end(), [&](const CronJobGroup& group) {
      return group.context == job.context && group.namespace_name == job.namespace_name &&
             group.cron_job == *job.owner_cron_job;
    });
    if (found == groups.end()) {
      groups.push_back(CronJobGroup{job.context, job.namespace_name, *job.owner_cron_job, {&job}});
    } else {
      found->jobs.push_back(&job);
    }
  }
  std::stable_sort(groups.begin(), groups.end(), order_cronjob_groups);
  for (CronJobGroup& group : groups) {
    std::stable_sort(
        group.jobs.begin(), group.jobs.end(),
        [](const JobFacts* a, const JobFacts* b) { return order_jobs_newest_first(*a, *b); });
    // Runs that are still active are skipped, and the newest finished one decides. Newest first,
    // the states running, complete, failed give no row, because a later success settles the
    // earlier failure; running, failed, complete give the failed run.
    auto last = std::find_if(group.jobs.begin(), group.jobs.end(),
                             [](const JobFacts* job) { return job->failed || job->complete; });
    if (last != group.jobs.end() && (*last)->failed) out.push_back(*last);
  }
  return out;
}

// Chooses the containers whose logs are worth fetching, at most log_tail_target_cap of them.
// Failed Jobs are served first, and crash-looping pods share the places that are left.
std::vector<LogTailTarget> log_tail_targets(const ClusterDiagnostics& report) {
  std::vector<LogTailTarget> targets;
  const LogTails no_tails;
  // job_pods reads just the pod facts, so the empty log tails and a clock of zero have no
  // influence on the result.
  const CauseInputs inputs = cause_inputs(report, no_tails, 0);
  // Each target is a search through every pod's facts: the loops end at the cap.
  for (const JobFacts* job : failed_cronjob_runs(report.causes.jobs)) {
    if (targets.size() == log_tail_target_cap) return targets;
    const std::vector<const PodFacts*> pods = job_pods(inputs, *job);
    if (pods.empty()) continue;
    const PodFacts& newest = *pods.front();
    // Takes the first container whose current termination has a non-zero code, and stops there, so
    // a Job uses up one place at most. An earlier termination is not looked at, unlike in
    // failed_termination. The newest pod alone is tried; if none of its containers qualifies, the
    // Job gets no target.
    for (const ContainerFacts& container : newest.containers)
      if (container.termination && container.termination->exit_code != 0) {
        targets.push_back(LogTailTarget{newest.context, newest.namespace_name, newest.name,
                                        container.name, false});
        break;
      }
  }
  for (const PodStatusRow& pod : report.pods) {
    if (targets.size() == log_tail_target_cap) break;
    const std::vector<ProblemKind> kinds = pod_problem_kinds(pod);
    // Other kinds of pod trouble ask for no logs here; a pod with several kinds qualifies as soon
    // as one of them is a crash loop.
    if (std::find(kinds.begin(), kinds.end(), ProblemKind::crash_loop) == kinds.end()) continue;
    auto facts =
        std::find_if(report.causes.pods.begin(), report.causes.pods.end(), [&](const PodFacts& f) {
          return f.context == pod.context && f.namespace_name == pod.namespace_name &&
                 f.name == pod.name;
        });
    // The container to read is known from the facts alone, so a problem pod without facts is
    // skipped.
    if (facts == report.causes.pods.end()) continue;
    // The last field is true when the crashing container has no current termination, as when it is
    // waiting for its next restart or already runs again. The Job targets above pass false because
    // their container does have one.
    if (const ContainerFacts* crashing = crashing_container(*facts).container)
      targets.push_back(LogTailTarget{facts->context, facts->namespace_name, facts->name,
                                      crashing->name, !crashing->termination.has_value()});
  }
  return targets;
}

// [SECTION] Services

bool is_service_candidate(const ServiceFact& service, const PodFacts& pod) {
  // Finished pods are left out, since a pod in phase Failed or Succeeded can no longer become an
  // endpoint. Without this, old Job pods with fitting labels would count as matching.
  return pod.context == service.context && pod.namespace_name == service.namespace_name &&
         pod.phase != "Failed" && pod.phase != "Succeeded";
}

// Tells whether two different texts are close enough to be a typing slip, by their edit distance:
// the number of inserted, deleted or replaced characters. Equal texts give false, because callers
// look for a difference.
bool near_match(std::string_view a, std::string_view b) {
  if (a == b) return false;
  // Decoding makes the distance count code points instead of bytes. Otherwise replacing one letter
  // by an accented one could count as two edits.
  const std::u32string x = platform::text::decode_utf8(a).value_or(U"");
  const std::u32string y = platform::text::decode_utf8(b).value_or(U"");
  const std::size_t m = std::min(x.size(), y.size());
  // The tolerance grows with the shorter text: under 3 characters none, from 3 to 5 one edit, from
  // 6 on two. So "api" and "app" are close with one edit, while "db" and "dc" are not, since
  // almost any two very short texts would be.
  const std::size_t threshold = m < 3 ? 0 : m < 6 ? 1 : 2;
  // One row over the shorter text.
  const std::u32string& shorter = x.size() <= y.size() ? x : y;
  const std::u32string& longer = x.size() <= y.size() ? y : x;
  // Before each pass, row[j] holds the distance between the first j characters of the shorter text
  // and the part of the longer one read so far. At the start nothing has been read, so the
  // distance is j insertions.
  std::vector<std::size_t> row(shorter.size() + 1);
  for (std::size_t j = 0; j <= shorter.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= longer.size(); ++i) {
    // Keeps the value up and to the left, which the next assignment overwrites. The single row
    // would otherwise lose the number needed for replacing or keeping a character.
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= shorter.size(); ++j) {
      const std::size_t above = row[j];
      const std::size_t cost = longer[i - 1] == shorter[j - 1] ? 0 : 1;
      // The three choices are dropping a character of the longer text, adding one of the shorter,
      // and replacing or keeping one. row[j] still holds the previous pass here, while row[j - 1]
      // is already from this pass.
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + cost});
      diagonal = above;
    }
  }
  return row[shorter.size()] <= threshold;
}

// Explains a Service with zero ready endpoints: either pods match but none is ready, or no pod
// matches. Returns nothing for any other endpoint state. An Ingress that routes to the Service
// raises the severity.
std::optional<WorkloadProblem> service_causes(Language language, const CauseInputs& inputs,
                                              const ServiceFact& service) {
  if (service.ready_endpoints != 0) return std::nullopt;
  std::vector<const PodFacts*> candidates;
  for (const PodFacts& pod : inputs.facts.pods)
    if (is_service_candidate(service, pod)) candidates.push_back(&pod);
  const auto matching = std::count_if(
      candidates.begin(), candidates.end(),
      [&](const PodFacts* pod) { return labels_match(pod->labels, service.selector); });
  std::vector<std::string> entries;
  for (const auto& [key, value] : service.selector) entries.push_back(key + "=" + value);
  const std::string selector = join(entries, ",");
  std::string sentence =
      matching > 0
          ? tr_plural(language, "diagCauseSelectorNoneReady", matching, {{"selector", selector}})
          : format_key(language, "diagCauseSelectorNoPod", {{"selector", selector}});
  Severity severity = Severity::warning;
  if (!service.ingress_refs.empty()) {
    std::vector<std::string> hosts;
    for (const IngressRef& route : service.ingress_refs) {
      // A route without a host is named by its Ingress. Only neighbouring repeats are dropped:
      // hosts a, a, b become "a, b", while a, b, a stay as they are.
      std::string host = route.host.empty() ? route.ingress : route.host;
      if (hosts.empty() || hosts.back() != host) hosts.push_back(std::move(host));
    }
    // The sentence so far becomes the reason inside the Ingress sentence, so this must run before
    // the near-miss hint is appended below.
    sentence = format_key(language, "diagCauseIngressNoPod",
                          {{"host", join(hosts, ", ")}, {"reason", sentence}});
    severity = Severity::critical;
  }
  // A hint about similar labels makes sense only when no pod matches. An empty selector has no
  // label that could be mistyped.
  if (matching == 0 && !service.selector.empty()) {
    std::vector<std::pair<const PodFacts*, std::string>> misses;
    for (const PodFacts* pod : candidates)
      if (auto difference = near_miss(pod->labels, service.selector))
        misses.emplace_back(pod, std::move(*difference));
    if (!misses.empty()) {
      // The first miss decides which labels are reported, and just the pods with the same
      // difference are counted. With five misses of which three share the first one's labels, the
      // sentence counts 3 pods and names two of them.
      const std::string labels = misses.front().second;
      std::vector<std::string> group;
      for (const auto& [pod, difference] : misses)
        if (difference == labels) group.push_back(pod->name);
      std::vector<std::string> named(group.begin(),
                                     group.begin() + std::min<std::size_t>(2, group.size()));
      sentence +=
          "; " + tr_plural(language, "diagCauseNearMiss", static_cast<std::int64_t>(group.size()),
                           {{"pods", join(named, ", ")}, {"labels", labels}});
    }
  }
  WorkloadProblem row;
  row.kinds = {ProblemKind::no_endpoint};
  row.context = service.context;
  row.namespace_name = service.namespace_name;
  row.name = service.name;
  row.headline = tr_owned(language, "diagCauseNoEndpoint");
  row.cause = std::move(sentence);
  row.object = problem_object(service.context, service.namespace_name, "Service", service.name);
  row.severity = severity;
  return row;
}

std::vector<WorkloadProblem> missing_backend_rows(Language language,
                                                  const std::vector<MissingBackendFact>& missing) {
  std::vector<WorkloadProblem> rows;
  // The inner loop moves the index, so the outer one has no step of its own. The first entry
  // always equals itself, so each round consumes at least one entry. Entries of one Ingress must
  // be adjacent to share a row; a separated one would start another.
  for (std::size_t i = 0; i < missing.size();) {
    const MissingBackendFact& first = missing[i];
    std::vector<std::string> lines;
    for (; i < missing.size() && missing[i].context == first.context &&
           missing[i].namespace_name == first.namespace_name && missing[i].ingress == first.ingress;
         ++i) {
      const MissingBackendFact& fact = missing[i];
      // An empty route stands for the Ingress's default backend, which has no host or path to
      // name.
      lines.push_back(
          fact.route.empty()
              ? format_key(language, "diagCauseIngressDefaultMissing", {{"service", fact.service}})
              : format_key(language, "diagCauseIngressServiceMissing",
                           {{"route", fact.route}, {"service", fact.service}}));
    }
    WorkloadProblem row;
    row.kinds = {ProblemKind::no_endpoint};
    row.context = first.context;
    row.namespace_name = first.namespace_name;
    row.name = first.ingress;
    row.headline = tr_owned(language, "diagIngressMissingHeadline");
    row.cause = join(lines, "; ");
    row.object = problem_object(first.context, first.namespace_name, "Ingress", first.ingress);
    row.severity = Severity::critical;
    rows.push_back(std::move(row));
  }
  return rows;
}

// [SECTION] Claims and nodes

std::pair<std::string, std::optional<CauseDetail>> claim_cause_text(
    Language language, const std::vector<DiagnosisEvent>& events, const ClaimFact& claim) {
  // The checks run from the specific to the general, and the first that holds wins: a missing
  // class, a missing default class, a class without a provisioner, then a reported provisioning
  // failure, and last the bare statement that the claim is pending. Only the event case brings a
  // detail.
  const std::string class_name = claim.storage_class.value_or("");
  if (claim.class_found == false)
    return {format_key(language, "diagCauseClaimNoClass",
                       {{"claim", claim.name}, {"class", class_name}}),
            std::nullopt};
  if (claim.default_class_missing == true)
    return {format_key(language, "diagCauseClaimNoDefault", {{"claim", claim.name}}), std::nullopt};
  if (claim.provisioner == "kubernetes.io/no-provisioner")
    return {format_key(language, "diagCauseClaimNoProvisioner",
                       {{"claim", claim.name}, {"class", class_name}}),
            std::nullopt};
  // Events name their object as kind and name joined by a slash, so the claim's name is put in the
  // same form before comparing.
  const std::string object = "PersistentVolumeClaim/" + claim.name;
  const DiagnosisEvent* best = nullptr;
  // Searches for the most recent provisioning failure of this claim. With groups last seen at
  // 10:00, at no known time and at 10:05, the first is taken, the second cannot replace it, and
  // the third does.
  for (const DiagnosisEvent& event : events) {
    if (event.context != claim.context || event.namespace_name != claim.namespace_name ||
        event.object != object || event.reason != "ProvisioningFailed")
      continue;
    // A later group wins ties; a group without a time loses to one with a time.
    if (best == nullptr || !best->last_seen)
      best = event.last_seen || best == nullptr || !best->last_seen ? &event : best;
    else if (event.last_seen && *event.last_seen >= *best->last_seen)
      best = &event;
  }
  if (best != nullptr)
    return {format_key(language, "diagCauseClaimProvisioningFailed", {{"claim", claim.name}}),
            kube_message_detail(language, best->message)};
  return {format_key(language, "diagCauseClaimPending", {{"claim", claim.name}}), std::nullopt};
}

std::optional<WorkloadProblem> claim_causes(Language language, const CauseInputs& inputs,
                                            const ClaimFact& claim) {
  // A claim whose class binds on first use stays Pending until a pod needs it, which is normal and
  // not a problem.
  if (claim.phase != "Pending" || claim.wait_for_first_consumer) return std::nullopt;
  // A claim that a known pod refers to gets no row of its own. The pod's phase plays no part in
  // this, so a finished pod also counts as a user.
  for (const PodFacts& pod : inputs.facts.pods)
    if (pod.context == claim.context && pod.namespace_name == claim.namespace_name &&
        std::find(pod.claims.begin(), pod.claims.end(), claim.name) != pod.claims.end())
      return std::nullopt;
  auto [sentence, detail] = claim_cause_text(language, inputs.events, claim);
  WorkloadProblem row;
  row.kinds = {ProblemKind::pending_claim};
  row.context = claim.context;
  row.namespace_name = claim.namespace_name;
  row.name = claim.name;
  row.headline = tr_owned(language, "diagCauseClaimHeadline");
  row.cause = std::move(sentence);
  row.detail = std::move(detail);
  row.object =
      problem_object(claim.context, claim.namespace_name, "PersistentVolumeClaim", claim.name);
  row.age_seconds = age_seconds_of(view(claim.created), inputs.now_ms);
  row.severity = Severity::warning;
  return row;
}

// Puts all troubles of one node into a single row, and returns nothing for a node that is ready,
// schedulable and without pressure. The namespace stays empty because nodes belong to none.
std::optional<WorkloadProblem> node_condition_lines(Language language, const NodeStatusRow& node) {
  if (node.ready && !node.unschedulable && node.pressure.empty()) return std::nullopt;
  std::vector<std::string> lines;
  // A kubelet that reports NotReady still answers: its own words say why.
  // Only a status it stopped posting means the kubelet is silent.
  if (!node.ready) {
    if (node.ready_status == "False" && !node.ready_message.empty())
      lines.push_back(
          format_key(language, "diagNodeKubeletNotReady", {{"message", node.ready_message}}));
    else
      lines.push_back(tr_owned(language, "diagNodeKubeletDown"));
    // The pods are mentioned only for a node that is not ready, because there their state is in
    // doubt; on a cordoned node running pods go on as before.
    if (node.pod_count > 0)
      lines.push_back(tr_plural(language, "diagNodeHoldsPods", node.pod_count));
  }
  if (node.unschedulable) lines.push_back(tr_owned(language, "diagNodeCordonedDetail"));
  for (const std::string& condition : node.pressure) {
    if (condition == "MemoryPressure")
      lines.push_back(tr_owned(language, "diagNodeMemoryPressure"));
    else if (condition == "DiskPressure")
      lines.push_back(tr_owned(language, "diagNodeDiskPressure"));
    else if (condition == "PIDPressure")
      lines.push_back(tr_owned(language, "diagNodePidPressure"));
    else if (condition == "NetworkUnavailable")
      lines.push_back(tr_owned(language, "diagNodeNetworkUnavailable"));
    else
      lines.push_back(format_key(language, "diagNodeConditionActive", {{"condition", condition}}));
  }
  WorkloadProblem row;
  row.kinds = {ProblemKind::node};
  row.context = node.context;
  row.name = node.name;
  // The headline names one state by priority: not ready, then cordoned, then pressure. The cause
  // lists all of them, so a ready, cordoned node under DiskPressure has the cordon in its headline
  // and both in its cause.
  row.headline = tr_owned(language, !node.ready          ? "diagNodeNotReady"
                                    : node.unschedulable ? "diagNodeCordonedHeadline"
                                                         : "diagNodeUnderPressure");
  row.cause = join(lines, "; ");
  row.object = NodeLink{node.context, node.name};
  row.severity = node.ready ? Severity::warning : Severity::critical;
  return row;
}

// [SECTION] Pod rows and recent changes

std::optional<std::int64_t> warning_group_time(const DiagnosisEvent& event) {
  // The first time is preferred because change_lines looks for the start of the trouble, and a
  // repeated warning moves its last time forward. A missing or unreadable first time falls back to
  // the last one; with neither, the group has no time.
  if (event.first_seen)
    if (auto at = rfc3339_ms(*event.first_seen)) return at;
  if (event.last_seen)
    if (auto at = rfc3339_ms(*event.last_seen)) return at;
  return std::nullopt;
}

// Splits at the first equals sign, so "a=b=c" gives "a" and "b=c". Without one the name is empty
// and the whole text is the second part. Both views point into the text passed in.
std::pair<std::string_view, std::string_view> split_at_equals(std::string_view text) {
  const std::size_t at = text.find('=');
  if (at == std::string_view::npos) return {std::string_view(), text};
  return {text.substr(0, at), text.substr(at + 1)};
}

std::vector<std::string> change_texts(Language language, const ReplicaSetRevision& newer,
                                      const ReplicaSetRevision& older) {
  // Keys and values are views into older.images, which outlives this map, so no text is copied. If
  // a container name occurs twice, emplace keeps the first.
  std::map<std::string_view, std::string_view> previous;
  for (const std::string& container : older.images) {
    auto [name, image] = split_at_equals(container);
    previous.emplace(name, image);
  }
  std::vector<std::string> out;
  // Only a container present in both revisions with another image is reported; added and removed
  // containers give no text. For labels below, additions and changed values are reported, but not
  // removals.
  for (const std::string& container : newer.images) {
    auto [name, image] = split_at_equals(container);
    auto found = previous.find(name);
    if (found != previous.end() && found->second != image)
      out.push_back(
          format_key(language, "diagChangeImage",
                     {{"container", name}, {"image", image}, {"previous", found->second}}));
  }
  for (const auto& [label, value] : newer.template_labels) {
    auto found = older.template_labels.find(label);
    if (found == older.template_labels.end())
      out.push_back(
          format_key(language, "diagChangeLabelAdded", {{"label", label}, {"value", value}}));
    else if (found->second != value)
      out.push_back(format_key(language, "diagChangeLabel",
                               {{"label", label}, {"value", value}, {"previous", found->second}}));
  }
  return out;
}

// Builds the row of a single problem pod and looks for the rollout or configuration change that
// came shortly before its trouble. A pod without facts still gets its row and cause, but no
// change.
std::optional<WorkloadProblem> change_lines(Language language, const CauseInputs& inputs,
                                            const PodFactsIndex& index, const PodStatusRow& pod) {
  const std::vector<ProblemKind> kinds = pod_problem_kinds(pod);
  if (kinds.empty()) return std::nullopt;
  auto found = index.find(PodId{pod.context, pod.namespace_name, pod.name});
  const PodFacts* facts = found == index.end() ? nullptr : found->second;
  PodCause cause = pod_causes(language, inputs, pod, facts, kinds);

  std::optional<std::string> line;
  if (facts != nullptr) {
    // The trouble starts at the earliest Warning event about this pod. With warnings first seen at
    // 10:12 and 10:05, it is 10:05. If no warning has a usable time, the pod's creation time takes
    // its place.
    std::optional<std::int64_t> trouble;
    const std::string object = "Pod/" + facts->name;
    for (const DiagnosisEvent& event : inputs.events) {
      if (event.context != facts->context || event.namespace_name != facts->namespace_name ||
          event.object != object || event.type != "Warning")
        continue;
      if (auto at = warning_group_time(event); at && (!trouble || *at < *trouble)) trouble = at;
    }
    if (!trouble && facts->created) trouble = rfc3339_ms(*facts->created);
    if (trouble) {
      std::optional<std::int64_t> change_at;
      const auto gap_text = [&](std::int64_t gap_ms) {
        // Milliseconds become whole seconds with the rest cut off, so 90,500 ms is shown as the
        // age of 90 seconds.
        return format_age(language, static_cast<double>(gap_ms / 1000));
      };
      if (facts->owner_replica_set) {
        const RolloutFact* owner = nullptr;
        std::size_t position = 0;
        // Finds the deployment whose replica set owns the pod and remembers the set's position,
        // because the entry after it is the revision to compare with. The inner break leaves just
        // the replica sets, so the outer loop needs its own.
        for (const RolloutFact& deployment : inputs.facts.rollouts) {
          if (deployment.context != facts->context ||
              deployment.namespace_name != facts->namespace_name)
            continue;
          for (std::size_t i = 0; i < deployment.replica_sets.size(); ++i)
            if (deployment.replica_sets[i].name == *facts->owner_replica_set) {
              owner = &deployment;
              position = i;
              break;
            }
          if (owner != nullptr) break;
        }
        if (owner != nullptr) {
          const ReplicaSetRevision& set = owner->replica_sets[position];
          const std::optional<std::int64_t> created =
              set.created ? rfc3339_ms(*set.created) : std::nullopt;
          // Revision 1 is the first deployment and changes nothing, so it is ignored. The rollout
          // must not lie after the trouble, as it could not have caused it, nor more than
          // 1,800,000 ms or 30 minutes before it.
          if (set.revision >= 2 && created && *trouble - *created >= 0 &&
              *trouble - *created <= 1'800'000) {
            line = format_key(language, "diagChangeRollout",
                              {{"gap", gap_text(*trouble - *created)},
                               {"deploy", owner->name},
                               {"revision", std::to_string(set.revision)}});
            if (position + 1 < owner->replica_sets.size()) {
              auto changes = change_texts(language, set, owner->replica_sets[position + 1]);
              if (!changes.empty())
                line = format_key(language, "diagChangeWithDiff",
                                  {{"change", *line}, {"changes", join(changes, ", ")}});
            }
            change_at = created;
          }
        }
      }
      // Configuration changes must pass the same 30-minute window and compete with the rollout:
      // the latest change before the trouble wins. With a rollout at 10:00, a ConfigMap change at
      // 10:10 and trouble at 10:20, the line names the ConfigMap and a gap of 600 seconds.
      for (const ConfigRef& ref : facts->config_refs) {
        for (const ConfigChangeFact& config : inputs.facts.config_changes) {
          if (config.context != facts->context || config.namespace_name != facts->namespace_name ||
              config.kind != ref.kind || config.name != ref.name)
            continue;
          auto modified = rfc3339_ms(config.changed_at);
          if (!modified) continue;
          const std::int64_t gap = *trouble - *modified;
          if (gap < 0 || gap > 1'800'000) continue;
          // Only a strictly later change replaces the line, so at equal times the rollout, or the
          // configuration found first, is kept.
          if (line && change_at && !(*modified > *change_at)) continue;
          line = format_key(language, "diagChangeConfig",
                            {{"gap", gap_text(gap)}, {"kind", config.kind}, {"name", config.name}});
          change_at = modified;
        }
      }
    }
  }
  WorkloadProblem row;
  row.kinds = kinds;
  row.context = pod.context;
  row.namespace_name = pod.namespace_name;
  row.name = pod.name;
  row.headline = std::move(cause.headline);
  row.cause = std::move(cause.cause);
  row.detail = std::move(cause.detail);
  row.change = std::move(line);
  row.object = object_link(pod.context, pod.namespace_name, pod.name);
  row.age_seconds = pod.age_seconds;
  // A pod that merely waits is a warning; any other pod trouble is critical.
  row.severity = cause.waiting ? Severity::warning : Severity::critical;
  row.scheduler_text = cause.scheduler_text;
  return row;
}

// [SECTION] All rows

std::vector<WorkloadProblem> workload_causes(Language language, const CauseInputs& inputs) {
  // The order of the steps matters. Jobs and rollouts fill the covered set, so they must come
  // before the loop over the problem pods, which leaves out what is covered. Otherwise a failed
  // Job would show up once as itself and again for each of its problem pods.
  std::vector<WorkloadProblem> rows;
  CoveredSet covered;
  for (const NodeStatusRow& node : inputs.nodes)
    if (auto row = node_condition_lines(language, node)) rows.push_back(std::move(*row));
  for (const JobFacts* job : failed_cronjob_runs(inputs.facts.jobs))
    rows.push_back(job_row(language, inputs, *job, covered));
  // Also covers the pods of failed Jobs that got no row, such as an older CronJob run that a newer
  // one has replaced. Their leftover pods would otherwise appear as separate problems.
  for (const JobFacts& job : inputs.facts.jobs)
    if (job.failed)
      for (const PodFacts* pod : job_pods(inputs, job)) covered.insert(key_of(*pod));
  for (const RolloutFact& deployment : inputs.facts.rollouts)
    if (auto row = rollout_row(language, inputs, deployment, covered))
      rows.push_back(std::move(*row));
  for (const ServiceFact& service : inputs.facts.services)
    if (auto row = service_causes(language, inputs, service)) rows.push_back(std::move(*row));
  for (WorkloadProblem& row : missing_backend_rows(language, inputs.facts.missing_backends))
    rows.push_back(std::move(row));
  for (const ClaimFact& claim : inputs.facts.claims)
    if (auto row = claim_causes(language, inputs, claim)) rows.push_back(std::move(*row));
  // Built once so that change_lines can look up a pod's facts by key instead of scanning all pods
  // for each row. The pointers refer into inputs.facts.pods.
  PodFactsIndex index;
  for (const PodFacts& facts : inputs.facts.pods) index.emplace(key_of(facts), &facts);
  for (const PodStatusRow& pod : inputs.problem_pods) {
    if (covered.contains(PodId{pod.context, pod.namespace_name, pod.name})) continue;
    if (auto row = change_lines(language, inputs, index, pod)) rows.push_back(std::move(*row));
  }
  // The sort is stable, so rows that order_workload_problems ranks as equal keep the order in
  // which they were added: nodes, Jobs, rollouts, Services, missing backends, claims, then pods.
  std::stable_sort(rows.begin(), rows.end(), order_workload_problems);
  return rows;
}

}  // namespace tarvelin::core
