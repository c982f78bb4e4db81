// The metrics-server section: row transitions as job answers arrive, the
// confirmation texts, the auto-install sentence and the open request.

#include "app/settings/metrics_server_section.hpp"

#include <gtest/gtest.h>

#include "app/services/frame_outbox.hpp"
#include "platform/ui/ui_memory.hpp"

namespace tarvelin::app {
namespace {

using State = core::MetricsServerState;
using Phase = MetricsServerRow::Phase;
namespace async = platform::async;

const core::MetricsServerFound found{"kube-system", "metrics-server", "v0.9.1", false, true};
const State starting{
    State::NotReady{found, {core::MetricsServerNotReady::Reason::Starting, {}, {}}}};
const State refused{
    State::NotReady{found, {core::MetricsServerNotReady::Reason::KubeletCertificate, {}, "x509"}}};

core::ContextInfo context(std::string name, bool current = false) {
  core::ContextInfo info;
  info.name = std::move(name);
  info.is_current = current;
  return info;
}

TEST(MetricsServerRows, AWaitEndsKnownAndNotesATimeOutOnlyWhenWaitingCouldHaveHelped) {
  platform::ui::UiHandle ui;
  // A time-out is noted only for the deployment that was still starting, where a longer wait might
  // have ended in readiness. A kubelet refusal or a missing deployment ends the wait too, but
  // without the note.
  const struct {
    const char* name;
    State last;
    bool timed_out;
  } cases[] = {
      {"still starting after the limit", starting, true},
      {"kubelet certificates refused", refused, false},
      {"the install created nothing", State{State::Missing{}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MetricsServerSection section;
    section.tools = InstallTools{true, true};
    // The row owns the receiving end and the test keeps the sender, which lets it decide when the
    // job's answer arrives.
    auto channel = async::make_channel<State>();
    MetricsServerRow row;
    row.phase = Phase::Waiting;
    row.check = std::move(channel.receiver);
    section.rows["dev"] = std::move(row);
    section.drawn_frame = 0;
    // Nothing has been sent yet, so this poll must leave the row waiting.
    poll_metrics_server_section(section, ui, 1, std::nullopt);
    EXPECT_EQ(section.rows["dev"].phase, Phase::Waiting);
    ASSERT_TRUE(channel.sender.send(c.last));
    poll_metrics_server_section(section, ui, 2, std::nullopt);
    EXPECT_EQ(section.rows["dev"].phase, Phase::Known);
    EXPECT_EQ(section.rows["dev"].state, c.last);
    // Reading with [] creates a false entry when none exists, so an absent mark and a false one
    // both count as not timed out.
    EXPECT_EQ(section.timed_out["dev"], c.timed_out);
  }
}

TEST(MetricsServerRows, AnInstallThatFailsKeepsTheStateBeforeWithANote) {
  platform::ui::UiHandle ui;
  MetricsServerSection section;
  section.tools = InstallTools{true, false};
  // The note's text depends on the error: the tool's name when the tool is absent, the error's own
  // message when the install failed. That gives "helm" for the first case, and "denied" rather
  // than "kubectl" for the second.
  const struct {
    core::InstallOutcome outcome;
    RowNote::Kind note;
    std::string text;
  } cases[] = {
      {std::unexpected(core::InstallError{core::InstallError::Kind::ToolMissing, "helm", {}}),
       RowNote::Kind::ToolAbsent, "helm"},
      {std::unexpected(core::InstallError{core::InstallError::Kind::Failed, "kubectl", "denied"}),
       RowNote::Kind::InstallFailed, "denied"},
  };
  for (const auto& c : cases) {
    auto channel = async::make_channel<core::InstallOutcome>();
    MetricsServerRow row;
    row.phase = Phase::Installing;
    row.state = State{State::Missing{}};
    row.install = std::move(channel.receiver);
    // Replaces the row that the case before left in Noted, so each case starts out installing.
    section.rows["dev"] = std::move(row);
    ASSERT_TRUE(channel.sender.send(c.outcome));
    section.drawn_frame = 1;
    poll_metrics_server_section(section, ui, 2, std::nullopt);
    EXPECT_EQ(section.rows["dev"].phase, Phase::Noted);
    EXPECT_EQ(section.rows["dev"].note.kind, c.note);
    EXPECT_EQ(section.rows["dev"].note.text, c.text);
    EXPECT_EQ(section.rows["dev"].state, State{State::Missing{}});
  }
  // A job that died without an answer: the state it started from.
  {
    auto channel = async::make_channel<core::InstallOutcome>();
    MetricsServerRow row;
    row.phase = Phase::Installing;
    // Differs from the Missing used above, so a fallback to one fixed state would show up here.
    row.state = starting;
    row.install = std::move(channel.receiver);
    section.rows["dev"] = std::move(row);
    { auto gone = std::move(channel.sender); }
    // The sender was destroyed in the block above without sending, which closes the channel. The
    // row must not stay in Installing for an answer that cannot come, so it goes back to Known.
    poll_metrics_server_section(section, ui, 3, std::nullopt);
    EXPECT_EQ(section.rows["dev"].phase, Phase::Known);
    EXPECT_EQ(section.rows["dev"].state, starting);
  }
}

TEST(MetricsServerConfirmations, NameTheReleaseTheCommandAndTheRisk) {
  // The context name must appear in both the title and the command, so the user sees which cluster
  // is about to change.
  const ConfirmRequest helm = metrics_server_confirmation(
      Language::en,
      {PendingMetricsServerDialog::Kind::Install, "kind-dev", core::InstallMethod::Helm, {}});
  EXPECT_EQ(helm.title, "Install metrics-server on kind-dev?");
  EXPECT_NE(helm.body.find("the Helm chart 3.14.0, metrics-server v0.9.0"), std::string::npos);
  EXPECT_NE(helm.body.find("--kube-context=kind-dev"), std::string::npos);
  EXPECT_FALSE(helm.danger);

  const ConfirmRequest manifest = metrics_server_confirmation(
      Language::en,
      {PendingMetricsServerDialog::Kind::Install, "kind-dev", core::InstallMethod::Manifest, {}});
  // What is applied is the manifest built in, whatever location is configured.
  EXPECT_NE(manifest.body.find("apply the release v0.9.1 manifest built into Tarvelin by running"),
            std::string::npos)
      << manifest.body;
  EXPECT_EQ(manifest.body.find("https://"), std::string::npos);
  // The trailing "-" makes kubectl read the manifest from standard input, which suits one that is
  // built in.
  EXPECT_NE(manifest.body.find("kubectl --context=kind-dev apply -f -"), std::string::npos);
  EXPECT_EQ(manifest.confirm_label, "Install on kind-dev");

  // Only this dialog is given the found deployment, whose namespace and name are joined in the
  // text as kube-system/metrics-server. It is also the one marked as dangerous.
  const ConfirmRequest skip =
      metrics_server_confirmation(Language::en, {PendingMetricsServerDialog::Kind::SkipKubeletCheck,
                                                 "kind-dev", core::InstallMethod::Manifest, found});
  EXPECT_TRUE(skip.danger);
  EXPECT_NE(skip.body.find("Deployment kube-system/metrics-server"), std::string::npos);
  EXPECT_TRUE(
      skip.body.ends_with("the next helm upgrade removes the flag unless you pass --set "
                          "args={--kubelet-insecure-tls}."));
}

TEST(MetricsServerSentence, AutoInstallTargets) {
  const std::vector<core::ContextInfo> contexts{context("a"), context("dev", true)};
  const std::vector<std::string> defaults{"gone", "a"};
  const std::vector<std::string> missing{"gone"};
  // Without a context list the defaults cannot be checked, so the sentence names no context.
  EXPECT_EQ(metrics_server_auto_targets(Language::en, defaults, std::nullopt),
            "At startup, installs metrics-server with the manifest on the contexts Tarvelin opens "
            "with, where it is missing. It does not ask first.");
  // "gone" is not among the contexts and is left out, which leaves "a".
  EXPECT_NE(
      metrics_server_auto_targets(Language::en, defaults, contexts).find("default contexts: a."),
      std::string::npos);
  // With no usable default, the current context takes over, here "dev".
  EXPECT_NE(metrics_server_auto_targets(Language::en, missing, contexts)
                .find("current context of your kubeconfig: dev."),
            std::string::npos);
  // "x" is neither a default nor current, so there is no target and the wording turns conditional.
  EXPECT_TRUE(metrics_server_auto_targets(Language::en, missing,
                                          std::vector<core::ContextInfo>{context("x")})
                  .starts_with("At startup, this would install"));
}

TEST(MetricsServerOpen, ARequestSelectsAndExpandsItsRowOnce) {
  platform::ui::UiMemory memory;
  open_metrics_server_panel(memory, std::string("prod"));
  // Taking the request also removes it from the memory, so one request opens the panel once; the
  // second take at the end of the test finds nothing.
  auto taken = take_metrics_server_request(memory);
  ASSERT_TRUE(taken);
  MetricsServerSection section;
  apply_metrics_server_open(section, std::move(*taken));
  EXPECT_EQ(section.selected, "prod");
  EXPECT_TRUE(section.open_request);
  MetricsServerSection untouched;
  // Having no request leaves the selection as it was.
  apply_metrics_server_open(untouched, std::nullopt);
  EXPECT_FALSE(untouched.selected);
  EXPECT_FALSE(take_metrics_server_request(memory));
}

}  // namespace
}  // namespace tarvelin::app
