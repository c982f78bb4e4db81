/*
 * Draws one translated line; of the inputs only the language is used.
 */
#include "app/diagnosis/events_section.hpp"

namespace tarvelin::app {

void events_section(platform::ui::Frame& frame, const SectionInputs& inputs) {
  styled_text(frame, tr(inputs.language, "viewNotAvailableYet"));
}

}  // namespace tarvelin::app
