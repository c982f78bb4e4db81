#pragma once

// A validating pass over JSON text that records where things are instead of
// building a tree, so a 10,000-item list costs about its own size in memory.
// The pass itself keeps no stack of its own calls, so any depth is delimited.
// Text it accepts parses with nlohmann::json once lone surrogate escapes are
// replaced (UTF-8, escapes and numbers are checked), and a value it reads
// nests at most `max_json_depth` deep, which bounds the recursion of
// whatever later walks the tree.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarvelin::platform::kube::detail {

inline constexpr int max_json_depth = 512;

// One pass over a JSON value.
struct ValueCheck {
  std::optional<std::string> problem;  // not JSON: what is wrong and where
  bool too_deep = false;               // JSON, nested deeper than max_json_depth
  bool lone_surrogates = false;        // holds \uD800-style escapes without their pair
};

ValueCheck check_json(std::string_view text);

// Empty when `text` is one JSON value that can be read; else what is wrong
// and where, or that it nests too deep.
std::optional<std::string> json_problem(std::string_view text);

// The text with every lone surrogate escape written as \ufffd, as the API
// server's own decoder (Go's encoding/json) reads one.
std::string replace_lone_surrogates(std::string_view text);

struct RefusedItem {
  std::string_view text;  // the item's whole text
  std::string why;        // what keeps it from being read, a clause ("it nests ...")
};

struct ListLayout {
  std::string_view api_version;  // raw JSON string tokens, quotes included; empty when absent
  std::string_view kind;
  std::string_view metadata;            // the metadata object's text, empty when absent
  std::vector<std::string_view> items;  // the items that can be read, in the answer's order
  std::vector<std::size_t> repaired;    // indices into `items` of those with lone surrogates
  std::vector<RefusedItem> refused;     // the others, in the answer's order
  bool items_seen = false;
};

// Whether an item with these raw metadata.uid and metadata.resourceVersion
// tokens was read whole before. The API server gives each change of an
// object a new resourceVersion, so such an item is the very text read then.
struct KnownAnswer {
  KnownAnswer(bool is_known = false) : known(is_known) {}  // NOLINT: a bare yes or no
  explicit operator bool() const { return known; }
  bool known = false;
  // The item's size and last bytes as read then (size 0: not kept). An item
  // that has them and ends there as a list's item ends is stepped over from
  // its metadata on without a walk over the rest.
  std::size_t size = 0;
  std::string_view tail;
};
using KnownItem =
    std::function<KnownAnswer(std::string_view uid, std::string_view resource_version)>;

// Lays out a list answer: a JSON object with an `items` array (or null).
// Empty result with `problem` set when the text is not such an object. An
// item that is JSON but cannot be read is refused alone; the rest stay. An
// item `known` names is only stepped over (its strings and brackets), never
// checked again.
std::optional<ListLayout> scan_list(std::string_view text, std::string& problem,
                                    const KnownItem& known = {});

// The reading of a list answer, whole or in pieces as it comes: each item
// is handed over as soon as its text is whole, in the answer's order, and
// when fed in pieces the bytes before it are let go, so only the item being
// cut is held. The verdict on the whole text (its problem, whether it had
// items) is the same however the text was cut; it may be known only at the
// end, after items before the fault were handed over.
struct ItemTaker {
  std::function<void(std::string_view item, bool lone_surrogates)> item;
  std::function<void(const RefusedItem& item)> refused;
  // Every member of the list besides its items: its key and raw value.
  std::function<void(std::string_view key, std::string_view value)> member;
};

class ListCutter {
 public:
  ListCutter() = default;
  // Items `known` names are only stepped over (see scan_list).
  explicit ListCutter(KnownItem known) : known_(std::move(known)) {}

  // The next bytes; false once the text is refused (see problem()).
  bool feed(std::string_view bytes, const ItemTaker& take);
  // The end of the text; false when it is refused.
  bool finish(const ItemTaker& take);
  // The whole text at once, read where it lies, so the items handed over
  // are views into it; for a cutter not fed before.
  bool read_whole(std::string_view text, const ItemTaker& take);
  const std::string& problem() const { return problem_; }
  bool items_seen() const { return items_seen_; }
  // The bytes kept for what is not yet whole.
  std::size_t held() const { return buffer_.size(); }

 private:
  enum class Step {
    Open,
    FirstKey,
    Key,
    Colon,
    Value,
    ItemsOpen,
    Item,
    AfterItem,
    AfterMember,
    Trailing,
    Refused
  };
  enum class Shape { Container, String, Scalar };
  bool advance(bool ended, const ItemTaker& take);
  bool value_whole();
  const char* known_item_end(const char* p, const char* end);
  void move_start_to_cut();
  bool refuse(const std::string& problem);
  bool held_in_bounds();

  static constexpr std::size_t max_held_value_bytes = std::size_t{64} << 20;

  KnownItem known_;
  // The answer `known_` gave for the item that starts at this place in the
  // whole text: an item cut after its metadata is walked again once whole,
  // and asked about once.
  std::size_t asked_at_ = static_cast<std::size_t>(-1);
  KnownAnswer asked_answer_;
  std::string buffer_;
  std::string_view text_;   // what is read: buffer_, or the text read whole
  std::size_t offset_ = 0;  // where buffer_ starts in the whole text
  std::size_t at_ = 0;      // the next step starts here in buffer_
  Step step_ = Step::Open;
  std::string key_;  // of the member being read
  bool items_key_ = false;
  bool items_seen_ = false;
  std::string problem_;
  // How far the value at at_ was looked through for its end.
  bool tracking_ = false;
  Shape shape_ = Shape::Scalar;
  std::size_t scanned_ = 0;
  std::size_t depth_ = 0;
  bool in_string_ = false;
  bool escaped_ = false;
  int hex_left_ = 0;  // digits of a \u escape still to come
};

// Calls `on_field(key, raw value)` for each member of a list answer's
// metadata that stands before its items (the API server writes it there),
// until `on_field` returns false; nothing past the start of the items is
// read. The text is checked only as far as it is read.
using MetadataField = std::function<bool(std::string_view key, std::string_view member)>;
void read_list_metadata_ahead(std::string_view text, const MetadataField& on_field);

// metadata.name and metadata.namespace of an object's text (empty when
// absent), read without building the object.
struct ObjectName {
  std::string name;
  std::string namespace_name;
};
ObjectName object_name(std::string_view text);

// metadata.uid and metadata.resourceVersion as raw JSON tokens (quotes
// included; empty when absent), enough to tell one version of an object
// from another without reading it. Only strings and brackets are looked
// at: the text is taken to be checked JSON.
struct ObjectVersion {
  std::string_view uid;
  std::string_view resource_version;
};
ObjectVersion object_version(std::string_view text);

}  // namespace tarvelin::platform::kube::detail
