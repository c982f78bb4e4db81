// Placeholder entry: opens the window through platform/ui and draws a themed
// frame. The real start-up (command line, single instance, settings,
// translations) replaces the frame body.
#include <imgui.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "embedded/icons.hpp"
#include "platform/ui/capture.hpp"
#include "platform/ui/layout.hpp"
#include "platform/ui/window.hpp"

namespace ui = tarvelin::platform::ui;

namespace {

// Linear search by exact file name; an unknown name gives an empty view.
std::string_view icon_svg(std::string_view file) {
  for (const auto& f : tarvelin::embedded::icons()) {
    if (f.name == file) return f.bytes;
  }
  return {};
}

// Reads 0xRRGGBB and makes it opaque: 0x427FF7 gives 66, 127 and 247, each divided by 255.
ImVec4 rgb(unsigned hex) {
  return ImVec4(static_cast<float>((hex >> 16) & 0xFF) / 255.0f,
                static_cast<float>((hex >> 8) & 0xFF) / 255.0f,
                static_cast<float>(hex & 0xFF) / 255.0f, 1.0f);
}

void apply_dark_placeholder_theme() {
  // Must come first, since it fills the whole colour table and would overwrite the entries set
  // below.
  ImGui::StyleColorsDark();
  ImGuiStyle& style = ImGui::GetStyle();
  style.WindowPadding = ImVec2(16, 16);
  style.FramePadding = ImVec2(8, 3);
  style.FrameRounding = 4;
  style.WindowRounding = 6;
  ImVec4* c = style.Colors;
  c[ImGuiCol_WindowBg] = rgb(0x121216);
  c[ImGuiCol_ChildBg] = rgb(0x18181E);
  c[ImGuiCol_PopupBg] = rgb(0x18181E);
  c[ImGuiCol_Text] = rgb(0xE6E6EC);
  c[ImGuiCol_TextDisabled] = rgb(0x8C8C98);
  c[ImGuiCol_Border] = rgb(0x30303A);
  c[ImGuiCol_FrameBg] = rgb(0x18181E);
  c[ImGuiCol_Button] = rgb(0x202028);
  c[ImGuiCol_ButtonHovered] = rgb(0x30303A);
  c[ImGuiCol_ButtonActive] = rgb(0x30303A);
  c[ImGuiCol_CheckMark] = rgb(0x427FF7);
  // Written out because rgb() fixes alpha at 1, and the selection has to let the text show
  // through.
  c[ImGuiCol_TextSelectedBg] = ImVec4(30 / 255.0f, 57 / 255.0f, 111 / 255.0f, 115 / 255.0f);
}

// What lasts from one frame to the next; the update function owns it.
struct Demo {
  std::optional<ui::CaptureState> capture;
  ui::FrameLog frame_log;
  bool follow = true;
  // ImGui edits this buffer in place, so it holds at most 127 bytes of UTF-8 and the closing zero.
  char search[128] = {};
  // When the pretended read ends, not when it began; empty until the first frame sets it.
  std::optional<ui::Clock::time_point> loaded_at;
};

void draw_demo(Demo& demo, ui::Frame& frame) {
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  // Position and size are set again each frame, so the window keeps filling the viewport when that
  // is resized.
  ImGui::SetNextWindowPos(viewport->Pos);
  ImGui::SetNextWindowSize(viewport->Size);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
  ImGui::Begin("##tarvelin-main", nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings |
                   ImGuiWindowFlags_NoBringToFrontOnFocus);
  // Begin has already read the border size, so popping here keeps the zero from reaching windows
  // opened later in the frame.
  ImGui::PopStyleVar();
  ImGui::PushFont(frame.fonts.get(ui::FontStyle::Bold, 18));
  ImGui::TextUnformatted("Tarvelin");
  ImGui::PopFont();
  ImGui::PushFont(frame.fonts.get(ui::FontStyle::Regular, 11));
  ImGui::TextDisabled("Kubernetes desktop client \xe2\x80\x94 window layer preview");
  ImGui::PopFont();
  ImGui::Spacing();

  const ImU32 weak = ImGui::GetColorU32(ImGuiCol_TextDisabled);
  ui::RightToLeftRow toolbar;
  for (const char* name : {"settings.svg", "refresh.svg", "terminal.svg"}) {
    toolbar.next(ImVec2(22, 22));
    ui::icon(frame.icons, name, icon_svg(name), ImVec2(22, 22), weak);
  }
  toolbar.end();
  // The icons come first because the field takes the width they leave, less a gap of 16 points.
  ImGui::SetNextItemWidth(toolbar.left() - ImGui::GetCursorScreenPos().x - 16);
  ImGui::InputTextWithHint("##search", "Search objects", demo.search, sizeof(demo.search));
  ImGui::Spacing();

  ui::begin_framed({.fill = ImGui::GetColorU32(ImGuiCol_ChildBg),
                    .stroke = ImGui::GetColorU32(ImGuiCol_Border),
                    .padding = ImVec2(12, 10)});
  ImGui::PushFont(frame.fonts.get(ui::FontStyle::Bold, 15));
  ImGui::TextUnformatted("Namespaces");
  ImGui::PopFont();
  ui::WrappedRow chips(420);
  for (const char* ns : {"default", "kube-system", "monitoring", "ingress-nginx", "payments",
                         "search", "staging", "cert-manager"}) {
    chips.next(ui::button_size(ns));
    ImGui::Button(ns);
  }
  chips.end();
  ImGui::Checkbox("Follow logs", &demo.follow);
  ImGui::SameLine();
  // A stand-in for a read in flight: the spinner runs for two seconds, then
  // the window goes idle.
  if (!demo.loaded_at) demo.loaded_at = frame.now + std::chrono::seconds(2);
  if (frame.now < *demo.loaded_at) {
    ui::spinner(frame.ui, 14, ImGui::GetColorU32(ImGuiCol_CheckMark));
    ImGui::SameLine();
    ImGui::TextUnformatted("Reading pods\xe2\x80\xa6");
  } else {
    ImGui::TextUnformatted("13 pods");
  }
  ui::end_framed();

  ImGui::Spacing();
  ImGui::PushFont(frame.fonts.get(ui::FontStyle::Mono, 12));
  ImGui::TextUnformatted("kubectl get pods -A   # 12 running, 1 pending");
  ImGui::PopFont();
  ImGui::End();
}

}  // namespace

int main(int argc, char** argv) {
  // Handled before any window is opened, so this command ends with an error text and exit code 1
  // without needing a display.
  if (argc >= 2 && std::string_view(argv[1]) == "mcp") {
    std::fputs("Error: the MCP server is not part of this build yet\n", stderr);
    return 1;
  }
  ui::NativeOptions options;
  // The set-up runs inside the callback because the style calls need an ImGui context. It returns
  // the function that draws each frame, or an error that run_native can pass on.
  auto result = ui::run_native(options, [](ui::CreationContext&) -> tarvelin::Result<ui::UpdateFn> {
    apply_dark_placeholder_theme();
    Demo demo;
    demo.capture = ui::capture_state_from_env();
    if (demo.capture) ui::apply_start_dialog_warmup(*demo.capture);
    // The closure takes over the state, as the local demo ends with this callback; mutable lets
    // each frame change it.
    return [demo = std::move(demo)](ui::Frame& frame) mutable {
      draw_demo(demo, frame);
      // Runs after draw_demo, once the frame's content has been submitted.
      ui::capture_frame_step(demo.capture, frame);
      if (ui::frame_log_enabled()) {
        for (const auto& line : ui::frame_log_step(demo.frame_log, frame.repaint_causes, frame.now)) {
          std::fprintf(stderr, "%s\n", line.c_str());
        }
      }
    };
  });
  // Failures go to stderr and exit code 1, so a calling script can notice them.
  if (!result) {
    std::fprintf(stderr, "Error: %s\n", result.error().c_str());
    return 1;
  }
  return 0;
}
