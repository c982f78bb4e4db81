/*
 * Checks how access to a cluster's history is given to team members, from the typed subject to the
 * drawn section. TeamAccessState ties the parts together: background jobs report through channels
 * whose receiving ends it holds, poll_team_jobs moves their results into its fields, and
 * team_access_section draws from them. While its access field is empty the section starts a check
 * by itself, so a test either sets an answer first or provides a cluster to ask. The drawing tests
 * run frames without a real window and read back the text that was drawn.
 */
#include "app/settings/team_access_section.hpp"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/diagnosis/diag_loader.hpp"
#include "platform/async/waker.hpp"
#include "platform/ui/capture.hpp"
#include "tests/app/shell_headless.hpp"
#include "tests/core/access_fixture.hpp"
#include "tests/core/temp_home.hpp"

namespace tarvelin::app {
namespace {

// The temporary home provides the root() in which the text dump of the drawn frame is written and
// read.
class TeamContextPicker : public test::TempHome {};

using Kind = HistorySubject::Kind;

TEST(TeamSubjects, TypedSubjectsAreTrimmedAndChecked) {
  struct Case {
    Kind kind;
    std::string name, ns;
    std::optional<SubjectProblem> problem;
  };
  // 63 characters is the longest label DNS allows, so this text is accepted as a namespace and one
  // more character is refused.
  const std::string label63(63, 'a');
  // Trimming covers the tab and the no-break space as well as plain blanks. A missing name is
  // reported before a missing namespace, as the row with neither shows. The DNS rules apply to
  // service accounts, whose name may contain dots while the namespace may not be longer than one
  // label. The last name is 3 * 63 + 3 dots + 62 = 254 bytes, one more than the 253 allowed.
  const std::vector<Case> cases = {
      {Kind::User, "  alice\t", "ignored", std::nullopt},
      {Kind::Group, " \u00a0 ", "", SubjectProblem::NoName},
      {Kind::ServiceAccount, "deployer", "", SubjectProblem::NoNamespace},
      {Kind::ServiceAccount, "", "", SubjectProblem::NoName},
      {Kind::ServiceAccount, "d", "-ci", SubjectProblem::Dns},
      {Kind::ServiceAccount, "d", "ci-", SubjectProblem::Dns},
      {Kind::ServiceAccount, "d", "Ci", SubjectProblem::Dns},
      {Kind::ServiceAccount, "d", "c_i", SubjectProblem::Dns},
      {Kind::ServiceAccount, "d", label63, std::nullopt},
      {Kind::ServiceAccount, "d", label63 + "a", SubjectProblem::Dns},
      {Kind::ServiceAccount, "build.bot", "ci", std::nullopt},
      {Kind::ServiceAccount, "build..bot", "ci", std::nullopt},
      {Kind::ServiceAccount, "bot-", "ci", SubjectProblem::Dns},
      {Kind::ServiceAccount, "a.-b", "ci", SubjectProblem::Dns},
      {Kind::ServiceAccount, "Deployer", "ci", SubjectProblem::Dns},
      {Kind::ServiceAccount, label63 + "." + label63 + "." + label63 + "." + std::string(62, 'b'),
       "ci", SubjectProblem::Dns},  // 254 bytes, each part valid
  };
  for (const Case& c : cases) {
    // rbac_subject does the trimming and validate_subject_name judges the result, so the two have
    // to be called in this order.
    const HistorySubject subject = rbac_subject(c.kind, c.name, c.ns);
    EXPECT_EQ(validate_subject_name(subject), c.problem) << c.name << " in " << c.ns;
  }
  EXPECT_EQ(rbac_subject(Kind::User, "  alice\t", "x").name, "alice");
  // Only a service account lives in a namespace: what was typed there is dropped for a user, so it
  // cannot end up in the subject.
  EXPECT_EQ(rbac_subject(Kind::User, "alice", "x").namespace_name, "");
  EXPECT_EQ(rbac_subject(Kind::ServiceAccount, "d", " ci ").namespace_name, "ci");
  const std::vector<HistorySubject> two = {{Kind::User, "alice", ""},
                                           {Kind::ServiceAccount, "deployer", "ci"}};
  EXPECT_EQ(subjects_text(two), "User alice, ServiceAccount ci/deployer");
  const std::vector<core::HistoryPermission> missing = {core::HistoryPermission::Token,
                                                        core::HistoryPermission::Forward};
  EXPECT_EQ(missing_permission_texts(Language::en, missing),
            (std::vector<std::string>{"read the Secret tarvelin-bridge",
                                      "open a port-forward in the tarvelin namespace"}));
}

TEST(TeamJobsPoll, AVanishedCheckIsUnknownAndDoesNotStartAgain) {
  TeamAccessState state;
  state.context = "dev";
  {
    // The sending ends belong to this block. Leaving it destroys them without a result, which is
    // how the test plays a job that vanished.
    auto access = platform::async::make_channel<core::HistoryAccess>();
    auto readers = platform::async::make_channel<Result<std::vector<ReaderEntry>>>();
    state.access_job = std::move(access.receiver);
    state.readers_job = std::move(readers.receiver);
    state.readers_state = TeamLoad::Reading;
    EXPECT_FALSE(poll_team_jobs(state, Language::en));
    EXPECT_TRUE(state.access_job);  // still running
  }                                 // both jobs end without a result
  // The return value tells of a finished give or removal, not of these two reads: both end in this
  // call, and it still returns false.
  EXPECT_FALSE(poll_team_jobs(state, Language::en));
  EXPECT_FALSE(state.access_job);
  ASSERT_TRUE(state.access);  // not "not started": the section asks no more by itself
  EXPECT_EQ(*state.access,
            (core::HistoryAccess{core::HistoryAccess::Unknown{"the check stopped"}}));
  EXPECT_EQ(state.readers_state, TeamLoad::Failed);
  EXPECT_EQ(state.readers_error, "the read stopped");

  // A give that ends, with or without a result, says so once.
  auto outcome = platform::async::make_channel<TeamAccessChange>();
  // The first poll finds the job running, the second takes the result and returns true, the third
  // returns false although the outcome is still in the state. A caller can therefore act on true
  // without doing so twice.
  state.outcome_job = std::move(outcome.receiver);
  EXPECT_FALSE(poll_team_jobs(state, Language::en));
  ASSERT_TRUE(outcome.sender.send(TeamAccessChange{TeamAccessChange::Granted{"b"}}));
  EXPECT_TRUE(poll_team_jobs(state, Language::en));
  EXPECT_EQ(state.outcome, (TeamAccessChange{TeamAccessChange::Granted{"b"}}));
  EXPECT_FALSE(poll_team_jobs(state, Language::en));
}

TEST(TeamConfirmations, RemovalSaysTheTokenStaysReadable) {
  const ReaderEntry entry{"tarvelin-history-reader-alice-0a1b2c3d", {{Kind::User, "alice", ""}}};
  const ConfirmRequest remove = team_remove_confirmation(Language::en, "prod", entry);
  // Removing is marked as dangerous and giving, further down, is not.
  EXPECT_TRUE(remove.danger);
  EXPECT_EQ(remove.id, "settings-collector-team");
  EXPECT_NE(remove.body.find("The RoleBinding tarvelin-history-reader-alice-0a1b2c3d (User alice) "
                             "is deleted from prod."),
            std::string::npos);
  EXPECT_NE(remove.body.find("a removed reader may still hold it until the token is regenerated"),
            std::string::npos);
  const ConfirmRequest give =
      team_give_confirmation(Language::en, "prod", {Kind::Group, "devs", ""}, "b");
  EXPECT_FALSE(give.danger);
  EXPECT_EQ(give.body,
            "Group devs will be able to read the history of every namespace of prod. The "
            "RoleBinding b is created in the tarvelin namespace.");
}

// The context picker draws the user's names as they are: the toolkit would
// take "##" for the start of an id and show only what comes before it.
TEST_F(TeamContextPicker, NamesWithHashesAreShownWhole) {
  testing::ShellHeadless ui;
  TeamAccessState state;
  state.context = "prod##eu";
  state.access = core::HistoryAccess{core::HistoryAccess::Absent{}};  // no check starts
  const std::vector<std::string> contexts = {"prod##eu", "dev##"};
  ImGuiID combo = 0;
  const auto draw = [&](platform::ui::Frame& frame) {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(900, 500));
    ImGui::Begin("team-test", nullptr, ImGuiWindowFlags_NoDecoration);
    // An ImGui id is a hash over the window and the stack of pushed ids, so the picker's id has to
    // be computed inside this window and below the same "team-access" entry that the section uses.
    ImGui::PushID("team-access");
    combo = ImGui::GetID("##settings-team-context");
    ImGui::PopID();
    team_access_section(frame, Language::en, state, contexts);
    ImGui::End();
  };
  // What the frame shows, as the capture mode's text dump holds it.
  const auto drawn = [&] {
    // The dump has to begin before the section is drawn and end after it, within one frame. The
    // file is read once the frame is over.
    std::optional<platform::ui::TextDump> dump =
        platform::ui::TextDump{(root() / "drawn.txt").string(), {}};
    ui.frame([&](platform::ui::Frame& frame) {
      platform::ui::text_dump_begin(dump);
      draw(frame);
      platform::ui::text_dump_end(dump);
    });
    return test::read_file(root() / "drawn.txt");
  };
  const std::string closed = drawn();
  EXPECT_NE(closed.find("prod##eu"), std::string::npos) << closed;

  // The picker is looked for by its id on a grid, 20 points apart across and 4 points apart down
  // to 120, and the first hit is clicked. A moved layout therefore does not break the test as long
  // as the picker stays in that area.
  std::optional<ImVec2> at;
  for (float x = 20; x < 900 && !at; x += 20)
    for (const auto& hit : ui.scan_column(draw, x, 0, 120, 4))
      if (hit.id == combo) at = hit.at;
  ASSERT_TRUE(at);
  ui.click(draw, *at);
  // The closed box shows prod##eu, and the open list shows prod##eu and dev##: three names with
  // two hashes each make 6. A name cut at its hashes would lower the count.
  const std::string open = drawn();
  // The closed box and both entries of the open list.
  EXPECT_EQ(std::count(open.begin(), open.end(), '#'), 6) << open;
  EXPECT_NE(open.find("dev##"), std::string::npos) << open;
}

// The diagnosis views install the collector through their own loader; the
// section that said "not installed" must hear of it without a Refresh.
class TeamAccessOnCluster : public test::AccessTest {
 protected:
  // Members are built before the constructor's body runs, so the fake cluster already exists when
  // the kubeconfig is pointed at it.
  TeamAccessOnCluster() { write_kubeconfig({test::context_on("c", fake)}, "c"); }
  test::FakeKube fake;
};

TEST_F(TeamAccessOnCluster, AnInstallStartedElsewhereIsSeen) {
  using namespace std::chrono_literals;
  testing::ShellHeadless ui;
  TeamAccessState state;
  const std::vector<std::string> contexts = {"c"};
  std::string text;
  // The answers come from background work, so frames are drawn until the wanted text shows up or
  // 30 seconds have passed. The last text stays in the variable outside, for the message of a
  // failed check.
  const auto draw_until = [&](std::string_view wanted) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
      ui.frame([&](platform::ui::Frame& frame) {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(900, 600));
        ImGui::Begin("team-test", nullptr, ImGuiWindowFlags_NoDecoration);
        // ImGui copies the text of what is drawn into its log buffer from here on. The buffer has
        // to be read before LogFinish(), which empties it.
        ImGui::LogToBuffer();
        team_access_section(frame, Language::en, state, contexts);
        text = GImGui->LogBuffer.c_str();
        ImGui::LogFinish();
        ImGui::End();
      });
      if (text.find(wanted) != std::string::npos) return true;
      std::this_thread::sleep_for(2ms);
    }
    return false;
  };
  // The state holds no answer yet, so the first frames start the check, and this text shows that
  // it came back with no collector found.
  ASSERT_TRUE(draw_until("The collector is not installed in this cluster.")) << text;

  auto waker = std::make_shared<platform::async::CountingWaker>();
  core::DiagLoader loader(waker, core::no_history_bridge(), nullptr);
  loader.launch_collector_install("c");
  // The loader works in the background and wakes the waker when it has a result. Only
  // apply_results makes that result visible through collector(), so the wait has to come first.
  ASSERT_TRUE(waker->wait_for(1, 60s));
  loader.apply_results();
  ASSERT_TRUE(std::holds_alternative<core::CollectorInstalled>(*loader.collector("c")));
  // The same state is drawn on, with no click and no field reset: the change of text has to come
  // from the section noticing the install.
  EXPECT_TRUE(draw_until("You can read this cluster's history.")) << text;
  // Lets the loader finish its remaining work while the fake cluster is still there to answer.
  loader.wait_until_idle();
}

}  // namespace
}  // namespace tarvelin::app
