/*
 * Tells whether a chord went down this frame, can take that press out of ImGui's input, and maps
 * SDL key events to key slots. Key values index ImGui's key arrays directly and equal SDL
 * scancodes. The queries rely on the durations that NewFrame computes, and a press must be
 * consumed before the widgets that would react to it are drawn.
 */
#include "platform/ui/keys.hpp"

#include <SDL_keycode.h>
#include <SDL_scancode.h>
#include <imgui.h>

namespace tarvelin::platform::ui {

// The header numbers most letters and digits by counting, so checking both ends of a run catches
// an inserted or missing name: Num1 is 30 and Num0, nine steps on, must be 39.
static_assert(static_cast<int>(Key::A) == SDL_SCANCODE_A);
static_assert(static_cast<int>(Key::Z) == SDL_SCANCODE_Z);
static_assert(static_cast<int>(Key::Num1) == SDL_SCANCODE_1);
static_assert(static_cast<int>(Key::Num0) == SDL_SCANCODE_0);
static_assert(static_cast<int>(Key::Enter) == SDL_SCANCODE_RETURN);
static_assert(static_cast<int>(Key::Escape) == SDL_SCANCODE_ESCAPE);
static_assert(static_cast<int>(Key::Comma) == SDL_SCANCODE_COMMA);
static_assert(static_cast<int>(Key::Slash) == SDL_SCANCODE_SLASH);
static_assert(static_cast<int>(Key::LeftBracket) == SDL_SCANCODE_LEFTBRACKET);
static_assert(static_cast<int>(Key::Backslash) == SDL_SCANCODE_BACKSLASH);
static_assert(static_cast<int>(Key::F12) == SDL_SCANCODE_F12);
static_assert(static_cast<int>(Key::Up) == SDL_SCANCODE_UP);
static_assert(static_cast<int>(Key::KeypadEnter) == SDL_SCANCODE_KP_ENTER);

namespace {

int slot(Key key) { return static_cast<int>(key); }

// Compares both ways, so Ctrl+Shift+S does not count as Ctrl+S.
bool mods_match(const ImGuiIO& io, Mods mods) {
  return io.KeyCtrl == ((mods & Ctrl) != 0) && io.KeyShift == ((mods & Shift) != 0) &&
         io.KeyAlt == ((mods & Alt) != 0);
}

// The character a plain key press also queues as text, if any.
ImWchar typed_char(Key key, bool shift) {
  int k = slot(key);
  if (k >= slot(Key::A) && k <= slot(Key::Z)) {
    return static_cast<ImWchar>((shift ? 'A' : 'a') + (k - slot(Key::A)));
  }
  // What Shift makes of a digit or sign depends on the layout, so no character is claimed.
  if (shift) return 0;
  // Num0 comes after Num9 here but '0' comes before '1' in ASCII, so zero is left to the switch.
  if (k >= slot(Key::Num1) && k <= slot(Key::Num9)) {
    return static_cast<ImWchar>('1' + (k - slot(Key::Num1)));
  }
  switch (key) {
    case Key::Num0:
      return '0';
    case Key::Space:
      return ' ';
    case Key::Minus:
      return '-';
    case Key::Equals:
      return '=';
    case Key::Comma:
      return ',';
    case Key::Period:
      return '.';
    case Key::Slash:
      return '/';
    default:
      return 0;
  }
}

}  // namespace

bool key_pressed(Key key, Mods mods) {
  const ImGuiIO& io = ImGui::GetIO();
  int k = slot(key);
  // The duration is exactly zero only in the first frame of a press, so holding the key does not
  // report it again.
  return io.KeysDown[k] && io.KeysDownDuration[k] == 0.0f && mods_match(io, mods);
}

bool consume_key(Key key, Mods mods) {
  if (!key_pressed(key, mods)) return false;
  ImGuiIO& io = ImGui::GetIO();
  int k = slot(key);
  // The press stays gone while the key is held: the loop drops SDL's
  // auto-repeat events, so nothing marks it down again until it is released.
  io.KeysDown[k] = false;
  // -1 is ImGui's value for a key that is up. With both durations reset, no release is seen
  // either.
  io.KeysDownDuration[k] = -1.0f;
  io.KeysDownDurationPrev[k] = -1.0f;
  if (!io.KeyCtrl && !io.KeyAlt) {
    if (ImWchar c = typed_char(key, io.KeyShift)) {
      auto& queue = io.InputQueueCharacters;
      for (int i = 0; i < queue.Size; ++i) {
        // One press queued one character, so one match goes: "aab" becomes "ab" when A is
        // consumed.
        if (queue[i] == c) {
          queue.erase(queue.Data + i);
          break;
        }
      }
    }
  }
  return true;
}

// On AZERTY the key at scancode 20 types "a" and is filed under slot 4, that of A.
int logical_key_slot(std::int32_t keycode, int scancode) {
  if (keycode >= SDLK_a && keycode <= SDLK_z) return SDL_SCANCODE_A + (keycode - SDLK_a);
  if (keycode >= SDLK_1 && keycode <= SDLK_9) return SDL_SCANCODE_1 + (keycode - SDLK_1);
  switch (keycode) {
    case SDLK_0:
      return SDL_SCANCODE_0;
    case SDLK_COMMA:
      return SDL_SCANCODE_COMMA;
    case SDLK_PERIOD:
      return SDL_SCANCODE_PERIOD;
    case SDLK_SLASH:
      return SDL_SCANCODE_SLASH;
    case SDLK_MINUS:
      return SDL_SCANCODE_MINUS;
    case SDLK_EQUALS:
      return SDL_SCANCODE_EQUALS;
    case SDLK_SEMICOLON:
      return SDL_SCANCODE_SEMICOLON;
    case SDLK_QUOTE:
      return SDL_SCANCODE_APOSTROPHE;
    case SDLK_LEFTBRACKET:
      return SDL_SCANCODE_LEFTBRACKET;
    case SDLK_RIGHTBRACKET:
      return SDL_SCANCODE_RIGHTBRACKET;
    case SDLK_BACKSLASH:
      return SDL_SCANCODE_BACKSLASH;
    case SDLK_BACKQUOTE:
      return SDL_SCANCODE_GRAVE;
    default:
      // Enter, arrows and function keys, among others, keep their physical slot.
      return scancode;
  }
}

}  // namespace tarvelin::platform::ui
