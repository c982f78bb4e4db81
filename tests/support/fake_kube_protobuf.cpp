/*
 * Turns a Kubernetes protobuf body into the JSON form of the same object. decode_kube_protobuf
 * strips the magic prefix, reads the envelope and its type, fills in the metadata, and lets the
 * decoder registered for the kind add the rest. Message splits a single nesting level into fields,
 * so nested messages are read by calling Message::read again on a field's bytes. Until they are
 * copied into the JSON, texts are views into the caller's body, which must stay alive during the
 * call. Errors travel up as failed Results.
 */
#include "tests/support/fake_kube_protobuf.hpp"

#include <openssl/evp.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace tarvelin::test {
namespace {

using Json = nlohmann::json;

// One field as met on the wire. The wire type is not kept: a varint leaves `bytes` empty, a
// length-delimited field leaves `varint` at 0, and a fixed-width field sets neither.
struct Field {
  uint32_t number = 0;
  uint64_t varint = 0;
  std::string_view bytes;  // length-delimited fields only
};

// The fields of one message in wire order, repeats included. An absent field reads as empty or 0,
// so `has` is needed to tell it from one sent with that value. The views point into the input of
// `read`.
class Message {
 public:
  static Result<Message> read(std::string_view in);

  std::string_view bytes(uint32_t number) const {
    std::string_view out;
    for (const auto& f : fields_)
      if (f.number == number) out = f.bytes;  // the last one wins, as in protobuf
    return out;
  }
  std::vector<std::string_view> all(uint32_t number) const {
    std::vector<std::string_view> out;
    for (const auto& f : fields_)
      if (f.number == number) out.push_back(f.bytes);
    return out;
  }
  bool has(uint32_t number) const {
    for (const auto& f : fields_)
      if (f.number == number) return true;
    return false;
  }
  uint64_t varint(uint32_t number) const {
    uint64_t out = 0;
    for (const auto& f : fields_)
      if (f.number == number) out = f.varint;
    return out;
  }

 private:
  std::vector<Field> fields_;
};

// Takes seven bits from each byte, lowest group first, until a byte without the high bit: 0xAC
// 0x02 is 44 + (2 << 7) = 300. The bytes read are removed from `in`. False when the input ends
// early or ten bytes pass without a last one.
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

Result<Message> Message::read(std::string_view in) {
  Message m;
  while (!in.empty()) {
    uint64_t key = 0;
    if (!read_varint(in, key)) return fail("truncated protobuf key");
    Field f;
    // The low three bits are the wire type and the rest is the number: key 0x12 is field 2,
    // length-delimited.
    f.number = static_cast<uint32_t>(key >> 3);
    switch (key & 7) {
      case 0:
        if (!read_varint(in, f.varint)) return fail("truncated protobuf varint");
        break;
      case 1:
        if (in.size() < 8) return fail("truncated protobuf fixed64");
        // Fixed-width values are skipped, but the field is still recorded, so `has` reports it.
        in.remove_prefix(8);
        break;
      case 5:
        if (in.size() < 4) return fail("truncated protobuf fixed32");
        in.remove_prefix(4);
        break;
      case 2: {
        uint64_t len = 0;
        // The length comes from the input and must be checked before the cut: remove_prefix past
        // the end is undefined.
        if (!read_varint(in, len) || len > in.size()) return fail("truncated protobuf bytes");
        f.bytes = in.substr(0, len);
        in.remove_prefix(len);
        break;
      }
      default:
        // Without a known length the field cannot be skipped, so the whole message fails.
        return fail("unsupported protobuf wire type");
    }
    m.fields_.push_back(f);
  }
  return m;
}

std::string base64(std::string_view in) {
  // Four characters for each started group of three bytes: 4 bytes need 8. EVP_EncodeBlock also
  // writes a NUL after them, which lands on the string's own terminator and is not counted in `n`.
  std::string out(4 * ((in.size() + 2) / 3), '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(in.data()),
                          static_cast<int>(in.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

// map<string, string> (or bytes, written in base64 as JSON does) at field `number`.
Result<Json> read_map(const Message& m, uint32_t number, bool bytes_values) {
  // On the wire a map is a repeated message with the key in field 1 and the value in field 2. A
  // key sent twice keeps its last value, and a missing value becomes an empty string.
  Json out = Json::object();
  for (auto entry_bytes : m.all(number)) {
    auto entry = Message::read(entry_bytes);
    if (!entry) return fail(entry.error());
    std::string value(entry->bytes(2));
    out[std::string(entry->bytes(1))] = bytes_values ? base64(value) : value;
  }
  return out;
}

Result<void> put_map(Json& target, const char* name, const Message& m, uint32_t number,
                     bool bytes_values) {
  // An absent map adds no member, so the JSON does not gain an empty object the client never sent.
  if (!m.has(number)) return {};
  auto map = read_map(m, number, bytes_values);
  if (!map) return fail(map.error());
  target[name] = std::move(*map);
  return {};
}

// Empty input is a message without fields and gives an empty object. Field numbers not read here
// are ignored.
Result<Json> object_meta(std::string_view bytes) {
  auto m = Message::read(bytes);
  if (!m) return fail(m.error());
  Json meta = Json::object();
  const std::pair<uint32_t, const char*> texts[] = {
      {1, "name"}, {2, "generateName"}, {3, "namespace"}, {5, "uid"}, {6, "resourceVersion"}};
  for (const auto& [number, name] : texts)
    if (m->has(number)) meta[name] = std::string(m->bytes(number));
  if (auto ok = put_map(meta, "labels", *m, 11, false); !ok) return fail(ok.error());
  if (auto ok = put_map(meta, "annotations", *m, 12, false); !ok) return fail(ok.error());
  // The first push_back turns the null member into an array; without finalizers the member is
  // never created.
  for (auto finalizer : m->all(14)) meta["finalizers"].push_back(std::string(finalizer));
  return meta;
}

// The kinds whose bodies kubectl's typed clients send as protobuf and that
// are simple enough to read field by field.
using Decoder = std::function<Result<void>(const Message&, Json&)>;

// Maps a kind to the function that adds its own fields; apiVersion, kind and metadata are already
// in `out` by then. To accept another kind, add an entry here.
const std::map<std::string, Decoder, std::less<>>& decoders() {
  static const std::map<std::string, Decoder, std::less<>> table = {
      {"SelfSubjectAccessReview",
       [](const Message& m, Json& out) -> Result<void> {
         auto spec = Message::read(m.bytes(2));
         if (!spec) return fail(spec.error());
         out["spec"] = Json::object();
         auto strings = [](std::string_view bytes,
                           std::initializer_list<const char*> names) -> Result<Json> {
           auto attrs = Message::read(bytes);
           if (!attrs) return fail(attrs.error());
           Json j = Json::object();
           // A name's position in the list is its field number, so the order must not change: in
           // the resource attributes "namespace" is 1 and "resource" is 5.
           uint32_t number = 1;
           for (const char* name : names) {
             if (attrs->has(number)) j[name] = std::string(attrs->bytes(number));
             ++number;
           }
           return j;
         };
         // `spec` was created above, so it is present even when neither kind of attributes was
         // sent.
         if (spec->has(1)) {
           auto a = strings(spec->bytes(1), {"namespace", "verb", "group", "version", "resource",
                                             "subresource", "name"});
           if (!a) return fail(a.error());
           out["spec"]["resourceAttributes"] = *a;
         }
         if (spec->has(2)) {
           auto a = strings(spec->bytes(2), {"path", "verb"});
           if (!a) return fail(a.error());
           out["spec"]["nonResourceAttributes"] = *a;
         }
         return {};
       }},
      {"Namespace",
       [](const Message& m, Json& out) -> Result<void> {
         auto spec = Message::read(m.bytes(2));
         if (!spec) return fail(spec.error());
         // `spec` appears only if there is at least one finalizer.
         for (auto f : spec->all(1)) out["spec"]["finalizers"].push_back(std::string(f));
         return {};
       }},
      {"ConfigMap",
       [](const Message& m, Json& out) -> Result<void> {
         if (auto ok = put_map(out, "data", m, 2, false); !ok) return ok;
         if (auto ok = put_map(out, "binaryData", m, 3, true); !ok) return ok;
         // Testing for presence keeps an explicit false apart from a flag that was not sent.
         if (m.has(4)) out["immutable"] = m.varint(4) != 0;
         return {};
       }},
      {"Secret",
       [](const Message& m, Json& out) -> Result<void> {
         // Secret data is raw bytes on the wire and base64 in JSON, while stringData is plain text
         // in both.
         if (auto ok = put_map(out, "data", m, 2, true); !ok) return ok;
         if (auto ok = put_map(out, "stringData", m, 4, false); !ok) return ok;
         if (m.has(3)) out["type"] = std::string(m.bytes(3));
         if (m.has(5)) out["immutable"] = m.varint(5) != 0;
         return {};
       }},
      {"ServiceAccount",
       [](const Message& m, Json& out) -> Result<void> {
         if (m.has(4)) out["automountServiceAccountToken"] = m.varint(4) != 0;
         return {};
       }},
  };
  return table;
}

}  // namespace

Result<nlohmann::json> decode_kube_protobuf(std::string_view body) {
  // The explicit length keeps the NUL, which belongs to the prefix; built from the literal alone,
  // the view would stop after three characters.
  constexpr std::string_view magic("k8s\0", 4);
  if (!body.starts_with(magic)) return fail("not a Kubernetes protobuf body");
  auto envelope = Message::read(body.substr(4));
  if (!envelope) return fail(envelope.error());
  // Envelope field 1 holds the type, with apiVersion in 1 and kind in 2; field 2 holds the
  // object's own bytes, which cannot be interpreted until the kind is known.
  auto type_meta = Message::read(envelope->bytes(1));
  if (!type_meta) return fail(type_meta.error());
  std::string kind(type_meta->bytes(2));
  auto decoder = decoders().find(kind);
  if (decoder == decoders().end())
    return fail("protobuf bodies of kind " + kind + " are not understood");
  auto object = Message::read(envelope->bytes(2));
  if (!object) return fail(object.error());
  Json out = {{"apiVersion", std::string(type_meta->bytes(1))}, {"kind", kind}};
  // The kinds decoded here all carry their metadata in field 1, so it is read once for all of
  // them.
  auto meta = object_meta(object->bytes(1));
  if (!meta) return fail(meta.error());
  out["metadata"] = std::move(*meta);
  if (auto ok = decoder->second(*object, out); !ok) return fail(ok.error());
  return out;
}

}  // namespace tarvelin::test
