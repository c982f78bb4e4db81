/*
 * Hands an open section to the function that draws its view, passing the inputs on unchanged.
 */
#include "app/diagnosis/sections/section_body.hpp"

#include "app/diagnosis/header/diag_notices.hpp"
#include "app/diagnosis/sections/checks_section.hpp"
#include "app/diagnosis/sections/events_section.hpp"
#include "app/diagnosis/sections/saturation_section.hpp"
#include "app/diagnosis/sections/sizing_section.hpp"
#include "app/diagnosis/sections/state_bands_section.hpp"
#include "app/diagnosis/sections/timeline_section.hpp"

namespace tarvelin::app {

void diagnosis_section_body(platform::ui::Frame& frame, const SectionInputs& inputs) {
  // Comes before the dispatch so that the notice stands above the section; Sizing and Events go
  // without it.
  if (inputs.view != DiagView::Sizing && inputs.view != DiagView::Events)
    team_denied_notice(frame, inputs.language, inputs.model.contexts());
  // There is no default case, so compilers that check enum switches can warn when a new view lacks
  // one. Until it gets a case, such a view draws no body.
  switch (inputs.view) {
    case DiagView::Saturation:
      saturation_section(frame, inputs);
      return;
    case DiagView::Timeline:
      timeline_section(frame, inputs);
      return;
    case DiagView::State:
      state_bands_section(frame, inputs);
      return;
    case DiagView::Sizing:
      sizing_section(frame, inputs);
      return;
    case DiagView::Events:
      events_section(frame, inputs);
      return;
    case DiagView::Checks:
      checks_section(frame, inputs);
      return;
  }
}

}  // namespace tarvelin::app
