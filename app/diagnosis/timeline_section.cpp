/*
 * Shows one translated line saying the view is not available yet.
 */
#include "app/diagnosis/timeline_section.hpp"

namespace tarvelin::app {

void timeline_section(platform::ui::Frame& frame, const SectionInputs& inputs) {
  styled_text(frame, tr(inputs.language, "viewNotAvailableYet"));
}

}  // namespace tarvelin::app
