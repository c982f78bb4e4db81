// The object table, the details window and the YAML panel of the real
// tarvelin binary under a private Xvfb server, against the fake cluster
// (fake-kube serving the realistic fixture), driven with real clicks and
// keys through xdotool. What the window drew is read back from the capture
// mode's text dump; what reached the cluster, through the real kubectl. On
// the bad morning, which pods are problem rows.
#include <algorithm>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/config/settings.hpp"
#include "tests/app/app_window.hpp"
#include "tests/app/bad_morning_window.hpp"

namespace tarvelin::app {
namespace {

using namespace e2e;

std::string trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\n");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\n");
  return std::string(text.substr(first, last - first + 1));
}

std::vector<std::string> words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> out;
  for (std::string word; in >> word;) out.push_back(word);
  return out;
}

// The object table as the dump holds it: the header titles, then each drawn
// row's cells that hold text (the icon and action cells hold none), in
// column order.
struct DrawnTable {
  std::vector<std::string> columns;
  std::vector<std::vector<std::string>> rows;

  std::string cell(const std::vector<std::string>& row, std::string_view column) const {
    const auto at = std::find(columns.begin(), columns.end(), column);
    const auto index = static_cast<std::size_t>(at - columns.begin());
    return at == columns.end() || index >= row.size() ? std::string() : row[index];
  }
  std::vector<std::string> column(std::string_view name) const {
    std::vector<std::string> out;
    for (const auto& row : rows) out.push_back(cell(row, name));
    return out;
  }
};

DrawnTable parse_table(const std::string& dump) {
  DrawnTable table;
  // The header is the line with the NAME title; what the toolkit logged of
  // the type bar's icon buttons may run into its start.
  const auto name = dump.find("[ NAME ]");
  if (name == std::string::npos) return table;
  const auto line_start = dump.rfind('\n', name);
  std::istringstream in(dump.substr(line_start == std::string::npos ? 0 : line_start + 1));
  std::string line;
  std::getline(in, line);
  // "| [ NAME ] [ ↕ ] | [ NAMESPACE ] [ ↓ ] | ... | Labels |"
  for (std::size_t at = line.find("[ "); at != std::string::npos; at = line.find("[ ", at)) {
    const auto end = line.find(" ]", at);
    if (end == std::string::npos) break;
    std::string title = line.substr(at + 2, end - at - 2);
    if (title != "\u2195" && title != "\u2191" && title != "\u2193" && title != "|")
      table.columns.push_back(title);
    at = end;
  }
  // A tooltip over the header breaks its line: that frame holds no whole table.
  if (table.columns.size() < 2) return {};
  std::string row_text;
  const auto finish_row = [&] {
    if (row_text.empty()) return;
    std::vector<std::string> cells;
    std::istringstream parts(row_text);
    for (std::string part; std::getline(parts, part, '|');) {
      if (auto cell = trimmed(part); !cell.empty()) cells.push_back(cell);
    }
    table.rows.push_back(cells);
    row_text.clear();
  };
  // A row starts at its empty icon cell; a framed status cell breaks lines.
  while (std::getline(in, line) && !line.empty()) {
    if (line.rfind("| | ", 0) == 0) finish_row();
    row_text += line + "|";
  }
  finish_row();
  return table;
}

// The problems bar's Show all button, for the realistic fixture.
constexpr int show_all_x = 290, show_all_y = 203;

class Objects : public AppWindow {
 protected:
  Objects() : AppWindow(fixture_dir("realistic")) {}

  // Capture mode with a warm-up that never ends, for its text dump.
  void open(Vars extra = {}) {
    extra.insert(extra.end(), {{"TARVELIN_CAPTURE", (home_ / "unused.png").string()},
                               {"TARVELIN_CAPTURE_WARMUP", "100000"},
                               {"TARVELIN_TEXT_DUMP", dump_file().string()}});
    start(std::move(extra));
    ASSERT_TRUE(wait_until([&] { return !table().rows.empty(); }, 30s)) << drawn();
  }

  DrawnTable table() const { return parse_table(drawn()); }

  // The table once `done` holds for it; the last one read on time-out.
  DrawnTable table_when(const std::function<bool(const DrawnTable&)>& done,
                        std::chrono::seconds limit = 15s) const {
    DrawnTable last;
    wait_until(
        [&] {
          last = table();
          return done(last);
        },
        limit);
    return last;
  }

  // Pointer away from the table: no tooltip or hover covers what is read.
  void rest_pointer() { move(450, 112); }
  // A click that reaches a slow frame before the button is drawn is lost;
  // the button stays until a click lands.
  bool show_all() {
    for (int attempt = 0; attempt < 3; ++attempt) {
      if (!drawn_has("[ Show all ]", 15s)) return false;
      click(show_all_x, show_all_y);
      rest_pointer();
      if (drawn_lacks("healthy objects hidden", 10s)) return true;
    }
    return false;
  }

  // Clicks until the window draws `text`: a click that reaches a slow frame
  // before its target is drawn is lost.
  bool click_until(int x, int y, std::string_view text, int times = 1) {
    for (int attempt = 0; attempt < 3; ++attempt) {
      click(x, y, times);
      rest_pointer();
      if (drawn_has(text, 10s)) return true;
    }
    return false;
  }

  std::string kubectl_out(std::vector<std::string> args) const {
    const auto r = kubectl(std::move(args));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return r.out;
  }
};

// Places in the 1024 x 640 window on the 1280 x 800 test screen, for the
// realistic fixture.
constexpr int header_y = 229;
constexpr int name_sort_x = 94;
constexpr int search_x = 880, search_y = 134;
constexpr int type_bar_y = 160;
constexpr int deployment_x = 113, pod_x = 365, secret_x = 407;  // kind icons
constexpr int first_row_y = 258;
constexpr int object_list_tab_x = 37, tab_y = 96;
// The Secret list: two rows, their YAML buttons first in the actions cell.
constexpr int secret_yaml_x = 829, secret_rows_y[] = {234, 267};
constexpr int reveal_x = 819, reveal_y = 129;
// The Deployment list: the scale button of its first row, and the dialog.
constexpr int deployment_scale_x = 851;
constexpr int scale_plus_x = 503, scale_plus_y = 367, scale_apply_x = 406, scale_apply_y = 405;

TEST_F(Objects, EveryPodShowsTheStatusReadyAndRestartsKubectlPrints) {
  if (kubectl_path().empty()) GTEST_SKIP() << "kubectl is not installed";
  struct Printed {
    std::string ns, ready, status, restarts;
  };
  std::map<std::string, Printed> printed;
  std::istringstream lines(kubectl_out({"get", "pods", "-A", "--no-headers"}));
  for (std::string line; std::getline(lines, line);) {
    const auto w = words(line);
    ASSERT_GE(w.size(), 6u) << line;
    printed[w[1]] = {w[0], w[2], w[3], w[4]};  // "2 (35d ago)": the count comes first
  }
  ASSERT_GT(printed.size(), 20u);
  // READY counts only what the pod's container statuses hold: pods with
  // init containers or no statuses yet are compared by status and RESTARTS.
  std::set<std::string> counted;
  std::istringstream shapes(kubectl_out(
      {"get", "pods", "-A", "-o",
       R"(jsonpath={range .items[*]}{.metadata.name}|{.spec.initContainers[*].name}|{.status.containerStatuses[*].name}{"\n"}{end})"}));
  for (std::string line; std::getline(shapes, line);) {
    const auto bar = line.find('|'), last = line.rfind('|');
    if (last == bar + 1 && last + 1 < line.size()) counted.insert(line.substr(0, bar));
  }
  ASSERT_GT(counted.size(), 15u);

  open();
  ASSERT_TRUE(show_all()) << drawn();

  // The toolkit's text log lays out every row of a list, in view or not.
  std::map<std::string, std::vector<std::string>> seen;
  const DrawnTable table =
      table_when([&](const DrawnTable& t) { return t.rows.size() == printed.size(); });
  for (const auto& row : table.rows) seen[table.cell(row, "NAME")] = row;
  for (const auto& [name, kubectl_row] : printed) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(seen.contains(name)) << drawn();
    const auto& row = seen[name];
    EXPECT_EQ(table.cell(row, "NAMESPACE"), kubectl_row.ns);
    EXPECT_EQ(table.cell(row, "STATUS"), kubectl_row.status);
    // An init container's restarts count while the pod initializes.
    EXPECT_EQ(table.cell(row, "RESTARTS"), kubectl_row.restarts);
    if (!counted.contains(name)) continue;
    EXPECT_EQ(table.cell(row, "READY"), kubectl_row.ready);
  }
  EXPECT_EQ(seen.size(), printed.size());
  EXPECT_EQ(stop(), 0);
}

TEST_F(Objects, HeaderSortsSearchFiltersAndTheTypeBarSwitchesKinds) {
  open();
  ASSERT_TRUE(show_all()) << drawn();

  // The sort arrow by NAME: ascending, then descending.
  const auto names_sorted = [](bool descending) {
    return [descending](const DrawnTable& t) {
      auto names = t.column("NAME");
      if (names.size() < 5) return false;
      auto wanted = names;
      std::sort(wanted.begin(), wanted.end());
      if (descending) std::reverse(wanted.begin(), wanted.end());
      return names == wanted;
    };
  };
  click(name_sort_x, header_y);
  rest_pointer();
  const DrawnTable up = table_when(names_sorted(false));
  ASSERT_TRUE(names_sorted(false)(up)) << drawn();
  EXPECT_EQ(up.column("NAME").front(), "api-5c8d7f9b4-h2vbn") << drawn();
  click(name_sort_x, header_y);
  rest_pointer();
  const DrawnTable down = table_when(names_sorted(true));
  ASSERT_TRUE(names_sorted(true)(down)) << drawn();
  EXPECT_EQ(down.column("NAME").front(), "worker-7b6c5d4e3-pend1") << drawn();

  // Typing into the search box keeps the rows that match.
  click(search_x, search_y);
  type("web-7d9f");
  rest_pointer();
  const DrawnTable web = table_when([](const DrawnTable& t) { return t.rows.size() == 4; });
  ASSERT_EQ(web.rows.size(), 4u) << drawn();
  for (const auto& name : web.column("NAME")) EXPECT_EQ(name.rfind("web-7d9f8b6c5d-", 0), 0u);
  click(search_x, search_y);
  key("ctrl+a");
  key("BackSpace");
  rest_pointer();
  ASSERT_GT(table_when([](const DrawnTable& t) { return t.rows.size() > 4; }).rows.size(), 4u);

  // The type bar: Deployment shows the deployments with their own columns.
  click(deployment_x, type_bar_y);
  rest_pointer();
  // The new kind's columns may be drawn before its rows have been read.
  const auto deployment_names = [](const DrawnTable& t) {
    std::set<std::string> names;
    if (std::find(t.columns.begin(), t.columns.end(), "UP-TO-DATE") == t.columns.end())
      return names;
    for (const auto& name : t.column("NAME")) names.insert(name);
    return names;
  };
  const std::set<std::string> wanted{"api", "coredns", "web"};
  const DrawnTable deployments =
      table_when([&](const DrawnTable& t) { return deployment_names(t) == wanted; });
  EXPECT_EQ(deployment_names(deployments), wanted) << drawn();
  if (!kubectl_path().empty()) {
    std::istringstream lines(kubectl_out({"get", "deploy", "-A", "--no-headers"}));
    for (std::string line; std::getline(lines, line);) {
      const auto w = words(line);
      for (const auto& row : deployments.rows) {
        if (deployments.cell(row, "NAME") != w[1]) continue;
        EXPECT_EQ(deployments.cell(row, "READY"), w[2]);
      }
    }
  }
  click(pod_x, type_bar_y);
  rest_pointer();
  EXPECT_GT(table_when([](const DrawnTable& t) {
              return std::find(t.columns.begin(), t.columns.end(), "RESTARTS") != t.columns.end() &&
                     t.rows.size() > 4;
            }).rows.size(),
            4u)
      << drawn();
  EXPECT_EQ(stop(), 0);
}

// A double click on a pod's row opens its details: the start-up timeline
// and the events the cluster holds for it.
TEST_F(Objects, ADoubleClickOnAPodOpensItsDetailsWithTimelineAndEvents) {
  open();
  const DrawnTable first = table_when([](const DrawnTable& t) { return !t.rows.empty(); });
  ASSERT_FALSE(first.rows.empty()) << drawn();
  ASSERT_EQ(first.column("NAME").front(), "api-5c8d7f9b4-q7wxn") << drawn();
  EXPECT_EQ(drawn().find("Timeline"), std::string::npos);
  ASSERT_TRUE(click_until(100, first_row_y, "Pod Details", 2)) << drawn();
  const std::string shown = drawn();
  const std::string details = shown.substr(shown.find("Pod Details"));
  EXPECT_NE(details.find("| Restart Count | 7 |"), std::string::npos) << details;
  // The timeline section, from the pod's own status.
  EXPECT_NE(details.find("Timeline"), std::string::npos) << details;
  EXPECT_NE(details.find("Pod created"), std::string::npos) << details;
  EXPECT_NE(details.find("exited with code 1"), std::string::npos) << details;
  if (!kubectl_path().empty()) {
    const std::string reasons = kubectl_out({"get", "events", "-n", "shop", "--field-selector",
                                             "involvedObject.name=api-5c8d7f9b4-q7wxn", "-o",
                                             "jsonpath={.items[*].reason}"});
    const auto expected = words(reasons);
    ASSERT_FALSE(expected.empty());
    EXPECT_NE(details.find("Events (" + std::to_string(expected.size()) + ")"), std::string::npos)
        << details;
    for (const auto& reason : expected) EXPECT_NE(details.find(reason), std::string::npos);
  }
  EXPECT_EQ(stop(), 0);
}

// A Secret's YAML shows the size of each value until the user reveals that
// object's values; the next Secret opens masked again.
TEST_F(Objects, TheYamlOfASecretIsMaskedUntilItsValuesAreRevealed) {
  if (kubectl_path().empty()) GTEST_SKIP() << "kubectl is not installed";
  const std::string data = kubectl_out(
      {"get", "secret", "-n", "shop", "db-credentials", "-o", "jsonpath={.data.password}"});
  ASSERT_EQ(data, "czNjcmV0");  // "s3cret"
  open();
  click(secret_x, type_bar_y);
  rest_pointer();
  ASSERT_EQ(table_when([](const DrawnTable& t) { return t.rows.size() == 2; }).column("NAME"),
            (std::vector<std::string>{"db-credentials", "shop-tls"}))
      << drawn();

  ASSERT_TRUE(click_until(secret_yaml_x, secret_rows_y[0], "password: \"<hidden: 6 bytes>\""))
      << drawn();
  EXPECT_NE(drawn().find("username: \"<hidden: 4 bytes>\""), std::string::npos);
  EXPECT_NE(drawn().find("Secret values are hidden."), std::string::npos);
  EXPECT_EQ(drawn().find(data), std::string::npos);

  click(reveal_x, reveal_y);
  rest_pointer();
  ASSERT_TRUE(drawn_has("password: " + data)) << drawn();
  EXPECT_EQ(drawn().find("<hidden:"), std::string::npos);

  click(object_list_tab_x, tab_y);
  ASSERT_TRUE(click_until(secret_yaml_x, secret_rows_y[1], "Secret/shop-tls")) << drawn();
  ASSERT_TRUE(drawn_has("tls.key: \"<hidden: 4 bytes>\"")) << drawn();
  EXPECT_EQ(stop(), 0);
}

// Scale through its dialog: the fake, a process of its own, holds the new
// replica count that kubectl reads back.
TEST_F(Objects, ScaleThroughItsDialogReachesTheCluster) {
  if (kubectl_path().empty()) GTEST_SKIP() << "kubectl is not installed";
  const auto replicas = [&] {
    return kubectl_out({"get", "deploy", "-n", "shop", "api", "-o", "jsonpath={.spec.replicas}"});
  };
  ASSERT_EQ(replicas(), "3");
  open();
  click(deployment_x, type_bar_y);
  rest_pointer();
  ASSERT_EQ(table_when([](const DrawnTable& t) {
              return !t.rows.empty() && t.column("NAME").front() == "api";
            })
                .column("NAME")
                .front(),
            "api")
      << drawn();
  click(deployment_scale_x, first_row_y + 2);
  rest_pointer();
  ASSERT_TRUE(drawn_has("Current replicas: 3")) << drawn();
  for (const char* count : {"{ 4 }", "{ 5 }"}) {
    click(scale_plus_x, scale_plus_y);
    rest_pointer();
    ASSERT_TRUE(drawn_has(count)) << drawn();
  }
  EXPECT_EQ(replicas(), "3") << "the dialog sent before its Scale button";
  click(scale_apply_x, scale_apply_y);
  rest_pointer();
  EXPECT_TRUE(wait_until([&] { return replicas() == "5"; }, 20s)) << drawn();
  ASSERT_TRUE(drawn_lacks("Current replicas:")) << drawn();
  EXPECT_EQ(stop(), 0);
}

// The bad morning's pods: node-c went NotReady, and the pod still bound
// there has its Ready condition False (the node controller's doing) while
// its container still reads ready. It is a problem row; the healthy pods,
// debug-shell of the same namespace among them, are hidden.
class BadMorningObjects : public BadMorningWindow {};

TEST_F(BadMorningObjects, APodOfTheNotReadyNodeIsAProblemRow) {
  start({{"TARVELIN_CAPTURE", (home_ / "unused.png").string()},
         {"TARVELIN_CAPTURE_WARMUP", "100000"},
         {"TARVELIN_TEXT_DUMP", dump_file().string()}});
  ASSERT_TRUE(drawn_has("healthy objects hidden")) << drawn();
  const auto has = [](const std::vector<std::string>& names, std::string_view name) {
    return std::find(names.begin(), names.end(), name) != names.end();
  };
  DrawnTable table;
  ASSERT_TRUE(wait_until(
      [&] {
        table = parse_table(drawn());
        return has(table.column("NAME"), "payments-5c6d7f8b9-qz7lm");
      },
      30s))
      << drawn();
  const std::vector<std::string> names = table.column("NAME");
  EXPECT_TRUE(has(names, "node-debugger-node-c-5kq8d")) << drawn();
  EXPECT_FALSE(has(names, "debug-shell")) << drawn();
  EXPECT_FALSE(has(names, "checkout-74d5c8f9b6-m8n2v")) << drawn();
  EXPECT_EQ(stop(), 0);
}

// The pod list of one namespace refused, as RBAC refuses it: the rows of the
// others come with the list's partial-read notice naming it, whether the
// namespaces were chosen or the cluster-wide list was refused too and the
// namespaces were read one by one.
class RefusedNamespaceObjects : public BadMorningWindow {
 protected:
  RefusedNamespaceObjects() {
    fake_args_ = {"--fail", "GET", "^/api/v1/namespaces/shop/pods$", "403"};
  }

  void expect_notice_beside_rows_not_of_shop() {
    ASSERT_TRUE(drawn_has("The list is partial: bad-morning refused pods in 1 namespace: shop"))
        << drawn();
    const DrawnTable table = parse_table(drawn());
    const std::vector<std::string> spaces = table.column("NAMESPACE");
    EXPECT_FALSE(spaces.empty()) << drawn();
    for (const std::string& ns : spaces) EXPECT_NE(ns, "shop") << drawn();
    EXPECT_EQ(drawn().find("read failed"), std::string::npos) << drawn();
    EXPECT_EQ(stop(), 0);
  }

  void start_window() {
    start({{"TARVELIN_CAPTURE", (home_ / "unused.png").string()},
           {"TARVELIN_CAPTURE_WARMUP", "100000"},
           {"TARVELIN_TEXT_DUMP", dump_file().string()},
           {"TARVELIN_OBJECT_ALL_ROWS", "1"}});
  }
};

TEST_F(RefusedNamespaceObjects, ChosenNamespacesNameTheRefusedOne) {
  core::AppSettings settings = core::default_settings();
  settings.default_namespaces = {"shop", "batch"};
  fs::create_directories(app_dir());
  test::write_file(app_dir() / "settings.json", core::settings_to_json_text(settings));
  start_window();
  expect_notice_beside_rows_not_of_shop();
}

class RefusedClusterWideObjects : public RefusedNamespaceObjects {
 protected:
  RefusedClusterWideObjects() {
    fake_args_.insert(fake_args_.end(), {"--fail", "GET", "^/api/v1/pods$", "403"});
  }
};

TEST_F(RefusedClusterWideObjects, AllNamespacesReadOneByOneNameTheRefusedOne) {
  start_window();
  expect_notice_beside_rows_not_of_shop();
}

}  // namespace
}  // namespace tarvelin::app
