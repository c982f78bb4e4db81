#pragma once

#include <imgui.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "platform/result.hpp"
#include "platform/ui/image.hpp"

namespace tarvelin::platform::ui {

// GL textures may only be deleted on the UI thread, yet their owners (image
// results from workers, caches dropped anywhere) can go away on any thread.
// Dropping a Texture queues its name here; the loop deletes after drawing.
class TextureFreeQueue {
 public:
  void push(unsigned int name);
  std::vector<unsigned int> take();

 private:
  std::mutex mutex_;
  std::vector<unsigned int> names_;
};

class Texture {
 public:
  Texture() = default;
  Texture(std::shared_ptr<TextureFreeQueue> queue, unsigned int name, int width, int height);
  Texture(Texture&& other) noexcept;
  Texture& operator=(Texture&& other) noexcept;
  Texture(const Texture&) = delete;
  Texture& operator=(const Texture&) = delete;
  ~Texture();

  explicit operator bool() const { return name_ != 0; }
  unsigned int name() const { return name_; }
  ImTextureID id() const;
  int width() const { return width_; }
  int height() const { return height_; }

 private:
  void release();
  std::shared_ptr<TextureFreeQueue> queue_;
  unsigned int name_ = 0;
  int width_ = 0;
  int height_ = 0;
};

// UI thread with a current GL context only.
Result<Texture> upload_texture(const Image& image, std::shared_ptr<TextureFreeQueue> queue);
void delete_queued_textures(TextureFreeQueue& queue);

// SVG icons rasterised once per pixel size, on a thread of their own so that
// no frame waits for the rasteriser; the UI thread uploads them. The drawings
// are white on transparent, so ImGui's tint colour gives them any colour.
class IconCache {
 public:
  using Uploader = std::function<Result<Texture>(const Image&)>;
  // `drawn` is called on the drawing thread when an icon waits for its upload.
  explicit IconCache(Uploader upload, std::function<void()> drawn = {});
  ~IconCache();
  IconCache(const IconCache&) = delete;
  IconCache& operator=(const IconCache&) = delete;

  // Null while the icon is still being drawn and when the SVG cannot be
  // drawn; a failure is remembered and not retried every frame.
  const Texture* get(std::string_view key, std::string_view svg, int width_px, int height_px);
  // True while an icon asked for has not reached its texture yet.
  bool drawing();
  // Blocks until every icon asked for so far is drawn and uploaded.
  void wait_drawn();
  // Icons asked for while held are queued and drawn once released: the
  // rasteriser's threads then do not compete with the window's first frame.
  void hold();
  void release();
  std::size_t size() const { return textures_.size(); }
  void clear() { textures_.clear(); }

 private:
  using Key = std::tuple<std::string, int, int>;
  struct Worker;
  void take_drawn();

  Uploader upload_;
  std::shared_ptr<Worker> worker_;
  std::map<Key, std::optional<Texture>, std::less<>> textures_;
  std::set<Key, std::less<>> asked_;
};

// Draws an icon of `size` points at the cursor, rasterised for the current
// framebuffer scale and tinted with `tint`. Coloured drawings pass white.
void icon(IconCache& cache, std::string_view key, std::string_view svg, ImVec2 size, ImU32 tint);

}  // namespace tarvelin::platform::ui
