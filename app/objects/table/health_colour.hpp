#pragma once

// The colour a health class is drawn in, from the current theme: error,
// warning, weak text, ok.

#include "app/objects/model/model.hpp"
#include "app/widgets/theme.hpp"

namespace tarvelin::app {

Rgba health_colour(ObjectHealth health);

}  // namespace tarvelin::app
