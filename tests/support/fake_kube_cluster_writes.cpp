// Index of this file
// [SECTION] Writes: create, update, patch, delete
// [SECTION] Node proxy, scale

#include "tests/support/fake_kube_cluster.hpp"

#include "tests/support/fake_kube_patch.hpp"
#include "tests/support/fake_kube_select.hpp"

namespace tarvelin::test {

using Json = nlohmann::json;
using namespace cluster_detail;

// [SECTION] Writes: create, update, patch, delete

namespace {

// As the API server converts a Secret on every write: each stringData value
// replaces data's of the same key, Base64-encoded, and stringData is dropped.
void fold_string_data(const std::string& kind, Json& object) {
  // The kind is the route's, so a Secret body that leaves out its own kind is still converted.
  // Other kinds keep a stringData field untouched.
  if (kind != "Secret" || !object.contains("stringData")) return;
  // Copied before the erase, which destroys the original. A stringData that is not an object is
  // then dropped without touching data.
  const Json plain = object["stringData"];
  object.erase("stringData");
  if (!plain.is_object()) return;
  // The lookup inserts a null when data is absent, so one test covers a missing, null or wrongly
  // typed data.
  if (!object["data"].is_object()) object["data"] = Json::object();
  for (auto it = plain.begin(); it != plain.end(); ++it) {
    // Values that are not strings are skipped, leaving any data entry under the same key as it
    // was.
    if (it->is_string()) object["data"][it.key()] = base64_encode(it->get<std::string>());
  }
}

}  // namespace

// The common end of update() and patch(). It checks the new object against the route and the
// stored one, restores what the server owns, then stores and answers it. `old` is the stored
// object itself, so everything needed from it is read before store() runs.
ApiReply FakeCluster::commit_change(const ApiRoute& route, const RecordedRequest& request,
                                    const nlohmann::json& old, nlohmann::json updated) {
  // A JSON patch may replace the whole document: an op with path "" and value 5 leaves a bare
  // number here.
  if (!updated.is_object())
    return status_reply(400, "BadRequest", "the patched object is not a JSON object");
  if (!updated["metadata"].is_object()) updated["metadata"] = Json::object();
  Json& m = updated["metadata"];
  // A missing name is filled in from the URL, while a different one is refused, so a write cannot
  // rename an object. The namespace gets the same treatment below.
  if (meta(updated, "name").empty()) m["name"] = route.name;
  if (meta(updated, "name") != route.name)
    return status_reply(400, "BadRequest",
                        "the name of the object (" + meta(updated, "name") +
                            ") does not match the name on the URL (" + route.name + ")");
  if (route.type->namespaced) {
    if (meta(updated, "namespace").empty()) m["namespace"] = route.ns;
    if (meta(updated, "namespace") != route.ns)
      return status_reply(
          400, "BadRequest",
          "the namespace of the provided object does not match the namespace sent on the request");
  }
  // Optimistic locking. No resourceVersion means an unconditional write; otherwise it must equal
  // the stored one, so a body carrying "1004" against a stored "1005" gets 409.
  std::string rv = meta(updated, "resourceVersion");
  if (!rv.empty() && rv != meta(old, "resourceVersion"))
    return status_reply(409, "Conflict",
                        "Operation cannot be fulfilled on " + qualified(route) + " \"" +
                            route.name +
                            "\": the object has been modified; please apply your changes to the "
                            "latest version and try again",
                        details_of(route, route.name));
  // Identity survives a replacement whatever the body says. `old` is const, where operator[] does
  // not insert, so stored objects must carry both keys.
  m["uid"] = old["metadata"]["uid"];
  m["creationTimestamp"] = old["metadata"]["creationTimestamp"];
  const std::string plural = base_plural(*route.type);
  // A write to the status subresource starts over from the stored object and takes only status
  // from the request, so its spec, label and annotation changes are lost. A request without status
  // removes the stored one.
  if (route.subresource == "status") {
    Json kept = old;
    if (updated.contains("status"))
      kept["status"] = updated["status"];
    else
      kept.erase("status");
    updated = std::move(kept);
  } else if (registry_.find_plural(route.group, route.version, plural + "/status")) {
    // Types with a status subresource ignore status changes made on the object itself.
    if (old.contains("status"))
      updated["status"] = old["status"];
    else
      updated.erase("status");
  }
  // Looked up again because the status branch may have replaced `updated`, which leaves `m`
  // dangling.
  Json& um = updated["metadata"];
  // Generation counts spec changes only. At generation 3, changing spec.replicas from 2 to 3 gives
  // 4, while a label change leaves 3. A stored object without a generation counts as 0.
  if (updated.value("spec", Json()) != old.value("spec", Json()))
    um["generation"] = old["metadata"].value("generation", 0) + 1;
  else if (old["metadata"].contains("generation"))
    um["generation"] = old["metadata"]["generation"];
  // The route's type decides both fields. Unlike create(), a differing value in the body is
  // overwritten here, not refused.
  updated["apiVersion"] = group_version(route.type->group, route.type->version);
  updated["kind"] = route.type->kind;
  // Done ahead of the dry-run return, so both replies show the Secret in its stored form.
  fold_string_data(route.type->kind, updated);
  // Every check has run by now, but no version number is drawn and nothing is stored.
  if (dry_run(request)) return object_reply(route, request, updated);
  um["resourceVersion"] = next_resource_version();
  store(*route.type, updated);
  return object_reply(route, request, updated);
}

// Checks come first, then the name is settled, then duplicates are refused, and only then are
// defaults filled in. The duplicate check needs the final name, generated or given.
ApiReply FakeCluster::create(const ApiRoute& route, const RecordedRequest& request) {
  auto body = parse_body(request.body);
  if (!body) return status_reply(400, "BadRequest", body.error());
  Json object = std::move(*body);
  const std::string api_version = group_version(route.group, route.version);
  // A missing apiVersion or kind is accepted; only a contradicting one is refused.
  if (object.contains("apiVersion") && object["apiVersion"] != api_version)
    return status_reply(400, "BadRequest",
                        "the API version in the data (" + object.value("apiVersion", "") +
                            ") does not match the expected API version (" + api_version + ")");
  if (object.contains("kind") && object["kind"] != route.type->kind)
    return status_reply(400, "BadRequest",
                        "the kind in the data (" + object.value("kind", "") +
                            ") does not match the expected kind (" + route.type->kind + ")");
  if (!object["metadata"].is_object()) object["metadata"] = Json::object();
  Json& m = object["metadata"];
  // The namespace in the URL wins, and the body's counts only when the URL has none. With no
  // namespace in the URL and "dev" in the body, the result is "dev". Cluster-scoped types get an
  // empty string.
  std::string ns =
      route.type->namespaced ? (route.ns.empty() ? meta(object, "namespace") : route.ns) : "";
  // This can fail only when the URL names a namespace, since otherwise `ns` came from the body
  // itself.
  if (route.type->namespaced && !meta(object, "namespace").empty() &&
      meta(object, "namespace") != ns)
    return status_reply(
        400, "BadRequest",
        "the namespace of the provided object does not match the namespace sent on the request");
  // generateName is used only when there is no name: "web-" becomes "web-" plus a random suffix. A
  // generated name that is already taken still ends in the 409 below.
  if (meta(object, "name").empty()) {
    std::string prefix = meta(object, "generateName");
    if (prefix.empty())
      return status_reply(
          422, "Invalid",
          route.type->kind +
              " \"\" is invalid: metadata.name: Required value: name or generateName is required",
          {{"kind", base_plural(*route.type)}});
    m["name"] = prefix + random_suffix();
  }
  // These three belong to the server, so values sent by the client are discarded.
  m.erase("resourceVersion");
  m.erase("uid");
  m.erase("creationTimestamp");
  const std::string name = meta(object, "name");
  if (find(*route.type, ns.empty() ? "default" : ns, name) != nullptr)
    return status_reply(409, "AlreadyExists", qualified(route) + " \"" + name + "\" already exists",
                        details_of(route, name));
  fill_defaults(*route.type, object, ns);
  fold_string_data(route.type->kind, object);
  // A dry run goes through the same checks and defaulting and also answers 201, but it neither
  // stores the object nor makes a new kind known.
  if (!dry_run(request)) {
    if (route.type->kind == "CustomResourceDefinition") register_crd(object);
    store(*route.type, object);
  }
  return object_reply(route, request, object, 201);
}

// Replaces the whole object: fields missing from the body are not merged in from the stored one. A
// missing object is a 404, never a create.
ApiReply FakeCluster::update(const ApiRoute& route, const RecordedRequest& request) {
  auto body = parse_body(request.body);
  if (!body) return status_reply(400, "BadRequest", body.error());
  const Json* old = find(*route.type, route.ns, route.name);
  if (old == nullptr) return not_found(route, route.name);
  return commit_change(route, request, *old, std::move(*body));
}

ApiReply FakeCluster::patch(const ApiRoute& route, const RecordedRequest& request) {
  std::string type = request.header("content-type");
  // Drops parameters, so "application/merge-patch+json; charset=utf-8" compares as
  // "application/merge-patch+json". With no semicolon, find() gives npos and the whole value
  // stays.
  type = type.substr(0, type.find(';'));
  const bool apply = type == "application/apply-patch+yaml";
  if (type != "application/merge-patch+json" && type != "application/strategic-merge-patch+json" &&
      type != "application/json-patch+json" && !apply)
    return status_reply(
        415, "UnsupportedMediaType",
        "the body of the request was in an unknown format - accepted media types include: "
        "application/json-patch+json, application/merge-patch+json, application/apply-patch+yaml" +
            std::string(route.type->custom ? "" : ", application/strategic-merge-patch+json"));
  // Strategic merge relies on merge keys known for the built-in types, so custom resources refuse
  // it.
  if (type == "application/strategic-merge-patch+json" && route.type->custom)
    return status_reply(
        415, "UnsupportedMediaType",
        "the body of the request was in an unknown format - accepted media types include: "
        "application/json-patch+json, application/merge-patch+json, application/apply-patch+yaml");
  if (apply && request.query_value("fieldManager").empty())
    return status_reply(422, "Invalid",
                        "PatchOptions.meta.k8s.io \"\" is invalid: fieldManager: Required value: "
                        "is required for apply patch");
  Json patch_doc;
  // Apply bodies may be YAML and go through parse_body(). The other formats are JSON, parsed with
  // exceptions off so that bad input yields a discarded value.
  if (apply) {
    auto body = parse_body(request.body);
    if (!body) return status_reply(400, "BadRequest", body.error());
    patch_doc = std::move(*body);
  } else {
    patch_doc = Json::parse(request.body, nullptr, false);
    if (patch_doc.is_discarded())
      return status_reply(400, "BadRequest",
                          "error decoding patch: invalid JSON in the request body");
  }
  const Json* old = find(*route.type, route.ns, route.name);
  if (old == nullptr) {
    // Only apply may create a missing object, and only on the object itself, not through a
    // subresource.
    if (!apply || !route.subresource.empty()) return not_found(route, route.name);
    // The copy keeps the query and headers, so a dry-run apply stays one inside create(). Only the
    // body changes, to carry the name from the URL.
    RecordedRequest as_create = request;
    Json object = patch_doc;
    if (!object["metadata"].is_object()) object["metadata"] = Json::object();
    if (meta(object, "name").empty()) object["metadata"]["name"] = route.name;
    if (meta(object, "name") != route.name)
      return status_reply(400, "BadRequest",
                          "the name of the object (" + meta(object, "name") +
                              ") does not match the name on the URL (" + route.name + ")");
    as_create.body = to_text(object);
    return create(route, as_create);
  }
  // Patched as a copy, because commit_change() still compares the result with the untouched stored
  // object.
  Json base = *old;
  Json updated;
  if (type == "application/merge-patch+json") {
    updated = merge_patch(base, patch_doc);
  } else if (type == "application/json-patch+json") {
    // Json::patch throws when an operation cannot be done, such as a failed "test" or a missing
    // path. The result is a new value, so no half-applied patch is kept.
    try {
      updated = base.patch(patch_doc);
    } catch (const Json::exception& e) {
      return status_reply(
          422, "Invalid",
          std::string("the server rejected our request due to an error in our request: ") +
              e.what());
    }
  } else {
    if (apply) patch_doc["metadata"].erase("resourceVersion");
    updated = strategic_merge_patch(base, patch_doc);
  }
  return commit_change(route, request, *old, std::move(updated));
}

ApiReply FakeCluster::remove(const ApiRoute& route, const RecordedRequest& request) {
  Json* found = find(*route.type, route.ns, route.name);
  if (found == nullptr) return not_found(route, route.name);
  // A copy lets a dry run mark it for deletion without touching the store, and it outlives the
  // erase below.
  Json object = *found;
  // An empty body means no DeleteOptions; anything else must parse to a JSON object.
  Json options = request.body.empty() ? Json::object() : Json::parse(request.body, nullptr, false);
  if (options.is_discarded() || !options.is_object())
    return status_reply(400, "BadRequest",
                        "the DeleteOptions in the request body are not valid JSON");
  const Json pre = options.value("preconditions", Json::object());
  const std::string details_uid = meta(object, "uid");
  // Guards against deleting a namesake: an object deleted and created again has the same name but
  // another uid. A uid that is not a string is ignored.
  if (pre.contains("uid") && pre["uid"].is_string() && pre["uid"] != details_uid)
    return status_reply(409, "Conflict",
                        "Precondition failed: UID in precondition: " +
                            pre["uid"].get<std::string>() + ", UID in object meta: " + details_uid,
                        details_of(route, route.name));
  if (pre.contains("resourceVersion") && pre["resourceVersion"].is_string() &&
      pre["resourceVersion"] != meta(object, "resourceVersion"))
    return status_reply(409, "Conflict",
                        "Precondition failed: ResourceVersion in precondition: " +
                            pre["resourceVersion"].get<std::string>() +
                            ", ResourceVersion in object meta: " + meta(object, "resourceVersion"),
                        details_of(route, route.name));
  // A repeated delete keeps the time of the first one.
  if (object["metadata"].value("deletionTimestamp", Json()).is_null())
    object["metadata"]["deletionTimestamp"] = now_rfc3339();
  object["metadata"]["deletionGracePeriodSeconds"] = 0;
  if (dry_run(request)) return object_reply(route, request, object);
  // Finalizers keep the object, marked for deletion, until someone removes them.
  if (!object["metadata"].value("finalizers", Json::array()).empty()) {
    object["metadata"]["resourceVersion"] = next_resource_version();
    *found = object;
    return object_reply(route, request, object);
  }
  // `found` dangles from here on, so the replies use the copy.
  erase(*route.type, route.ns, route.name);
  // Graceful kinds answer the object being deleted, the others a Status.
  if (route.type->kind == "Pod") return object_reply(route, request, object);
  Json details = details_of(route, route.name);
  details["uid"] = details_uid;
  return json_reply({{"kind", "Status"},
                     {"apiVersion", "v1"},
                     {"metadata", Json::object()},
                     {"status", "Success"},
                     {"details", details}});
}

ApiReply FakeCluster::remove_collection(const ApiRoute& route, const RecordedRequest& request) {
  auto labels = parse_label_selector(request.query_value("labelSelector"));
  if (!labels) return status_reply(400, "BadRequest", labels.error());
  auto fields = parse_field_selector(request.query_value("fieldSelector"));
  if (!fields) return status_reply(400, "BadRequest", fields.error());
  // Keys are gathered first, since erasing inside the loop would invalidate the map iterator it
  // runs on. Both selectors are parsed before that, so a malformed one deletes nothing.
  std::vector<std::pair<std::string, std::string>> doomed;
  Json items = Json::array();
  for (const auto& [key, o] : bucket(*route.type).items) {
    // An empty namespace in the route takes in all namespaces.
    if (!route.ns.empty() && meta(o, "namespace") != route.ns) continue;
    if (!matches_labels(*labels, o) || !matches_fields(*fields, o)) continue;
    doomed.emplace_back(meta(o, "namespace"), meta(o, "name"));
    // Copied for the reply, which lists the objects as they were before deletion.
    items.push_back(o);
  }
  if (!dry_run(request))
    for (const auto& [ns, name] : doomed) erase(*route.type, ns, name);
  return json_reply({{"kind", route.type->kind + "List"},
                     {"apiVersion", group_version(route.group, route.version)},
                     {"metadata", {{"resourceVersion", next_resource_version()}}},
                     {"items", items}});
}

// [SECTION] Node proxy, scale

ApiReply FakeCluster::node_proxy(const ApiRoute& route) const {
  // Looked up with an empty namespace, as nodes are cluster-scoped. An unknown node gets a Status,
  // whereas a known node with an unregistered path gets plain text.
  if (find(*route.type, "", route.name) == nullptr) return not_found(route, route.name);
  // An exact match on node and path, so the path given to set_node_proxy() must be spelled just as
  // the route's `rest`.
  auto it = node_proxy_.find({route.name, route.rest});
  if (it == node_proxy_.end())
    return {404, "text/plain; charset=utf-8", "404 page not found\n", {}};
  return {200, "application/json", it->second, {}};
}

namespace {

// Builds the Scale view from the stored object. It is never stored itself, and `o` must have
// metadata because the const lookup does not insert.
Json scale_of(const Json& o) {
  const Json& m = o["metadata"];
  // Each level falls back to an empty object, so a kind without spec.selector.matchLabels gets an
  // empty selector. Labels app: web and tier: fe become "app=web,tier=fe".
  Json selector = o.value("spec", Json::object())
                      .value("selector", Json::object())
                      .value("matchLabels", Json::object());
  std::string sel;
  for (auto it = selector.begin(); it != selector.end(); ++it)
    sel += (sel.empty() ? "" : ",") + it.key() + "=" +
           (it->is_string() ? it->get<std::string>() : it->dump());
  // Missing counts read as 1 wanted and 0 running.
  return Json{
      {"kind", "Scale"},
      {"apiVersion", "autoscaling/v1"},
      {"metadata",
       {{"name", m.value("name", "")},
        {"namespace", m.value("namespace", "")},
        {"uid", m.value("uid", "")},
        {"resourceVersion", m.value("resourceVersion", "")},
        {"creationTimestamp", m.value("creationTimestamp", "")}}},
      {"spec", {{"replicas", o.value("spec", Json::object()).value("replicas", 1)}}},
      {"status",
       {{"replicas", o.value("status", Json::object()).value("replicas", 0)}, {"selector", sel}}}};
}

}  // namespace

ApiReply FakeCluster::get_scale(const ApiRoute& route) const {
  const Json* object = find(*route.type, route.ns, route.name);
  if (object == nullptr) return not_found(route, route.name);
  return json_reply(scale_of(*object));
}

// Works on the stored object directly, without commit_change(). Of the Scale sent, only
// spec.replicas is taken over.
ApiReply FakeCluster::scale(const ApiRoute& route, const RecordedRequest& request) {
  if (route.verb == "get") return get_scale(route);
  Json* object = find(*route.type, route.ns, route.name);
  if (object == nullptr) return not_found(route, route.name);
  if (route.verb != "patch" && route.verb != "update")
    return status_reply(405, "MethodNotAllowed",
                        "the server does not allow this method on the requested resource");
  Json body = Json::parse(request.body, nullptr, false);
  // Also catches invalid JSON, since a discarded value is not an object.
  if (!body.is_object())
    return status_reply(400, "BadRequest", "the Scale in the request body is not valid JSON");
  // An update must bring the full Scale, while a patch is laid over the current one. A patch
  // without spec.replicas therefore keeps the present count, and an update without it is refused
  // below.
  Json scaled = route.verb == "update" ? body : merge_patch(scale_of(*object), body);
  Json replicas = scaled.value("spec", Json::object()).value("replicas", Json());
  // Zero is allowed. A missing count, 2.5, "3" and -1 all get 422.
  if (!replicas.is_number_integer() || replicas.get<long long>() < 0)
    return status_reply(
        422, "Invalid",
        "Scale.autoscaling \"" + route.name + "\" is invalid: spec.replicas: Invalid value");
  if (dry_run(request)) return json_reply(scaled);
  (*object)["spec"]["replicas"] = replicas;
  (*object)["metadata"]["generation"] = (*object)["metadata"].value("generation", 0) + 1;
  (*object)["metadata"]["resourceVersion"] = next_resource_version();
  // Rebuilt from the object, so status.replicas still shows the old count after spec.replicas has
  // changed.
  return json_reply(scale_of(*object));
}

}  // namespace tarvelin::test
