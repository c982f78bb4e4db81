#include "tests/support/fake_kube_protobuf.hpp"

#include <cstdint>
#include <map>
#include <string>

namespace tarvelin::test {
namespace {

// Length-delimited fields of one message, by field number (last one wins).
using Fields = std::map<uint32_t, std::string_view>;

bool read_varint(std::string_view& in, uint64_t& out) {
  out = 0;
  for (int shift = 0; shift < 64 && !in.empty(); shift += 7) {
    auto byte = static_cast<uint8_t>(in.front());
    in.remove_prefix(1);
    out |= static_cast<uint64_t>(byte & 0x7f) << shift;
    if ((byte & 0x80) == 0) return true;
  }
  return false;
}

Result<Fields> read_message(std::string_view in) {
  Fields fields;
  while (!in.empty()) {
    uint64_t key = 0;
    if (!read_varint(in, key)) return fail("truncated protobuf key");
    uint64_t value = 0;
    switch (key & 7) {
      case 0:
        if (!read_varint(in, value)) return fail("truncated protobuf varint");
        break;
      case 1:
        if (in.size() < 8) return fail("truncated protobuf fixed64");
        in.remove_prefix(8);
        break;
      case 5:
        if (in.size() < 4) return fail("truncated protobuf fixed32");
        in.remove_prefix(4);
        break;
      case 2:
        if (!read_varint(in, value) || value > in.size()) return fail("truncated protobuf bytes");
        fields[static_cast<uint32_t>(key >> 3)] = in.substr(0, value);
        in.remove_prefix(value);
        break;
      default:
        return fail("unsupported protobuf wire type");
    }
  }
  return fields;
}

// A message whose fields are all strings, as named by `names` (field number order from 1).
Result<nlohmann::json> string_message(std::string_view bytes,
                                      std::initializer_list<const char*> names) {
  auto fields = read_message(bytes);
  if (!fields) return fail(fields.error());
  nlohmann::json out = nlohmann::json::object();
  uint32_t number = 1;
  for (const char* name : names) {
    auto it = fields->find(number++);
    if (it != fields->end()) out[name] = std::string(it->second);
  }
  return out;
}

}  // namespace

Result<nlohmann::json> decode_kube_protobuf(std::string_view body) {
  constexpr std::string_view magic("k8s\0", 4);
  if (!body.starts_with(magic)) return fail("not a Kubernetes protobuf body");
  auto envelope = read_message(body.substr(4));
  if (!envelope) return fail(envelope.error());
  auto type_meta = string_message((*envelope)[1], {"apiVersion", "kind"});
  if (!type_meta) return fail(type_meta.error());
  std::string kind = type_meta->value("kind", "");
  if (kind != "SelfSubjectAccessReview")
    return fail("protobuf bodies of kind " + kind + " are not understood");
  auto review = read_message((*envelope)[2]);
  if (!review) return fail(review.error());
  auto spec = read_message((*review)[2]);
  if (!spec) return fail(spec.error());
  nlohmann::json out = {{"apiVersion", type_meta->value("apiVersion", "")},
                        {"kind", kind},
                        {"spec", nlohmann::json::object()}};
  if (spec->count(1)) {
    auto attrs = string_message(
        (*spec)[1], {"namespace", "verb", "group", "version", "resource", "subresource", "name"});
    if (!attrs) return fail(attrs.error());
    out["spec"]["resourceAttributes"] = *attrs;
  }
  if (spec->count(2)) {
    auto attrs = string_message((*spec)[2], {"path", "verb"});
    if (!attrs) return fail(attrs.error());
    out["spec"]["nonResourceAttributes"] = *attrs;
  }
  return out;
}

}  // namespace tarvelin::test
