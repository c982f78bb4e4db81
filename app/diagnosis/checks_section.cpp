/*
 * Draws one fixed translated line as the section's body and returns another as its summary.
 */
#include "app/diagnosis/checks_section.hpp"

namespace tarvelin::app {

void checks_section(platform::ui::Frame& frame, const SectionInputs& inputs) {
  styled_text(frame, tr(inputs.language, "checksNotReadYet"));
}

std::string checks_summary(Language language) {
  return std::string(tr(language, "checksNotReadYetShort"));
}

}  // namespace tarvelin::app
