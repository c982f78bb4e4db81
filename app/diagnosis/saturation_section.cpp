/*
 * Draws one translated line of text, using only the language of its inputs.
 */
#include "app/diagnosis/saturation_section.hpp"

namespace tarvelin::app {

void saturation_section(platform::ui::Frame& frame, const SectionInputs& inputs) {
  styled_text(frame, tr(inputs.language, "viewNotAvailableYet"));
}

}  // namespace tarvelin::app
