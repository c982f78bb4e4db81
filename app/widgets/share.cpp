/*
 * Draws the share dialog and builds the links behind its buttons. While the caller's open flag is
 * set, share_modal runs share_dialog inside themed_modal; the body reports through
 * ShareDialogFlags, and share_modal turns those flags and the modal's own close result into the
 * new open state. A site button hands the result of share_link to the opener.
 */
#include "app/widgets/share.hpp"

#include <imgui.h>

#include <array>

#include "app/services/links.hpp"
#include "app/widgets/modal.hpp"
#include "app/widgets/theme.hpp"
#include "app/widgets/widgets.hpp"
#include "platform/text/percent.hpp"
#include "platform/ui/frame.hpp"
#include "platform/ui/modal.hpp"

namespace tarvelin::app {

namespace {

// The buttons appear in this order; a site added to the enum gets no button until it is listed
// here too.
constexpr std::array<ShareSite, 4> sites{ShareSite::LinkedIn, ShareSite::X, ShareSite::Reddit,
                                         ShareSite::HackerNews};

}  // namespace

std::string_view share_site_label(ShareSite site) {
  switch (site) {
    case ShareSite::X:
      return "X";
    case ShareSite::Reddit:
      return "Reddit";
    case ShareSite::HackerNews:
      return "Hacker News";
    case ShareSite::LinkedIn:
      break;
  }
  return "LinkedIn";
}

std::string share_link(ShareSite site, std::string_view text, std::string_view address) {
  using platform::text::percent_encode;
  // Encoded, an & inside the text becomes %26 and cannot start a new query field.
  const std::string t = percent_encode(text);
  const std::string a = percent_encode(address);
  switch (site) {
    case ShareSite::X:
      return "https://x.com/intent/post?text=" + t + "&url=" + a;
    case ShareSite::Reddit:
      return "https://www.reddit.com/submit?url=" + a + "&title=" + t;
    case ShareSite::HackerNews:
      return "https://news.ycombinator.com/submitlink?u=" + a + "&t=" + t;
    case ShareSite::LinkedIn:
      break;
  }
  // This form carries the address alone; the text is not used.
  return "https://www.linkedin.com/sharing/share-offsite/?url=" + a;
}

bool open_in_browser(std::string_view url) { return open_url(url).has_value(); }

void share_dialog(platform::ui::Frame& frame, Language language, std::string_view share_text,
                  ShareDialogFlags& flags, LinkOpener opener) {
  constexpr float width = 320;
  ImGui::Dummy(ImVec2(width, 0));
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + width);
  styled_label(frame, tr(language, "shareTitle"), {.size = 15, .colour = {}, .strong = true});
  add_space(4);
  styled_label(frame, tr(language, "shareIntro"),
               {.size = 13, .colour = current_palette().text_weak});
  add_space(8);
  ImGui::PopTextWrapPos();
  for (ShareSite site : sites) {
    // ImGui takes the ID from the part after ###, so the X button stays share-site-1 whatever its
    // caption says.
    const std::string label = std::string(share_site_label(site)) + "###share-site-" +
                              std::to_string(static_cast<int>(site));
    if (ImGui::Button(label.c_str(), ImVec2(width, 0))) {
      // A failed browser start is the desktop's business; the dialog closes either way.
      opener(share_link(site, share_text, product_home_page));
      flags.close = true;
    }
  }
  const std::string copy = std::string(tr(language, "shareCopyLink")) + "###share-copy";
  if (ImGui::Button(copy.c_str(), ImVec2(width, 0))) {
    ImGui::SetClipboardText(std::string(product_home_page).c_str());
    flags.copied = true;
    flags.close = true;
  }
  add_space(12);
  const std::string close = std::string(tr(language, "close")) + "###share-close";
  if (ImGui::Button(close.c_str())) flags.close = true;
}

bool share_modal(platform::ui::Frame& frame, Language language, bool& open, LinkOpener opener) {
  if (!open) return false;
  const std::string text(tr(language, "shareText"));
  ShareDialogFlags flags;
  const platform::ui::ModalClose closed =
      themed_modal("share-modal", [&] { share_dialog(frame, language, text, flags, opener); });
  // A copy sets both flags, so the dialog closes and true is returned in the same frame; Escape or
  // another close of the modal itself arrives through closed.
  if (flags.close || closed != platform::ui::ModalClose::None) open = false;
  return flags.copied;
}

}  // namespace tarvelin::app
