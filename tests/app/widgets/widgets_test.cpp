// Shared widgets, driven through real ImGui frames, and the embedded icons
// rasterised by the real librsvg.
#include "app/widgets/widgets.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "app/widgets/theme.hpp"
#include "platform/ui/image.hpp"
#include "tests/app/shell_headless.hpp"

namespace tarvelin::app {
namespace {

namespace fs = std::filesystem;
using Draw = std::function<void(platform::ui::Frame&)>;

// Checks the text, file and icon helpers by direct calls, then the interactive controls in
// headless frames. The frame tests build one draw closure that captures local counters and
// positions by reference, and h_.click runs that same closure with the pointer at a given spot.
// Where a position is recorded while drawing, a plain frame has to come before the first click.
// ImGui returns a control's result in the frame that draws it, so the closures count results
// instead of reading them afterwards.
TEST(Widgets, SubheadingDropsTrailingBlanksAndColonsOnly) {
  // Blanks and colons are stripped from the end in any mix: "Contexts :  " loses two spaces, the
  // colon and one more space. Multi-byte blanks go as whole characters, while the fullwidth colon,
  // also three bytes long, stays intact.
  const struct {
    const char* name;
    std::string_view text;
    std::string_view expected;
  } cases[] = {
      {"space colon two spaces", "Contexts :  ", "Contexts"},
      {"only colons", ":::", ""},
      {"inner colon kept", "a:b", "a:b"},
      {"leading blanks kept", "  Pods:", "  Pods"},
      {"no-break space and tab", "Pods\xC2\xA0\t:", "Pods"},
      {"ideographic space", "Pods\xE3\x80\x80", "Pods"},
      {"fullwidth colon kept", "Pods\xEF\xBC\x9A", "Pods\xEF\xBC\x9A"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(trim_subheading(c.text), c.expected);
  }
}

TEST(Widgets, FirstReadablePathSkipsWhatCannotBeRead) {
  // The process id in the name keeps test processes running at the same time out of each other's
  // directory.
  const fs::path dir =
      fs::temp_directory_path() / ("tarvelin-widgets-" + std::to_string(::getpid()));
  fs::create_directories(dir / "a-directory");
  { std::ofstream(dir / "font.ttf") << "glyphs"; }
  { std::ofstream(dir / "second.ttf") << "other"; }
  // Cut at the NUL, this path would name the real font.ttf. The whole path is compared below, so a
  // hit on this entry would not equal dir / "font.ttf".
  std::string with_nul = (dir / "font.ttf").string() + std::string(1, '\0') + "x";
  const auto found =
      first_readable_path({dir / "missing.ttf", dir / "a-directory", fs::path(with_nul),
                           dir / "font.ttf", dir / "second.ttf"});
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->first, dir / "font.ttf");
  // The bytes come back with the path, and "glyphs" rather than "other" shows that the earlier of
  // two readable files wins.
  EXPECT_EQ(std::string(found->second.begin(), found->second.end()), "glyphs");
  EXPECT_FALSE(first_readable_path({}).has_value());
  EXPECT_FALSE(first_readable_path({dir / "missing.ttf", dir / "a-directory"}).has_value());
  fs::remove_all(dir);
}

TEST(Widgets, IconsAreNumberedByTheirFilesAndAllDraw) {
  EXPECT_EQ(icon_file(Icon::Clock), "clock.svg");
  EXPECT_EQ(icon_file(Icon::KubernetesHelm), "kubernetes_helm.svg");
  EXPECT_EQ(icon_file(Icon::Kubernetes), "kubernetes.svg");
  EXPECT_EQ(icon_file(Icon::NamespaceCube), "namespace_cube.svg");
  EXPECT_EQ(icon_file(Icon::Plus), "plus.svg");
  EXPECT_EQ(icon_file(Icon::Yaml), "yaml.svg");
  // Pins the numbering: an icon inserted ahead of this one shifts it and fails here.
  EXPECT_EQ(static_cast<int>(Icon::Yaml), 29);
  for (std::size_t i = 0; i < icon_count; ++i) {
    // The cast relies on the enumerators running from 0 without gaps.
    const auto icon = static_cast<Icon>(i);
    SCOPED_TRACE(std::string(icon_file(icon)));
    const ImageSource image = icon_image(icon);
    EXPECT_EQ(image.id, "bytes://../assets/icons/" + std::string(icon_file(icon)));
    EXPECT_FLOAT_EQ(image.size.x, 14);
    EXPECT_FLOAT_EQ(image.size.y, 14);
    // Rasterised at twice the 14-point size. An SVG that cannot be drawn fails here with the
    // renderer's own message.
    auto raster = platform::ui::rasterise_svg(image.svg, 28, 28);
    ASSERT_TRUE(raster.has_value()) << raster.error();
  }
}

TEST(Widgets, IconTintFollowsTheCurrentTheme) {
  const struct {
    Theme theme;
    Rgba weak;
  } cases[] = {{Theme::Dark, {0x8C, 0x8C, 0x98, 255}},
               {Theme::Light, {0x55, 0x55, 0x5F, 255}},
               {Theme::Contrast, {0xC4, 0xC4, 0xC4, 255}}};
  platform::ui::testing::Headless imgui;
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.theme));
    apply_theme(c.theme);
    // The tint is a value fixed when icon_image is called, so the call has to follow apply_theme.
    EXPECT_EQ(icon_image(Icon::Yaml).tint, to_u32(c.weak));
  }
}

TEST(Widgets, KindIconsCoverEveryAbbreviationAndFallBackToTheGenericOne) {
  for (const char* abbreviation :
       {"pod",    "deploy", "sts",    "ds",     "rs",  "job",  "cronjob", "hpa",
        "svc",    "ing",    "ep",     "netpol", "ns",  "node", "crd",     "psp",
        "sa",     "pvc",    "pv",     "sc",     "vol", "cm",   "secret",  "quota",
        "limits", "role",   "c-role", "rb",     "crb", "user", "group"}) {
    SCOPED_TRACE(abbreviation);
    const ImageSource image = kind_icon_by_abbreviation(abbreviation);
    EXPECT_EQ(image.id, std::string("bytes://../assets/kube/") + abbreviation + ".svg");
    // ImGui multiplies an image by its tint, so white leaves the file's own colours unchanged.
    EXPECT_EQ(image.tint, IM_COL32_WHITE);
    EXPECT_TRUE(platform::ui::rasterise_svg(image.svg, 22, 22).has_value());
  }
  // "Deployment" is a kind, not an abbreviation, so it falls back here although the kind lookup
  // below resolves it.
  for (const char* other : {"default", "Deployment", "lease", ""}) {
    SCOPED_TRACE(other);
    EXPECT_EQ(kind_icon_by_abbreviation(other).id, "bytes://../assets/kube/default.svg");
  }
  // The kind lookup takes singular and plural names. A comma-joined pair matches neither of its
  // parts and gets the default icon.
  const struct {
    const char* kind;
    const char* file;
  } kinds[] = {{"Deployment", "deploy.svg"},   {"pods", "pod.svg"},
               {"ClusterRoles", "c-role.svg"}, {"Lease", "default.svg"},
               {"default", "default.svg"},     {"Pod,Service", "default.svg"}};
  for (const auto& k : kinds) {
    SCOPED_TRACE(k.kind);
    EXPECT_EQ(kind_icon_image(k.kind).id, std::string("bytes://../assets/kube/") + k.file);
  }
}

// [SECTION] Controls in real frames

ImVec2 centre_of_last_item() {
  // ImGui remembers just the latest item's rectangle, so this has to be called right after the
  // control it measures.
  const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
  return ImVec2((a.x + b.x) / 2, (a.y + b.y) / 2);
}

class WidgetFrames : public ::testing::Test {
 protected:
  // The theme can be applied here because h_, a member, is constructed before SetUp runs.
  void SetUp() override { apply_theme(Theme::Dark); }

  // Draws `body` in a fixed window at the top-left corner.
  Draw in_window(std::function<void(platform::ui::Frame&)> body) {
    // `body` is captured by value so that the returned closure can outlive the argument. The
    // locals that body itself refers to must still be alive at each draw.
    return [body](platform::ui::Frame& f) {
      // A fixed origin lets the tests use literal coordinates; with the theme's window padding the
      // first control starts at 16.
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(600, 500));
      ImGui::Begin("widgets", nullptr, ImGuiWindowFlags_NoDecoration);
      body(f);
      ImGui::End();
    };
  }

  testing::ShellHeadless h_;
};

TEST_F(WidgetFrames, DisabledPrimaryButtonNeverReportsAClick) {
  int enabled_clicks = 0, disabled_clicks = 0;
  ImVec2 centres[2];
  auto draw = in_window([&](platform::ui::Frame& f) {
    // This runs in each frame drawn, so a count of exactly 1 also shows that one click is not
    // reported in several frames.
    if (primary_button(f, true, "Save").clicked) ++enabled_clicks;
    centres[0] = centre_of_last_item();
    if (primary_button(f, false, "Install").clicked) ++disabled_clicks;
    centres[1] = centre_of_last_item();
  });
  h_.frame(draw);
  h_.click(draw, centres[0]);
  h_.click(draw, centres[1]);
  EXPECT_EQ(enabled_clicks, 1);
  EXPECT_EQ(disabled_clicks, 0);
}

TEST_F(WidgetFrames, SwitchFlipsOncePerClickOnTheTrackOrTheCaption) {
  bool value = false;
  int changes = 0;
  auto draw = in_window([&](platform::ui::Frame& f) {
    if (toggle_switch(f, value, "Follow logs").changed) ++changes;
  });
  h_.frame(draw);
  // That is (32, 25): past the padding of 16, then halfway along a track 32 wide.
  h_.click(draw, ImVec2(16 + 16, 16 + 9));  // the track
  EXPECT_TRUE(value);
  // x is 76: padding 16, track 32, gap 8, then 20 into the caption.
  h_.click(draw, ImVec2(16 + 32 + 8 + 20, 16 + 8));  // the caption
  EXPECT_FALSE(value);
  EXPECT_EQ(changes, 2);
}

TEST_F(WidgetFrames, ChoiceListReplacesTheChoiceOnlyWithAnotherEntry) {
  const std::vector<std::string> entries{"app", "sidecar", "init"};
  std::optional<std::string> choice;
  int changes = 0;
  auto draw = in_window([&](platform::ui::Frame& f) {
    if (choice_list(f, entries, choice).changed) ++changes;
  });
  auto rows = h_.scan_column(draw, 40, 10, 120);
  ASSERT_EQ(rows.size(), 3u);
  h_.click(draw, rows[1].at);
  EXPECT_EQ(choice, "sidecar");
  // Clicking the chosen row again must not count as a change, so three clicks end in two changes.
  h_.click(draw, rows[1].at);
  EXPECT_EQ(choice, "sidecar");
  h_.click(draw, rows[0].at);
  EXPECT_EQ(choice, "app");
  EXPECT_EQ(changes, 2);
}

TEST_F(WidgetFrames, MenuItemFillsTheSlotOnlyWhenEnabledAndReplacesItsAction) {
  enum class Action { Logs, Yaml, Delete };
  // Starts filled, so that the disabled entry can be seen to leave it alone and the enabled one to
  // overwrite it.
  std::optional<Action> slot = Action::Logs;
  ImVec2 centres[2];
  auto draw = in_window([&](platform::ui::Frame& f) {
    icon_menu_item(Language::en, slot, f, Icon::Delete, "panelLogs", false, Action::Delete);
    centres[0] = centre_of_last_item();
    icon_menu_item(Language::en, slot, f, Icon::Yaml, "panelYaml", true, Action::Yaml);
    centres[1] = centre_of_last_item();
  });
  h_.frame(draw);
  h_.click(draw, centres[0]);  // the disabled entry
  EXPECT_EQ(slot, Action::Logs);
  h_.click(draw, centres[1]);
  EXPECT_EQ(slot, Action::Yaml);
}

TEST_F(WidgetFrames, MenuButtonReportsTheClickFrameAndClosesItsPopup) {
  int clicked_frames = 0;
  bool popup_open_after = true;
  auto draw = [&](platform::ui::Frame& f) {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(600, 500));
    ImGui::Begin("host", nullptr, ImGuiWindowFlags_NoDecoration);
    // Opened in the context's first frame alone; opening it in each frame would bring the popup
    // back after the click had closed it.
    if (ImGui::GetFrameCount() == 1) ImGui::OpenPopup("row-menu");
    ImGui::SetNextWindowPos(ImVec2(100, 100));
    if (ImGui::BeginPopup("row-menu")) {
      if (icon_menu_button(Language::en, f, Icon::Log, "panelLogs", true)) ++clicked_frames;
      ImGui::EndPopup();
    }
    // Asked inside the host window, because the popup's ID is derived from the window that opened
    // it.
    popup_open_after = ImGui::IsPopupOpen("row-menu");
    ImGui::End();
  };
  h_.frame(draw);
  h_.frame(draw);
  ASSERT_TRUE(popup_open_after);
  // This is (128, 116): the popup's corner at 100, its padding of 8, then a little way into the
  // button.
  h_.click(draw, ImVec2(100 + 8 + 20, 100 + 8 + 8));
  // One more frame shows that the click is not reported again and that the popup stays closed.
  h_.frame(draw);
  EXPECT_EQ(clicked_frames, 1);
  EXPECT_FALSE(popup_open_after);
}

}  // namespace
}  // namespace tarvelin::app
