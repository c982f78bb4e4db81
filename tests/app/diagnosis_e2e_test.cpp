// The events, sizing, timeline, state and saturation views of the
// diagnosis, each in its own tab, in the real tarvelin binary under a private Xvfb server against
// the fake cluster on the bad morning (its times moved to now) with metrics-server's readings and a
// month of recorded history, driven with real pointer input. What the views drew is read from
// capture mode's text dump; each run ends with a screenshot, which TARVELIN_E2E_DOCS=1 also writes
// over docs/diagnosis-*.png.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <optional>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "core/config/settings.hpp"
#include "core/history/history.hpp"
#include "core/store/sqlite.hpp"
#include "core/store/store.hpp"
#include "core/store/store_writes.hpp"
#include "platform/text/rfc3339.hpp"
#include "tests/app/bad_morning_window.hpp"
#include "tests/support/fixture_times.hpp"

namespace tarvelin::app {
namespace {

using namespace e2e;

// [SECTION] A month of history, as the recorder would have written it

constexpr std::int64_t minute = 60, hour = 3600, day = 86'400;

// One state from `from` to `to`, seen by the recorder every 30 minutes.
struct Stretch {
  const char* state;
  const char* reason;
  std::int64_t from, to;
};

// The laptop was closed over a weekend: nothing was recorded.
struct Pause {
  std::int64_t from, to;
};

void sightings(core::HistoryWriteBatch& batch, const std::string& ns, const std::string& pod,
               const std::vector<Stretch>& stretches, Pause pause) {
  // The records hold views: the names are kept in the batch's texts.
  const std::string_view ns_text = batch.texts.keep(ns), pod_text = batch.texts.keep(pod);
  const auto seen = [&](const Stretch& s, std::int64_t at) {
    if (at > pause.from && at < pause.to) return;
    batch.pod_states.push_back({"bad-morning", ns_text, pod_text, s.state, s.reason, at});
  };
  for (const Stretch& s : stretches) {
    for (std::int64_t at = s.from; at < s.to; at += 30 * minute) seen(s, at);
    seen(s, s.to);
  }
}

// The fixture's pods and the ones before them over 30 days, ending at `now`
// (the fixture's 12:00), and the nodes' usage every minute of the last day.
core::HistoryWriteBatch month_of_history(std::int64_t now) {
  core::HistoryWriteBatch batch;
  batch.span_gap_seconds = 30 * minute;
  const std::int64_t start = now - 30 * day;
  const Pause weekend{now - 17 * day, now - 15 * day};
  const auto at = [&](std::int64_t days, std::int64_t hours, std::int64_t minutes) {
    return now - days * day - hours * hour - minutes * minute;
  };
  // web: revision 4 rolled out on the 28th at 14:04; revision 5 waits for its image.
  const std::int64_t web_rollout = at(2, 21, 56);
  for (const char* pod : {"web-5f6c7d8b9a-4hx2m", "web-5f6c7d8b9a-9pqzt", "web-5f6c7d8b9a-k7wcd"})
    sightings(batch, "shop", pod, {{"Ready", "", start, web_rollout + minute}}, weekend);
  for (const char* pod : {"web-7d9f8b6c5d-2xkqp", "web-7d9f8b6c5d-8mzvt", "web-7d9f8b6c5d-rw4hn"})
    sightings(batch, "shop", pod,
              {{"Pending", "ContainerCreating", web_rollout, web_rollout + 20},
               {"Ready", "", web_rollout + 40, now}},
              weekend);
  sightings(batch, "shop", "web-6b8f9c7d4e-x2k9p",
            {{"Waiting", "ErrImagePull", at(0, 0, 24), at(0, 0, 23)},
             {"Waiting", "ImagePullBackOff", at(0, 0, 22), now}},
            weekend);
  // payments: the old pod served until 11:20, the new one crash-loops.
  sightings(batch, "shop", "payments-7b8c9d6e5-lp2wz", {{"Ready", "", start, at(0, 0, 39)}},
            weekend);
  std::vector<Stretch> crashing{{"Pending", "ContainerCreating", at(0, 0, 40), at(0, 0, 39)}};
  for (std::int64_t t = at(0, 0, 39); t < now - 4 * minute; t += 4 * minute) {
    crashing.push_back({"NotReady", "ContainersNotReady", t, t + minute});
    crashing.push_back({"Waiting", "CrashLoopBackOff", t + 2 * minute, t + 3 * minute});
  }
  sightings(batch, "shop", "payments-5c6d7f8b9-qz7lm", crashing, weekend);
  // orders: the old pod until 11:20, the new one still in its init container.
  sightings(batch, "shop", "orders-5d6e7f8a9-w3n8c", {{"Ready", "", start, at(0, 0, 39)}}, weekend);
  sightings(batch, "shop", "orders-6f7b8c9d5-h4j2k",
            {{"Waiting", "PodInitializing", at(0, 0, 40), now}}, weekend);
  sightings(batch, "shop", "analytics-worker-85f9d6c7b-tq9wz",
            {{"Pending", "Unschedulable", at(0, 0, 12), now}}, weekend);
  // checkout: redeployed at 10:12 with the misspelt label; Ready all along.
  for (const char* pod : {"checkout-5b8c7d6f4-h2j9k", "checkout-5b8c7d6f4-q8w4e"})
    sightings(batch, "shop", pod, {{"Ready", "", start, at(0, 1, 47)}}, weekend);
  for (const char* pod : {"checkout-74d5c8f9b6-m8n2v", "checkout-74d5c8f9b6-p5r7t"})
    sightings(batch, "shop", pod, {{"Ready", "", at(0, 1, 48), now}}, weekend);
  // nightly-report, created a week ago: a run every morning at 06:00 that
  // succeeded until today.
  for (int d = 6; d >= 1; --d) {
    const std::int64_t run = at(d, 6, 0);
    if (run > weekend.from && run < weekend.to) continue;
    sightings(batch, "batch",
              "nightly-report-" + std::to_string(29413800 - d * 1440) + "-r" + std::to_string(d),
              {{"Ready", "", run, run + 14 * minute},
               {"Succeeded", "", run + 15 * minute, run + 16 * minute}},
              weekend);
  }
  const char* failed_runs[] = {"nightly-report-29413800-7kq2x", "nightly-report-29413800-9bmlp",
                               "nightly-report-29413800-c4wtz"};
  for (int i = 0; i < 3; ++i) {
    const std::int64_t run = at(0, 6, 0) + i * 90;
    sightings(batch, "batch", failed_runs[i],
              {{"Ready", "", run, run + 60}, {"Failed", "", run + 80, now}}, weekend);
  }
  // The nodes over the last day: CPU follows the working day; node-c's
  // memory climbs until its kubelet gave up at 11:32 and it sent no more.
  const struct {
    const char* name;
    double cpu_base, memory_gib;
  } nodes[] = {{"node-a", 900, 7.5}, {"node-b", 1300, 9.0}, {"node-c", 1100, 11.0}};
  for (const auto& node : nodes) {
    for (std::int64_t t = now - day; t <= now; t += minute) {
      const double hour_of_day = static_cast<double>((t - now + 12 * hour + day) % day) / hour;
      const double working = std::max(0.0, std::sin((hour_of_day - 6) / 14 * 3.14159265));
      double memory = node.memory_gib;
      if (std::string_view(node.name) == "node-c") {
        if (t > now - 28 * minute) continue;
        memory += 3.6 * std::max(0.0, 1 - static_cast<double>(now - 28 * minute - t) / (6 * hour));
      }
      batch.samples.push_back({"bad-morning", "", "Node", node.name, t,
                               node.cpu_base + 1500 * working + 120 * std::sin(t / 900.0),
                               memory * 1073741824.0 * (1 + 0.02 * std::sin(t / 1300.0)),
                               std::nullopt, std::nullopt});
    }
  }
  return batch;
}

class DiagnosisViews : public BadMorningWindow {
 protected:
  DiagnosisViews() = default;

  // The recorded month, in the store the window reads; the recorder keeps
  // 30 days of it.
  fs::path seed_history() {
    core::AppSettings settings = core::default_settings();
    settings.history_retention_days = 30;
    fs::create_directories(app_dir());
    test::write_file(app_dir() / "settings.json", core::settings_to_json_text(settings));
    const fs::path db = home_ / "history.sqlite";
    auto store = core::open_store(db);
    EXPECT_TRUE(store) << store.error();
    if (!store) return db;
    auto written = core::write_history_batch(*store, month_of_history(core::now_unix_seconds()));
    EXPECT_TRUE(written) << written.error();
    return db;
  }

  std::size_t drawn_at(std::string_view text) const { return drawn().find(text); }
  void rest_pointer() { move(1010, 630); }
  // Notches of the wheel (4 up, 5 down) with the pointer at a place.
  void wheel(int x, int y, int button, int notches) {
    move(x, y);
    for (int i = 0; i < notches; ++i) {
      xdotool({"click", std::to_string(button)});
      std::this_thread::sleep_for(80ms);
    }
    std::this_thread::sleep_for(300ms);
  }
};

// Places in the 1024 x 640 window on the 1280 x 800 test screen.
constexpr int reason_header_x = 183, header_y = 236;
constexpr int row_x = 400, first_row_y = 259;
constexpr int limits_row_x = 588, redis_row_y = 553;
// Over the first band, near its right end.
constexpr int bands_x = 985, bands_y = 250;
// The header row of the tab, where nothing is hovered.
constexpr int quiet_x = 700, quiet_y = 135;
constexpr int refresh_x = 985, refresh_y = 128;

TEST_F(DiagnosisViews, EventsLogSortsByAHeaderAndShowsTheSelectedEvent) {
  const fs::path shot = home_ / "events.png";
  start({{"TARVELIN_CAPTURE", shot.string()},
         {"TARVELIN_CAPTURE_WARMUP", "25"},
         {"TARVELIN_TEXT_DUMP", dump_file().string()},
         {"TARVELIN_START_TAB", "tab-diag-events"}});
  ASSERT_TRUE(drawn_has("| BackOff |")) << drawn();
  ASSERT_TRUE(drawn_has("Click a row for the whole event")) << drawn();
  // Newest first: web's pull failure (last seen 11:59:52 on the fixture's
  // clock) leads, before the payments restarts.
  EXPECT_LT(drawn_at("| Failed |"), drawn_at("| BackOff |")) << drawn();
  EXPECT_LT(drawn_at("payments-5c6d7f8b9-qz7lm"), drawn_at("analytics-worker")) << drawn();

  // The first click on Reason sorts A to Z.
  click(reason_header_x, header_y);
  rest_pointer();
  ASSERT_TRUE(wait_until([&] { return drawn_at("| BackOff |") < drawn_at("| Failed |"); }, 15s))
      << drawn();

  // A click on the first row, now payments' BackOff, shows the whole event
  // under the table.
  click(row_x, first_row_y);
  rest_pointer();
  EXPECT_TRUE(drawn_has("first seen")) << drawn();
  EXPECT_TRUE(drawn_has("last seen")) << drawn();
  EXPECT_TRUE(drawn_has("151 occurrences")) << drawn();
  EXPECT_EQ(drawn().find("Click a row for the whole event"), std::string::npos) << drawn();
  keep_screenshot(shot, "diagnosis-events.png");
  stop();
}

TEST_F(DiagnosisViews, SizingNowPlacesMeasuredPodsAndListsTheUnboundedOnes) {
  const fs::path shot = home_ / "sizing.png";
  start({{"TARVELIN_CAPTURE", shot.string()},
         {"TARVELIN_CAPTURE_WARMUP", "20"},
         {"TARVELIN_TEXT_DUMP", dump_file().string()},
         {"TARVELIN_START_TAB", "tab-diag-sizing"},
         {"TARVELIN_SIZING_MODE", "now"}});
  ASSERT_TRUE(drawn_has("Without requests")) << drawn();
  // debug-shell declares nothing, redis-cache-0 requests without limits.
  EXPECT_TRUE(drawn_has("tools/debug-shell QoS BestEffort")) << drawn();
  EXPECT_TRUE(drawn_has("tools/redis-cache-0 212 Mi used")) << drawn();
  EXPECT_TRUE(drawn_has("7 pods measured, 1 without requests, 2 without limits")) << drawn();

  // A click on a list row selects the pod; hovering it says how to open it.
  click(limits_row_x, redis_row_y);
  EXPECT_TRUE(drawn_has("Selected: click again to open it, Esc to clear")) << drawn();
  rest_pointer();
  keep_screenshot(shot, "diagnosis-sizing.png");
  stop();
}

// Over the recorded month, the bands of the last 30 days; the real wheel
// over the plot zooms in on the last days.
TEST_F(DiagnosisViews, StateBandsOverAMonthZoomWithTheWheel) {
  const fs::path db = seed_history();
  const fs::path shot = home_ / "bands.png";
  start({{"TARVELIN_CAPTURE", shot.string()},
         {"TARVELIN_CAPTURE_WARMUP", "25"},
         {"TARVELIN_TEXT_DUMP", dump_file().string()},
         {"TARVELIN_HISTORY_DB", db.string()},
         {"TARVELIN_DIAG_WINDOW", "2592000"},
         {"TARVELIN_START_TAB", "tab-diag-state"}});
  // Never ready since first seen: analytics-worker, orders and web's new pod.
  // The four pods the seed lacks come from the recorder's first round, which
  // waits for the first load's cluster reads: a Refresh after it shows them
  // (a load still out holds the round again, so Refresh is pressed until).
  const auto all_pods = [&] {
    return drawn_at("last 30d: 29 pods, 1 changing state, 3 never ready") != std::string::npos;
  };
  ASSERT_TRUE(drawn_has("State over time last 30d:")) << drawn();
  const auto until = std::chrono::steady_clock::now() + 120s;
  while (!all_pods() && std::chrono::steady_clock::now() < until) {
    click(refresh_x, refresh_y);
    rest_pointer();
    (void)wait_until(all_pods, 5s);
  }
  ASSERT_TRUE(all_pods()) << drawn();
  EXPECT_TRUE(drawn_has("recorded since 30d ago")) << drawn();
  EXPECT_EQ(drawn().find("Reset zoom"), std::string::npos) << drawn();
  wheel(bands_x, bands_y, 4, 8);
  ASSERT_TRUE(drawn_has("Reset zoom")) << drawn();
  // Eight notches leave e^-1.6 of the month, about six days, labelled by day.
  EXPECT_TRUE(std::regex_search(drawn(), std::regex("showing \\d\\d/\\d\\d to \\d\\d/\\d\\d")))
      << drawn();
  // A drag to the left pans on to now; Escape clears the row it selected.
  drag(700, bands_y, 300, bands_y);
  key("Escape");
  move(quiet_x, quiet_y);
  keep_screenshot(shot, "diagnosis-bands.png");
  stop();
}

// An empty store: the first load reads it before the recorder's first round,
// which waits for that load's cluster reads. The bands come with the read
// after that round, with Auto off and no Refresh pressed.
TEST_F(DiagnosisViews, StateBandsComeWithTheRecordersFirstRound) {
  const fs::path db = home_ / "history.sqlite";
  start({{"TARVELIN_CAPTURE", (home_ / "unused.png").string()},
         {"TARVELIN_CAPTURE_WARMUP", "100000"},
         {"TARVELIN_TEXT_DUMP", dump_file().string()},
         {"TARVELIN_HISTORY_DB", db.string()},
         {"TARVELIN_START_TAB", "tab-diag-state"}});
  ASSERT_TRUE(drawn_has("State over time")) << drawn();
  ASSERT_TRUE(drawn_has("boundaries are approximate: one sample every")) << drawn();
  EXPECT_TRUE(std::regex_search(drawn(), std::regex("State over time last 1 h: [1-9]\\d* pods")))
      << drawn();
  EXPECT_EQ(drawn().find("No pod state recorded"), std::string::npos) << drawn();
  stop();
}

// The nodes' usage over the last 6 hours, from the recorded minutes.
TEST_F(DiagnosisViews, SaturationDrawsTheRecordedHours) {
  const fs::path db = seed_history();
  const fs::path shot = home_ / "saturation.png";
  start({{"TARVELIN_CAPTURE", shot.string()},
         {"TARVELIN_CAPTURE_WARMUP", "12"},
         {"TARVELIN_TEXT_DUMP", dump_file().string()},
         {"TARVELIN_HISTORY_DB", db.string()},
         {"TARVELIN_DIAG_WINDOW", "21600"},
         {"TARVELIN_START_TAB", "tab-diag-saturation"}});
  ASSERT_TRUE(drawn_has("peak ")) << drawn();
  EXPECT_TRUE(drawn_has("node-c")) << drawn();
  rest_pointer();
  keep_screenshot(shot, "diagnosis-saturation.png");
  stop();
}

// The timeline of the last 6 hours: the rollouts, restarts and warnings.
TEST_F(DiagnosisViews, TimelineOfTheMorning) {
  const fs::path db = seed_history();
  const fs::path shot = home_ / "timeline.png";
  start({{"TARVELIN_CAPTURE", shot.string()},
         {"TARVELIN_CAPTURE_WARMUP", "12"},
         {"TARVELIN_TEXT_DUMP", dump_file().string()},
         {"TARVELIN_HISTORY_DB", db.string()},
         {"TARVELIN_DIAG_WINDOW", "21600"},
         {"TARVELIN_START_TAB", "tab-diag-timeline"}});
  ASSERT_TRUE(drawn_has("last 6 h:")) << drawn();
  rest_pointer();
  keep_screenshot(shot, "diagnosis-timeline.png");
  stop();
}

// [SECTION] A new user's first minutes on the realistic cluster

// The Warning events as `kubectl get events` counts them: distinct Events
// and their occurrences, a series' count standing for the Event's own and a
// singleton of the newer API (no count) counting once.
struct WarningCounts {
  std::int64_t events = 0, occurrences = 0;
  friend bool operator==(const WarningCounts&, const WarningCounts&) = default;
  friend void PrintTo(const WarningCounts& counts, std::ostream* out) {
    *out << counts.events << " distinct warnings (" << counts.occurrences << " occurrences)";
  }
};

// A MicroTime as the API server writes one: six digits of fraction.
std::string micro_time(platform::text::Instant at) {
  at.nanoseconds -= at.nanoseconds % 1000;
  return platform::text::rfc3339_z(at);
}

class FirstRounds : public AppWindow {
 protected:
  FirstRounds() : AppWindow(fixture_dir("realistic")) {
    fake_args_ = {"--written-at", std::to_string(test::k_realistic_written_at)};
  }

  // The defaults but for a short round, so that a few rounds pass quickly.
  void write_settings() {
    core::AppSettings settings = core::default_settings();
    settings.history_sample_interval_ms = 5000;
    fs::create_directories(app_dir());
    test::write_file(app_dir() / "settings.json", core::settings_to_json_text(settings));
  }
  fs::path db() const { return app_dir() / "history.sqlite"; }

  WarningCounts kubectl_warnings() const {
    const auto listed =
        kubectl({"get", "events", "-A", "--field-selector", "type=Warning", "-o", "json"});
    EXPECT_EQ(listed.exit_code, 0) << listed.err;
    WarningCounts counts;
    const auto list = nlohmann::json::parse(listed.out, nullptr, false);
    for (const nlohmann::json& event : list.value("items", nlohmann::json::array())) {
      const auto series = event.find("series");
      const bool in_series = series != event.end() && series->is_object();
      std::int64_t count = in_series ? series->value("count", std::int64_t{0})
                                     : event.value("count", std::int64_t{0});
      if (!in_series && count == 0) count = 1;
      ++counts.events;
      counts.occurrences += count;
    }
    return counts;
  }

  // The Timeline section's summary as drawn; nothing while it is not.
  std::optional<WarningCounts> drawn_warnings() const {
    static const std::regex summary(
        "last 6 h: \\d+ rollouts?, .* (\\d+) distinct warnings? \\((\\d+) occurrences?\\)");
    std::smatch found;
    const std::string text = drawn();
    if (!std::regex_search(text, found, summary)) return std::nullopt;
    return WarningCounts{std::stoll(found[1]), std::stoll(found[2])};
  }

  // The largest count the store holds for the Warning events about `object`.
  std::int64_t stored_count(const std::string& object) const {
    auto connection = core::sqlite::Connection::open(db(), core::sqlite::OpenMode::read_only);
    if (!connection) return 0;
    auto statement = connection->prepare(
        "SELECT coalesce(max(count), 0) FROM observations "
        "WHERE lane = 'event' AND severity = 'critical' AND object LIKE ?1");
    if (!statement || !statement->bind(1, object)) return 0;
    auto row = statement->step();
    if (!row || !*row) return 0;
    return statement->column_int64(0).value_or(0);
  }
};

// The panel's section headers: the Timeline's warnings are kubectl's own
// as first drawn, once the recorder has stored them and after one repeats;
// the State bands draw from the recorder's second round on, with no Refresh.
TEST_F(FirstRounds, WarningCountsMatchKubectlAndStateBandsComeWithoutRefresh) {
  if (kubectl_path().empty()) GTEST_SKIP() << "kubectl is not installed";
  write_settings();
  const WarningCounts listed = kubectl_warnings();
  ASSERT_GT(listed.events, 0);
  start({{"TARVELIN_CAPTURE", (home_ / "unused.png").string()},
         {"TARVELIN_CAPTURE_WARMUP", "100000"},
         {"TARVELIN_TEXT_DUMP", dump_file().string()},
         {"TARVELIN_DIAG_WINDOW", "21600"},
         {"TARVELIN_START_TAB", "tab-diagnostics"}});
  // The first drawn summary, whether or not the first round has stored the
  // events yet.
  ASSERT_TRUE(wait_until([&] { return drawn_warnings().has_value(); }, 60s)) << drawn();
  EXPECT_EQ(drawn_warnings(), listed) << drawn();

  // Pods never ready (pending, gated, pulling) need a band of some length:
  // two rounds' samples. The store has held the first round's events since.
  const std::regex never_ready("last 6 h: \\d+ pods, \\d+ changing state, [1-9]\\d* never ready");
  ASSERT_TRUE(wait_until([&] { return std::regex_search(drawn(), never_ready); }, 60s)) << drawn();
  EXPECT_GT(stored_count("Pod/%"), 0);
  EXPECT_EQ(drawn_warnings(), listed) << drawn();

  // The scheduler fails the pod once more: its series counts on.
  const std::string pod = "worker-7b6c5d4e3-pend1", event = pod + ".18a2b3c4d5e6f703";
  const auto series =
      kubectl({"get", "events", "-n", "shop", event, "-o", "jsonpath={.series.count}"});
  ASSERT_EQ(series.exit_code, 0) << series.err;
  const std::int64_t before = std::stoll(series.out);
  ASSERT_EQ(stored_count("Pod/" + pod), before);
  const nlohmann::json patch{
      {"series", {{"count", before + 1}, {"lastObservedTime", micro_time(platform::text::now())}}}};
  const auto patched = kubectl({"patch", "events.v1.events.k8s.io", "-n", "shop", event, "--type",
                                "merge", "-p", patch.dump()});
  ASSERT_EQ(patched.exit_code, 0) << patched.err;
  const WarningCounts repeated = kubectl_warnings();
  ASSERT_EQ(repeated.occurrences, listed.occurrences + 1);
  ASSERT_TRUE(wait_until([&] { return stored_count("Pod/" + pod) == before + 1; }, 60s));
  click(refresh_x, refresh_y);
  move(quiet_x, quiet_y);
  EXPECT_TRUE(wait_until([&] { return drawn_warnings() == repeated; }, 60s)) << drawn();
  stop();
}

}  // namespace
}  // namespace tarvelin::app
