#pragma once

#include <cstdint>

namespace tarvelin::platform::ui {

// Keys by their position in ImGui's key table. The loop files each key event
// under the key its layout produces (AZERTY's ";" key is Comma only where it
// types a comma), so chords follow the printed keys.
enum class Key : std::uint16_t {
  A = 4,
  B,
  C,
  D,
  E,
  F,
  G,
  H,
  I,
  J,
  K,
  L,
  M,
  N,
  O,
  P,
  Q,
  R,
  S,
  T,
  U,
  V,
  W,
  X,
  Y,
  Z,
  Num1 = 30,
  Num2,
  Num3,
  Num4,
  Num5,
  Num6,
  Num7,
  Num8,
  Num9,
  Num0,
  Enter = 40,
  Escape = 41,
  Backspace = 42,
  Tab = 43,
  Space = 44,
  Minus = 45,
  Equals = 46,
  LeftBracket = 47,
  RightBracket = 48,
  Backslash = 49,
  Comma = 54,
  Period = 55,
  Slash = 56,
  F1 = 58,
  F2,
  F3,
  F4,
  F5,
  F6,
  F7,
  F8,
  F9,
  F10,
  F11,
  F12,
  Insert = 73,
  Home = 74,
  PageUp = 75,
  Delete = 76,
  End = 77,
  PageDown = 78,
  Right = 79,
  Left = 80,
  Down = 81,
  Up = 82,
  KeypadEnter = 88,
};

enum Mods : std::uint8_t {
  NoMods = 0,
  Ctrl = 1,
  Shift = 2,
  Alt = 4,
};

constexpr Mods operator|(Mods a, Mods b) {
  return static_cast<Mods>(static_cast<std::uint8_t>(a) | static_cast<std::uint8_t>(b));
}

// True when the key went down this frame with exactly these Ctrl/Shift/Alt
// modifiers. Needs a current ImGui context between NewFrame and Render.
bool key_pressed(Key key, Mods mods = NoMods);

// Like key_pressed, and when true the press is removed from this frame's
// input, so widgets drawn afterwards (text fields, the modal helper) do not
// see it. The shell calls this before drawing the views.
bool consume_key(Key key, Mods mods = NoMods);

// The ImGui key slot for an SDL key event: the slot of the key the layout
// produces (keycode) for letters, digits and punctuation, else the physical
// scancode. Values are SDL's keycode and scancode numbers.
int logical_key_slot(std::int32_t sdl_keycode, int sdl_scancode);

}  // namespace tarvelin::platform::ui
