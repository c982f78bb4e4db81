#pragma once

// The share dialog: one button per social site that opens the site's own
// share page in the browser, a button that copies the home page address, and
// a close button. The program itself sends nothing anywhere.

#include <cstdint>
#include <string>
#include <string_view>

#include "app/widgets/i18n.hpp"

namespace tarvelin::platform::ui {
struct Frame;
}

namespace tarvelin::app {

enum class ShareSite : std::uint8_t { LinkedIn = 0, X = 1, Reddit = 2, HackerNews = 3 };

// The address that the dialog shares and copies.
inline constexpr std::string_view product_home_page = "https://tarvelin.app";

// Button texts; site names are not translated.
std::string_view share_site_label(ShareSite site);

// The site's share endpoint, "?" and its query with both values
// percent-encoded. A site value outside 1..3 gives the LinkedIn form.
std::string share_link(ShareSite site, std::string_view text, std::string_view address);

// What the dialog body asks of its modal in one frame.
struct ShareDialogFlags {
  bool close = false;
  bool copied = false;
};

// Opens a link; the default hands it to the browser (http and https only).
using LinkOpener = bool (*)(std::string_view url);
bool open_in_browser(std::string_view url);

// The body of the modal: title, intro, the four site buttons, the copy
// button and the close button.
void share_dialog(platform::ui::Frame& frame, Language language, std::string_view share_text,
                  ShareDialogFlags& flags, LinkOpener opener = open_in_browser);

// The "share-modal" window while `open` is set; true in the frame in which
// the address was copied (the caller shows the "shareCopied" toast).
bool share_modal(platform::ui::Frame& frame, Language language, bool& open,
                 LinkOpener opener = open_in_browser);

}  // namespace tarvelin::app
