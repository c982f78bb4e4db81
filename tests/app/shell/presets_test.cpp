/*
 * Feeds start_presets_from_env with made-up environments and checks the StartPresets that come
 * back, so the real process environment plays no part. Each environment is a map that env_of wraps
 * into the lookup callback the reader calls by name. The first test follows the shell presets on
 * to the tabs they open, the second compares the whole struct panel by panel, and the last records
 * which names the reader asks for. A variable added to the reader also has to join the list in
 * that last test, or its comparison fails.
 */
#include "app/shell/presets.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>

namespace tarvelin::app {
namespace {

// The lambda owns the map, so the callback stays usable after the argument is gone. An absent key
// gives nullopt, while a key mapped to "" gives an empty string; the cases on empty values depend
// on that difference.
platform::ui::EnvLookup env_of(std::map<std::string, std::string> values) {
  return [values = std::move(values)](const char* name) -> std::optional<std::string> {
    const auto found = values.find(name);
    if (found == values.end()) return std::nullopt;
    return found->second;
  };
}

// The bytes 0xff and 0xfe cannot occur in UTF-8, so this value is set and not empty, yet is not
// text. The cases that use it expect the preset to stay as if the variable were unset.
const std::string not_text = "\xff\xfe";

// The tabs are compared after start_tabs has resolved their names, so an unknown name such as
// "bogus" has dropped out by then. The presets themselves still hold such names, as "nope" in the
// shell case of the next test shows.
TEST(StartPresets, ReadTheirVariables) {
  const struct {
    const char* name;
    std::map<std::string, std::string> env;
    std::vector<TabKind> tabs;
    // An empty string is not the same as nullopt here: a query variable set to "" must arrive as
    // an empty query, and an unset one as no query.
    std::optional<std::string> palette;
    StartDialog dialog;
  } cases[] = {
      {"nothing set", {}, {}, std::nullopt, StartDialog::None},
      {"tabs in order, unknown skipped",
       {{"TARVELIN_START_TAB", "tab-logs, bogus ,tab-yaml"}},
       {simple_tab(TabCode::Logs), simple_tab(TabCode::Yaml)},
       std::nullopt,
       StartDialog::None},
      {"capped canvas skipped",
       {{"TARVELIN_START_TAB", "tab-canvas-2,tab-canvas-100000000"}},
       {canvas_tab_kind(2)},
       std::nullopt,
       StartDialog::None},
      {"empty palette query opens it",
       {{"TARVELIN_PALETTE_QUERY", ""}},
       {},
       std::string(),
       StartDialog::None},
      {"about", {{"TARVELIN_START_DIALOG", "about"}}, {}, std::nullopt, StartDialog::About},
      {"share", {{"TARVELIN_START_DIALOG", "share"}}, {}, std::nullopt, StartDialog::Share},
      {"About in capitals",
       {{"TARVELIN_START_DIALOG", "About"}},
       {},
       std::nullopt,
       StartDialog::None},
      {"not text", {{"TARVELIN_PALETTE_QUERY", "\xff\xfe"}}, {}, std::nullopt, StartDialog::None},
  };
  for (const auto& c : cases) {
    // All cases fail at the same source lines, so the trace adds the case name to the failure
    // message to tell them apart.
    SCOPED_TRACE(c.name);
    const StartPresets presets = start_presets_from_env(env_of(c.env));
    EXPECT_EQ(start_tabs(presets.shell), c.tabs);
    EXPECT_EQ(presets.shell.palette_query, c.palette);
    EXPECT_EQ(presets.shell.dialog, c.dialog);
  }
  // The pod reference is trimmed before it is split at the slashes. In the assistant target a lone
  // "-" marks an absent second part, which is why "dev/-/Node/n1" gives nullopt there.
  const StartPresets pod = start_presets_from_env(
      env_of({{"TARVELIN_POD", " shop/web-1/app "}, {"TARVELIN_AI_TARGET", "dev/-/Node/n1"}}));
  EXPECT_EQ(pod.shell.pod, (PodRef{"shop", "web-1", "app"}));
  EXPECT_EQ(pod.assistant.target, (AiTargetParts{"dev", std::nullopt, "Node", "n1"}));
}

// Each environment against the whole struct, so that a value read into the
// wrong panel's field, or two panels reading one variable apart, shows.
TEST(StartPresets, EveryPresetLandsInItsPanelsFieldAndMalformedOnesAreDropped) {
  // The cases that capture this by reference run inside this test, so it outlives them.
  const PodRef web{"shop", "web", std::string("app")};
  const struct {
    const char* name;
    std::map<std::string, std::string> env;
    // Turns a default StartPresets into the expected one. A case names only the fields its
    // environment should set, and a change in any other field that the comparisons cover fails the
    // case.
    std::function<void(StartPresets&)> expect;
  } cases[] = {
      {"nothing set", {}, [](StartPresets&) {}},
      {"shell",
       {{"TARVELIN_START_TAB", " tab-logs ,, nope"},
        {"TARVELIN_PALETTE_QUERY", "pods"},
        {"TARVELIN_START_DIALOG", "share"}},
       [](StartPresets& p) {
         // List values are split at commas, trimmed, and stripped of blank entries: " tab-logs ,,
         // nope" has three entries, the middle one is empty, and two names remain. Whether a name
         // is known is not decided at this stage.
         p.shell.tab_names = {"tab-logs", "nope"};
         p.shell.palette_query = "pods";
         p.shell.dialog = StartDialog::Share;
       }},
      {"the pod goes to the pod tools, the terminal and the logs",
       {{"TARVELIN_POD", "shop/web/app"}},
       [&](StartPresets& p) {
         p.shell.pod = web;
         p.terminal.pod = web;
         p.logs.pod = web;
       }},
      {"a pod without a name is none", {{"TARVELIN_POD", "shop/"}}, [](StartPresets&) {}},
      {"objects",
       {{"TARVELIN_OBJECT_TYPES", " Pod, ,Deployment ,"},
        {"TARVELIN_OBJECT_SHOW_ALL", "0"},
        {"TARVELIN_OBJECT_ALL_ROWS", "x"},
        {"TARVELIN_OBJECT_DIALOG", "namespaces"},
        {"TARVELIN_OBJECT_DETAILS", "Pod/web"},
        {"TARVELIN_OBJECT_EVENTS", "Pod/db"},
        {"TARVELIN_OBJECT_CONFIRM", "restart"}},
       [](StartPresets& p) {
         // " Pod, ,Deployment ," splits into four entries, two of which are blank after trimming,
         // so two types remain.
         p.objects.types = {"Pod", "Deployment"};
         // The value is not read as a yes or no: "0" and "x" both switch their flag on. The next
         // case shows that "" and bytes that are not text leave such flags off.
         p.objects.show_all = true;
         p.objects.all_rows = true;
         p.objects.dialog = "namespaces";
         p.objects.details = "Pod/web";
         p.objects.events = "Pod/db";
         p.objects.confirm = "restart";
       }},
      {"objects: empty and not text are unset",
       {{"TARVELIN_OBJECT_TYPES", not_text},
        {"TARVELIN_OBJECT_SHOW_ALL", ""},
        {"TARVELIN_OBJECT_ALL_ROWS", not_text},
        {"TARVELIN_OBJECT_DIALOG", ""},
        {"TARVELIN_OBJECT_DETAILS", not_text}},
       [](StartPresets&) {}},
      {"map",
       {{"TARVELIN_GRAPH_VIEW", "traffic-path"},
        {"TARVELIN_GRAPH_SEARCH", "web"},
        {"TARVELIN_GRAPH_3D", "1"},
        {"TARVELIN_GRAPH_SIZE", "memory"},
        {"TARVELIN_GRAPH_CITY", "0"},
        {"TARVELIN_GRAPH_BUBBLES", "1"},
        {"TARVELIN_GRAPH_SWEEP", "1"},
        {"TARVELIN_GRAPH_SELECT", "Deployment/web"},
        {"TARVELIN_GRAPH_ZOOM", "1.5"},
        {"TARVELIN_GRAPH_TOOLTIP", "1"},
        {"TARVELIN_GRAPH_MENU", "1"},
        {"TARVELIN_GRAPH_CONTEXT", "kind-dev"},
        {"TARVELIN_GRAPH_COUNTS", ""}},
       [](StartPresets& p) {
         // The values are positional and must follow the field order of the struct. The zoom stays
         // the string "1.5", as the reader does not convert it. The last flag is true although
         // TARVELIN_GRAPH_COUNTS is "", so for that variable being set is enough, whereas the next
         // case expects TARVELIN_GRAPH_CITY to stay off when empty.
         p.map = {"traffic-path",   "web", true, "memory", true,       true, true,
                  "Deployment/web", "1.5", true, true,     "kind-dev", true};
       }},
      {"map: empty and not text are unset",
       {{"TARVELIN_GRAPH_SEARCH", ""},
        {"TARVELIN_GRAPH_3D", not_text},
        {"TARVELIN_GRAPH_CITY", ""},
        {"TARVELIN_GRAPH_CONTEXT", not_text}},
       [](StartPresets&) {}},
      {"diagnosis",
       {{"TARVELIN_DIAG_CONTEXTS", " prod , ,stage,"},
        {"TARVELIN_DIAG_NAMESPACES", " a, ,b "},
        {"TARVELIN_DIAG_WINDOW", "86400"},
        {"TARVELIN_SIZING_MODE", "history"},
        {"TARVELIN_SIZING_WINDOW", "604800"},
        {"TARVELIN_CHECKS_WINDOW", "bogus"},
        {"TARVELIN_DIAG_OPEN", "all"},
        {"TARVELIN_DIAG_ZOOM", "0.25"},
        {"TARVELIN_DIAG_SELECT", "web"}},
       [](StartPresets& p) {
         // Only the two lists are split. The windows and the zoom pass through as text without a
         // check, so "bogus" arrives unchanged as the checks window.
         p.diagnosis = {{"prod", "stage"}, {"a", "b"}, "86400", "history", "604800",
                        "bogus",           "all",      "0.25",  "web"};
       }},
      {"diagnosis: a list of commas is empty",
       {{"TARVELIN_DIAG_CONTEXTS", ","}, {"TARVELIN_DIAG_NAMESPACES", ""}},
       [](StartPresets&) {}},
      {"logs: their own pod before the shared one",
       {{"TARVELIN_LOGS_POD", "ops/db"},
        {"TARVELIN_LOGS_SEARCH", "err"},
        {"TARVELIN_LOGS_EXCLUDE", "health"},
        {"TARVELIN_LOGS_HISTORY", "6"}},
       [](StartPresets& p) {
         // A pod reference may lack its third part: "ops/db" gives nullopt there. The logs
         // variable fills the logs panel alone, so the shell and terminal pods stay empty in this
         // case.
         p.logs = {PodRef{"ops", "db", std::nullopt}, "err", "health", "6"};
       }},
      {"logs: an unreadable pod of their own falls back to the shared one",
       {{"TARVELIN_LOGS_POD", "no-slash"}, {"TARVELIN_POD", "shop/web/app"}},
       [&](StartPresets& p) {
         // "no-slash" has no separator and yields no pod, so the logs end up with the same pod as
         // the two panels that read only the shared variable.
         p.shell.pod = web;
         p.terminal.pod = web;
         p.logs.pod = web;
       }},
      {"settings in capture mode",
       {{"TARVELIN_SETTINGS_SECTION", "collector"},
        {"TARVELIN_CAPTURE", "shot.png"},
        {"TARVELIN_REMOVAL_REVIEW", "1"}},
       [](StartPresets& p) {
         // The flag needs both a non-empty TARVELIN_CAPTURE and a TARVELIN_REMOVAL_REVIEW of "1";
         // the next two cases break one condition each. This is stricter than the object flags,
         // where even "0" counts as on.
         p.settings = {"collector", true};
       }},
      {"the removal review only in capture mode",
       {{"TARVELIN_CAPTURE", ""}, {"TARVELIN_REMOVAL_REVIEW", "1"}},
       [](StartPresets&) {}},
      {"the removal review only on exactly 1",
       {{"TARVELIN_CAPTURE", "shot.png"}, {"TARVELIN_REMOVAL_REVIEW", "yes"}},
       [](StartPresets&) {}},
      {"assistant",
       {{"TARVELIN_AI_TARGET", "kind/dev/shop/Deployment/web"},
        {"TARVELIN_AI_AUTORUN", " http://localhost:1/ "}},
       [](StartPresets& p) {
         // The last three parts are taken from the right and the rest is the first field, so a
         // context may itself contain slashes: "kind/dev" survives whole. The autorun value keeps
         // its outer spaces, unlike pods and list entries.
         p.assistant = {AiTargetParts{"kind/dev", "shop", "Deployment", "web"},
                        " http://localhost:1/ "};
       }},
      {"assistant: not text is unset",
       {{"TARVELIN_AI_TARGET", not_text}, {"TARVELIN_AI_AUTORUN", not_text}},
       [](StartPresets&) {}},
      {"terminal",
       {{"TARVELIN_TERM_INPUT", "ls\n"}},
       [](StartPresets& p) { p.terminal.input = "ls\n"; }},
      {"terminal: empty input is none", {{"TARVELIN_TERM_INPUT", ""}}, [](StartPresets&) {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts from the defaults, so an environment that sets nothing must give exactly a default
    // StartPresets.
    StartPresets expected;
    c.expect(expected);
    const StartPresets got = start_presets_from_env(env_of(c.env));
    EXPECT_EQ(got.shell, expected.shell);
    EXPECT_EQ(got.objects, expected.objects);
    EXPECT_EQ(got.map, expected.map);
    EXPECT_EQ(got.diagnosis, expected.diagnosis);
    EXPECT_EQ(got.logs, expected.logs);
    EXPECT_EQ(got.settings, expected.settings);
    EXPECT_EQ(got.assistant, expected.assistant);
    EXPECT_EQ(got.terminal, expected.terminal);
    // Catches a difference in a member that has no line above. It prints no useful detail by
    // itself, which the comparisons per panel supply.
    EXPECT_TRUE(got == expected);
  }
}

// One lookup of each variable: a preset the reader forgets, or one read
// twice, shows here.
TEST(StartPresets, EachVariableIsLookedUpOnce) {
  // A multiset keeps duplicates, so a name asked for twice is stored twice and breaks the
  // equality; a plain set would hide it.
  std::multiset<std::string> asked;
  (void)start_presets_from_env([&asked](const char* name) -> std::optional<std::string> {
    asked.insert(name);
    // Everything is unset in this run, so the reader has to ask for each name without depending on
    // another value: TARVELIN_REMOVAL_REVIEW must be looked up even though TARVELIN_CAPTURE is
    // missing.
    return std::nullopt;
  });
  // TARVELIN_POD stands here once although three panels use it, so the reader has to look it up
  // once and share the result.
  const std::multiset<std::string> all = {
      "TARVELIN_START_TAB",       "TARVELIN_PALETTE_QUERY",
      "TARVELIN_START_DIALOG",    "TARVELIN_POD",
      "TARVELIN_OBJECT_TYPES",    "TARVELIN_OBJECT_SHOW_ALL",
      "TARVELIN_OBJECT_ALL_ROWS", "TARVELIN_OBJECT_DIALOG",
      "TARVELIN_OBJECT_DETAILS",  "TARVELIN_OBJECT_EVENTS",
      "TARVELIN_OBJECT_CONFIRM",  "TARVELIN_GRAPH_VIEW",
      "TARVELIN_GRAPH_SEARCH",    "TARVELIN_GRAPH_3D",
      "TARVELIN_GRAPH_SIZE",      "TARVELIN_GRAPH_CITY",
      "TARVELIN_GRAPH_BUBBLES",   "TARVELIN_GRAPH_SWEEP",
      "TARVELIN_GRAPH_SELECT",    "TARVELIN_GRAPH_ZOOM",
      "TARVELIN_GRAPH_TOOLTIP",   "TARVELIN_GRAPH_MENU",
      "TARVELIN_GRAPH_CONTEXT",   "TARVELIN_GRAPH_COUNTS",
      "TARVELIN_DIAG_CONTEXTS",   "TARVELIN_DIAG_NAMESPACES",
      "TARVELIN_DIAG_WINDOW",     "TARVELIN_SIZING_MODE",
      "TARVELIN_SIZING_WINDOW",   "TARVELIN_CHECKS_WINDOW",
      "TARVELIN_DIAG_OPEN",       "TARVELIN_DIAG_ZOOM",
      "TARVELIN_DIAG_SELECT",     "TARVELIN_LOGS_POD",
      "TARVELIN_LOGS_SEARCH",     "TARVELIN_LOGS_EXCLUDE",
      "TARVELIN_LOGS_HISTORY",    "TARVELIN_SETTINGS_SECTION",
      "TARVELIN_CAPTURE",         "TARVELIN_REMOVAL_REVIEW",
      "TARVELIN_AI_TARGET",       "TARVELIN_AI_AUTORUN",
      "TARVELIN_TERM_INPUT",
  };
  EXPECT_EQ(asked, all);
}

}  // namespace
}  // namespace tarvelin::app
