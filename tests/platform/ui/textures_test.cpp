#include "platform/ui/textures.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

namespace tarvelin::platform::ui {
namespace {

const std::string square =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 8 8"><rect width="8" height="8" fill="#fff"/></svg>)";

// Without a GL context the uploads are recorded and refused, which is
// enough to see what the drawing thread hands over.
struct RecordingCache {
  std::vector<std::pair<int, int>> uploads;  // UI thread only
  std::atomic<int> drawn_calls = 0;
  IconCache cache{[this](const Image& image) -> Result<Texture> {
                    uploads.emplace_back(image.width, image.height);
                    return fail("no GPU here");
                  },
                  [this] { ++drawn_calls; }};
};

TEST(UiIconCache, IconsAreDrawnOffTheCallerAndEachSizeOnce) {
  RecordingCache r;
  EXPECT_FALSE(r.cache.drawing());
  EXPECT_EQ(r.cache.get("square", square, 16, 12), nullptr) << "not drawn yet";
  EXPECT_EQ(r.cache.get("square", square, 16, 12), nullptr) << "asked again while drawing";
  EXPECT_EQ(r.cache.get("square", square, 32, 32), nullptr);
  EXPECT_EQ(r.cache.get("broken", "<svg", 16, 16), nullptr);
  r.cache.wait_drawn();
  EXPECT_FALSE(r.cache.drawing());
  EXPECT_EQ(r.drawn_calls, 3) << "each asked-for drawing once, the broken one included";
  const std::vector<std::pair<int, int>> drawn{{16, 12}, {32, 32}};
  std::vector<std::pair<int, int>> uploads = r.uploads;
  std::sort(uploads.begin(), uploads.end());
  EXPECT_EQ(uploads, drawn) << "the broken SVG has nothing to upload";
  EXPECT_EQ(r.cache.size(), 3u) << "failures are remembered";

  // Neither a failed upload nor a broken drawing is tried again.
  EXPECT_EQ(r.cache.get("square", square, 16, 12), nullptr);
  EXPECT_EQ(r.cache.get("broken", "<svg", 16, 16), nullptr);
  EXPECT_FALSE(r.cache.drawing());
  r.cache.wait_drawn();
  EXPECT_EQ(r.drawn_calls, 3);
  EXPECT_EQ(r.uploads.size(), 2u);
}

TEST(UiIconCache, HeldIconsWaitForTheReleaseAndAreThenAllDrawn) {
  RecordingCache r;
  r.cache.hold();
  EXPECT_EQ(r.cache.get("square", square, 16, 16), nullptr);
  EXPECT_EQ(r.cache.get("square", square, 24, 24), nullptr);
  EXPECT_TRUE(r.cache.drawing());
  EXPECT_EQ(r.drawn_calls, 0) << "nothing is drawn while held";
  r.cache.release();
  r.cache.wait_drawn();
  EXPECT_EQ(r.drawn_calls, 2);
  EXPECT_FALSE(r.cache.drawing());

  // Held again with the drawing thread running: waiting releases it
  // instead of waiting for ever.
  r.cache.hold();
  EXPECT_EQ(r.cache.get("square", square, 32, 32), nullptr);
  r.cache.wait_drawn();
  EXPECT_EQ(r.drawn_calls, 3);
}

TEST(UiIconCache, GoesAwayHeldWithIconsQueued) {
  RecordingCache r;
  r.cache.hold();
  (void)r.cache.get("square", square, 16, 16);
}

TEST(UiIconCache, GoesAwayWithDrawingsStillQueued) {
  RecordingCache r;
  for (int size = 1; size <= 64; ++size) (void)r.cache.get("square", square, size, size);
  // The destructor ends the drawing thread without waiting for the queue.
}

}  // namespace
}  // namespace tarvelin::platform::ui
