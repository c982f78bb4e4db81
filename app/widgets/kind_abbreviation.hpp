#pragma once

// The short kind names that pick a kind's icon.

#include <string_view>

namespace tarvelin::app {

// One of 31 short names ("pod", "deploy", "c-role", ...) or "default", from
// any written form of a kind: singular or plural, any letter case.
std::string_view kind_abbreviation(std::string_view kind);

}  // namespace tarvelin::app
