/*
 * Runs the key helpers inside headless ImGui frames, with input written straight into ImGuiIO
 * instead of coming from SDL events. A key set by press stays down for the life of its context, so
 * the first frame after it sees a press and later frames see a key held. The order is therefore
 * always press, then frame, with the checks made inside the frame's body. The mapping from layout
 * to key slot is tested on its own, without a context.
 */
#include "platform/ui/keys.hpp"

#include <SDL_keycode.h>
#include <SDL_scancode.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "headless.hpp"

namespace tarvelin::platform::ui {
namespace {

using testing::Headless;

// Call it before the frame that should see the press, since NewFrame is where ImGui compares
// KeysDown with the frame before. Each call overwrites all three modifiers, so one left out is
// released.
void press(Key key, bool ctrl = false, bool shift = false, bool alt = false) {
  ImGuiIO& io = ImGui::GetIO();
  io.KeysDown[static_cast<int>(key)] = true;
  io.KeyCtrl = ctrl;
  io.KeyShift = shift;
  io.KeyAlt = alt;
}

TEST(UiKeys, ChordsMatchOnlyTheirExactModifiersOnTheFrameOfThePress) {
  struct Case {
    const char* name;
    Key pressed;
    bool ctrl, shift, alt;
    Key asked;
    Mods mods;
    bool expected;
  };
  const Case cases[] = {
      {"ctrl+k", Key::K, true, false, false, Key::K, Ctrl, true},
      {"plain k is not ctrl+k", Key::K, false, false, false, Key::K, Ctrl, false},
      {"ctrl+shift+k is not ctrl+k", Key::K, true, true, false, Key::K, Ctrl, false},
      {"ctrl+alt+k is not ctrl+k", Key::K, true, false, true, Key::K, Ctrl, false},
      {"ctrl+comma", Key::Comma, true, false, false, Key::Comma, Ctrl, true},
      {"escape without modifiers", Key::Escape, false, false, false, Key::Escape, NoMods, true},
      {"escape with ctrl is not escape", Key::Escape, true, false, false, Key::Escape, NoMods,
       false},
      {"another key", Key::J, true, false, false, Key::K, Ctrl, false},
      {"ctrl+shift+p", Key::P, true, true, false, Key::P, Ctrl | Shift, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new context for each case: K is pressed in several rows running, and in a shared context
    // it would still be held and never count as pressed again.
    Headless imgui;
    press(c.pressed, c.ctrl, c.shift, c.alt);
    imgui.frame([&] { EXPECT_EQ(key_pressed(c.asked, c.mods), c.expected); });
    // Held, not pressed again.
    imgui.frame([&] { EXPECT_FALSE(key_pressed(c.asked, c.mods)); });
  }
}

TEST(UiKeys, AConsumedEnterNeverReachesTheTextFieldDrawnAfterIt) {
  for (bool consume : {false, true}) {
    SCOPED_TRACE(consume ? "consumed" : "not consumed");
    Headless imgui;
    char text[32] = "web";
    bool submitted = false;
    bool first = true;
    auto field = [&] {
      ImGui::Begin("w");
      // Focus goes to the next widget submitted, so this must precede InputText; exchange limits
      // the request to the first frame.
      if (std::exchange(first, false)) ImGui::SetKeyboardFocusHere();
      // Gathers the result over all frames, as InputText reports Enter only in the frame that sees
      // it.
      submitted |=
          ImGui::InputText("##q", text, sizeof(text), ImGuiInputTextFlags_EnterReturnsTrue);
      ImGui::End();
    };
    imgui.frame(field);
    imgui.frame(field);  // the field is active now
    press(Key::Enter);
    bool consumed = false;
    imgui.frame([&] {
      // Must come before the field is drawn, because InputText looks for Enter while it is being
      // submitted.
      if (consume) consumed = consume_key(Key::Enter);
      field();
      // Later checks in the same frame see nothing either.
      if (consume) {
        EXPECT_FALSE(key_pressed(Key::Enter));
      }
    });
    EXPECT_EQ(consumed, consume);
    // The run without consumption is the control: it shows that Enter does submit the field when
    // nothing takes it.
    EXPECT_EQ(submitted, !consume);
    // Held after consumption: no press shows up in the next frames.
    imgui.frame([&] { EXPECT_FALSE(key_pressed(Key::Enter)); });
  }
}

TEST(UiKeys, ConsumingAPlainKeyAlsoTakesTheCharacterItTyped) {
  Headless imgui;
  ImGuiIO& io = ImGui::GetIO();
  press(Key::Slash);
  io.AddInputCharacter('x');
  io.AddInputCharacter('/');
  imgui.frame([&] {
    EXPECT_TRUE(consume_key(Key::Slash));
    // Checked within the frame because ImGui empties this queue when the frame ends. The 'x' must
    // survive: only the character belonging to the consumed key is taken.
    ASSERT_EQ(io.InputQueueCharacters.Size, 1);
    EXPECT_EQ(io.InputQueueCharacters[0], 'x');
  });
}

// On azerty the key in the Q position yields SDLK_a and must land in the slot of A, so a shortcut
// follows the letter typed. A symbol without a slot of its own, such as é, falls back to the
// scancode that was pressed.
TEST(UiKeys, EventsAreFiledUnderTheKeyTheLayoutProduces) {
  struct Case {
    const char* name;
    SDL_Keycode keycode;
    SDL_Scancode scancode;
    int expected;
  };
  // Layout facts from the xkeyboard-config symbol tables (fr: azerty).
  const Case cases[] = {
      {"qwerty k", SDLK_k, SDL_SCANCODE_K, SDL_SCANCODE_K},
      {"azerty a sits on the q key", SDLK_a, SDL_SCANCODE_Q, SDL_SCANCODE_A},
      {"azerty comma sits on the m key", SDLK_COMMA, SDL_SCANCODE_M, SDL_SCANCODE_COMMA},
      {"azerty m sits on the semicolon key", SDLK_m, SDL_SCANCODE_SEMICOLON, SDL_SCANCODE_M},
      {"dvorak comma sits on the w key", SDLK_COMMA, SDL_SCANCODE_W, SDL_SCANCODE_COMMA},
      {"enter stays physical", SDLK_RETURN, SDL_SCANCODE_RETURN, SDL_SCANCODE_RETURN},
      {"keypad enter stays physical", SDLK_KP_ENTER, SDL_SCANCODE_KP_ENTER, SDL_SCANCODE_KP_ENTER},
      {"unknown symbol keeps its position", 0xE9 /* é */, SDL_SCANCODE_2, SDL_SCANCODE_2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(logical_key_slot(c.keycode, c.scancode), c.expected);
  }
}

}  // namespace
}  // namespace tarvelin::platform::ui
