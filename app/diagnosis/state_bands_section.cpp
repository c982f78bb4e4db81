/*
 * Draws only a translated notice that the view is not available yet.
 */
#include "app/diagnosis/state_bands_section.hpp"

namespace tarvelin::app {

void state_bands_section(platform::ui::Frame& frame, const SectionInputs& inputs) {
  styled_text(frame, tr(inputs.language, "viewNotAvailableYet"));
}

}  // namespace tarvelin::app
