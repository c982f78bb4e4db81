// What the object list shows in place of its table when it has nothing to
// show, each state saying why and offering the one action that fills it.

#include <imgui.h>

#include <algorithm>
#include <string>

#include "app/objects/table/table_parts.hpp"
#include "app/widgets/theme.hpp"
#include "app/widgets/widgets.hpp"
#include "platform/ui/frame.hpp"

namespace tarvelin::app::table_parts {
namespace {

// Items drawn in the middle of the area's width. An item's width is known
// once drawn, so each is placed by its width of the frame before (a first
// frame places it by the caller's estimate).
class Centred {
 public:
  template <class Draw>
  auto item(const char* key, float estimate, Draw&& draw) {
    ImGuiStorage* storage = ImGui::GetStateStorage();
    const ImGuiID id = ImGui::GetID(key);
    const float width = storage->GetFloat(id, estimate);
    const float avail = ImGui::GetContentRegionAvail().x;
    if (width < avail) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (avail - width) / 2);
    auto result = draw();
    storage->SetFloat(id, ImGui::GetItemRectSize().x);
    return result;
  }
};

float text_width(Frame& frame, std::string_view text, const LabelStyle& style) {
  const FontScope font(frame, style.size, style.strong);
  return ImGui::CalcTextSize(text.data(), text.data() + text.size()).x;
}

Response centred_label(Frame& frame, const char* key, std::string_view text, LabelStyle style) {
  const float width = text_width(frame, text, style);
  // Wider than the area: wrapped, from the left edge.
  style.wrap = width > ImGui::GetContentRegionAvail().x;
  return Centred{}.item(key, width, [&] { return styled_label(frame, text, style); });
}

void centred_image(const char* key, Frame& frame, const ImageSource& image) {
  Centred{}.item(key, image.size.x, [&] {
    draw_image(frame, image);
    return 0;
  });
}

// The common frame: 32 points of space, then a child area whose items are
// centred and 8 points apart.
template <class Body>
void empty_state(Body&& body) {
  add_space(32);
  if (ImGui::BeginChild("empty-state", ImVec2(0, 0), false, ImGuiWindowFlags_NoBackground)) {
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 8.0f));
    body();
    ImGui::PopStyleVar();
  }
  ImGui::EndChild();
}

void title(Frame& frame, std::string_view text) {
  centred_label(frame, "title", text, style(15, std::nullopt, true));
}

void hint(Frame& frame, std::string_view text) {
  centred_label(frame, "hint", text, style(13, current_palette().text_weak));
}

}  // namespace

void loading_contexts_state(Frame& frame, Language language) {
  empty_state([&] {
    const std::string_view text = tr(language, "loadingContexts");
    const float width = 14 + ImGui::GetStyle().ItemSpacing.x +
                        text_width(frame, text, style(13, current_palette().text_weak));
    Centred{}.item("loading", width, [&] {
      ImGui::BeginGroup();
      spinner_line(frame, text);
      ImGui::EndGroup();
      return 0;
    });
  });
}

void no_context_state(Frame& frame, Language language, const ContextsState& contexts,
                      bool own_scope, RowOutputs& outputs) {
  empty_state([&] {
    ImageSource icon = kind_icon_image("default");
    icon.size = ImVec2(48, 48);
    icon.tint = IM_COL32(128, 128, 128, 128);
    centred_image("icon", frame, icon);
    title(frame, tr(language, "emptyNoContextTitle"));
    hint(frame, tr(language, "emptyNoContextHint"));
    if (contexts.phase == ContextsState::Phase::Failed) {
      centred_label(frame, "error", contexts.error, style(13, current_palette().error));
      return;
    }
    // A tab of its own chooses its contexts with its own pickers.
    if (own_scope) return;
    const std::string caption = tr_owned(language, "emptyChooseContext") + "###choose-context";
    if (Centred{}
            .item("choose", 120, [&] { return primary_button(frame, true, caption); })
            .clicked) {
      outputs.choose_context = true;
    }
  });
}

void no_kind_state(Frame& frame, Language language) {
  empty_state([&] {
    ImageSource icon = icon_image(Icon::Cube, current_palette().text_weak);
    icon.size = ImVec2(40, 40);
    centred_image("icon", frame, icon);
    title(frame, tr(language, "emptyNoTypeTitle"));
    hint(frame, tr(language, "emptyNoTypeHint"));
  });
}

void no_objects_state(Frame& frame, Language language, std::string_view kinds) {
  empty_state([&] {
    ImageSource icon = kind_icon_image(kinds);
    icon.size = ImVec2(40, 40);
    icon.tint = IM_COL32_WHITE;
    centred_image("icon", frame, icon);
    title(frame, tr_format(tr(language, "objectsNone"), {{"kind", std::string(kinds)}}));
    hint(frame, tr(language, "objectsNoneHint"));
  });
}

void no_match_state(Frame& frame, Language language, ObjectFilters& filters) {
  empty_state([&] {
    title(frame, tr(language, "noResults"));
    const std::string caption = tr_owned(language, "clearAll") + "###clear-filters";
    if (Centred{}.item("clear", 80, [&] { return ImGui::Button(caption.c_str()); })) {
      filters = ObjectFilters{};
    }
  });
}

}  // namespace tarvelin::app::table_parts
