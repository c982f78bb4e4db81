// Index of this file (writes are in fake_kube_cluster_writes.cpp)
// [SECTION] Helpers: names, times, Status answers
// [SECTION] Store
// [SECTION] Routing
// [SECTION] Reads: list and get

#include "tests/support/fake_kube_cluster.hpp"

#include "tests/support/fake_kube_logs.hpp"
#include "tests/support/fake_kube_patch.hpp"
#include "tests/support/fake_kube_protobuf.hpp"
#include "tests/support/fake_kube_select.hpp"
#include "tests/support/fake_kube_table.hpp"
#include "tests/support/fake_kube_yaml.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <random>
#include <stdexcept>

namespace tarvelin::test {

using Json = nlohmann::json;

// [SECTION] Helpers: names, times, Status answers

namespace cluster_detail {

// Bytes that are not valid UTF-8 come out as the replacement character. The default handler of
// dump() would throw on them, and a test body with stray bytes would then end in an exception
// instead of an answer.
std::string to_text(const Json& j) {
  return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// UTC with whole seconds, so two objects made within the same second carry equal times. The text
// is 20 characters plus the terminator and fits the 32-byte buffer.
std::string now_rfc3339() {
  std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

// A subresource entry in the registry has a plural such as "deployments/scale", which gives
// "deployments". Without a slash, find() returns npos and substr() keeps the whole plural.
std::string base_plural(const ApiResourceType& type) {
  return type.plural.substr(0, type.plural.find('/'));
}

// "pods" for the core group, "deployments.apps" otherwise, as Status messages name them.
std::string qualified(const ApiRoute& route) {
  // The type may be null: scripted_failure passes an empty route when the path names no resource,
  // and the result is then an empty string.
  std::string plural = route.type ? base_plural(*route.type) : "";
  return route.group.empty() ? plural : plural + "." + route.group;
}

// Members that are not known are left out rather than sent empty. Note that "kind" carries the
// plural, such as "pods", and not the type's Kind.
Json details_of(const ApiRoute& route, const std::string& name) {
  Json d = Json::object();
  if (!name.empty()) d["name"] = name;
  if (!route.group.empty()) d["group"] = route.group;
  if (route.type) d["kind"] = base_plural(*route.type);
  return d;
}

ApiReply not_found(const ApiRoute& route, const std::string& name) {
  return status_reply(404, "NotFound", qualified(route) + " \"" + name + "\" not found",
                      details_of(route, name));
}

ApiReply no_such_path() {
  return status_reply(404, "NotFound", "the server could not find the requested resource");
}

// Leaves the content type at ApiReply's default. Callers that answer with a Table or with partial
// metadata overwrite it afterwards.
ApiReply json_reply(const Json& body, int code) {
  ApiReply r;
  r.status = code;
  r.body = to_text(body);
  return r;
}

// Missing metadata, a missing key and a value that is not a string all give an empty string, so
// callers need only one test for "not stated".
std::string meta(const Json& o, const char* key) {
  auto m = o.find("metadata");
  if (m == o.end() || !m->is_object()) return {};
  auto v = m->find(key);
  return v != m->end() && v->is_string() ? v->get<std::string>() : std::string();
}

// The key of an object within its bucket. "prod" and "web" give "prod/web"; a cluster-scoped
// object has no namespace and gives "/web". The items are ordered by this key, so each namespace
// forms one contiguous range, which list() relies on.
std::string key_of(const std::string& ns, const std::string& name) { return ns + "/" + name; }

std::string random_suffix() {
  // The modulo below uses the array size minus one, so that the terminating zero byte is not drawn
  // as a character. Nothing here checks whether the suffix is already in use.
  static const char alphabet[] = "bcdfghjklmnpqrstvwxz2456789";
  // Fakes in one process write on their own threads.
  thread_local std::mt19937 rng{std::random_device{}()};
  std::string s;
  for (int i = 0; i < 5; ++i) s += alphabet[rng() % (sizeof alphabet - 1)];
  return s;
}

// Accepts a body only if it holds exactly one document and that document is an object. An empty
// body, several YAML documents, or a bare array or scalar give the same error. The document is
// moved out, so it is not copied.
Result<Json> parse_body(const std::string& body) {
  auto docs = parse_documents(body);
  if (!docs || docs->size() != 1 || !(*docs)[0].is_object())
    return fail("couldn't get version/kind; json parse error: invalid object in the request body");
  return std::move((*docs)[0]);
}

// Three bytes become four characters of six bits each. "Man" is 0x4D616E, which splits into 19,
// 22, 5 and 46 and gives "TWFu".
std::string base64_encode(const std::string& in) {
  static const char table[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    unsigned v = (static_cast<unsigned char>(in[i]) << 16) |
                 (static_cast<unsigned char>(in[i + 1]) << 8) |
                 static_cast<unsigned char>(in[i + 2]);
    for (int s = 18; s >= 0; s -= 6) out += table[(v >> s) & 63];
  }
  // One or two bytes are left over and are padded with zero bits: "Ma" gives "TWE=" and "M" gives
  // "TQ==". An input whose length divides by three skips this and gets no padding.
  if (i < in.size()) {
    unsigned v = static_cast<unsigned char>(in[i]) << 16;
    if (i + 1 < in.size()) v |= static_cast<unsigned char>(in[i + 1]) << 8;
    out += table[(v >> 18) & 63];
    out += table[(v >> 12) & 63];
    out += i + 1 < in.size() ? table[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// Collects six bits per character and emits a byte once eight are there. For "TQ==" the digits 19
// and 16 make 12 bits; the upper eight are 77, "M", and the last four are dropped.
std::string base64_decode(const std::string& in) {
  std::string out;
  unsigned v = 0;
  int bits = 0;
  for (char c : in) {
    int d = c >= 'A' && c <= 'Z'   ? c - 'A'
            : c >= 'a' && c <= 'z' ? c - 'a' + 26
            : c >= '0' && c <= '9' ? c - '0' + 52
            : c == '+'             ? 62
            : c == '/'             ? 63
                                   : -1;
    // Padding and foreign characters both end the decoding, without an error. A damaged continue
    // token therefore gives shortened or odd text, and list() has to check what comes out.
    if (d < 0) break;
    // The shift pushes old bits out at the top of v. This is harmless, since fewer than eight
    // unread bits are pending here and v is unsigned.
    v = (v << 6) | static_cast<unsigned>(d);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((v >> bits) & 0xff);
    }
  }
  return out;
}

bool dry_run(const RecordedRequest& request) { return request.query_value("dryRun") == "All"; }

}  // namespace cluster_detail

using namespace cluster_detail;

// The reason for a failure whose caller gave only a code. An unlisted code gives an empty string,
// for which status_object leaves the member out.
std::string default_reason(int code) {
  switch (code) {
    case 400:
      return "BadRequest";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "NotFound";
    case 405:
      return "MethodNotAllowed";
    case 406:
      return "NotAcceptable";
    case 409:
      return "Conflict";
    case 410:
      return "Expired";
    case 415:
      return "UnsupportedMediaType";
    case 422:
      return "Invalid";
    case 429:
      return "TooManyRequests";
    case 500:
      return "InternalError";
    case 503:
      return "ServiceUnavailable";
    case 504:
      return "Timeout";
    default:
      return "";
  }
}

nlohmann::json status_object(int code, const std::string& reason, const std::string& message,
                             nlohmann::json details) {
  Json s = {{"kind", "Status"},
            {"apiVersion", "v1"},
            {"metadata", Json::object()},
            {"status", "Failure"},
            {"message", message},
            {"reason", reason},
            {"details", std::move(details)},
            {"code", code}};
  // An empty reason is removed rather than sent as "", so a client sees no reason at all.
  if (reason.empty()) s.erase("reason");
  return s;
}

ApiReply status_reply(int code, const std::string& reason, const std::string& message,
                      nlohmann::json details) {
  ApiReply r = json_reply(status_object(code, reason, message, std::move(details)), code);
  // Clients that honour the header wait one second before they try again.
  if (code == 429) r.headers.emplace_back("Retry-After", "1");
  return r;
}

// [SECTION] Store

FakeCluster::FakeCluster(std::string server_address) : server_address_(std::move(server_address)) {}

// The key holds group and plural but no version, so all served versions of a type share one
// bucket, and so do its subresource entries: "deployments" and "deployments/scale" of apps both
// give "apps/deployments". A missing bucket is created empty.
FakeCluster::Bucket& FakeCluster::bucket(const ApiResourceType& type) {
  return buckets_[type.group + "/" + base_plural(type)];
}

// The lookup for const callers. Unlike bucket() it creates nothing, and a type without stored
// objects may give null.
const FakeCluster::Bucket* FakeCluster::find_bucket(const ApiResourceType& type) const {
  auto it = buckets_.find(type.group + "/" + base_plural(type));
  return it == buckets_.end() ? nullptr : &it->second;
}

// The pointer leads into the store, so a write through it changes the stored object; repeat_event
// works that way. For a cluster-scoped type the namespace is ignored, whatever the caller passes.
nlohmann::json* FakeCluster::find(const ApiResourceType& type, const std::string& ns,
                                  const std::string& name) {
  Bucket& b = bucket(type);
  auto it = b.items.find(key_of(type.namespaced ? ns : "", name));
  return it == b.items.end() ? nullptr : &it->second;
}

const nlohmann::json* FakeCluster::find(const ApiResourceType& type, const std::string& ns,
                                        const std::string& name) const {
  const Bucket* b = find_bucket(type);
  if (b == nullptr) return nullptr;
  auto it = b->items.find(key_of(type.namespaced ? ns : "", name));
  return it == b->items.end() ? nullptr : &it->second;
}

// Takes the key from the object's own metadata, so fill_defaults has to run first: it sets the
// namespace or removes it, and find() builds the same key only then. An object already under the
// key is replaced.
void FakeCluster::store(const ApiResourceType& type, nlohmann::json object) {
  // The key first: the right side of an assignment is evaluated before the left.
  std::string key = key_of(meta(object, "namespace"), meta(object, "name"));
  bucket(type).items[key] = std::move(object);
}

// A missing object is silently passed over. Callers that must report it, such as remove_object,
// look it up first.
void FakeCluster::erase(const ApiResourceType& type, const std::string& ns,
                        const std::string& name) {
  Bucket& b = bucket(type);
  auto it = b.items.find(key_of(type.namespaced ? ns : "", name));
  if (it == b.items.end()) return;
  if (type.kind == "CustomResourceDefinition") {
    // Its kind stops being served and its objects go with it.
    const Json& spec = it->second.value("spec", Json::object());
    // These two are copies and build the key that bucket() would: group "example.com" and plural
    // "widgets" name the bucket "example.com/widgets". That is a different bucket from the one b
    // refers to, so b and it stay usable for the last erase.
    const std::string group = spec.value("group", "");
    const std::string plural = spec.value("names", Json::object()).value("plural", "");
    registry_.remove_custom(group, plural);
    buckets_.erase(group + "/" + plural);
  }
  b.items.erase(it);
}

// One counter serves all types, so versions grow across the whole cluster. list() reports its
// current value as the version of a list.
std::string FakeCluster::next_resource_version() { return std::to_string(++resource_version_); }

// Completes an object before it is stored. Most of what the object already states is kept, but
// apiVersion and kind are overwritten from the type. The ns argument is used only when a
// namespaced object names no namespace itself; if both are empty the object lands in "default".
void FakeCluster::fill_defaults(const ApiResourceType& type, nlohmann::json& object,
                                const std::string& ns) {
  // The subscript adds a null member when there is no metadata, and the next line turns that or
  // any other non-object into an empty object, so the lookups below cannot fail on it.
  Json& m = object["metadata"];
  if (!m.is_object()) m = Json::object();
  if (type.namespaced) {
    if (!m.contains("namespace") || !m["namespace"].is_string() || m["namespace"] == "")
      m["namespace"] = ns.empty() ? "default" : ns;
  } else {
    // A namespace left on a cluster-scoped object would make store() file it under "prod/web",
    // while find() looks for "/web".
    m.erase("namespace");
  }
  if (type.computed) {
    // metrics-server makes these objects on each read: no identity, no version.
    for (const char* key : {"uid", "resourceVersion", "generation"}) m.erase(key);
    if (!m.contains("creationTimestamp") || m["creationTimestamp"].is_null())
      m["creationTimestamp"] = now_rfc3339();
    object["apiVersion"] = group_version(type.group, type.version);
    object["kind"] = type.kind;
    return;
  }
  if (!m.contains("uid")) {
    // Unique across fakes, as a cluster's uids are: clients may keep what
    // they read by uid, and one process runs many fakes.
    static const unsigned process_part = std::random_device{}() & 0xFFFF;
    // Atomic, because fakes on several threads draw from the same counter. With a process part of
    // 0x1a2b the first uid is "f4ce1a2b-0000-4000-8000-000000000001": 36 characters, which fit the
    // 40-byte buffer with the terminator.
    static std::atomic<unsigned long long> made{0};
    char uid[40];
    std::snprintf(uid, sizeof uid, "f4ce%04x-0000-4000-8000-%012llx", process_part, ++made);
    m["uid"] = uid;
  }
  if (!m.contains("creationTimestamp") || m["creationTimestamp"].is_null())
    m["creationTimestamp"] = now_rfc3339();
  // A version the object states as a non-empty string is kept and does not move the counter. A
  // number, null or "" is replaced by the next version.
  if (!m.contains("resourceVersion") || !m["resourceVersion"].is_string() ||
      m["resourceVersion"] == "")
    m["resourceVersion"] = next_resource_version();
  // Only objects with a spec get a generation, and it starts at 1.
  if (object.contains("spec") && !m.contains("generation")) m["generation"] = 1;
  object["apiVersion"] = group_version(type.group, type.version);
  object["kind"] = type.kind;
}

// Adds one registry entry for each served version, so a definition that serves v1beta1 and v1
// makes the kind known under both. All of them share one bucket, since the bucket key has no
// version.
void FakeCluster::register_crd(const nlohmann::json& crd) {
  const Json& spec = crd.value("spec", Json::object());
  const Json& names = spec.value("names", Json::object());
  for (const auto& v : spec.value("versions", Json::array())) {
    // A version that does not say whether it is served counts as served.
    if (!v.value("served", true)) continue;
    ApiResourceType t;
    t.group = spec.value("group", "");
    t.version = v.value("name", "");
    t.kind = names.value("kind", "");
    t.plural = names.value("plural", "");
    t.singular = names.value("singular", "");
    t.namespaced = spec.value("scope", "Namespaced") == "Namespaced";
    t.short_names = names.value("shortNames", std::vector<std::string>{});
    t.categories = names.value("categories", std::vector<std::string>{});
    t.custom = true;
    // An entry without group, version, kind or plural is dropped without an error, because neither
    // a path nor an apiVersion could lead to it.
    if (!t.group.empty() && !t.version.empty() && !t.kind.empty() && !t.plural.empty())
      registry_.add(std::move(t));
  }
}

namespace {

// The events.k8s.io/v1 Event is the core v1 Event with these members renamed
// (core name, events name); the API server stores one and converts.
constexpr std::pair<const char*, const char*> k_event_renames[] = {
    {"involvedObject", "regarding"},
    {"message", "note"},
    {"count", "deprecatedCount"},
    {"firstTimestamp", "deprecatedFirstTimestamp"},
    {"lastTimestamp", "deprecatedLastTimestamp"},
    {"source", "deprecatedSource"},
    {"reportingComponent", "reportingController"},
};

// Renames top-level members in place, in the direction given. With to_core, "note" becomes
// "message" and "regarding" becomes "involvedObject". Members that are absent stay absent, and
// members outside the table are untouched.
void convert_event(Json& event, bool to_core) {
  if (!event.is_object()) return;
  for (const auto& [core, events] : k_event_renames) {
    const char* from = to_core ? events : core;
    const char* to = to_core ? core : events;
    if (auto it = event.find(from); it != event.end()) {
      // The value is moved out first, because the erase ends the iterator and the member it points
      // to.
      Json value = std::move(*it);
      event.erase(from);
      event[to] = std::move(value);
    }
  }
  // Items of a typed list carry no apiVersion, and none is added to them here.
  if (event.contains("apiVersion")) event["apiVersion"] = to_core ? "v1" : "events.k8s.io/v1";
}

}  // namespace

// The way in for objects from test code and fixtures. It throws std::invalid_argument for a
// non-object, an unknown type or a missing name, all before anything is registered or stored. An
// object with the same namespace and name is replaced.
void FakeCluster::add_object(nlohmann::json object) {
  if (!object.is_object())
    throw std::invalid_argument("fake kube: an object must be a JSON object");
  std::string api_version = object.value("apiVersion", "");
  std::string kind = object.value("kind", "");
  // One store for both Event APIs, as the API server keeps them.
  if (api_version == "events.k8s.io/v1" && kind == "Event") {
    convert_event(object, true);
    api_version = "v1";
  }
  // The type has to be served already, so a custom object can only follow its
  // CustomResourceDefinition. load_fixture orders its objects for this reason.
  const ApiResourceType* type = registry_.find_kind(api_version, kind);
  if (type == nullptr)
    throw std::invalid_argument("fake kube: no served type for apiVersion '" + api_version +
                                "' kind '" + kind +
                                "'; add it with add_resource_type or a CustomResourceDefinition");
  if (meta(object, "name").empty())
    throw std::invalid_argument("fake kube: the " + kind + " has no metadata.name");
  if (kind == "CustomResourceDefinition") register_crd(object);
  // A replaced object keeps its identity unless the new one states its own.
  std::string ns = type->namespaced ? meta(object, "namespace") : "";
  // fill_defaults will put an object without a namespace into "default", so the old object is
  // looked for there as well. For a cluster-scoped type the "default" passed here has no effect,
  // as find() drops it.
  if (const Json* old = find(*type, ns.empty() ? "default" : ns, meta(object, "name"));
      old != nullptr) {
    for (const char* key : {"uid", "creationTimestamp"})
      if (!object["metadata"].contains(key)) object["metadata"][key] = (*old)["metadata"][key];
  }
  // The old resource version was not carried over above, so a replacement that states none is
  // given a new one, as a changed object needs.
  fill_defaults(*type, object, "");
  store(*type, std::move(object));
}

// Works in three passes: first the definitions, then a check that every other kind is known, then
// the other objects. A custom object may therefore stand before its definition in the fixture. On
// failure, what was already added stays in the store. Success gives the number of objects.
Result<size_t> FakeCluster::load_fixture(std::vector<FixtureObject> objects) {
  auto is_crd = [](const FixtureObject& f) {
    return f.object.is_object() && f.object.value("kind", "") == "CustomResourceDefinition" &&
           f.object.value("apiVersion", "") == "apiextensions.k8s.io/v1";
  };
  // Turns the exception of add_object into a failure that names the file. The object is moved away
  // here, but the file name stays usable for the message.
  auto add = [&](FixtureObject& f) -> Result<void> {
    try {
      add_object(std::move(f.object));
    } catch (const std::invalid_argument& e) {
      return fail(f.file + ": " + e.what());
    }
    return {};
  };
  // The flags are taken before the first pass moves objects out. A moved-from object no longer
  // tells its kind, and the last pass would take it for an ordinary object and try to add it
  // again.
  std::vector<bool> crd(objects.size());
  for (size_t i = 0; i < objects.size(); ++i) crd[i] = is_crd(objects[i]);
  for (size_t i = 0; i < objects.size(); ++i)
    if (crd[i])
      if (auto ok = add(objects[i]); !ok) return fail(ok.error());
  std::string unknown;
  for (size_t i = 0; i < objects.size(); ++i) {
    const FixtureObject& f = objects[i];
    // A value that is not an object is not reported here; add_object refuses it in the last pass
    // with its own message.
    if (crd[i] || !f.object.is_object()) continue;
    std::string api_version = f.object.value("apiVersion", "");
    std::string kind = f.object.value("kind", "");
    if (registry_.find_kind(api_version, kind) != nullptr) continue;
    std::string ns = meta(f.object, "namespace");
    std::string name = meta(f.object, "name");
    // Unknown kinds are gathered one per line, so a single run shows them all. A line starts like:
    // app.yaml: Widget prod/w1: no matches for kind "Widget".
    unknown += (unknown.empty() ? "" : "\n") + f.file + ": " + kind + " " +
               (ns.empty() ? name : ns + "/" + name) + ": no matches for kind \"" + kind +
               "\" in version \"" + api_version +
               "\" (neither built in nor defined by a CustomResourceDefinition of the fixture)";
  }
  // This stops the load before any ordinary object is added; only the definitions are in the store
  // by now.
  if (!unknown.empty()) return fail(unknown);
  for (size_t i = 0; i < objects.size(); ++i)
    if (!crd[i])
      if (auto ok = add(objects[i]); !ok) return fail(ok.error());
  return objects.size();
}

// Counts one more occurrence of a stored Event and gives it a new resource version, at the time
// given in at. Which of the three forms applies depends on the members the Event has. A missing
// Event gives false and changes nothing.
bool FakeCluster::repeat_event(const std::string& ns, const std::string& name,
                               const std::string& at) {
  const ApiResourceType* type = registry_.find_kind("v1", "Event");
  Json* event = type != nullptr ? find(*type, ns, name) : nullptr;
  if (event == nullptr) return false;
  // A series that is null or otherwise not an object counts as absent, so the branches below can
  // rely on the pointer.
  Json* series =
      event->contains("series") && (*event)["series"].is_object() ? &(*event)["series"] : nullptr;
  if (series != nullptr) {
    // client-go's events recorder: the series counts on, the Event's own
    // times and deprecated count stay.
    (*series)["count"] = series->value("count", 1) + 1;
    (*series)["lastObservedTime"] = at;
  } else if (event->contains("eventTime") && !event->contains("lastTimestamp")) {
    // Its second occurrence starts the series.
    (*event)["series"] = {{"count", 2}, {"lastObservedTime", at}};
  } else {
    // The core recorder counts on the Event itself.
    (*event)["count"] = event->value("count", 1) + 1;
    (*event)["lastTimestamp"] = at;
  }
  (*event)["metadata"]["resourceVersion"] = next_resource_version();
  return true;
}

// Returns a copy, so a test can change it without touching the store. JSON null stands for an
// unknown type and for a missing object alike. An empty namespace is not read as "default" here.
nlohmann::json FakeCluster::get_object(std::string_view api_version, std::string_view kind,
                                       std::string_view ns, std::string_view name) const {
  const ApiResourceType* type = registry_.find_kind(api_version, kind);
  if (type == nullptr) return nullptr;
  const Bucket* b = find_bucket(*type);
  if (b == nullptr) return nullptr;
  auto it = b->items.find(key_of(type->namespaced ? std::string(ns) : "", std::string(name)));
  return it == b->items.end() ? Json(nullptr) : it->second;
}

bool FakeCluster::remove_object(std::string_view api_version, std::string_view kind,
                                std::string_view ns, std::string_view name) {
  const ApiResourceType* type = registry_.find_kind(api_version, kind);
  // erase() does not tell whether it found something, so the lookup comes first and decides the
  // result. Removing a definition also removes its custom objects.
  if (type == nullptr || find(*type, std::string(ns), std::string(name)) == nullptr) return false;
  erase(*type, std::string(ns), std::string(name));
  return true;
}

// Rules are appended in the order of the calls. This form leaves the rule's user at its default;
// set_access_review_for fills it in.
void FakeCluster::set_access_review(std::string verb, std::string resource, std::string ns,
                                    bool allowed) {
  access_rules_.push_back({std::move(verb), std::move(resource), std::move(ns), allowed});
}

void FakeCluster::set_access_review_for(std::string user, std::string verb, std::string resource,
                                        std::string ns, bool allowed) {
  access_rules_.push_back(
      {std::move(verb), std::move(resource), std::move(ns), allowed, std::move(user)});
}

void FakeCluster::set_node_proxy(std::string node, std::string path, std::string body) {
  while (path.starts_with('/')) path.erase(0, 1);
  // With the leading slashes gone, "/stats/summary" and "stats/summary" are one entry, in the form
  // in which route() gives the rest of a proxy path. A second call for the same node and path
  // replaces the body.
  node_proxy_[{std::move(node), std::move(path)}] = std::move(body);
}

// [SECTION] Routing

std::optional<ApiRoute> FakeCluster::route(const RecordedRequest& request) const {
  // The path is cut at each slash, starting behind the leading one.
  // "/apis/apps/v1/namespaces/prod/deployments/web/scale" gives eight segments, and ends as group
  // apps, version v1, namespace prod, name web and subresource scale.
  std::vector<std::string> segs;
  size_t start = 1;
  const std::string& path = request.path;
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    segs.push_back(
        path.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  // A trailing slash leaves one empty segment at the end. Dropping it makes "/api/v1/pods/" the
  // same as "/api/v1/pods", where it would otherwise count as a name.
  if (!segs.empty() && segs.back().empty()) segs.pop_back();
  ApiRoute r;
  size_t i = 0;
  // The minimum sizes guarantee at least one segment behind the version, so rest[0] exists below.
  // Discovery paths such as "/api/v1" are too short and give no route.
  if (segs.size() >= 3 && segs[0] == "api") {
    r.version = segs[1];
    i = 2;
  } else if (segs.size() >= 4 && segs[0] == "apis") {
    r.group = segs[1];
    r.version = segs[2];
    i = 3;
  } else {
    return std::nullopt;
  }
  std::vector<std::string> rest(segs.begin() + static_cast<std::ptrdiff_t>(i), segs.end());
  // "namespaces" is a scope only if a served plural follows the name. In
  // "/api/v1/namespaces/prod/pods" it is stripped; in "/api/v1/namespaces/prod/status" it stays,
  // as the resource itself with name prod and subresource status.
  if (rest.size() >= 3 && rest[0] == "namespaces" &&
      registry_.find_plural(r.group, r.version, rest[2])) {
    r.ns = rest[1];
    rest.erase(rest.begin(), rest.begin() + 2);
  }
  r.type = registry_.find_plural(r.group, r.version, rest[0]);
  if (r.type == nullptr) return std::nullopt;
  if (rest.size() >= 2) r.name = rest[1];
  if (rest.size() >= 3) r.subresource = rest[2];
  // Only a proxy may have further segments. "/api/v1/nodes/n1/proxy/stats/summary" gives the rest
  // "stats/summary", without a leading slash.
  if (rest.size() > 3) {
    if (r.subresource != "proxy") return std::nullopt;
    for (size_t k = 3; k < rest.size(); ++k) r.rest += (k == 3 ? "" : "/") + rest[k];
  }
  // Subresources are registered under their parent's plural, as in "pods/log", so one that the
  // type does not have gives no route.
  if (!r.subresource.empty() &&
      !registry_.find_plural(r.group, r.version, rest[0] + "/" + r.subresource))
    return std::nullopt;
  // A namespace in front of a cluster-scoped type gives no route, and neither does a single
  // namespaced object without its namespace. A namespaced collection without a namespace is
  // allowed and means all namespaces.
  if (!r.ns.empty() && !r.type->namespaced) return std::nullopt;
  if (!r.name.empty() && r.type->namespaced && r.ns.empty()) return std::nullopt;
  const std::string& m = request.method;
  // The verb follows from the method and from whether a name was given; the watch parameter counts
  // only for a collection. Any other method leaves the verb empty, which refuse_verb answers with
  // 405.
  bool collection = r.name.empty();
  std::string watch = request.query_value("watch");
  if (m == "GET")
    r.verb = collection ? (watch == "true" || watch == "1" ? "watch" : "list") : "get";
  else if (m == "POST")
    r.verb = "create";
  else if (m == "PUT")
    r.verb = "update";
  else if (m == "PATCH")
    r.verb = "patch";
  else if (m == "DELETE")
    r.verb = collection ? "deletecollection" : "delete";
  return r;
}

// Gives the refusal, or nothing if the verb may go on. The route must come from route(), so that
// its type is set. A subresource is judged by the verbs of its own registry entry, not by those of
// its parent.
std::optional<ApiReply> FakeCluster::refuse_verb(const ApiRoute& route) const {
  const ApiResourceType* served =
      route.subresource.empty()
          ? route.type
          : registry_.find_plural(route.group, route.version,
                                  base_plural(*route.type) + "/" + route.subresource);
  if (route.verb.empty() || served == nullptr ||
      std::find(served->verbs.begin(), served->verbs.end(), route.verb) == served->verbs.end())
    return status_reply(405, "MethodNotAllowed",
                        "the server does not allow this method on the requested resource");
  return std::nullopt;
}

// Answers reads without changing the store. The fixed paths and discovery come before route(),
// because they name no resource, and shorter paths are told from resource paths by their number of
// slashes.
ApiReply FakeCluster::read(const RecordedRequest& request) const {
  if (!is_read(request)) return no_such_path();
  if (auto reply = metrics_api_reply(request)) return std::move(*reply);
  const std::string& p = request.path;
  if (p == "/version")
    return json_reply({{"major", "1"},
                       {"minor", "32"},
                       {"gitVersion", "v1.32.0-fake"},
                       {"gitCommit", "0000000"},
                       {"gitTreeState", "clean"},
                       {"buildDate", "2025-01-01T00:00:00Z"},
                       {"goVersion", "go1.23.0"},
                       {"compiler", "gc"},
                       {"platform", "linux/amd64"}});
  if (p == "/healthz" || p == "/livez" || p == "/readyz")
    return {200, "text/plain; charset=utf-8", "ok", {}};
  if (p == "/openapi/v3") return json_reply(registry_.openapi_index());
  // kubectl validates a kind that no v3 path names (a List) against the v2
  // document, which it asks for as protobuf. This one defines no kinds, so
  // what it validates passes, as an unknown kind does against a real server.
  if (p == "/openapi/v2") {
    // Anything but a protobuf request gets the JSON form of the same empty document.
    if (request.header("accept").find("protobuf") == std::string::npos)
      return json_reply({{"swagger", "2.0"},
                         {"info", {{"title", "Kubernetes"}, {"version", "v1.32.0-fake"}}},
                         {"paths", Json::object()},
                         {"definitions", Json::object()}});
    // Document{swagger: "2.0", info: {title, version}, paths: {}, definitions: {}}
    std::string info = std::string("\x0a\x0a") + "Kubernetes" + "\x12\x0c" + "v1.32.0-fake";
    // The explicit length of 4 keeps the zero bytes, at which a plain C string would end. info has
    // 2 + 10 + 2 + 12 = 26 bytes, so its length fits one byte. The 10 and 12 are written by hand
    // in the line above and must follow any change of the title or the version.
    std::string doc = std::string("\x0a\x03") + "2.0" + "\x12" + static_cast<char>(info.size()) +
                      info + std::string("\x42\x00\x4a\x00", 4);
    return {200, "application/com.github.proto-openapi.spec.v2.v1.0+protobuf", doc, {}};
  }
  if (p.starts_with("/openapi/v3/")) {
    // Twelve is the length of "/openapi/v3/". From "apis/apps/v1" this takes group "apps" and
    // version "v1"; from "api/v1" an empty group and "v1". Any other form leaves v empty and ends
    // as not found.
    std::string gv = p.substr(12);
    std::string g, v;
    if (gv.starts_with("api/"))
      v = gv.substr(4);
    else if (gv.starts_with("apis/") && gv.find('/', 5) != std::string::npos) {
      g = gv.substr(5, gv.find('/', 5) - 5);
      v = gv.substr(gv.find('/', 5) + 1);
    }
    if (v.empty() || !registry_.serves_group_version(g, v)) return no_such_path();
    return json_reply(registry_.openapi_group_version(g, v));
  }
  if (p == "/api" || p == "/api/") return json_reply(registry_.core_versions(server_address_));
  if (p == "/apis" || p == "/apis/") return json_reply(registry_.group_list());
  // Two slashes mean "/api/v1" and nothing more. A longer path falls through to route().
  if (p.starts_with("/api/") && std::count(p.begin(), p.end(), '/') == 2) {
    std::string v = p.substr(5);
    if (!registry_.serves_group_version("", v)) return no_such_path();
    return json_reply(registry_.resource_list("", v));
  }
  // "/apis/apps" has two slashes and asks for a group; "/apis/apps/v1" has three and asks for the
  // resources of one version. Resource paths have at least four.
  if (p.starts_with("/apis/") && std::count(p.begin(), p.end(), '/') <= 3) {
    std::string gv = p.substr(6);
    auto slash = gv.find('/');
    if (slash == std::string::npos) {
      Json g = registry_.group(gv);
      return g.is_null() ? no_such_path() : json_reply(g);
    }
    std::string g = gv.substr(0, slash), v = gv.substr(slash + 1);
    if (!registry_.serves_group_version(g, v)) return no_such_path();
    return json_reply(registry_.resource_list(g, v));
  }
  auto r = route(request);
  if (!r) return no_such_path();
  // The converted request goes through read() a second time under the core group, so this branch
  // is not taken again. The verb check happens there, against the core type.
  if (r->group == "events.k8s.io")
    return events_api(request, [this](const RecordedRequest& core) { return read(core); });
  if (auto refused = refuse_verb(*r)) return std::move(*refused);
  if (r->subresource == "proxy" && r->type->kind == "Node") return node_proxy(*r);
  if (r->subresource == "scale") return get_scale(*r);
  if (r->subresource == "log") return pod_log_reply(*this, server_address_, *r, request);
  // Reading the status subresource gives the whole object, as the plain path does.
  if (!r->subresource.empty() && r->subresource != "status") return no_such_path();
  if (r->verb == "list") return list(*r, request);
  if (r->verb == "get") return get(*r, request);
  return status_reply(405, "MethodNotAllowed",
                      "the server does not allow this method on the requested resource");
}

// The entry for all requests: reads are passed to read(), and what follows handles the rest. The
// order matters, as the reviews have to be taken out before create(), which would otherwise
// receive them.
ApiReply FakeCluster::handle(const RecordedRequest& request) {
  if (is_read(request)) return read(request);
  if (auto reply = metrics_api_reply(request)) return std::move(*reply);
  auto r = route(request);
  if (!r) return no_such_path();
  if (r->group == "events.k8s.io")
    return events_api(request, [this](const RecordedRequest& core) { return handle(core); });
  if (auto refused = refuse_verb(*r)) return std::move(*refused);
  if (r->subresource == "proxy" && r->type->kind == "Node") return node_proxy(*r);
  if (r->type->kind == "SelfSubjectReview") {
    // Its body holds nothing to read, so a protobuf one needs no decoding.
    Json body = parse_body(request.body).value_or(Json::object());
    // A status sent by the client is dropped, so the answer holds only the one made here. A body
    // that does not parse counts as an empty review, since the user comes from the request itself.
    body.erase("status");
    body["apiVersion"] = "authentication.k8s.io/v1";
    body["kind"] = "SelfSubjectReview";
    // Gives either a finished refusal or the user the request acts as, so the refusal has to be
    // tested before the user is taken out.
    auto acting = acting_user(request);
    if (auto* refused = std::get_if<ApiReply>(&acting)) return std::move(*refused);
    const UserInfo& user = std::get<UserInfo>(acting);
    body["status"] = {{"userInfo", {{"username", user.name}, {"groups", user.groups}}}};
    return json_reply(body, 201);
  }
  if (request.method == "POST" || request.method == "PUT") {
    // kubectl's typed clients send protobuf and do not fall back to JSON, so
    // the simple kinds they create are read; other protobuf bodies get 415.
    std::string type = request.header("content-type");
    // Cuts parameters off, so "application/json; charset=utf-8" compares as "application/json".
    // PATCH requests skip this block, as their content type selects the kind of patch.
    type = type.substr(0, type.find(';'));
    if (type == "application/vnd.kubernetes.protobuf") {
      auto decoded = decode_kube_protobuf(request.body);
      if (decoded) {
        // The decoded object goes through handle() again as if it had been sent as JSON. The
        // content type must change along with the body; otherwise the second pass would try to
        // decode JSON text as protobuf.
        RecordedRequest as_json = request;
        as_json.body = to_text(*decoded);
        as_json.headers["content-type"] = "application/json";
        return handle(as_json);
      }
    }
    // Protobuf that could not be decoded arrives here too and gets the 415. A missing content type
    // is accepted, and the body is then read as JSON or YAML.
    if (!type.empty() && type != "application/json" && type != "application/yaml" && type != "*/*")
      return status_reply(
          415, "UnsupportedMediaType",
          "the body of the request was in an unknown format - accepted media types include: "
          "application/json, application/yaml");
  }
  if ((r->type->kind == "SelfSubjectAccessReview" || r->type->kind == "SubjectAccessReview" ||
       r->type->kind == "LocalSubjectAccessReview") &&
      r->verb == "create")
    return access_review(*r, request);
  if (r->type->kind == "SelfSubjectRulesReview" && r->verb == "create") {
    Json body = parse_body(request.body).value_or(Json::object());
    body["apiVersion"] = "authorization.k8s.io/v1";
    body["kind"] = "SelfSubjectRulesReview";
    // Grants every verb on every resource. The rules given through set_access_review are not
    // consulted for this review.
    body["status"] = {
        {"resourceRules",
         Json::array({{{"verbs", {"*"}}, {"apiGroups", {"*"}}, {"resources", {"*"}}}})},
        {"nonResourceRules", Json::array()},
        {"incomplete", false}};
    return json_reply(body, 201);
  }
  // Scale comes before the general test of subresources, which lets only status through. A status
  // write runs through the same methods as a write to the object, and they get the route with the
  // subresource in it.
  if (r->subresource == "scale") return scale(*r, request);
  if (!r->subresource.empty() && r->subresource != "status") return no_such_path();
  // A POST to a named object without a subresource has the verb create as well, but matches no
  // branch and ends in the 405 below.
  if (r->verb == "create" && r->name.empty()) return create(*r, request);
  if (r->verb == "update") return update(*r, request);
  if (r->verb == "patch") return patch(*r, request);
  if (r->verb == "delete") return remove(*r, request);
  if (r->verb == "deletecollection") return remove_collection(*r, request);
  return status_reply(405, "MethodNotAllowed",
                      "the server does not allow this method on the requested resource");
}

// Answered from the core Events: the request and its answer are converted.
ApiReply FakeCluster::events_api(const RecordedRequest& request,
                                 const std::function<ApiReply(const RecordedRequest&)>& inner) {
  RecordedRequest core = request;
  // Only the prefix changes: "/apis/events.k8s.io/v1/namespaces/a/events/x" becomes
  // "/api/v1/namespaces/a/events/x".
  core.path = "/api/v1" + request.path.substr(std::string("/apis/events.k8s.io/v1").size());
  if (!request.body.empty()) {
    // With exceptions off, text that is not JSON gives a discarded value, which is no array, so
    // YAML goes on to parse_body. A body that neither way can read is passed on unchanged.
    Json body = Json::parse(request.body, nullptr, false);
    if (body.is_array()) {  // a JSON patch names members in its paths
      for (Json& op : body)
        for (const char* key : {"path", "from"})
          if (op.is_object() && op.contains(key) && op[key].is_string())
            for (const auto& [from, to] : k_event_renames) {
              std::string path = op[key];
              std::string prefix = std::string("/") + to;
              // Only whole path segments match: "/regarding/name" becomes "/involvedObject/name",
              // while "/notes" is not taken for "/note". No core name is also an events name, so a
              // renamed path is not renamed again by a later pair.
              if (path == prefix || path.starts_with(prefix + "/"))
                op[key] = std::string("/") + from + path.substr(prefix.size());
            }
      core.body = to_text(body);
    } else if (auto object = parse_body(request.body); object) {  // JSON or YAML
      convert_event(*object, true);
      core.body = to_text(*object);
    }
  }
  // inner is read() or handle(), whichever received the request, so a read stays on the const
  // path.
  ApiReply reply = inner(core);
  if (reply.content_type != "application/json") return reply;  // Tables and metadata as they are
  Json answer = Json::parse(reply.body, nullptr, false);
  if (answer.value("kind", "") == "Event") {
    convert_event(answer, false);
  } else if (answer.value("kind", "") == "EventList") {
    // The list's own apiVersion is set here, because convert_event handles only the single items.
    answer["apiVersion"] = "events.k8s.io/v1";
    for (Json& item : answer["items"]) convert_event(item, false);
  } else {
    // A Status, for instance, goes back exactly as the inner call wrote it.
    return reply;
  }
  reply.body = to_text(answer);
  return reply;
}

// Builds the answer for a failure that a test injects; the request is not carried out and the
// store is not touched. A reason or message left empty is filled in to suit the code and the
// resource the path names.
ApiReply FakeCluster::scripted_failure(const RecordedRequest& request, int code,
                                       const std::string& reason,
                                       const std::string& message) const {
  std::string why = reason.empty() ? default_reason(code) : reason;
  auto r = route(request);
  // Stands in when the path names no resource, so that the code below needs no separate case. Its
  // type is null and its strings are empty, which qualified() accepts.
  ApiRoute none;
  const ApiRoute& rt = r ? *r : none;
  Json details = r ? details_of(rt, rt.name) : Json::object();
  std::string text = message;
  if (text.empty()) {
    // Gives, for example, deployments.apps "web" for a single object and deployments.apps for a
    // collection.
    std::string named = rt.name.empty() ? qualified(rt) : qualified(rt) + " \"" + rt.name + "\"";
    std::string user = request.user.empty() ? "system:anonymous" : request.user;
    switch (code) {
      case 401:
        text = "Unauthorized";
        break;
      case 403:
        text = forbidden_message(user, request_attributes(request));
        break;
      case 404:
        text = r ? named + " not found" : "the server could not find the requested resource";
        break;
      case 409:
        text = "Operation cannot be fulfilled on " + named +
               ": the object has been modified; please apply your changes to the latest version "
               "and try again";
        break;
      case 429:
        text = "Too many requests, please try again later.";
        break;
      case 500:
        text = "Internal error occurred: injected failure";
        break;
      case 503:
        text = "the server is currently unable to handle the request";
        break;
      default:
        text = "injected failure";
        break;
    }
  }
  return status_reply(code, why, text, details);
}

// [SECTION] Reads: list and get

// The additionalPrinterColumns a custom type's CRD gives its served version.
static Json printer_columns(const FakeCluster& cluster, const ApiResourceType& type) {
  if (!type.custom) return nullptr;
  // A definition is stored under its plural and group, such as "widgets.example.com". Null comes
  // back for a built-in type, for a missing definition and for a version that defines no columns.
  Json crd = cluster.get_object("apiextensions.k8s.io/v1", "CustomResourceDefinition", "",
                                base_plural(type) + "." + type.group);
  for (const auto& v :
       crd.is_object() ? crd["spec"].value("versions", Json::array()) : Json::array())
    if (v.value("name", "") == type.version)
      return v.value("additionalPrinterColumns", Json(nullptr));
  return nullptr;
}

ApiReply FakeCluster::object_reply(const ApiRoute& route, const RecordedRequest& request,
                                   nlohmann::json object, int code) const {
  // Versions of a type share one stored object, so the apiVersion in it may be another than the
  // one asked for. The object is a copy, and the store keeps its own.
  object["apiVersion"] = group_version(route.group, route.version);
  Negotiated shape = negotiate(request.header("accept"));
  ApiReply reply;
  // Tables and partial metadata are given only for a GET; the answer to a write is the whole
  // object, whatever the Accept header asks for.
  if (shape.shape == AnswerShape::Table && request.method == "GET") {
    reply = json_reply(to_table(*route.type, {&object}, shape, request.query_value("includeObject"),
                                {{"resourceVersion", meta(object, "resourceVersion")}},
                                printer_columns(*this, *route.type)),
                       code);
    reply.content_type = "application/json;as=Table;v=" + shape.meta_version + ";g=meta.k8s.io";
    return reply;
  }
  if (shape.shape == AnswerShape::PartialMetadata && request.method == "GET") {
    reply = json_reply(partial_metadata(object, shape.meta_version), code);
    reply.content_type =
        "application/json;as=PartialObjectMetadata;v=" + shape.meta_version + ";g=meta.k8s.io";
    return reply;
  }
  return json_reply(object, code);
}

// Selects matching objects in key order, one page at a time, and writes them in the shape the
// client accepts. Everything in the request that can be wrong is checked before the store is
// walked.
ApiReply FakeCluster::list(const ApiRoute& route, const RecordedRequest& request) const {
  Negotiated shape = negotiate(request.header("accept"));
  if (shape.shape == AnswerShape::Unacceptable)
    return status_reply(406, "NotAcceptable",
                        "only the following media types are accepted: application/json");
  auto labels = parse_label_selector(request.query_value("labelSelector"));
  if (!labels) return status_reply(400, "BadRequest", labels.error());
  auto fields = parse_field_selector(request.query_value("fieldSelector"));
  if (!fields) return status_reply(400, "BadRequest", fields.error());
  if (auto ok = check_field_selector(*fields, route.type->kind); !ok)
    return status_reply(400, "BadRequest", ok.error());

  // Zero means no limit, and a negative number acts the same, since the loop tests for limit > 0.
  // Text that is no number, or one too large for long long, is answered with 400.
  long long limit = 0;
  if (request.has_query("limit")) {
    try {
      limit = std::stoll(request.query_value("limit"));
    } catch (const std::exception&) {
      return status_reply(400, "BadRequest", "invalid limit: " + request.query_value("limit"));
    }
  }
  // The continue token carries the list's resource version and the key to
  // resume from, so objects added or removed between pages shift nothing.
  // It also carries how many objects of the range came before, so that a
  // cluster-wide page counts what remains, as the API server does from its
  // store, without visiting every later object for every page.
  std::string begin_key;
  std::string list_rv = std::to_string(resource_version_);
  std::size_t before = 0;
  if (std::string token = request.query_value("continue"); !token.empty()) {
    Json t = Json::parse(base64_decode(token), nullptr, false);
    // Text that did not decode to JSON is a discarded value and fails the first test, so a damaged
    // token gets a 400 instead of an exception.
    if (!t.is_object() || !t.contains("start") || !t["start"].is_string())
      return status_reply(400, "BadRequest", "continue key is not valid: invalid continue token");
    begin_key = t["start"].get<std::string>();
    // Later pages repeat the version of the first one, even if the store has changed since. The
    // pages then look like one list to the client.
    list_rv = t.value("rv", list_rv);
    if (auto at = t.find("before"); at != t.end() && at->is_number_unsigned())
      before = at->get<std::size_t>();
  }
  const Bucket* b = find_bucket(*route.type);
  // With a selector, counting the rest would mean testing every later object, so the remaining
  // count is then left out of the answer.
  const bool counted = labels->empty() && fields->empty();
  // Pointers into the store, valid as long as the store is not changed during this call.
  std::vector<const Json*> page;
  std::string next;
  std::size_t remaining = 0;
  bool more = false;
  if (b != nullptr) {
    // The slash belongs to the prefix: with "prod" alone, the objects of "prod-eu" would match
    // too. An empty prefix matches every key and lists all namespaces.
    const std::string prefix = route.ns.empty() ? std::string() : route.ns + "/";
    // The first page starts at the prefix, later ones at the key in the token. A token key that
    // sorts before the namespace cannot move the start in front of it. If the object at the key is
    // gone, lower_bound goes on with the next one.
    auto it = b->items.lower_bound(std::max(begin_key, prefix));
    for (; it != b->items.end() && it->first.starts_with(prefix); ++it) {
      const Json& o = it->second;
      if (!matches_labels(*labels, o) || !matches_fields(*fields, o)) continue;
      // Tested before the object is added, so a further page is announced only if a matching
      // object is there for it. With limit 2 and objects a, b and c, the token starts at c; with
      // only a and b there is no token.
      if (limit > 0 && static_cast<long long>(page.size()) == limit) {
        next = it->first;
        more = true;
        break;
      }
      page.push_back(&o);
    }
    if (more && counted && prefix.empty()) {
      // With 10 objects and limit 4, the first page has listed 4 and leaves 6; the second has
      // before = 4, lists 8 in all and leaves 2. Objects removed between pages can make the bucket
      // smaller than listed, and the comparison keeps the unsigned difference from wrapping.
      const std::size_t listed = before + page.size();
      remaining = b->items.size() > listed ? b->items.size() - listed : 0;
    } else if (more && counted) {
      // The iterator still stands on the first object of the next page, so that one is counted
      // too. The bucket's size is no help here, as it covers all namespaces.
      for (; it != b->items.end() && it->first.starts_with(prefix); ++it) ++remaining;
    }
  }
  // Computed objects have no version, and so their list has none either.
  Json list_meta = route.type->computed ? Json::object() : Json{{"resourceVersion", list_rv}};
  if (more) {
    // Encoded so that clients see one opaque word. The count in it adds this page to those before
    // it, which is what the next page needs for its own remaining count.
    list_meta["continue"] = base64_encode(
        to_text(Json{{"rv", list_rv}, {"start", next}, {"before", before + page.size()}}));
    if (counted) list_meta["remainingItemCount"] = remaining;
  }
  const std::string api_version = group_version(route.group, route.version);
  ApiReply reply;
  if (shape.shape == AnswerShape::Table) {
    reply = json_reply(to_table(*route.type, page, shape, request.query_value("includeObject"),
                                list_meta, printer_columns(*this, *route.type)));
    reply.content_type = "application/json;as=Table;v=" + shape.meta_version + ";g=meta.k8s.io";
    return reply;
  }
  if (shape.shape == AnswerShape::PartialMetadata) {
    Json items = Json::array();
    for (const Json* o : page) items.push_back(partial_metadata(*o, shape.meta_version));
    reply = json_reply({{"kind", "PartialObjectMetadataList"},
                        {"apiVersion", "meta.k8s.io/" + shape.meta_version},
                        {"metadata", list_meta},
                        {"items", std::move(items)}});
    reply.content_type =
        "application/json;as=PartialObjectMetadataList;v=" + shape.meta_version + ";g=meta.k8s.io";
    return reply;
  }
  // Written straight from the store: copying ten thousand objects first costs
  // more than the whole answer. The members come in the API server's order,
  // the list's metadata (its continue token) before the items.
  std::string& out = reply.body;
  // to_text also adds the quotes and escapes, so the strings may be joined directly into the JSON
  // text.
  out = R"({"kind":)" + to_text(route.type->kind + "List") + R"(,"apiVersion":)" +
        to_text(api_version) + R"(,"metadata":)" + to_text(list_meta) + R"(,"items":[)";
  for (size_t i = 0; i < page.size(); ++i) {
    if (i > 0) out += ',';
    out += '{';
    bool first = true;
    for (auto it = page[i]->begin(); it != page[i]->end(); ++it) {
      // Typed lists of built-in kinds leave kind and apiVersion out of their items.
      bool type_member = it.key() == "apiVersion" || it.key() == "kind";
      if (type_member && !route.type->custom) continue;
      // The index cannot decide about the comma, because the first members of an object may have
      // been skipped above.
      if (!first) out += ',';
      first = false;
      out += to_text(it.key());
      out += ':';
      // Reached for apiVersion only with custom types, whose items keep it. It is the version of
      // the request, which may differ from the one the object was stored with.
      out += it.key() == "apiVersion" ? to_text(api_version) : to_text(it.value());
    }
    out += '}';
  }
  out += "]}";
  return reply;
}

ApiReply FakeCluster::get(const ApiRoute& route, const RecordedRequest& request) const {
  if (negotiate(request.header("accept")).shape == AnswerShape::Unacceptable)
    return status_reply(406, "NotAcceptable",
                        "only the following media types are accepted: application/json");
  // The const lookup: a read of a type without objects leaves no empty bucket behind.
  const Json* o = find(*route.type, route.ns, route.name);
  // Types computed on each read have their own form of the not-found answer, so they are tested
  // before the general one.
  if (o == nullptr && route.type->computed) return metrics_not_found(route);
  if (o == nullptr) return not_found(route, route.name);
  return object_reply(route, request, *o);
}

}  // namespace tarvelin::test
