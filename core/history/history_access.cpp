/*
 * Finds out whether the user may read a cluster's history, and manages the RoleBindings that give
 * others this access. A check joins permission reviews with a probe for the collector and folds
 * them into one verdict, which a mutex-guarded, process-wide cache keeps per context. A noted
 * collector change drops the cached verdict and raises a counter, so a check begun earlier does
 * not store its result. On the binding side, a name is derived from the subject, so granting twice
 * meets the same object and a conflict is settled by reading it. Functions that take a context
 * look up a client before doing their work.
 */
#include "core/history/history_access.hpp"

#include <openssl/sha.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>
#include <mutex>
#include <utility>

#include "core/cluster/k8s_client.hpp"
#include "core/cluster/k8s_read.hpp"
#include "core/cluster/yaml_writer.hpp"
#include "core/history/cluster_calls.hpp"
#include "platform/async/join.hpp"
#include "platform/json/lenient.hpp"
#include "platform/kube/requests.hpp"

namespace tarvelin::core {

namespace {

using boost::asio::awaitable;
using nlohmann::json;
namespace kube = platform::kube;
namespace pj = platform::json;
using history_calls::guarded;

// Bounds the readable part of a binding name. Subjects whose slugs are cut to the same text are
// told apart by the hash suffix instead.
constexpr std::size_t reader_slug_max = 30;

kube::ResourceType secrets() { return {"", "v1", "secrets", "Secret", true}; }
kube::ResourceType services() { return {"", "v1", "services", "Service", true}; }
kube::ResourceType role_bindings() {
  return {"rbac.authorization.k8s.io", "v1", "rolebindings", "RoleBinding", true};
}
// The false marks a cluster-scoped type, which is why the review is created without a namespace.
kube::ResourceType access_reviews() {
  return {"authorization.k8s.io", "v1", "selfsubjectaccessreviews", "SelfSubjectAccessReview",
          false};
}

kube::Namespace history_ns() { return std::string(history_namespace); }

// A User has no prefix, so different subjects can give the same text; the binding name hashes the
// kind as well. The ServiceAccount "ci" in "build" gives "sa-build-ci".
std::string subject_text(const TeamSubject& subject) {
  switch (subject.kind) {
    case SubjectKind::User:
      return subject.name;
    case SubjectKind::Group:
      return "group-" + subject.name;
    case SubjectKind::ServiceAccount:
      return "sa-" + subject.namespace_name + "-" + subject.name;
  }
  return subject.name;
}

std::string slug_of(std::string_view text) {
  std::string slug;
  for (const char c : text) {
    if (c >= 'A' && c <= 'Z') {
      slug += static_cast<char>(c - 'A' + 'a');
    } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      slug += c;
    } else if (slug.empty() || slug.back() != '-') {
      // Bytes of one non-ASCII character fall together into this one dash.
      slug += '-';
    }
  }
  const std::size_t first = slug.find_first_not_of('-');
  if (first == std::string::npos) return {};
  const std::size_t last = slug.find_last_not_of('-');
  return slug.substr(first, last - first + 1);
}

// RBAC identifies a ServiceAccount by its namespace and leaves it in the core group, while User
// and Group subjects need the RBAC API group.
json subject_json(const TeamSubject& subject) {
  json out = {{"kind", subject_kind_name(subject.kind)}, {"name", subject.name}};
  if (subject.kind == SubjectKind::ServiceAccount) {
    out["namespace"] = subject.namespace_name;
  } else {
    out["apiGroup"] = rbac_api_group;
  }
  return out;
}

// [SECTION] Answer cache

struct StoredAnswer {
  // Set when the answer is stored, not when its check began, so a slow check does not shorten the
  // answer's life.
  std::chrono::steady_clock::time_point at;
  // The kubeconfig's time as read before the check; the answer is reused only while the current
  // time equals it.
  std::optional<ModifiedTime> kubeconfig;
  HistoryAccess verdict;
};

// The mutex guards both maps. Answers may be erased, but a counter has to stay: one that restarted
// at 0 could match the value a running check remembered.
struct AnswerCache {
  std::mutex mutex;
  std::map<std::string, StoredAnswer, std::less<>> entries;
  std::map<std::string, std::uint64_t, std::less<>> changes;
};

// The caller must hold the cache's mutex. A context without a noted change counts as 0, and
// looking it up adds no entry.
std::uint64_t changes_locked(const AnswerCache& cache, const std::string& context) {
  const auto found = cache.changes.find(context);
  return found == cache.changes.end() ? 0 : found->second;
}

// Allocated once and not destroyed, so a coroutine or thread still running while the process exits
// finds a valid mutex and maps.
AnswerCache& answer_cache() {
  static AnswerCache* const cache = new AnswerCache();
  return *cache;
}

}  // namespace

// Prefers the API server's own message, and falls back to the client's text when the failure is
// not an API answer or its message is empty.
std::string kube_error_text(const kube::KubeError& error) {
  if (error.kind == kube::KubeErrorKind::Api && error.status && !error.status->message.empty()) {
    return error.status->message;
  }
  return error.text;
}

// [SECTION] Access check

std::vector<ReviewAttributes> access_review_requests(HistoryPermission permission) {
  // The Secret is asked for by name, so a Role limited to that one resource name is enough. Port
  // forwarding needs two reviews, since clients may open it with either get or create depending on
  // the transport; access_verdict wants both allowed.
  switch (permission) {
    case HistoryPermission::Token:
      return {{"get", "secrets", std::nullopt, std::string(bridge_secret_name)}};
    case HistoryPermission::Pods:
      return {{"list", "pods", std::nullopt, std::nullopt}};
    case HistoryPermission::Forward:
      return {{"get", "pods", "portforward", std::nullopt},
              {"create", "pods", "portforward", std::nullopt}};
  }
  return {};
}

// Keeps three outcomes apart: allowed, refused, and a question that could not be asked. The last
// is an error inside the answer, which access_verdict turns into Unknown rather than Denied.
awaitable<ReviewAnswer> ask_access_review(kube::Client client, HistoryPermission permission,
                                          ReviewAttributes attributes) {
  json resource = {{"group", ""},
                   {"namespace", history_namespace},
                   {"verb", attributes.verb},
                   {"resource", attributes.resource}};
  // Left out when unset: a review without a name asks about every object of the resource, not
  // about one with an empty name.
  if (attributes.subresource) resource["subresource"] = *attributes.subresource;
  if (attributes.name) resource["name"] = *attributes.name;
  json body = {{"apiVersion", "authorization.k8s.io/v1"},
               {"kind", "SelfSubjectAccessReview"},
               {"spec", {{"resourceAttributes", std::move(resource)}}}};
  auto create =
      kube::create_object(std::move(client), access_reviews(), std::nullopt, std::move(body));
  auto limited = guarded(std::move(create));
  auto answer = co_await std::move(limited);
  if (!answer) {
    co_return ReviewAnswer{permission, fail("Could not ask the cluster for your permissions: " +
                                            kube_error_text(answer.error()))};
  }
  // A reply without a readable status.allowed counts as a refusal.
  co_return ReviewAnswer{permission, pj::opt_bool_at(*answer, "status", "allowed").value_or(false)};
}

// The Secret settles the question when it is found or reported missing; any other failure falls
// through to the Service. A Service that exists proves presence. A missing one proves absence only
// if the Secret's read was not refused, so a forbidden Secret with a missing Service gives
// Unknown.
awaitable<CollectorPresence> collector_presence(kube::Client client) {
  auto secret =
      kube::get_object_metadata(client, secrets(), history_ns(), std::string(bridge_secret_name));
  auto secret_limited = guarded(std::move(secret));
  auto first = co_await std::move(secret_limited);
  if (first) co_return CollectorPresence::Present;
  if (kube::is_not_found(first.error())) co_return CollectorPresence::Absent;
  // A refused read of the Secret says nothing about whether it exists.
  const bool secret_refused = kube::is_forbidden(first.error());
  auto service = kube::get_object_metadata(client, services(), history_ns(),
                                           std::string("tarvelin-collector"));
  auto service_limited = guarded(std::move(service));
  auto second = co_await std::move(service_limited);
  if (second) co_return CollectorPresence::Present;
  if (kube::is_not_found(second.error()) && !secret_refused) co_return CollectorPresence::Absent;
  co_return CollectorPresence::Unknown;
}

// The order decides. An absent collector outweighs every review, then the first failed review
// makes the verdict Unknown, and only then are refusals gathered. If Token and Pods are allowed
// but one of the two Forward reviews is refused, the result is Denied with Forward alone. An
// Unknown presence does not by itself stop the verdict from being Allowed.
HistoryAccess access_verdict(CollectorPresence presence, std::span<const ReviewAnswer> answers) {
  if (presence == CollectorPresence::Absent) return {HistoryAccess::Absent{}};
  for (const ReviewAnswer& answer : answers) {
    // Past this loop each answer holds a value, which the dereference in the loop below relies on.
    if (!answer.allowed) return {HistoryAccess::Unknown{answer.allowed.error()}};
  }
  std::vector<HistoryPermission> missing;
  for (const HistoryPermission permission :
       {HistoryPermission::Token, HistoryPermission::Pods, HistoryPermission::Forward}) {
    bool answered = false;
    bool refused = false;
    for (const ReviewAnswer& answer : answers) {
      if (answer.permission != permission) continue;
      answered = true;
      if (!*answer.allowed) refused = true;
    }
    // A permission nobody asked about counts as missing, so an empty list of answers gives Denied
    // with all three instead of Allowed.
    if (refused || !answered) missing.push_back(permission);
  }
  if (!missing.empty()) return {HistoryAccess::Denied{std::move(missing)}};
  return {HistoryAccess::Allowed{}};
}

namespace {

// Stores into a slot of the caller's frame, so five different reads can be
// joined at once.
template <class T>
awaitable<void> store_in(awaitable<T> op, T* out) {
  *out = co_await std::move(op);
}

}  // namespace

// Runs four reviews (one for Token, one for Pods, two for Forward) and the presence probe at the
// same time, then judges them together. This form neither reads nor fills the cache and sets no
// overall deadline; cached_history_access adds both.
awaitable<HistoryAccess> check_history_access(std::string context) {
  auto lookup = client_for_context(std::move(context));
  Result<kube::Client> client = co_await std::move(lookup);
  if (!client) co_return HistoryAccess{HistoryAccess::Unknown{std::move(client.error())}};

  std::vector<std::pair<HistoryPermission, ReviewAttributes>> reviews;
  for (const HistoryPermission permission :
       {HistoryPermission::Token, HistoryPermission::Pods, HistoryPermission::Forward}) {
    for (auto& attributes : access_review_requests(permission)) {
      reviews.emplace_back(permission, std::move(attributes));
    }
  }
  // Slots start as failures: a read that never ended must not count as allowed.
  std::vector<ReviewAnswer> answers;
  // Every slot has to exist before the reads are built, because they keep pointers into this
  // vector and a later push_back could move its elements.
  for (const auto& review : reviews) {
    answers.push_back(
        ReviewAnswer{review.first, fail(std::string(platform::async::cancelled_text))});
  }
  CollectorPresence presence = CollectorPresence::Unknown;
  std::vector<awaitable<void>> reads;
  for (std::size_t i = 0; i < reviews.size(); ++i) {
    reads.push_back(
        store_in(ask_access_review(*client, reviews[i].first, reviews[i].second), &answers[i]));
  }
  // The presence slot and the answers live in this frame, so the join has to be awaited before the
  // function returns.
  reads.push_back(store_in(collector_presence(*client), &presence));
  auto joined = platform::async::join_all(std::move(reads));
  co_await std::move(joined);
  co_return access_verdict(presence, answers);
}

// Returns a fresh cached verdict or runs a new check against a deadline. Two callers that miss at
// the same moment each run their own check, and the later store replaces the earlier one.
awaitable<HistoryAccess> cached_history_access(std::string context) {
  const auto now = std::chrono::steady_clock::now();
  // Read before the check starts: if the file changes while the check runs, the answer is stored
  // under the old time and the next call asks again.
  const std::optional<ModifiedTime> kubeconfig = kubeconfig_modified_time();
  std::uint64_t changes_at_start = 0;
  {
    // This block ends before the first co_await, so the mutex is not held while the coroutine is
    // suspended.
    AnswerCache& cache = answer_cache();
    std::lock_guard lock(cache.mutex);
    changes_at_start = changes_locked(cache, context);
    const auto found = cache.entries.find(context);
    // An answer given under another kubeconfig may be another user's.
    if (found != cache.entries.end() && found->second.kubeconfig == kubeconfig &&
        std::chrono::duration_cast<std::chrono::seconds>(now - found->second.at).count() <
            access_answer_fresh_seconds) {
      co_return found->second.verdict;
    }
  }
  // The context is copied, not moved, because it is still needed as the cache key below.
  auto check = check_history_access(context);
  auto raced = platform::async::race_deadline(
      std::chrono::duration_cast<platform::async::Clock::duration>(access_check_deadline),
      std::move(check), platform::async::real_clock());
  std::optional<HistoryAccess> verdict = co_await std::move(raced);
  // An empty result means the deadline came first. That says nothing about the user's rights, so
  // it is reported as Unknown and not stored.
  if (!verdict) {
    co_return HistoryAccess{HistoryAccess::Unknown{"The access check did not finish within " +
                                                   std::to_string(access_check_deadline.count()) +
                                                   " s"}};
  }
  // Unknown verdicts stay out of the cache so that a passing failure is asked about again on the
  // next call. Absent, Denied and Allowed are kept.
  if (!std::holds_alternative<HistoryAccess::Unknown>(verdict->value)) {
    AnswerCache& cache = answer_cache();
    std::lock_guard lock(cache.mutex);
    // An install or removal that ended meanwhile may have made this answer old.
    if (changes_locked(cache, context) != changes_at_start) co_return *verdict;
    // Replaces an expired entry, or one from another kubeconfig, which the lookup above left in
    // place.
    cache.entries.insert_or_assign(
        context, StoredAnswer{std::chrono::steady_clock::now(), kubeconfig, *verdict});
  }
  co_return *verdict;
}

// Leaves the change counter alone, so a check already under way can still store its answer. Use
// note_collector_change when the cluster itself has changed.
void forget_access_answer(const std::string& context) {
  AnswerCache& cache = answer_cache();
  std::lock_guard lock(cache.mutex);
  cache.entries.erase(context);
}

// Two equal readings mean that no change was noted for the context in between.
std::uint64_t collector_changes(const std::string& context) {
  AnswerCache& cache = answer_cache();
  std::lock_guard lock(cache.mutex);
  return changes_locked(cache, context);
}

// Erasing and counting happen under one lock. A check that began at count 0 finds 1 after an
// install is noted, and returns its verdict without storing it.
void note_collector_change(const std::string& context) {
  AnswerCache& cache = answer_cache();
  std::lock_guard lock(cache.mutex);
  cache.entries.erase(context);
  ++cache.changes[context];
}

// [SECTION] Reader bindings

std::string_view subject_kind_name(SubjectKind kind) {
  // These spellings are the kinds RBAC expects, and they also go into the hash of the binding
  // name: changing one would give existing subjects new names.
  switch (kind) {
    case SubjectKind::User:
      return "User";
    case SubjectKind::Group:
      return "Group";
    case SubjectKind::ServiceAccount:
      return "ServiceAccount";
  }
  return "User";
}

// The inverse of subject_kind_name. The match is case-sensitive, so "user" gives nothing.
std::optional<SubjectKind> parse_subject_kind(std::string_view text) {
  if (text == "User") return SubjectKind::User;
  if (text == "Group") return SubjectKind::Group;
  if (text == "ServiceAccount") return SubjectKind::ServiceAccount;
  return std::nullopt;
}

// Two lowercase digits for each byte, high half first, so 0x0a becomes "0a" and not "a".
std::string hex_string(std::span<const unsigned char> bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const unsigned char byte : bytes) {
    out += digits[byte >> 4];
    out += digits[byte & 0x0f];
  }
  return out;
}

// A hashless name exists only for text that is already its own slug and at most 30 characters
// long. "alice" yields the role's name followed by "-alice"; "Alice" yields nothing, because its
// slug differs from it.
std::optional<std::string> legacy_reader_binding_name(const TeamSubject& subject) {
  const std::string text = subject_text(subject);
  if (slug_of(text) != text || text.size() > reader_slug_max) return std::nullopt;
  return std::string(history_reader_role) + "-" + text;
}

// The same subject gives the same name on every call, which lets give_history_access detect an
// earlier grant by a conflict. The parts are the role's name, the slug and eight hex digits,
// joined by dashes.
std::string history_reader_binding_name(const TeamSubject& subject) {
  // Always hashed: User "group-admins" and Group "admins" share a slug.
  const std::string prefix = std::string(history_reader_role) + "-";
  const std::string text = subject_text(subject);
  std::string slug = slug_of(text);
  // The cut can fall right after a dash; the loop below drops it so that the suffix is not joined
  // by two.
  slug.resize(std::min(slug.size(), reader_slug_max));
  while (!slug.empty() && slug.back() == '-') slug.pop_back();
  // Hashes the kind and the full, uncut text. "Alice" and "alice" share a slug, as do long names
  // with the same first 30 characters, but their hashed texts differ.
  const std::string hashed = std::string(subject_kind_name(subject.kind)) + "/" + text;
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(hashed.data()), hashed.size(), digest);
  // Four of the digest's 32 bytes, hence eight digits.
  const std::string suffix = hex_string(std::span<const unsigned char>(digest, 4));
  // A name with no ASCII letter or digit can leave the slug empty; the hash then follows the
  // prefix directly.
  return slug.empty() ? prefix + suffix : prefix + slug + "-" + suffix;
}

// Holds exactly one subject, so removing the binding takes access from nobody else listed in it.
json history_reader_binding(const TeamSubject& subject) {
  return json{
      {"apiVersion", "rbac.authorization.k8s.io/v1"},
      {"kind", "RoleBinding"},
      {"metadata",
       {{"name", history_reader_binding_name(subject)},
        {"namespace", history_namespace},
        {"labels",
         {{"app.kubernetes.io/part-of", "tarvelin"},
          {"app.kubernetes.io/managed-by", "tarvelin"}}}}},
      {"roleRef", {{"apiGroup", rbac_api_group}, {"kind", "Role"}, {"name", history_reader_role}}},
      {"subjects", json::array({subject_json(subject)})},
  };
}

// The text opens with two YAML comment lines, so it can be applied as it stands. If the object
// can't be written as YAML, those lines are all that is returned.
std::string history_reader_binding_yaml(const TeamSubject& subject) {
  std::string text = "# Gives " + std::string(subject_kind_name(subject.kind)) + " " +
                     subject.name + " read access to this cluster's history:\n" +
                     "# every namespace, and the stored logs if log capture is on.\n";
  if (auto yaml = yaml_text(history_reader_binding(subject))) text += *yaml;
  return text;
}

// All three fields have to match. A ClusterRole with the same name is a different role, and a
// binding to it is not treated as one of these.
bool is_reader_role_ref(const json& binding) {
  const json& ref = pj::obj_at(binding, "roleRef");
  return pj::opt_str_at(ref, "kind") == "Role" &&
         pj::opt_str_at(ref, "name") == history_reader_role &&
         pj::opt_str_at(ref, "apiGroup") == rbac_api_group;
}

// Gives nothing for a binding to another role or one without a name. Subjects of an unknown kind
// are skipped, so an entry may come back with no subjects at all.
std::optional<ReaderBinding> reader_binding_entry(const json& binding) {
  if (!is_reader_role_ref(binding)) return std::nullopt;
  const std::string_view name = pj::str_at(binding, "metadata", "name");
  if (name.empty()) return std::nullopt;
  ReaderBinding entry{std::string(name), {}};
  for (const json& subject : pj::arr_at(binding, "subjects")) {
    const auto kind = parse_subject_kind(pj::str_at(subject, "kind"));
    if (!kind) continue;
    entry.subjects.push_back(TeamSubject{*kind, std::string(pj::str_at(subject, "name")),
                                         std::string(pj::str_at(subject, "namespace"))});
  }
  return entry;
}

std::vector<ReaderBinding> collect_reader_bindings(const std::vector<json>& items) {
  std::vector<ReaderBinding> out;
  for (const json& item : items) {
    if (auto entry = reader_binding_entry(item)) out.push_back(std::move(*entry));
  }
  // Sorted by name so the order shown does not depend on the order of the cluster's reply.
  std::sort(out.begin(), out.end(),
            [](const ReaderBinding& a, const ReaderBinding& b) { return a.name < b.name; });
  return out;
}

awaitable<Result<std::vector<ReaderBinding>>> list_history_readers(kube::Client client) {
  auto list = list_whole(std::move(client), role_bindings(), history_ns());
  auto answer = co_await std::move(list);
  if (!answer) {
    // Not found is read as having no readers rather than as a failure.
    if (kube::is_not_found(answer.error())) co_return std::vector<ReaderBinding>{};
    co_return fail("Could not list the RoleBindings in " + std::string(history_namespace) + ": " +
                   kube_error_text(answer.error()));
  }
  co_return collect_reader_bindings(kube::parse_items(*answer));
}

// Reads the binding, checks its role and then deletes it. A binding that is already gone, at the
// read or at the delete, counts as success, so the call can be repeated.
awaitable<Result<void>> remove_history_reader(kube::Client client, std::string name) {
  auto get = kube::get_object(client, role_bindings(), history_ns(), name);
  auto get_limited = guarded(std::move(get));
  auto read = co_await std::move(get_limited);
  if (!read) {
    if (kube::is_not_found(read.error())) co_return Result<void>{};
    co_return fail("Could not read the RoleBinding " + name + ": " + kube_error_text(read.error()));
  }
  // The name comes from the caller, so this check keeps a binding to some other role from being
  // deleted through this path.
  if (!is_reader_role_ref(*read)) {
    co_return fail("The RoleBinding " + name + " does not point at the Role " +
                   std::string(history_reader_role) + ": left alone");
  }
  kube::DeleteOptions options;
  // Ties the delete to the very object and version checked above. If it was replaced or edited in
  // between, the server answers with a conflict, which is reported as a failure, and the binding
  // stays.
  options.precondition_uid = std::string(pj::str_at(*read, "metadata", "uid"));
  options.precondition_resource_version =
      std::string(pj::str_at(*read, "metadata", "resourceVersion"));
  auto remove = kube::delete_object(std::move(client), role_bindings(), history_ns(), name,
                                    std::move(options));
  auto remove_limited = guarded(std::move(remove));
  auto removed = co_await std::move(remove_limited);
  if (!removed && !kube::is_not_found(removed.error())) {
    co_return fail("Could not delete the RoleBinding " + name + ": " +
                   kube_error_text(removed.error()));
  }
  co_return Result<void>{};
}

// Tries the older name first, then creates under the hashed name, and reads the object back only
// on a conflict. An older binding that can't be read, or doesn't list the subject, does not end
// the attempt.
awaitable<ReaderGrant> give_history_access(kube::Client client, TeamSubject subject) {
  // A grant made under the older, hashless name still counts as given.
  if (const auto legacy = legacy_reader_binding_name(subject)) {
    auto get = kube::get_object(client, role_bindings(), history_ns(), *legacy);
    auto get_limited = guarded(std::move(get));
    auto existing = co_await std::move(get_limited);
    if (existing) {
      const auto entry = reader_binding_entry(*existing);
      if (entry && std::find(entry->subjects.begin(), entry->subjects.end(), subject) !=
                       entry->subjects.end())
        co_return ReaderGrant{ReaderGrant::Outcome::Exists, *legacy};
    }
  }
  const std::string name = history_reader_binding_name(subject);
  // Creating without a read beforehand leaves it to the server to decide between two simultaneous
  // grants: one is created and the other gets the conflict handled below.
  auto create =
      kube::create_object(client, role_bindings(), history_ns(), history_reader_binding(subject));
  auto create_limited = guarded(std::move(create));
  auto created = co_await std::move(create_limited);
  if (created) co_return ReaderGrant{ReaderGrant::Outcome::Created, name};
  if (!kube::is_conflict(created.error())) {
    co_return ReaderGrant{
        ReaderGrant::Outcome::Failed,
        "Could not create the RoleBinding " + name + ": " + kube_error_text(created.error())};
  }
  auto get = kube::get_object(std::move(client), role_bindings(), history_ns(), name);
  auto get_limited = guarded(std::move(get));
  auto existing = co_await std::move(get_limited);
  if (!existing) {
    co_return ReaderGrant{
        ReaderGrant::Outcome::Failed,
        "Could not read the RoleBinding " + name + ": " + kube_error_text(existing.error())};
  }
  // A taken name is not proof of a grant: the object may point at another role or list other
  // subjects. Exists needs both the right role and this subject; otherwise the outcome is
  // NameTaken.
  const auto entry = reader_binding_entry(*existing);
  const bool grants = entry && std::find(entry->subjects.begin(), entry->subjects.end(), subject) !=
                                   entry->subjects.end();
  co_return ReaderGrant{grants ? ReaderGrant::Outcome::Exists : ReaderGrant::Outcome::NameTaken,
                        name};
}

awaitable<Result<std::vector<ReaderBinding>>> list_history_readers(std::string context) {
  auto lookup = client_for_context(std::move(context));
  auto client = co_await std::move(lookup);
  if (!client) co_return fail(std::move(client.error()));
  auto list = list_history_readers(std::move(*client));
  co_return co_await std::move(list);
}

awaitable<Result<void>> remove_history_reader(std::string context, std::string name) {
  auto lookup = client_for_context(std::move(context));
  auto client = co_await std::move(lookup);
  if (!client) co_return fail(std::move(client.error()));
  auto run = remove_history_reader(std::move(*client), std::move(name));
  co_return co_await std::move(run);
}

// Here the caller picks the name, which replaces the derived one. A conflict is returned as Exists
// without looking at what holds the name; read_reader_binding can fetch that for comparison.
awaitable<BindingCreation> create_reader_binding(std::string context, TeamSubject subject,
                                                 std::string name) {
  auto lookup = client_for_context(std::move(context));
  auto client = co_await std::move(lookup);
  if (!client)
    co_return BindingCreation{BindingCreation::Outcome::Failed, std::move(client.error())};
  json object = history_reader_binding(subject);
  object["metadata"]["name"] = std::move(name);
  auto create =
      kube::create_object(std::move(*client), role_bindings(), history_ns(), std::move(object));
  auto limited = with_kube_deadline<json>(std::move(create));
  auto created = co_await std::move(limited);
  if (created) co_return BindingCreation{BindingCreation::Outcome::Created, {}};
  if (kube::is_conflict(created.error()))
    co_return BindingCreation{BindingCreation::Outcome::Exists, {}};
  co_return BindingCreation{BindingCreation::Outcome::Failed, kube_error_text(created.error())};
}

// Returns the role reference as found, without judging it, so bindings to other roles come back
// too. Unlike in remove_history_reader, a missing binding is an error here.
awaitable<Result<ReaderBindingBody>> read_reader_binding(std::string context, std::string name) {
  auto lookup = client_for_context(std::move(context));
  auto client = co_await std::move(lookup);
  if (!client) co_return fail(std::move(client.error()));
  auto get = kube::get_object(std::move(*client), role_bindings(), history_ns(), std::move(name));
  auto limited = with_kube_deadline<json>(std::move(get));
  auto read = co_await std::move(limited);
  if (!read) co_return fail(kube_error_text(read.error()));
  ReaderBindingBody out;
  out.role_kind = std::string(pj::str_at(*read, "roleRef", "kind"));
  out.role_name = std::string(pj::str_at(*read, "roleRef", "name"));
  out.role_api_group = std::string(pj::str_at(*read, "roleRef", "apiGroup"));
  for (const json& subject : pj::arr_at(*read, "subjects")) {
    const auto kind = parse_subject_kind(pj::str_at(subject, "kind"));
    // Skips kinds that TeamSubject can't express, so the list may be shorter than the one in the
    // cluster.
    if (!kind) continue;
    out.subjects.push_back({*kind, std::string(pj::str_at(subject, "name")),
                            std::string(pj::str_at(subject, "namespace"))});
  }
  co_return out;
}

}  // namespace tarvelin::core
