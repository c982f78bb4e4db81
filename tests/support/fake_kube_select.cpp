/*
 * Turns selector text into lists of requirements and tests JSON objects against them. Label
 * parsing walks the text once, with a cursor `i` that the small readers take by reference and move
 * on; field parsing splits the text at commas first and then takes each term apart. In both
 * matchers every requirement must hold, so an empty selector matches any object. A field selector
 * should pass check_field_selector between parsing and matching, because the matcher reads an
 * unknown field as empty text instead of failing. The only state kept between calls is a constant
 * table of fields, built on first use.
 */
#include "tests/support/fake_kube_select.hpp"

#include <algorithm>
#include <cctype>
#include <map>

namespace tarvelin::test {
namespace {

// The cast matters: std::isalnum is undefined for negative values, which a plain char can hold for
// bytes above 127. The slash is accepted because label keys may carry a prefix, as in
// `app.kubernetes.io/name`.
bool is_label_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.' ||
         c == '/';
}

void skip_blanks(std::string_view s, size_t& i) {
  while (i < s.size() && s[i] == ' ') ++i;
}

// Returns an empty string and leaves `i` alone when no label character stands there. Callers
// decide what that means: an empty key is an error, an empty value is legal.
std::string read_word(std::string_view s, size_t& i) {
  size_t start = i;
  while (i < s.size() && is_label_char(s[i])) ++i;
  return std::string(s.substr(start, i - start));
}

std::unexpected<std::string> parse_error(std::string_view text, std::string what) {
  return fail("unable to parse requirement: " + what + " in \"" + std::string(text) + "\"");
}

// Values of `in (...)` / `notin (...)`; `i` stands on the opening parenthesis.
Result<std::vector<std::string>> read_value_set(std::string_view s, size_t& i) {
  std::vector<std::string> values;
  ++i;
  for (;;) {
    skip_blanks(s, i);
    // A word is stored even when it is empty, so `()` yields one empty value and `(a,)` yields `a`
    // and an empty one. An empty value matches a label that is set to the empty string.
    values.push_back(read_word(s, i));
    skip_blanks(s, i);
    if (i >= s.size()) return fail("unterminated value set");
    if (s[i] == ')') {
      ++i;
      return values;
    }
    if (s[i] != ',') return fail(std::string("found '") + s[i] + "', expected: ',' or ')'");
    ++i;
  }
}

// `present` tells a label set to the empty string from one that is absent, since both return empty
// text. A label whose value is not a string counts as absent.
std::string label_of(const nlohmann::json& object, const std::string& key, bool& present) {
  present = false;
  auto m = object.find("metadata");
  if (m == object.end() || !m->is_object()) return {};
  auto labels = m->find("labels");
  if (labels == m->end() || !labels->is_object()) return {};
  auto v = labels->find(key);
  if (v == labels->end() || !v->is_string()) return {};
  present = true;
  return v->get<std::string>();
}

// Fields each kind indexes besides metadata.name and metadata.namespace.
const std::map<std::string, std::vector<std::string>, std::less<>>& indexed_fields() {
  static const std::map<std::string, std::vector<std::string>, std::less<>> fields = {
      {"Event",
       {"involvedObject.kind", "involvedObject.namespace", "involvedObject.name",
        "involvedObject.uid", "involvedObject.apiVersion", "involvedObject.resourceVersion",
        "involvedObject.fieldPath", "reason", "reportingComponent", "source", "type"}},
      {"Pod",
       {"spec.nodeName", "spec.restartPolicy", "spec.schedulerName", "spec.serviceAccountName",
        "spec.hostNetwork", "status.phase", "status.podIP", "status.nominatedNodeName"}},
      {"Node", {"spec.unschedulable"}},
      {"Secret", {"type"}},
      {"Namespace", {"status.phase"}},
      {"ReplicaSet", {"status.replicas"}},
      {"ReplicationController", {"status.replicas"}},
      {"Job", {"status.successful"}},
  };
  return fields;
}

// Walks the dotted path one object at a time and returns the value as text, because selector
// values are text: the number 3 reads as `3`, true as `true`. Null, objects and arrays read as
// empty.
std::string field_value(const nlohmann::json& object, const std::string& field) {
  // An event's `source` is an object, so the selector's short name has to be led to the string
  // inside it.
  std::string path = field == "source" ? "source.component" : field;
  const nlohmann::json* at = &object;
  size_t start = 0;
  while (start <= path.size()) {
    size_t dot = path.find('.', start);
    std::string part =
        path.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    if (!at->is_object()) return {};
    auto it = at->find(part);
    if (it == at->end()) {
      // Unset booleans and counts read as the server's zero values.
      if (field == "spec.hostNetwork" || field == "spec.unschedulable") return "false";
      if (field == "status.replicas" || field == "status.successful") return "0";
      return {};
    }
    at = &*it;
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  if (at->is_string()) return at->get<std::string>();
  if (at->is_boolean()) return at->get<bool>() ? "true" : "false";
  if (at->is_number()) return at->dump();
  return {};
}

}  // namespace

// Each round reads one requirement and then expects a comma or the end. Blank text gives an empty
// selector, but a trailing comma as in `a,` starts another round, finds no key and fails.
Result<LabelSelector> parse_label_selector(std::string_view text) {
  LabelSelector out;
  size_t i = 0;
  skip_blanks(text, i);
  if (i == text.size()) return out;
  for (;;) {
    skip_blanks(text, i);
    LabelRequirement req;
    if (i < text.size() && text[i] == '!') {
      ++i;
      skip_blanks(text, i);
      req.key = read_word(text, i);
      req.op = LabelRequirement::Op::DoesNotExist;
    } else {
      req.key = read_word(text, i);
      skip_blanks(text, i);
      std::string_view rest = text.substr(i);
      if (rest.starts_with("==")) {
        req.op = LabelRequirement::Op::Equals;
        i += 2;
      } else if (rest.starts_with("!=")) {
        req.op = LabelRequirement::Op::NotEquals;
        i += 2;
      } else if (rest.starts_with("=")) {
        req.op = LabelRequirement::Op::Equals;
        i += 1;
      } else if (rest.starts_with("notin") || rest.starts_with("in")) {
        // The key has already been read up to a blank, so `a in (x)` leaves `in (x)` here, while
        // `ain` would have been read whole as a key.
        bool notin = rest.starts_with("notin");
        i += notin ? 5 : 2;
        skip_blanks(text, i);
        if (i >= text.size() || text[i] != '(') return parse_error(text, "expected '('");
        auto values = read_value_set(text, i);
        if (!values) return parse_error(text, values.error());
        req.op = notin ? LabelRequirement::Op::NotIn : LabelRequirement::Op::In;
        req.values = std::move(*values);
      } else {
        req.op = LabelRequirement::Op::Exists;
      }
      // The value may be empty: `a=` asks for the label `a` set to the empty string, not for its
      // absence.
      if (req.op == LabelRequirement::Op::Equals || req.op == LabelRequirement::Op::NotEquals) {
        skip_blanks(text, i);
        req.values.push_back(read_word(text, i));
      }
    }
    if (req.key.empty()) return parse_error(text, "found '', expected: identifier");
    out.push_back(std::move(req));
    skip_blanks(text, i);
    if (i == text.size()) return out;
    if (text[i] != ',')
      return parse_error(text, std::string("found '") + text[i] + "', expected: ','");
    ++i;
  }
}

bool matches_labels(const LabelSelector& selector, const nlohmann::json& object) {
  using Op = LabelRequirement::Op;
  for (const auto& req : selector) {
    bool present = false;
    // For In and Equals the label must be there as well as listed; otherwise `a=` would match
    // objects without the label. NotEquals and NotIn accept a missing label, so `env!=prod`
    // matches an object that has no `env`.
    std::string value = label_of(object, req.key, present);
    bool listed = std::find(req.values.begin(), req.values.end(), value) != req.values.end();
    bool ok = false;
    switch (req.op) {
      case Op::Equals:
      case Op::In:
        ok = present && listed;
        break;
      case Op::NotEquals:
      case Op::NotIn:
        ok = !present || !listed;
        break;
      case Op::Exists:
        ok = present;
        break;
      case Op::DoesNotExist:
        ok = !present;
        break;
    }
    if (!ok) return false;
  }
  return true;
}

Result<FieldSelector> parse_field_selector(std::string_view text) {
  FieldSelector out;
  if (text.empty()) return out;
  // Split at unescaped commas, then each term at its first unescaped operator.
  std::vector<std::string> terms(1);
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size()) {
      // The backslash stays in the term, since the search for the operator below must still see
      // which characters are escaped. It is dropped only when the value is copied out: `type=a\,b`
      // stays one term and ends with the value `a,b`.
      terms.back() += text[i];
      terms.back() += text[++i];
    } else if (text[i] == ',') {
      terms.emplace_back();
    } else {
      terms.back() += text[i];
    }
  }
  for (const auto& term : terms) {
    FieldRequirement req;
    size_t op = std::string::npos;
    size_t op_len = 0;
    for (size_t i = 0; i < term.size(); ++i) {
      if (term[i] == '\\') {
        ++i;
        continue;
      }
      // The two-character operators are tried before the single `=`; otherwise `a==b` would give
      // the value `=b`. At the last character compare() just sees a shorter text and reports a
      // difference.
      if (term.compare(i, 2, "!=") == 0) {
        req.negate = true;
        op_len = 2;
      } else if (term.compare(i, 2, "==") == 0) {
        op_len = 2;
      } else if (term[i] == '=') {
        op_len = 1;
      } else {
        continue;
      }
      op = i;
      break;
    }
    // An empty term ends here too, so a trailing or doubled comma is an error.
    if (op == std::string::npos)
      return fail("invalid selector: '" + std::string(text) + "'; can't understand '" + term + "'");
    req.field = term.substr(0, op);
    std::string raw = term.substr(op + op_len);
    for (size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] == '\\' && i + 1 < raw.size()) ++i;
      req.value += raw[i];
    }
    out.push_back(std::move(req));
  }
  return out;
}

// metadata.name and metadata.namespace pass for any kind; other fields must be in the table. A
// kind the table lacks therefore supports those two only.
Result<void> check_field_selector(const FieldSelector& selector, std::string_view kind) {
  for (const auto& req : selector) {
    if (req.field == "metadata.name" || req.field == "metadata.namespace") continue;
    auto it = indexed_fields().find(kind);
    if (it != indexed_fields().end() &&
        std::find(it->second.begin(), it->second.end(), req.field) != it->second.end())
      continue;
    return fail("field label not supported: " + req.field);
  }
  return {};
}

bool matches_fields(const FieldSelector& selector, const nlohmann::json& object) {
  for (const auto& req : selector) {
    // One test serves both operators: with `negate` false an unequal value rejects the object,
    // with `negate` true an equal one does.
    bool equal = field_value(object, req.field) == req.value;
    if (equal == req.negate) return false;
  }
  return true;
}

}  // namespace tarvelin::test
