/*
 * Writes JSON values as YAML and has independent readers load them back, so the writer is judged
 * by what others understand and not by its own rules. Most tests collect named cases, turn them
 * into documents joined by NUL bytes, and hand these with the expected JSON to a Python script
 * that prints one line per difference. PyYAML also compares key order; kubectl covers forms PyYAML
 * resolves differently. Two further tests pin the exact text of one object and the error for
 * values nested too deeply.
 */
#include "core/cluster/yaml_writer.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/core/cluster/object_fixtures.hpp"
#include "tests/core/python_peer.hpp"

namespace tarvelin::core {
namespace {

using nlohmann::json;
using namespace std::string_literals;

// PyYAML's safe_load is the judge: every document must load back to exactly
// the JSON value, types included (Python's == would let True pass for 1 and
// 1.0 for 1). Prints one line per case that differs.
constexpr const char* judge_script = R"PY(
import json, sys, yaml
def same(a, b):
    if type(a) is not type(b):
        return False
    if isinstance(a, dict):
        return list(a.keys()) == list(b.keys()) and all(same(a[k], b[k]) for k in a)
    if isinstance(a, list):
        return len(a) == len(b) and all(same(x, y) for x, y in zip(a, b))
    return a == b
names_and_values = json.load(open(sys.argv[1], encoding='utf-8'))
docs = open(sys.argv[2], encoding='utf-8').read().split('\0')
for (name, value), doc in zip(names_and_values, docs):
    try:
        got = yaml.safe_load(doc)
    except Exception as e:
        print(name, 'does not load:', e)
        continue
    if not same(got, value):
        print(name, 'reads back as', repr(got))
print('checked', len(docs))
)PY";

// The value is both the input to the writer and the expected result of reading the text back.
struct Case {
  std::string name;
  json value;
};

// The expected value is held as text because nlohmann::json sorts object keys, so an order such as
// kind before data could not survive in a json member.
struct Judged {
  std::string name;
  std::string yaml;
  std::string expected_json;  // key order matters to the judge
};

// Returns the judge's complaints, empty when every document reads back
// exactly.
std::string run_judge(const std::vector<Judged>& judged) {
  std::string values = "[";
  std::string docs;
  for (std::size_t i = 0; i < judged.size(); ++i) {
    // The script splits the documents at NUL, so separators go between them and not after the
    // last. A raw NUL inside a document would split it in two and change the count in the closing
    // line, which the check on the tail notices.
    if (i > 0) {
      values += ",";
      docs.push_back('\0');
    }
    // The array is put together by hand because expected_json is already JSON; parsing it into a
    // json value first would sort its keys again. Only the name needs escaping through dump().
    values += "[" + json(judged[i].name).dump() + "," + judged[i].expected_json + "]";
    docs += judged[i].yaml;
  }
  values += "]";
  test::TempFile values_file("yaml-judge-values", values);
  test::TempFile docs_file("yaml-judge-docs", docs);
  const auto run = test::run_python(judge_script, {values_file.path(), docs_file.path()});
  EXPECT_EQ(run.status, 0);
  // The closing line proves that the script went through to the end. Without it, a script that
  // stopped early with no output would look like one with no complaints.
  const std::string tail = "checked " + std::to_string(judged.size()) + "\n";
  EXPECT_TRUE(run.out.ends_with(tail)) << run.out;
  // Cuts the closing line off and leaves the complaints. The min keeps the subtraction from
  // wrapping below zero when the output is shorter than the tail, as with empty output: 0 - 0
  // gives an empty string, and the failed checks above have reported the problem.
  return run.out.substr(0, run.out.size() - std::min(run.out.size(), tail.size()));
}

// For values written by yaml_text as they are. dump() lists object keys in sorted order, so the
// judge expects the YAML keys in byte order too. A value that cannot be written is reported here
// and goes on as an empty document, which keeps documents and names in step.
std::string judge(const std::vector<Case>& cases) {
  std::vector<Judged> judged;
  for (const Case& c : cases) {
    const auto text = yaml_text(c.value);
    EXPECT_TRUE(text.has_value()) << c.name << ": " << text.error();
    judged.push_back({c.name, text.value_or(""), c.value.dump()});
  }
  return run_judge(judged);
}

// apiVersion, kind and metadata first, then the rest in byte order.
nlohmann::ordered_json in_panel_order(const json& object) {
  // ordered_json keeps the order of insertion, so the three leading keys go in first, those that
  // are missing being skipped. The loop then walks the sorted keys and adds the rest: data, kind,
  // spec, apiVersion becomes apiVersion, kind, data, spec. Nested objects keep their sorted order.
  nlohmann::ordered_json ordered;
  for (const char* first : {"apiVersion", "kind", "metadata"}) {
    if (object.contains(first)) ordered[first] = object[first];
  }
  for (const auto& [key, value] : object.items()) {
    if (!ordered.contains(key)) ordered[key] = value;
  }
  return ordered;
}

// Strings that a YAML 1.1 or 1.2 reader would take for something else, and
// strings whose blanks, indicators or line breaks need care.
const std::vector<std::string> tricky_strings = {
    "true",
    "True",
    "TRUE",
    "false",
    "yes",
    "Yes",
    "YES",
    "no",
    "No",
    "on",
    "On",
    "ON",
    "off",
    "OFF",
    "y",
    "Y",
    "n",
    "N",
    "null",
    "Null",
    "NULL",
    "~",
    "",
    "0",
    "00",
    "0123",
    "0o17",
    "0x1F",
    "0b101",
    "1e3",
    "1E3",
    "1.5",
    "-1",
    "+1",
    ".5",
    "1.",
    "1_000",
    "12:30",
    "190:20:30",
    ".inf",
    "-.inf",
    "+.INF",
    ".NaN",
    ".nan",
    "2024-01-15T10:00:00Z",
    "2024-01-15",
    "2001-12-14 21:59:43.10 -5",
    "2001-12-14t21:59:43.10-05:00",
    " leading",
    "trailing ",
    "  ",
    "-",
    "- item",
    "-foo",
    "--flag=1",
    "-1x",
    "?",
    "? x",
    "?x",
    ":x",
    "a: b",
    "a:",
    "a:b",
    "a #b",
    "a#b",
    "#c",
    "&anchor",
    "*alias",
    "!tag",
    "!!str",
    "|",
    "|-",
    "> x",
    "'q'",
    "\"q\"",
    "it's",
    "%YAML",
    "@x",
    "`x",
    "[a]",
    "{a: 1}",
    "a,b",
    "<<",
    "=",
    "---",
    "...",
    "--- x",
    "... x",
    "line1\nline2",
    "line1\nline2\n",
    "a\n\n",
    "a\n\n\n",
    "\n",
    "\n\n",
    "\nx",
    "\n\nx\n",
    "  indented\nnext",
    "\n  indented after a blank line",
    "x\n  more\n",
    "trail \nx",
    "x\ntrail ",
    "tab\there",
    "\ttab",
    "x\n\ty",
    "tab\t\nx",
    "ctrl\x01",
    "esc\x1b",
    "nul\0inside"s,
    "del\x7f",
    "nel\xc2\x85x",
    "ls\xe2\x80\xa8x",
    "ps\xe2\x80\xa9x",
    "bom\xef\xbb\xbfx",
    "crlf\r\nx",
    "cr\rx",
    "back\\slash",
    "quote\"d",
    "emoji \xf0\x9f\x98\x80",
    "\xc3\xa9t\xc3\xa9",
    "nbsp\xc2\xa0x",
    "10.0.0.1",
    "nginx:1.25",
    "500m",
    "10Gi",
    "1.2.3",
    "1e",
    "e1",
    "inf",
    "nan",
    "yes please",
    "http://example.com/a#b",
    "C:\\dir",
    "a: b\nc: d\n",
    "- a\n- b\n",
    "key:\n  nested: value\n",
    "#!/bin/sh\necho hi\n",
    "---\ndoc\n",
};

// Puts each string in the places where quoting rules differ: as a map value, as a key, as a list
// item, inside nested lists and as a whole document.
TEST(YamlWriter, TrickyStringsReadBackAsStringsInPyYaml) {
  std::vector<Case> cases;
  json as_keys = json::object();
  json in_list = json::array();
  for (std::size_t i = 0; i < tricky_strings.size(); ++i) {
    const std::string& text = tricky_strings[i];
    cases.push_back({"value " + json(text).dump(), json{{"v", text}}});
    // The index as the value ties each key to its place in the list, so two keys swapped or merged
    // on reading show up as a wrong number or a missing entry.
    as_keys[text] = static_cast<int>(i);
    in_list.push_back(text);
  }
  cases.push_back({"as keys", as_keys});
  cases.push_back({"in a list", in_list});
  cases.push_back({"in a list of lists", json::array({in_list, json::array({in_list})})});
  for (const std::string& text : tricky_strings) {
    cases.push_back({"document " + json(text).dump(), json(text)});
  }
  EXPECT_EQ(judge(cases), "");
}

// kubectl's own YAML reader is the second judge: it resolves forms that
// PyYAML leaves alone (YAML 1.2 "1e3" and "0o17", YAML 1.1 "y" and "n"), and
// it is what reads YAML copied from the panel into `kubectl apply`.
// `annotate --local` reads the file and prints it as JSON without a cluster.
constexpr const char* kubectl_script = R"PY(
import json, os, subprocess, sys, tempfile
def same(a, b):
    if type(a) is not type(b):
        return False
    if isinstance(a, dict):
        return a.keys() == b.keys() and all(same(a[k], b[k]) for k in a)
    if isinstance(a, list):
        return len(a) == len(b) and all(same(x, y) for x, y in zip(a, b))
    return a == b
values = json.load(open(sys.argv[1], encoding='utf-8'))
docs = open(sys.argv[2], encoding='utf-8').read().split('\0')
with tempfile.TemporaryDirectory() as work:
    path = os.path.join(work, 'cases.yaml')
    with open(path, 'w', encoding='utf-8') as f:
        f.write('---\n'.join(docs))
    run = subprocess.run(['kubectl', 'annotate', '--local', '-f', path, 'judge=1', '-o', 'json'],
                         capture_output=True, text=True,
                         env={'PATH': os.environ['PATH'], 'HOME': work, 'KUBECONFIG': os.devnull})
if run.returncode != 0:
    print('kubectl failed:', run.stderr)
    sys.exit(0)
got, at, decoder = {}, 0, json.JSONDecoder()
text = run.stdout
while text[at:].strip():
    while text[at].isspace():
        at += 1
    doc, at = decoder.raw_decode(text, at)
    got[doc['metadata']['name']] = doc.get('value')
for i, value in enumerate(values):
    name = 'case-%d' % i
    if not same(got.get(name), value):
        print(name, json.dumps(value), 'reads back as', repr(got.get(name)))
print('checked', len(values))
)PY";

TEST(YamlWriter, TrickyStringsReadBackInKubectl) {
  // kubectl is optional on the machine running the tests; without it the test is skipped and not
  // failed.
  if (std::system("command -v kubectl >/dev/null 2>&1") != 0) GTEST_SKIP() << "no kubectl";
  json values = json::array();
  std::string docs;
  const auto add = [&](const json& value) {
    // kubectl accepts only objects with a kind and a name, so the value rides in an extra field of
    // a ConfigMap. The name uses the count before the push, so it equals the value's index, by
    // which the script looks the result up.
    const json object = {{"apiVersion", "v1"},
                         {"kind", "ConfigMap"},
                         {"metadata", {{"name", "case-" + std::to_string(values.size())}}},
                         {"value", value}};
    const auto text = object_yaml_text(object);
    // A failed ASSERT leaves only this lambda. Nothing has been appended at that point, so the
    // documents and the values stay in step for the calls that follow.
    ASSERT_TRUE(text.has_value()) << text.error();
    if (!values.empty()) docs.push_back('\0');
    docs += *text;
    values.push_back(value);
  };
  // kubectl's reader drops or refuses control characters even when escaped,
  // so those strings are left to the PyYAML test.
  const auto has_control = [](const std::string& text) {
    return std::any_of(text.begin(), text.end(),
                       [](char c) {
                         // Where char is signed, a UTF-8 byte such as 0xc3 would be negative and
                         // pass for a control character; the cast keeps such strings in the test.
                         const auto byte = static_cast<unsigned char>(c);
                         // Line breaks and tabs stay in, while a carriage return counts as a
                         // control character here and drops out.
                         return (byte < 0x20 && c != '\n' && c != '\t') || byte == 0x7f;
                       }) ||
           text.find("\xc2\x85") != std::string::npos;
  };
  json as_keys = json::object();
  for (std::size_t i = 0; i < tricky_strings.size(); ++i) {
    if (has_control(tricky_strings[i])) continue;
    add(tricky_strings[i]);
    add(json::array({tricky_strings[i]}));
    as_keys[tricky_strings[i]] = static_cast<int>(i);
  }
  add(as_keys);
  test::TempFile values_file("yaml-kubectl-values", values.dump());
  test::TempFile docs_file("yaml-kubectl-docs", docs);
  const auto run = test::run_python(kubectl_script, {values_file.path(), docs_file.path()});
  EXPECT_EQ(run.status, 0);
  // The script exits with 0 even when kubectl fails and prints the reason instead, so the whole
  // output is compared, not just the status.
  EXPECT_EQ(run.out, "checked " + std::to_string(values.size()) + "\n");
}

TEST(YamlWriter, StructuresAndNumbersReadBackInPyYaml) {
  // YAML allows an implicit key at most 1024 characters on a single line. The first key breaks the
  // length rule and the second both rules, so they need the explicit key form.
  const std::string long_key(2000, 'k');
  const std::string long_multiline_key = "first\n" + std::string(1500, 'x');
  json deep = json("bottom");
  // Wraps the text in 200 levels, lists and maps in turn, which stays below the limit of 512 that
  // the last test goes past.
  for (int i = 0; i < 200; ++i) deep = (i % 2 == 0) ? json::array({deep}) : json{{"d", deep}};
  const std::vector<Case> cases = {
      {"empty object", json::object()},
      {"empty array", json::array()},
      {"null", nullptr},
      {"booleans", json::array({true, false})},
      {"integers", json::array({0, -1, 42, INT64_MIN, INT64_MAX, UINT64_MAX})},
      {"floats", json::parse("[0.0, -0.0, 1.5, -2.25, 250.0, 1e16, 1.5e-7, 1e-5, 0.1, 1e300, "
                             "-1.7976931348623157e308, 5e-324, 123456789012345.6]")},
      {"empty collections as values",
       json{{"a", json::object()}, {"b", json::array()}, {"c", json::array({json::object()})}}},
      {"list of lists", json::parse(R"([[1, [2, []]], [], [[{}]], ["x", ["y"]]])")},
      {"list of maps", json::parse(R"([{"a": 1, "b": [1, 2]}, {"c": {"d": {"e": "f"}}}, {}])")},
      {"map of lists", json::parse(R"({"containers": [{"name": "web", "args": ["--port=80", "-v"],
                       "env": [{"name": "A", "value": "true"}]}], "empty": []})")},
      {"literal blocks in lists and maps",
       json::parse(R"({"script": ["set -e\necho one\n", "  two\nthree", {"k": "a\nb\n\n"}],
                       "nested": {"deeper": {"text": "line\n  indented\n"}}})")},
      {"long keys", json{{long_key, "v"},
                         {long_multiline_key, json::array({1, 2})},
                         {"short", json{{long_key, json{{"x", 1}}}}}}},
      {"deep nesting", deep},
      {"unicode keys and values",
       json{{"\xe5\x90\x8d\xe5\x89\x8d", "\xe5\x80\xa4"}, {"\xc3\xbc: x", "\xc3\xa9\n\xc3\xa0"}}},
  };
  EXPECT_EQ(judge(cases), "");
}

TEST(YamlWriter, KubectlObjectsReadBackWithTheirKeyOrder) {
  std::vector<Case> cases;
  // The directory gives its files in no fixed order; each case carries the file's stem as its
  // name, so a complaint still points to the right fixture.
  for (const auto& entry : std::filesystem::directory_iterator(test::objects_fixture_dir())) {
    if (entry.path().extension() != ".json") continue;
    const std::string stem = entry.path().stem().string();
    json object = test::load_object_fixture(stem);
    // Fields kubectl leaves out on a dry run but the API server adds.
    object["metadata"]["creationTimestamp"] = "2024-05-01T08:00:00Z";
    object["metadata"]["managedFields"] = json::parse(
        R"([{"apiVersion": "v1", "fieldsType": "FieldsV1", "fieldsV1": {"f:data": {".": {}}},
             "manager": "kubectl-create", "operation": "Update", "time": "2024-05-01T08:00:00Z"}])");
    // The annotations add a word that YAML 1.1 reads as a boolean and a text with line breaks that
    // itself looks like YAML.
    object["metadata"]["annotations"] = json{{"note", "yes"}, {"config", "a: 1\nb: [2]\n"}};
    cases.push_back({stem, object});
  }
  // Without this check an empty fixture directory would let the test pass with nothing compared.
  ASSERT_FALSE(cases.empty());
  std::vector<Judged> judged;
  for (const Case& c : cases) {
    // Objects go through object_yaml_text, which has its own key order, so the cases are built
    // here and not by judge(), whose expected text is sorted throughout.
    const auto text = object_yaml_text(c.value);
    ASSERT_TRUE(text.has_value()) << text.error();
    judged.push_back({c.name, *text, in_panel_order(c.value).dump()});
  }
  EXPECT_EQ(run_judge(judged), "");
}

TEST(YamlWriter, ObjectTextShowsFieldsInPanelOrder) {
  const json object = json::parse(R"({
    "status": {"phase": "Running"},
    "spec": {"containers": [{"name": "web", "args": ["--port=80", "-v"], "ports": []}]},
    "metadata": {"uid": "u-1", "name": "web-1", "namespace": "shop", "somethingNew": "x",
                 "labels": {"b": "2", "A": "1"},
                 "creationTimestamp": "2024-05-01T08:00:00Z",
                 "annotations": {"script": "echo one\n  echo two\n"}},
    "kind": "Pod",
    "data": {"enabled": "true", "empty": ""},
    "apiVersion": "v1"
  })");
  // Hand-checked: metadata keeps the fields of the metadata record only, in
  // byte order; sequences start in their key's column.
  const std::string expected =
      "apiVersion: v1\n"
      "kind: Pod\n"
      "metadata:\n"
      "  annotations:\n"
      "    script: |\n"
      "      echo one\n"
      "        echo two\n"
      "  creationTimestamp: \"2024-05-01T08:00:00Z\"\n"
      "  labels:\n"
      "    A: \"1\"\n"
      "    b: \"2\"\n"
      "  name: web-1\n"
      "  namespace: shop\n"
      "  uid: u-1\n"
      "data:\n"
      "  empty: \"\"\n"
      "  enabled: \"true\"\n"
      "spec:\n"
      "  containers:\n"
      "  - args:\n"
      "    - --port=80\n"
      "    - -v\n"
      "    name: web\n"
      "    ports: []\n"
      "status:\n"
      "  phase: Running\n";
  // A writing error turns into the word failed and so shows up as a plain mismatch. The input has
  // its keys out of order and an unknown metadata field, somethingNew, which is absent from the
  // expected text; label A comes before b because uppercase letters have lower byte values.
  EXPECT_EQ(object_yaml_text(object).value_or("failed"), expected);
}

TEST(YamlWriter, ValuesNestedTooDeeplyFailWithASentence) {
  json deep = json::array();
  // Starts from one empty array and wraps it 600 times, giving 601 levels against a limit of 512.
  for (int i = 0; i < 600; ++i) deep = json::array({deep});
  const auto text = yaml_text(deep);
  ASSERT_FALSE(text.has_value());
  EXPECT_EQ(text.error(),
            "The object is nested more than 512 levels deep and cannot be shown as YAML.");
  // The same limit has to hold when the deep value sits inside an object and goes through the
  // other entry point.
  EXPECT_TRUE(object_yaml_text(json{{"spec", deep}}).error().starts_with("The object is nested"));
}

}  // namespace
}  // namespace tarvelin::core
