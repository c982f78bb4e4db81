// Usage cells (texts, tones, bars, tooltips), their number texts, the usage
// order of rows, the equality of readings and the rounding that decides
// whether a new reading reaches the table.

#include "app/objects/model/usage_cells.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tarvelin::app {
namespace {

using core::ObjectSummary;
using core::UsageFigures;
using C = ObjectColumn;

// Kept as double like the usage figures, so sizes such as 1.5 * gib can be written directly and,
// being exact in binary, compared with ==.
constexpr double mib = 1024.0 * 1024.0;
constexpr double gib = 1024.0 * mib;

// Shared by all tests here. The expected texts are English, so this language has to match the one
// passed to usage_cell_notes.
const UsageUnitLabels labels = usage_unit_labels(Language::en);

// The fixed namespace and context matter for lookups: a pod's figures are found under context
// "prod" and the key {"shop", name}. The default node "node-a" stays out of every unread_nodes map
// here, so a default pod counts as one whose node was read.
ObjectSummary pod_row(std::string name, core::ResourceBounds bounds = {},
                      std::optional<std::string> node = "node-a") {
  ObjectSummary row;
  row.kind = "Pod";
  row.name = std::move(name);
  row.namespace_name = "shop";
  row.context = "prod";
  row.pod_details.emplace();
  row.pod_details->bounds = bounds;
  row.pod_details->node_name = std::move(node);
  return row;
}

// Nodes are looked up by name alone, so no namespace is set, and the missing node record shows
// that capacity comes from the usage figures and not from the row.
ObjectSummary node_row(std::string name) {
  ObjectSummary row;
  row.kind = "Node";
  row.name = std::move(name);
  row.context = "prod";
  return row;
}

// nullopt means no reading, which is different from a reading of 0. The source decides the closing
// sentence of the tooltip: an average from metrics-server or an instantaneous kubelet value.
core::PodUsage pod_usage(std::optional<double> cpu, std::optional<double> memory,
                         core::UsageSource source = core::UsageSource::metrics_server) {
  core::PodUsage u;
  u.cpu_millicores = cpu;
  u.memory_bytes = memory;
  u.source = source;
  return u;
}

// Files the figures under "prod", the context that pod_row and node_row set. A row from another
// context finds nothing in this map.
UsageByContext with_figures(const UsageFigures& figures) { return {{"prod", figures}}; }

// Marks the context as answered by metrics-server. Without this flag, or a kubelet outcome of
// Answered as in the Nodes test, the cells would explain why the whole context has no usage.
UsageFigures metrics_figures() {
  UsageFigures f;
  f.from_metrics_server = true;
  return f;
}

// Covers the cells decided before any single figure is looked up: columns that don't apply to the
// kind, a context not read yet, a failed read, and a context where neither source answered.
TEST(UsageCell, ContextStatesAndDashCells) {
  UsageFigures forbidden;
  // This detail text must not reach the tooltip, which names the missing permission instead. The
  // "timed out" of the unreachable case below is quoted in its tooltip.
  forbidden.kubelet_outcome = {core::KubeletOutcome::Kind::Forbidden, "nodes/proxy denied"};
  UsageFigures unreachable;
  unreachable.kubelet_outcome = {core::KubeletOutcome::Kind::Unreachable, "timed out"};
  ObjectSummary deployment;
  deployment.kind = "Deployment";
  deployment.context = "prod";
  struct Case {
    const char* name;
    ObjectSummary row;
    ObjectColumn column;
    UsageByContext usage;
    UsageCell cell;
  };
  // "-" and "unknown" mean different things: the first says there is nothing to show, the second
  // that a value exists but couldn't be read, and then the tooltip gives the reason. A column that
  // doesn't apply has an empty tooltip, even while no usage is stored; a pod's Cpu in that same
  // state says that usage is still being read.
  const Case cases[] = {
      {"deployment cpu", deployment, C::Cpu, {}, {"-", "", std::nullopt, true, UsageTone::Normal}},
      {"pod disk", pod_row("p"), C::Disk, {}, {"-", "", std::nullopt, true, UsageTone::Normal}},
      {"node net in",
       node_row("n"),
       C::NetIn,
       {},
       {"-", "", std::nullopt, true, UsageTone::Normal}},
      {"nothing stored yet",
       pod_row("p"),
       C::Cpu,
       {},
       {"-", "Reading usage\xE2\x80\xA6", std::nullopt, true, UsageTone::Normal}},
      {"failed read",
       pod_row("p"),
       C::Memory,
       {{"prod", UsageReadFailed{"connection refused"}}},
       {"unknown", "Usage could not be read on prod: connection refused", std::nullopt, true,
        UsageTone::Normal}},
      {"kubelets forbidden",
       node_row("n"),
       C::Disk,
       with_figures(forbidden),
       {"unknown",
        "Usage unknown on prod: metrics-server is missing and node stats need get on nodes/proxy.",
        std::nullopt, true, UsageTone::Normal}},
      {"kubelets unreachable",
       pod_row("p"),
       C::NetOut,
       with_figures(unreachable),
       {"unknown",
        "Usage unknown on prod: metrics-server is missing and no kubelet answered (timed out).",
        std::nullopt, true, UsageTone::Normal}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(usage_cell_notes(Language::en, labels, c.row, c.column, c.usage), c.cell);
  }
}

// Each case gives one pod its bounds and its reading, then checks the whole cell: text, tooltip,
// bar ratio and tone. The ratio is taken against the limit alone; a request is shown next to the
// usage but draws no bar, since going over it does no harm by itself.
TEST(UsageCell, PodCpuAndMemory) {
  struct Case {
    const char* name;
    ObjectColumn column;
    core::ResourceBounds bounds;
    core::PodUsage usage;
    UsageCell cell;
  };
  const char* source = "Average over metrics-server's last scrape window.";
  // The bounds are CPU request, CPU limit, memory request, memory limit. Memory at 900 / 1024,
  // about 0.88, is a Warning and at 0.95 Critical, because going over kills the container; CPU at
  // 0.92 is just a Warning, as it is throttled. The pair in the cell takes the unit of the larger
  // number, so 920m against 1 vCPU reads "0.9 / 1 vCPU" while the tooltip keeps 920m. A limit of 0
  // gives no ratio, which avoids dividing by it.
  const Case cases[] = {
      {"memory near its limit",
       C::Memory,
       {std::nullopt, std::nullopt, std::nullopt, gib},
       pod_usage(std::nullopt, 900 * mib),
       {"0.9 / 1 Gi",
        std::string("900 Mi used\nRequest: none\nLimit: 1 Gi\nClose to its memory limit: the "
                    "container is killed (OOMKilled) if it goes over.\n") +
            source,
        static_cast<float>(900.0 / 1024.0), false, UsageTone::Warning}},
      {"memory at 95 %",
       C::Memory,
       {std::nullopt, std::nullopt, 256 * mib, 1000 * mib},
       pod_usage(std::nullopt, 950 * mib),
       {"950 / 1000 Mi",
        std::string("950 Mi used\nRequest: 256 Mi\nLimit: 1000 Mi\nClose to its memory limit: "
                    "the container is killed (OOMKilled) if it goes over.\n") +
            source,
        0.95F, false, UsageTone::Critical}},
      {"cpu at 92 % is a warning, never critical",
       C::Cpu,
       {std::nullopt, 1000.0, std::nullopt, std::nullopt},
       pod_usage(920, std::nullopt, core::UsageSource::kubelet),
       {"0.9 / 1 vCPU",
        "920m used\nRequest: none\nLimit: 1 vCPU\nAt its CPU limit: the container is being "
        "throttled.\nInstantaneous value read from the kubelet, not an average (metrics-server "
        "is not installed).",
        0.92F, false, UsageTone::Warning}},
      {"cpu against its request",
       C::Cpu,
       {500.0, std::nullopt, std::nullopt, std::nullopt},
       pod_usage(120, std::nullopt),
       {"120m / 500m",
        std::string("120m used\nRequest: 500m\nLimit: none\nNo limit: shown against the request, "
                    "which usage may exceed without harm.\n") +
            source,
        std::nullopt, false, UsageTone::Normal}},
      {"cpu in cores",
       C::Cpu,
       {std::nullopt, 2000.0, std::nullopt, std::nullopt},
       pod_usage(1500, std::nullopt),
       {"1.5 / 2 vCPU", std::string("1.5 vCPU used\nRequest: none\nLimit: 2 vCPU\n") + source,
        0.75F, false, UsageTone::Normal}},
      {"cpu without bounds",
       C::Cpu,
       {},
       pod_usage(250, std::nullopt),
       {"250m", std::string("250m used\nRequest: none\nLimit: none\n") + source, std::nullopt,
        false, UsageTone::Normal}},
      {"a limit of 0 gives no ratio",
       C::Memory,
       {std::nullopt, std::nullopt, std::nullopt, 0.0},
       pod_usage(std::nullopt, 300 * mib),
       {"300 / 0 Mi", std::string("300 Mi used\nRequest: none\nLimit: 0 Mi\n") + source,
        std::nullopt, false, UsageTone::Normal}},
      {"no reading",
       C::Cpu,
       {},
       pod_usage(std::nullopt, 10 * mib),
       {"-",
        "No reading: the pod is not running, or started after the last reading.\nRequest: "
        "none\nLimit: none",
        std::nullopt, true, UsageTone::Normal}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew for each case, so no reading of an earlier case is left under the same pod key.
    UsageFigures f = metrics_figures();
    f.pods[{"shop", "web"}] = c.usage;
    EXPECT_EQ(
        usage_cell_notes(Language::en, labels, pod_row("web", c.bounds), c.column, with_figures(f)),
        c.cell);
  }
}

// A pod missing from the figures can mean two things: its node wasn't read, which gives "unknown"
// with the node's reason, or the node was read and the pod has no reading, which gives "-". The
// pod's node name, looked up in unread_nodes, decides between them.
TEST(UsageCell, PodsWithoutAnEntry) {
  UsageFigures f = metrics_figures();
  f.unread_nodes["node-b"] = {core::KubeletReadError::Kind::Skipped, ""};
  f.unread_nodes["node-c"] = {core::KubeletReadError::Kind::TimedOut, ""};
  const auto usage = with_figures(f);
  const auto on_skipped =
      usage_cell_notes(Language::en, labels, pod_row("p", {}, "node-b"), C::Cpu, usage);
  EXPECT_EQ(on_skipped.value_text, "unknown");
  // The Request and Limit lines follow the reason, as this is a Cpu cell. The NetIn cell below has
  // none, since these bounds don't apply to traffic.
  EXPECT_EQ(on_skipped.tooltip,
            "Not read: kubelets are read one by one only up to 150 nodes. Install metrics-server "
            "to see every node.\nRequest: none\nLimit: none");
  const auto on_slow =
      usage_cell_notes(Language::en, labels, pod_row("p", {}, "node-c"), C::NetIn, usage);
  EXPECT_EQ(
      on_slow,
      (UsageCell{"unknown", "Unknown: the kubelet on node-c did not answer (no answer within 5 s).",
                 std::nullopt, true, UsageTone::Normal}));
  // On "node-a", which isn't in unread_nodes, so the gap has to be put down to the pod itself.
  const auto on_read = usage_cell_notes(Language::en, labels, pod_row("p"), C::Memory, usage);
  EXPECT_EQ(on_read.value_text, "-");
  EXPECT_TRUE(on_read.tooltip.starts_with("No reading: the pod is not running"));
}

// A rate needs two readings, so traffic can be missing altogether or be present without a rate,
// and the tooltip has to tell these apart. Error counts are independent of the rate.
TEST(UsageCell, PodNetwork) {
  const auto traffic = [](std::optional<double> rx, std::uint64_t rx_errors) {
    core::PodTraffic t;
    t.rx_per_second = rx;
    t.rx_errors = rx_errors;
    return t;
  };
  struct Case {
    const char* name;
    std::optional<core::PodTraffic> traffic;
    UsageCell cell;
  };
  const char* source =
      "Average between the kubelet's last two readings, about ten seconds apart, over all the "
      "pod's interfaces.";
  // Errors alone set the Warning tone; the size of the rate doesn't. 2048 bytes per second is 2
  // KiB/s, with the error count after a middle dot. If there are errors but no rate yet, the cell
  // keeps the "-" and still shows "1 err", and it no longer counts as empty: its flag is false.
  const Case cases[] = {
      {"no figures at all",
       std::nullopt,
       {"-",
        "No traffic figures for this pod: it uses its node's network (hostNetwork), or its "
        "kubelet gave none.",
        std::nullopt, true, UsageTone::Normal}},
      {"waiting for the second reading",
       traffic(std::nullopt, 0),
       {"-",
        "The rate needs two kubelet readings about ten seconds apart: it appears with the next "
        "one.",
        std::nullopt, true, UsageTone::Normal}},
      {"a rate with errors",
       traffic(2048, 3),
       {"2 KiB/s \xC2\xB7 3 err",
        std::string("2 KiB/s received\n") + source + "\n3 receive errors since the pod started.",
        std::nullopt, false, UsageTone::Warning}},
      {"errors without a rate",
       traffic(std::nullopt, 1),
       {"- \xC2\xB7 1 err",
        "The rate needs two kubelet readings about ten seconds apart: it appears with the next "
        "one.\n1 receive errors since the pod started.",
        std::nullopt, false, UsageTone::Warning}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UsageFigures f = metrics_figures();
    // operator[] creates the pod's entry with everything else at its default. In the first case
    // the pod is thus present in the figures but without traffic, which is not the same as a
    // missing pod.
    f.pods[{"shop", "web"}].traffic = c.traffic;
    EXPECT_EQ(usage_cell_notes(Language::en, labels, pod_row("web"), C::NetIn, with_figures(f)),
              c.cell);
  }
}

TEST(UsageCell, Nodes) {
  // Leaves CPU usage unset but gives a CPU capacity, so a node can be known in size and still have
  // no CPU reading.
  const auto node = [](std::optional<double> used_fs, std::optional<double> fs_capacity) {
    core::NodeUsage n;
    n.fs_used_bytes = used_fs;
    n.fs_capacity_bytes = fs_capacity;
    n.memory_bytes = 84 * gib;
    // Capacity and allocatable differ so that the divisor shows: 84 / 100 gives the expected 0.84,
    // whereas dividing by the 96 allocatable would give 0.875.
    n.capacity.memory_bytes = 100 * gib;
    n.allocatable.memory_bytes = 96 * gib;
    n.capacity.cpu_millicores = 8000;
    n.source = core::UsageSource::kubelet;
    return n;
  };
  UsageFigures f;
  f.kubelet_outcome.kind = core::KubeletOutcome::Kind::Answered;
  f.nodes["full"] = node(80 * gib, 100 * gib);
  f.nodes["roomy"] = node(10 * gib, std::nullopt);
  // Taken before the nodes "gone" and "busy" are added to f below, so the checks on those build
  // the map again.
  const auto usage = with_figures(f);
  // 80 / 100 is already a Warning for a disk, while memory at 0.84 on the same node, checked next,
  // stays Normal: the two columns have different thresholds.
  EXPECT_EQ(usage_cell_notes(Language::en, labels, node_row("full"), C::Disk, usage),
            (UsageCell{"80 / 100 Gi",
                       "80 Gi used\n100 Gi capacity\nThe kubelet evicts pods when this disk is "
                       "nearly full (by default under 10% free).\nThe node's root filesystem, as "
                       "its kubelet reports it.",
                       0.8F, false, UsageTone::Warning}));
  EXPECT_EQ(usage_cell_notes(Language::en, labels, node_row("full"), C::Memory, usage),
            (UsageCell{"84 / 100 Gi",
                       "84 Gi used\n100 Gi capacity\n96 Gi allocatable to pods\nInstantaneous "
                       "value read from the kubelet, not an average (metrics-server is not "
                       "installed).",
                       0.84F, false, UsageTone::Normal}));
  // There is no CPU reading, so the cell says "unknown", yet the tooltip still gives the 8 vCPU
  // capacity that is known.
  EXPECT_EQ(usage_cell_notes(Language::en, labels, node_row("roomy"), C::Cpu, usage),
            (UsageCell{"unknown", "No reading for this node yet.\n8 vCPU capacity", std::nullopt,
                       true, UsageTone::Normal}));
  // Without a capacity there is nothing to compare with, so the text is the used amount alone and
  // not a pair.
  EXPECT_EQ(usage_cell_notes(Language::en, labels, node_row("roomy"), C::Disk, usage).value_text,
            "10 Gi");
  f.unread_nodes["gone"] = {core::KubeletReadError::Kind::Forbidden, "denied"};
  EXPECT_EQ(usage_cell_notes(Language::en, labels, node_row("gone"), C::Memory, with_figures(f)),
            (UsageCell{"unknown", "Unknown: reading the kubelet on gone needs get on nodes/proxy.",
                       std::nullopt, true, UsageTone::Normal}));
  // operator[] adds the node. Its source is metrics_server while the others came from a kubelet:
  // the source is kept per node, not per context.
  f.nodes["busy"].cpu_millicores = 2500;
  f.nodes["busy"].capacity.cpu_millicores = 8000;
  f.nodes["busy"].source = core::UsageSource::metrics_server;
  EXPECT_EQ(
      usage_cell_notes(Language::en, labels, node_row("busy"), C::Cpu, with_figures(f)).value_text,
      "2.5 / 8 vCPU");
}

TEST(UsageText, NumberTextsAndTheirUnits) {
  struct Case {
    const char* name;
    std::string text;
    const char* expected;
  };
  // The unit is chosen before rounding: one byte below 1 GiB still counts in Mi and reads "1024
  // Mi". The decimal is dropped from 100 up, after rounding: 99.96 becomes "100", 99.94 stays
  // "99.9". 2.25 reads "2.2", since an exact half goes to the even digit. Node CPU is shown in
  // vCPU even below one core, "0.3 vCPU", where a pod would read in millicores. NaN must not reach
  // the screen and reads "0 B/s".
  const Case cases[] = {
      {"rate below 1 KiB", usage_rate_text(1023), "1023 B/s"},
      {"rate of 1 KiB", usage_rate_text(1024), "1 KiB/s"},
      {"rate 1.5 KiB", usage_rate_text(1536), "1.5 KiB/s"},
      {"rate 120 MiB", usage_rate_text(120 * mib), "120 MiB/s"},
      {"rate 99.96 KiB", usage_rate_text(99.96 * 1024), "100 KiB/s"},
      {"rate 99.94 KiB", usage_rate_text(99.94 * 1024), "99.9 KiB/s"},
      {"rate in GiB", usage_rate_text(2.25 * gib), "2.2 GiB/s"},
      {"1.5 GiB", usage_bytes_text(labels, 1.5 * gib), "1.5 Gi"},
      {"just below 1 GiB", usage_bytes_text(labels, gib - 1), "1024 Mi"},
      {"300 KiB", usage_bytes_text(labels, 300 * 1024), "0 Mi"},
      {"in TiB", usage_bytes_text(labels, 2048 * gib), "2 Ti"},
      {"pair follows the larger", usage_bytes_pair(labels, true, 300 * mib, 512 * mib),
       "300 / 512 Mi"},
      {"pair in Gi", usage_bytes_pair(labels, true, 1.2 * gib, 2 * gib), "1.2 / 2 Gi"},
      {"pair without comparison", usage_bytes_pair(labels, false, 1.5 * gib, 0), "1.5 Gi"},
      {"millicores", usage_cpu_text(labels, 250), "250m"},
      {"cores", usage_cpu_text(labels, 1500), "1.5 vCPU"},
      {"node cores below one", usage_node_value_text(C::Cpu, labels, 300), "0.3 vCPU"},
      {"node cores", usage_node_value_text(C::Cpu, labels, 8000), "8 vCPU"},
      {"node bytes", usage_node_value_text(C::Memory, labels, 512 * mib), "512 Mi"},
      {"not a number", usage_rate_text(std::numeric_limits<double>::quiet_NaN()), "0 B/s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.text, c.expected);
  }
}

// Builds display rows in the given order, so positions in the argument are the indices the order
// test uses. The time is 0 because the age text plays no part in it.
std::vector<ObjectRow> display(std::vector<ObjectSummary> summaries) {
  std::vector<ObjectRow> rows;
  for (auto& s : summaries) rows.push_back(make_display_row(Language::en, std::move(s), 0));
  return rows;
}

TEST(UsageOrder, ReadingsFirstKeylessRowsLastInBothDirections) {
  UsageFigures f = metrics_figures();
  // CPU and memory rank these pods differently: by CPU the order is small, big, mid, by memory
  // small, mid, big. A sort that read the wrong figure would therefore give another order than the
  // expected 2, 4, 0.
  f.pods[{"shop", "small"}] = pod_usage(10, 100 * mib);
  f.pods[{"shop", "big"}] = pod_usage(20, 900 * mib);
  f.pods[{"shop", "mid"}] = pod_usage(30, 300 * mib);
  f.nodes["n1"].fs_used_bytes = 5 * gib;
  // Same name and namespace as the first pod, but its context "dev" failed to read. It must stay
  // without a key and not borrow the figure of its namesake in "prod".
  ObjectSummary other_context = pod_row("big");
  other_context.context = "dev";
  ObjectSummary config;
  config.kind = "ConfigMap";
  config.name = "cfg";
  config.context = "prod";
  const auto rows = display({pod_row("big"), pod_row("none"), pod_row("small"), config,
                             pod_row("mid"), other_context, node_row("n1")});
  UsageByContext usage{{"prod", f}, {"dev", UsageReadFailed{"refused"}}};
  // Indices into rows: 0 big, 1 none, 2 small, 3 the ConfigMap, 4 mid, 5 big in "dev", 6 the node.
  // Rows without a key keep this order among themselves.
  const std::vector<std::uint32_t> default_order = {0, 1, 2, 3, 4, 5, 6};
  struct Case {
    const char* name;
    ObjectColumn column;
    bool descending;
    std::vector<std::uint32_t> order;
  };
  // Descending turns round just the rows that have a reading, 2, 4, 0 into 0, 4, 2; the others
  // stay at the end as 1, 3, 5, 6 both times. Sorting ascending and then reversing the whole list
  // would put them first. When no row has a key, the order must not change at all.
  const Case cases[] = {
      {"memory ascending", C::Memory, false, {2, 4, 0, 1, 3, 5, 6}},
      {"memory descending", C::Memory, true, {0, 4, 2, 1, 3, 5, 6}},
      {"pods have no disk key; the node does", C::Disk, false, {6, 0, 1, 2, 3, 4, 5}},
      {"nobody has network figures", C::NetIn, false, default_order},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto order = default_order;
    // Sorts the index list in place and leaves the rows alone, so each case starts from a new copy
    // of the default order.
    sort_by_usage(order, rows, c.column, usage, c.descending);
    EXPECT_EQ(order, c.order);
  }
  EXPECT_EQ(usage_sort_key(*rows[5].summary, C::Memory, usage), std::nullopt);
  EXPECT_EQ(usage_sort_key(*rows[6].summary, C::Disk, usage), 5 * gib);
}

// This equality decides whether a reading counts as news. Two absent values are equal, an absent
// and a present one are not.
TEST(UsageEquality, AbsentValuesAndNaN) {
  UsageFigures a = metrics_figures();
  a.pods[{"shop", "p"}] = pod_usage(10, std::nullopt);
  UsageFigures b = a;
  EXPECT_TRUE(same_usage_figures(a, b));
  b.pods[{"shop", "p"}].cpu_millicores.reset();
  EXPECT_FALSE(same_usage_figures(a, b));
  UsageFigures all_absent = metrics_figures();
  all_absent.pods[{"shop", "p"}] = pod_usage(std::nullopt, std::nullopt);
  EXPECT_TRUE(same_usage_figures(all_absent, all_absent));
  UsageFigures with_nan = metrics_figures();
  // NaN is not equal to itself, so even comparing the same object gives false. Figures holding a
  // NaN would thus look changed at each comparison.
  with_nan.nodes["n"].memory_bytes = std::numeric_limits<double>::quiet_NaN();
  EXPECT_FALSE(same_usage_figures(with_nan, with_nan));
  EXPECT_TRUE(same_context_usage(UsageReadFailed{"x"}, UsageReadFailed{"x"}));
  // A failed read never equals a set of figures, whatever either holds; kinds are compared before
  // contents.
  EXPECT_FALSE(same_context_usage(UsageReadFailed{"x"}, ContextUsage(metrics_figures())));
  // The detail text of an unread node counts as well: same node and kind, but "one" against "two"
  // makes the figures differ.
  UsageFigures problems = a;
  problems.unread_nodes["n"] = {core::KubeletReadError::Kind::Failed, "one"};
  UsageFigures other_problem = a;
  other_problem.unread_nodes["n"] = {core::KubeletReadError::Kind::Failed, "two"};
  EXPECT_FALSE(same_usage_figures(problems, other_problem));
}

// Figures are reduced to the precision their cells print, so two readings that would look alike
// also compare as equal. The rounding follows the cell's unit, which for a pod depends on its
// limit; that is why the bounds are passed in.
TEST(UsageRounding, ToTheLastDigitTheCellsShow) {
  UsageFigures f = metrics_figures();
  f.nodes["small"].cpu_millicores = 2349;
  f.nodes["large"].cpu_millicores = 123456;
  f.nodes["large"].memory_bytes = 150 * gib + 300 * mib;
  f.nodes["large"].capacity.memory_bytes = 256 * gib;
  f.pods[{"shop", "a"}] = pod_usage(340.6, 1.5 * gib);
  // No pod cell shows disk use, so this value must be dropped in the result. Left in, it would
  // make each reading look new.
  f.pods[{"shop", "a"}].ephemeral_bytes = 12345;
  f.pods[{"shop", "b"}] = pod_usage(1234, 300.4 * mib);
  core::PodTraffic t;
  t.rx_per_second = 1500;
  t.tx_per_second = 512.4;
  f.pods[{"shop", "b"}].traffic = t;
  PodBounds bounds;
  // Below one vCPU the pair is printed in millicores, so 340.6 rounds to 341. Pod b's limit of
  // 2000 makes its pair print in vCPU with one decimal, where 1234 becomes 1.2 and is stored as
  // 1200.
  bounds[{"shop", "a"}].cpu_limit_millicores = 500;
  bounds[{"shop", "b"}].cpu_limit_millicores = 2000;
  const UsageFigures r = round_usage_for_display(f, bounds);
  // Nodes are printed in vCPU: 2349 reads 2.3 and is stored as 2300. From 100 up the decimal goes,
  // so 123456 becomes 123000, and 150 Gi plus 300 Mi becomes a plain 150 Gi.
  EXPECT_EQ(r.nodes.at("small").cpu_millicores, 2300);
  EXPECT_EQ(r.nodes.at("large").cpu_millicores, 123000);
  EXPECT_EQ(r.nodes.at("large").memory_bytes, 150 * gib);
  const auto& a = r.pods.at({"shop", "a"});
  EXPECT_EQ(a.cpu_millicores, 341);
  EXPECT_EQ(a.memory_bytes, 1.5 * gib);
  EXPECT_EQ(a.ephemeral_bytes, std::nullopt);
  const auto& b = r.pods.at({"shop", "b"});
  EXPECT_EQ(b.cpu_millicores, 1200);
  EXPECT_EQ(b.memory_bytes, 300 * mib);
  // 1500 / 1024 is about 1.46 and prints as 1.5 KiB/s, which is 1536 bytes. The sending rate stays
  // below 1 KiB, so it is rounded to whole bytes.
  EXPECT_EQ(b.traffic->rx_per_second, 1536);
  EXPECT_EQ(b.traffic->tx_per_second, 512);
}

// The calls build on each other: `memory` keeps the last reading per context, and each result says
// whether the new one differs from it after rounding. Changing the order of the lines changes the
// expected values.
TEST(UsageRounding, OnlyAChangeTheCellsWouldShowIsPassedOn) {
  UsageMemory memory;
  const auto reading = [](double memory_mib) {
    UsageFigures f = metrics_figures();
    f.pods[{"shop", "p"}] = pod_usage(5, memory_mib * mib);
    return ContextUsage(f);
  };
  const PodBounds bounds;
  EXPECT_TRUE(remember_context_usage(memory, "prod", reading(300.2), bounds));
  // 300.4 rounds to the same 300 Mi as the 300.2 before it, so nothing visible has changed. 301 in
  // the next call does change the cell.
  EXPECT_FALSE(remember_context_usage(memory, "prod", reading(300.4), bounds));
  EXPECT_TRUE(remember_context_usage(memory, "prod", reading(301), bounds));
  // The same reading "prod" has just stored, but the first for "dev": contexts are remembered
  // separately, so it has to be passed on.
  EXPECT_TRUE(remember_context_usage(memory, "dev", reading(301), bounds));
  // A failure replaces the stored figures and is a change. The same message again isn't, while
  // another message is, because the tooltip quotes it.
  EXPECT_TRUE(remember_context_usage(memory, "prod", UsageReadFailed{"refused"}, bounds));
  EXPECT_FALSE(remember_context_usage(memory, "prod", UsageReadFailed{"refused"}, bounds));
  EXPECT_TRUE(remember_context_usage(memory, "prod", UsageReadFailed{"timed out"}, bounds));
}

}  // namespace
}  // namespace tarvelin::app
