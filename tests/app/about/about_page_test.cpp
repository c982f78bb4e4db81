// The about page's texts: the event caption (local time, object, repeats,
// message and the not-on-map note), compact_text and the widths of the
// caption and the card.
#include "app/about/about_page.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

namespace tarvelin::app {
namespace {

// The local zone for one test; the previous one comes back afterwards.
class LocalZone {
 public:
  explicit LocalZone(const char* zone) {
    // getenv returns a pointer into the environment, which the setenv below may overwrite, so the
    // old value is copied into a string first.
    if (const char* old = std::getenv("TZ")) previous_ = old;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  // A TZ that was absent is unset again rather than set to an empty string, which the C library
  // treats as a different setting. tzset runs on both paths because the library keeps the zone it
  // last read.
  ~LocalZone() {
    if (previous_) {
      ::setenv("TZ", previous_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  // Empty when TZ was not set at all; a TZ set to "" is held as an empty string.
  std::optional<std::string> previous_;
};

// Counts UTF-8 code points by skipping continuation bytes, those of the form 10xxxxxx. The
// ellipsis is E2 80 A6, so only E2 counts and the result is 1. The text must be valid UTF-8.
std::size_t scalars(std::string_view text) {
  std::size_t n = 0;
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

TEST(AboutTexts, CompactTextJoinsWhiteSpaceAndCutsAtTheLimit) {
  struct Case {
    const char* name;
    std::string text;
    std::size_t n;
    std::string expected;
  };
  const std::string long_text(200, 'a');
  const Case cases[] = {
      {"runs and line breaks", "  Back-off\n\trestarting   failed\r\n container  ", 160,
       "Back-off restarting failed container"},
      {"only white space", " \n\t ", 10, ""},
      {"exactly the limit", "abcde", 5, "abcde"},
      {"one over", "abcdef", 5, "abcd\u2026"},
      {"200 characters", long_text, 160, std::string(159, 'a') + "\u2026"},
      {"characters, not bytes", "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9", 4,
       "\u00e9\u00e9\u00e9\u2026"},
      {"no-break space is white space", "a\u00a0\u00a0b", 10, "a b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string got = compact_text(c.text, c.n);
    EXPECT_EQ(got, c.expected);
    // The ellipsis counts towards the limit: "abcdef" with a limit of 5 keeps four letters and
    // adds the mark.
    EXPECT_LE(scalars(got), c.n);
  }
  // The events-unavailable detail: 119 characters and the ellipsis.
  const std::string detail = compact_text(std::string(500, 'x'), 120);
  EXPECT_EQ(scalars(detail), 120u);
  EXPECT_TRUE(detail.ends_with("\u2026"));
}

TEST(AboutTexts, TheCaptionNamesTimeReasonAndObject) {
  // POSIX zone strings give the offset west of UTC, hence the minus sign; 08:00:05Z becomes
  // 10:00:05. The object has to outlive every event_caption call in the test.
  LocalZone zone("UTC-2");  // two hours east of UTC
  FeedEvent pod;
  pod.time = "2026-03-01T08:00:05Z";
  pod.reason = "BackOff";
  pod.kind = "Pod";
  pod.name = "web-1";
  pod.namespace_name = "shop";
  pod.message = "Back-off\n  restarting   failed container";
  pod.count = 1;
  pod.warning = true;
  FeedEvent node = pod;
  node.kind = "Node";
  node.name = "worker-1";
  node.namespace_name.reset();
  node.count = 3;
  node.warning = false;
  node.message.clear();
  // Copied from pod, not node, so it keeps the namespace, message and warning flag that node
  // drops.
  FeedEvent odd = pod;
  odd.time = "yesterday";
  odd.count = 2;

  struct Case {
    const char* name;
    Language language;
    FeedEvent event;
    bool focus;
    std::string line;
    std::string message;
    // Expected only where focus is false; nullopt means the caption carries no note.
    std::optional<std::string> note;
  };
  const Case cases[] = {
      {"a namespaced pod, local time", Language::en, pod, true,
       "10:00:05 BackOff on Pod shop/web-1", "Back-off restarting failed container", std::nullopt},
      {"a Node repeated three times, not on the map", Language::en, node, false,
       "10:00:05 BackOff on Node worker-1 (3 times)", "", "This object is not on the map."},
      {"a time that does not parse stays as it came", Language::en, odd, true,
       "yesterday BackOff on Pod shop/web-1 (2 times)", "Back-off restarting failed container",
       std::nullopt},
      {"German", Language::de, node, false, "10:00:05 BackOff bei Node worker-1 (3-mal)", "",
       "Dieses Objekt ist nicht auf der Karte."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const EventCaption caption = event_caption(c.language, c.event, c.focus);
    EXPECT_EQ(caption.line, c.line);
    EXPECT_EQ(caption.message, c.message);
    EXPECT_EQ(caption.note, c.note);
    EXPECT_EQ(caption.warning, c.event.warning);
  }
  FeedEvent wordy = pod;
  // Message text is cut to 160 characters, the ellipsis included, so 159 letters remain.
  wordy.message = std::string(200, 'm');
  EXPECT_EQ(event_caption(Language::en, wordy, true).message, std::string(159, 'm') + "\u2026");
}

TEST(AboutTexts, CaptionAndCardWidthsFollowTheWindow) {
  // The expected captions fit the window less 32, held between 200 and 640: 264 gives 232, 1000
  // gives 640. The cards fit the window less 64, held between 200 and 380, so 264 lands exactly on
  // the lower bound.
  const float windows[] = {150, 264, 500, 1000};
  const float captions[] = {200, 232, 468, 640};
  const float cards[] = {200, 200, 380, 380};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(about_caption_width(windows[i]), captions[i]) << windows[i];
    EXPECT_EQ(about_card_content_width(windows[i]), cards[i]) << windows[i];
  }
  // A width between the card's two bounds: 300 - 64 = 236.
  EXPECT_EQ(about_card_content_width(300), 236);
}

}  // namespace
}  // namespace tarvelin::app
