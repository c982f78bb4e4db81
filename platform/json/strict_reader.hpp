#pragma once

// Strict one-pass JSON decoding straight into records, with fixed error
// texts. A record type declares its fields once, next to the type, in a
// function found by argument-dependent lookup:
//
//   constexpr auto json_record(std::type_identity<MetricPoint>) {
//     namespace json = tarvelin::platform::json;
//     return json::record<MetricPoint>("MetricPoint",
//         json::required_field<&MetricPoint::at>("at"),
//         json::optional_field<&MetricPoint::net_rx>("netRxBytesPerSecond"));
//   }
//   Result<MetricPoint> p = json::decode_strict<MetricPoint>(body);
//
// Field types: std::string, bool, any integer type, double, std::vector<T>,
// std::optional<T>, other declared records, and enums that declare
// `json_variants(std::type_identity<E>)` returning their names in enumerator
// order (the enumerator values must be 0, 1, 2, ...); any type through
// required_parsed_field, which reads a string and hands it to a parser.
//
// Rules:
// - A record is a JSON object, or an array of its field values in declared
//   order. Unknown keys are skipped with their whole value (without limit on
//   its depth); a known key twice fails with "duplicate field `k`"; after the
//   object the first required field that did not occur, in declared order,
//   fails with "missing field `k`". Optional and defaulted fields that do not
//   occur keep the value the member was initialised with.
// - Optional fields also take null; defaulted fields refuse it.
// - Integer fields take JSON integers only ("invalid type: floating point
//   `2.5`, expected i64"); out of range gives "invalid value: integer `n`,
//   expected u16". Integers beyond 64 bits are floating point.
// - At most 127 arrays and objects nest along the decoded path ("recursion
//   limit exceeded"); values skipped under unknown keys do not count.
// - Exactly one value with optional space, tab, CR or LF around it.
//
// Every error text ends in " at line L column C". Lines count from 1.
// Columns count bytes from the start of the line: for a fault found at the
// byte being looked at, the column is that byte's 1-based position; for a
// fault found after a whole token (a missing field after the closing brace, a
// wrong type after the value), it is the number of bytes read on the line so
// far. An empty text gives "line 1 column 0".

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/result.hpp"

namespace tarvelin::platform::json {

class StrictReader;

enum class Presence {
  required,   // the key must occur
  optional,   // may be absent or null; the member must be a std::optional
  defaulted,  // may be absent; null is refused like any wrong type
};

using ReadMember = bool (*)(StrictReader&, void* record);

struct FieldSpec {
  std::string_view name;
  Presence presence = Presence::required;
  ReadMember read = nullptr;
};

struct RecordSpec {
  std::string_view name;
  std::span<const FieldSpec> fields;
};

// Cursor over one text. Used by the templates below; callers use
// decode_strict. The read functions skip leading white space and return false
// with the error recorded once anything fails.
class StrictReader {
 public:
  explicit StrictReader(std::string_view text) : text_(text) {}

  bool read_string(std::string& out);
  // A string into a buffer of the reader's own, valid until the next read.
  bool read_string_view(std::string_view& out);
  bool read_bool(bool& out);
  bool read_signed(std::int64_t& out, std::int64_t min, std::int64_t max, std::string_view type);
  // Fails on the integer just read, which its type holds but the field's
  // narrower range does not: "invalid value: integer `-1`, expected i64 from
  // 0 to 60" ("up to 60" when only the top is bounded).
  bool refuse_out_of_range(std::int64_t value, std::int64_t min, std::int64_t max,
                           std::string_view type);
  bool read_unsigned(std::uint64_t& out, std::uint64_t max, std::string_view type);
  bool read_double(double& out);
  // Fails on the number just read, outside 0 to `max`: "invalid value:
  // floating point `1.8e308`, expected f64 from 0 to 1000000000".
  bool refuse_figure(double value, std::int64_t max);
  bool read_variant(std::size_t& index, std::span<const std::string_view> names);
  // Consumes a null if one comes next; `was_null` tells.
  bool take_null(bool& was_null);

  bool begin_list();
  // After begin_list: 1 when an element follows, 0 at the closing bracket,
  // -1 on error.
  int next_element(bool& first);
  bool end_list(bool ok);

  bool read_record(void* record, const RecordSpec& spec);

  // White space to the end, nothing else.
  bool finish();
  std::string error_text() const;

 private:
  enum class Code {
    eof_list,
    eof_object,
    eof_string,
    eof_value,
    expected_colon,
    expected_list_comma_or_end,
    expected_object_comma_or_end,
    expected_ident,
    expected_value,
    invalid_escape,
    invalid_number,
    number_out_of_range,
    invalid_code_point,
    control_character,
    key_must_be_string,
    lone_leading_surrogate,
    lone_trailing_surrogate,
    trailing_comma,
    trailing_characters,
    unexpected_end_of_hex_escape,
    recursion_limit,
  };
  struct Number {
    enum class Kind { unsigned_integer, negative_integer, floating } kind = Kind::unsigned_integer;
    std::uint64_t magnitude = 0;  // integers; negative ones are -magnitude
    double floating = 0;
  };

  static std::string_view code_text(Code code);

  bool peek_value(char& c);
  void skip_whitespace();
  bool enter();
  void leave() { ++remaining_depth_; }

  bool read_members(void* record, const RecordSpec& spec);
  bool read_elements(void* record, const RecordSpec& spec);
  bool end_object(bool ok);
  bool parse_key(std::string_view& key);
  bool parse_colon();
  bool parse_string_body(std::string& out);
  bool parse_escape(std::string& out);
  bool parse_hex4(std::uint16_t& out);
  bool parse_literal(std::string_view rest);
  bool scan_number(Number& n, bool skipping);
  bool skip_string_body();
  bool skip_value();
  bool invalid_type(std::string_view expected);

  bool fail_at(std::size_t index, std::string message);
  bool fail_here(Code code);
  bool fail_peek(Code code);
  bool fail_unplaced(std::string message);
  void place_error();

  std::string_view text_;
  std::size_t pos_ = 0;
  int remaining_depth_ = 128;
  std::string message_;
  std::size_t error_index_ = 0;
  bool error_placed_ = true;
  std::string key_scratch_;
  std::string value_scratch_;
  std::string skip_stack_;
};

// [SECTION] Declarations

namespace detail {

template <class M>
struct MemberTraits;
template <class C, class T>
struct MemberTraits<T C::*> {
  using record = C;
  using type = T;
};

template <class T>
inline constexpr bool is_optional = false;
template <class T>
inline constexpr bool is_optional<std::optional<T>> = true;

template <class T>
inline constexpr bool is_vector = false;
template <class T, class A>
inline constexpr bool is_vector<std::vector<T, A>> = true;

template <class T>
concept DeclaredRecord = requires {
  json_record(std::type_identity<T>{});
};

template <class T>
concept DeclaredVariants = std::is_enum_v<T> && requires {
  json_variants(std::type_identity<T>{});
};

template <class T>
bool read_value(StrictReader& in, T& out);

template <auto Member>
bool read_member(StrictReader& in, void* record) {
  using Traits = MemberTraits<decltype(Member)>;
  return read_value(in, static_cast<typename Traits::record*>(record)->*Member);
}

template <auto Member, std::int64_t Min, std::int64_t Max>
bool read_member_in_range(StrictReader& in, void* record);

template <auto Member, std::int64_t Max>
bool read_figure_member(StrictReader& in, void* record);

template <auto Member, auto Parse>
bool read_parsed_member(StrictReader& in, void* record) {
  using Traits = MemberTraits<decltype(Member)>;
  std::string_view text;
  if (!in.read_string_view(text)) return false;
  Parse(text, static_cast<typename Traits::record*>(record)->*Member);
  return true;
}

void invalid_record_declaration();  // reached only from a bad declaration at compile time

}  // namespace detail

template <class R>
struct Field {
  FieldSpec spec;
};

template <class R, std::size_t N>
struct Record {
  std::string_view name;
  std::array<FieldSpec, N> fields;
};

template <auto Member>
constexpr Field<typename detail::MemberTraits<decltype(Member)>::record> required_field(
    std::string_view name) {
  return {FieldSpec{name, Presence::required, &detail::read_member<Member>}};
}

// A required string kept as what `Parse(std::string_view, Member&)` makes of
// it, so that a text turned into a number costs no string of its own. The
// wire form and its errors are those of a std::string field; a text Parse
// cannot read is Parse's to represent.
template <auto Member, auto Parse>
constexpr Field<typename detail::MemberTraits<decltype(Member)>::record> required_parsed_field(
    std::string_view name) {
  return {FieldSpec{name, Presence::required, &detail::read_parsed_member<Member, Parse>}};
}

// A required integer that must lie from Min to Max; the figures a peer can
// send that no real record holds, and that arithmetic on them would take
// past 64 bits, are refused where the answer is read.
template <auto Member, std::int64_t Min, std::int64_t Max>
constexpr Field<typename detail::MemberTraits<decltype(Member)>::record> required_field_in(
    std::string_view name) {
  using T = typename detail::MemberTraits<decltype(Member)>::type;
  static_assert(std::integral<T> && Min <= Max, "a range field needs an integer member");
  static_assert(std::in_range<T>(Min) && std::in_range<T>(Max), "the range must fit the member");
  return {FieldSpec{name, Presence::required, &detail::read_member_in_range<Member, Min, Max>}};
}

// A measured amount (a double, or an optional one that may be null) that
// must lie from 0 to Max: a figure no resource can have is refused where the
// answer is read, before a view formats it.
template <auto Member, std::int64_t Max>
constexpr Field<typename detail::MemberTraits<decltype(Member)>::record> required_figure_field(
    std::string_view name) {
  static_assert(Max > 0, "a figure's range needs a positive top");
  return {FieldSpec{name, Presence::required, &detail::read_figure_member<Member, Max>}};
}

template <auto Member, std::int64_t Max>
constexpr Field<typename detail::MemberTraits<decltype(Member)>::record> optional_figure_field(
    std::string_view name) {
  static_assert(detail::is_optional<typename detail::MemberTraits<decltype(Member)>::type>,
                "an optional field needs a std::optional member");
  static_assert(Max > 0, "a figure's range needs a positive top");
  return {FieldSpec{name, Presence::optional, &detail::read_figure_member<Member, Max>}};
}

template <auto Member>
constexpr Field<typename detail::MemberTraits<decltype(Member)>::record> optional_field(
    std::string_view name) {
  static_assert(detail::is_optional<typename detail::MemberTraits<decltype(Member)>::type>,
                "an optional field needs a std::optional member");
  return {FieldSpec{name, Presence::optional, &detail::read_member<Member>}};
}

template <auto Member>
constexpr Field<typename detail::MemberTraits<decltype(Member)>::record> defaulted_field(
    std::string_view name) {
  return {FieldSpec{name, Presence::defaulted, &detail::read_member<Member>}};
}

template <class R, class... Fields>
constexpr Record<R, sizeof...(Fields)> record(std::string_view name, Fields... fields) {
  static_assert((std::same_as<Fields, Field<R>> && ...),
                "every field must be a member of the record");
  static_assert(sizeof...(Fields) <= 64, "a record holds at most 64 fields");
  Record<R, sizeof...(Fields)> out{name, {fields.spec...}};
  for (std::size_t i = 0; i < out.fields.size(); ++i) {
    for (std::size_t j = i + 1; j < out.fields.size(); ++j) {
      if (out.fields[i].name == out.fields[j].name) detail::invalid_record_declaration();
    }
  }
  return out;
}

// [SECTION] Decoding

namespace detail {

template <class R>
inline constexpr auto record_declaration = json_record(std::type_identity<R>{});

template <class R>
inline constexpr auto variant_names = json_variants(std::type_identity<R>{});

template <class T>
constexpr std::string_view integer_name() {
  constexpr bool s = std::is_signed_v<T>;
  switch (sizeof(T)) {
    case 1:
      return s ? "i8" : "u8";
    case 2:
      return s ? "i16" : "u16";
    case 4:
      return s ? "i32" : "u32";
    default:
      return s ? "i64" : "u64";
  }
}

template <class T>
bool read_value(StrictReader& in, T& out) {
  if constexpr (std::same_as<T, std::string>) {
    return in.read_string(out);
  } else if constexpr (std::same_as<T, bool>) {
    return in.read_bool(out);
  } else if constexpr (std::integral<T>) {
    static_assert(sizeof(T) <= 8);
    if constexpr (std::is_signed_v<T>) {
      std::int64_t v = 0;
      if (!in.read_signed(v, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(),
                          integer_name<T>())) {
        return false;
      }
      out = static_cast<T>(v);
    } else {
      std::uint64_t v = 0;
      if (!in.read_unsigned(v, std::numeric_limits<T>::max(), integer_name<T>())) return false;
      out = static_cast<T>(v);
    }
    return true;
  } else if constexpr (std::same_as<T, double>) {
    return in.read_double(out);
  } else if constexpr (is_optional<T>) {
    bool was_null = false;
    if (!in.take_null(was_null)) return false;
    if (was_null) {
      out.reset();
      return true;
    }
    return read_value(in, out.emplace());
  } else if constexpr (is_vector<T>) {
    if (!in.begin_list()) return false;
    bool ok = true;
    bool first = true;
    for (;;) {
      const int next = in.next_element(first);
      if (next <= 0) {
        ok = next == 0;
        break;
      }
      if (!read_value(in, out.emplace_back())) {
        ok = false;
        break;
      }
    }
    return in.end_list(ok);
  } else if constexpr (DeclaredVariants<T>) {
    constexpr auto& names = variant_names<T>;
    std::size_t index = 0;
    if (!in.read_variant(index, std::span<const std::string_view>(names.data(), names.size()))) {
      return false;
    }
    out = static_cast<T>(index);
    return true;
  } else if constexpr (DeclaredRecord<T>) {
    constexpr auto& declaration = record_declaration<T>;
    static_assert(std::same_as<std::remove_cvref_t<decltype(declaration)>,
                               Record<T, declaration.fields.size()>>,
                  "json_record must return json::record<T>(...) for its own type");
    static constexpr RecordSpec spec{declaration.name, declaration.fields};
    return in.read_record(&out, spec);
  } else {
    static_assert(sizeof(T) == 0, "no strict JSON reading for this type; declare json_record");
    return false;
  }
}

template <auto Member, std::int64_t Min, std::int64_t Max>
bool read_member_in_range(StrictReader& in, void* record) {
  using Traits = MemberTraits<decltype(Member)>;
  using T = typename Traits::type;
  // Outside the type itself the text is that of a plain integer field.
  constexpr auto lowest = static_cast<std::int64_t>(std::numeric_limits<T>::min());
  constexpr std::uint64_t type_max = std::numeric_limits<T>::max();
  constexpr std::uint64_t signed_max = std::numeric_limits<std::int64_t>::max();
  constexpr auto highest = static_cast<std::int64_t>(type_max < signed_max ? type_max : signed_max);
  std::int64_t value = 0;
  if (!in.read_signed(value, lowest, highest, integer_name<T>())) return false;
  if (value < Min || value > Max) return in.refuse_out_of_range(value, Min, Max, integer_name<T>());
  static_cast<typename Traits::record*>(record)->*Member = static_cast<T>(value);
  return true;
}

template <auto Member, std::int64_t Max>
bool read_figure_member(StrictReader& in, void* record) {
  using Traits = MemberTraits<decltype(Member)>;
  using T = typename Traits::type;
  auto& member = static_cast<typename Traits::record*>(record)->*Member;
  double value = 0;
  if constexpr (is_optional<T>) {
    static_assert(std::same_as<T, std::optional<double>>, "a figure field needs a double member");
    bool was_null = false;
    if (!in.take_null(was_null)) return false;
    if (was_null) {
      member.reset();
      return true;
    }
  } else {
    static_assert(std::same_as<T, double>, "a figure field needs a double member");
  }
  if (!in.read_double(value)) return false;
  // Also false for a NaN.
  if (!(value >= 0 && value <= static_cast<double>(Max))) return in.refuse_figure(value, Max);
  member = value;
  return true;
}

}  // namespace detail

// Decodes the whole text into a T, or returns the error text.
template <class T>
Result<T> decode_strict(std::string_view text) {
  StrictReader in(text);
  T out{};
  if (!detail::read_value(in, out) || !in.finish()) return fail(in.error_text());
  return out;
}

}  // namespace tarvelin::platform::json
