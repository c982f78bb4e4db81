/*
 * Owns GL texture names, uploads RGBA images into them and turns SVG icons into textures without
 * stalling a frame. A dropped Texture only puts its name in the TextureFreeQueue, and
 * delete_queued_textures later frees the names with GL. IconCache::get queues a missing icon for a
 * worker thread, which rasterises it and leaves the image in drawn; the next take_drawn, run by
 * get, drawing or wait_drawn, uploads it. The worker's mutex guards what the two threads share,
 * while textures_ and asked_ have no lock and belong to the UI thread.
 */
#include "platform/ui/textures.hpp"

#include <GL/gl.h>

#include <fmt/format.h>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <thread>
#include <utility>

#include "platform/async/signal_stack.hpp"

namespace tarvelin::platform::ui {

void TextureFreeQueue::push(unsigned int name) {
  std::lock_guard lock(mutex_);
  names_.push_back(name);
}

std::vector<unsigned int> TextureFreeQueue::take() {
  std::lock_guard lock(mutex_);
  // Emptied in the same locked step, so each queued name is handed out once and the GL deletion
  // runs outside the lock.
  return std::exchange(names_, {});
}

Texture::Texture(std::shared_ptr<TextureFreeQueue> queue, unsigned int name, int width, int height)
    : queue_(std::move(queue)), name_(name), width_(width), height_(height) {}

// The source is left with name 0, so its destructor queues nothing and the name keeps a single
// owner.
Texture::Texture(Texture&& other) noexcept
    : queue_(std::move(other.queue_)),
      name_(std::exchange(other.name_, 0)),
      width_(other.width_),
      height_(other.height_) {}

Texture& Texture::operator=(Texture&& other) noexcept {
  // Without this test a self-move would queue the texture's own name and lose it. release() comes
  // before queue_ is replaced, as the old name belongs in the old queue.
  if (this != &other) {
    release();
    queue_ = std::move(other.queue_);
    name_ = std::exchange(other.name_, 0);
    width_ = other.width_;
    height_ = other.height_;
  }
  return *this;
}

Texture::~Texture() { release(); }

void Texture::release() {
  if (name_ != 0 && queue_) queue_->push(name_);
  name_ = 0;
}

ImTextureID Texture::id() const {
  // ImGui's GL3 back end reads the texture id as a GL name.
  return reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(name_));
}

Result<Texture> upload_texture(const Image& image, std::shared_ptr<TextureFreeQueue> queue) {
  // The cast widens the product before it can overflow an int: 30000 x 30000 x 4 is 3.6 billion
  // bytes. A 3 x 2 image needs 24.
  if (image.width <= 0 || image.height <= 0 ||
      image.rgba.size() < static_cast<std::size_t>(image.width) * image.height * 4) {
    return fail("cannot upload an empty image");
  }
  GLuint name = 0;
  glGenTextures(1, &name);
  if (name == 0) return fail("the graphics driver gave no texture");
  // The binding found here is put back after the upload, on the failure path too.
  GLint previous = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
  glBindTexture(GL_TEXTURE_2D, name);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, image.width, image.height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
               image.rgba.data());
  GLenum error = glGetError();
  glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previous));
  if (error != GL_NO_ERROR) {
    // No Texture owns the name yet, so it is deleted directly.
    glDeleteTextures(1, &name);
    return fail(fmt::format("cannot upload a {}x{} texture (GL error {:#x})", image.width,
                            image.height, error));
  }
  return Texture(std::move(queue), name, image.width, image.height);
}

void delete_queued_textures(TextureFreeQueue& queue) {
  auto names = queue.take();
  if (!names.empty()) glDeleteTextures(static_cast<GLsizei>(names.size()), names.data());
}

struct IconCache::Worker {
  struct Job {
    Key key;
    std::string svg;
  };

  std::mutex mutex;
  std::condition_variable changed;
  std::deque<Job> jobs;
  std::vector<std::pair<Key, std::optional<Image>>> drawn;
  std::size_t busy = 0;  // jobs taken off the queue and not yet in `drawn`
  bool stop = false;
  bool held = false;
  std::function<void()> on_drawn;
  std::thread thread;

  void push(Job job) {
    {
      std::lock_guard lock(mutex);
      jobs.push_back(std::move(job));
      start();
    }
    changed.notify_all();
  }

  // With the mutex held.
  void start() {
    // The thread starts with the first job that is not held and stays joinable until finish(), so
    // a second one is never started beside it.
    if (!held && !jobs.empty() && !thread.joinable()) thread = std::thread([this] { run(); });
  }

  void hold(bool on) {
    {
      std::lock_guard lock(mutex);
      held = on;
      start();
    }
    changed.notify_all();
  }

  void run() {
    async::ensure_signal_stack();
    std::unique_lock lock(mutex);
    while (true) {
      changed.wait(lock, [this] { return stop || (!held && !jobs.empty()); });
      // Stop wins over waiting jobs: those still queued at shutdown are not drawn, while one
      // already being drawn is finished first.
      if (stop) return;
      Job job = std::move(jobs.front());
      jobs.pop_front();
      ++busy;
      lock.unlock();
      std::optional<Image> image;
      if (auto made = rasterise_svg(job.svg, std::get<1>(job.key), std::get<2>(job.key))) {
        image = std::move(*made);
      }
      lock.lock();
      // A failed drawing is delivered too, as an empty image, or its key would stay in asked_ for
      // ever.
      drawn.emplace_back(std::move(job.key), std::move(image));
      if (on_drawn) {
        lock.unlock();
        on_drawn();
        lock.lock();
      }
      // Counted as drawn once its caller has heard of it too.
      --busy;
      changed.notify_all();
    }
  }

  void finish() {
    {
      std::lock_guard lock(mutex);
      stop = true;
    }
    changed.notify_all();
    if (thread.joinable()) thread.join();
  }
};

IconCache::IconCache(Uploader upload, std::function<void()> drawn)
    : upload_(std::move(upload)), worker_(std::make_shared<Worker>()) {
  worker_->on_drawn = std::move(drawn);
}

IconCache::~IconCache() { worker_->finish(); }

void IconCache::take_drawn() {
  std::vector<std::pair<Key, std::optional<Image>>> drawn;
  {
    std::lock_guard lock(worker_->mutex);
    // Swapped out so that the uploads below run without the lock.
    drawn.swap(worker_->drawn);
  }
  for (auto& [key, image] : drawn) {
    std::optional<Texture> made;
    if (image) {
      if (auto texture = upload_(*image)) made = std::move(*texture);
    }
    asked_.erase(key);
    textures_.insert_or_assign(std::move(key), std::move(made));
  }
}

const Texture* IconCache::get(std::string_view key, std::string_view svg, int width_px,
                              int height_px) {
  take_drawn();
  // Each pixel size is an entry of its own, so 16 x 16 and 32 x 32 of one key are drawn
  // separately. The SVG text is not part of the lookup: changed text under a known key and size
  // still gets the earlier drawing.
  auto lookup = std::make_tuple(std::string(key), width_px, height_px);
  if (auto it = textures_.find(lookup); it != textures_.end()) {
    return it->second ? &*it->second : nullptr;
  }
  if (asked_.insert(lookup).second) worker_->push({std::move(lookup), std::string(svg)});
  return nullptr;
}

bool IconCache::drawing() {
  take_drawn();
  return !asked_.empty();
}

void IconCache::hold() { worker_->hold(true); }

void IconCache::release() { worker_->hold(false); }

void IconCache::wait_drawn() {
  release();  // waiting on held icons would never end
  {
    std::unique_lock lock(worker_->mutex);
    // busy covers a job that has left the queue but is not finished; an empty queue alone would
    // end the wait too early.
    worker_->changed.wait(lock, [this] { return worker_->jobs.empty() && worker_->busy == 0; });
  }
  take_drawn();
}

void icon(IconCache& cache, std::string_view key, std::string_view svg, ImVec2 size, ImU32 tint) {
  float scale = ImGui::GetIO().DisplayFramebufferScale.x;
  if (scale <= 0) scale = 1;
  // Points become pixels: 10 points at scale 1.25 give 12.5, rounded to 13.
  int w = static_cast<int>(std::lround(size.x * scale));
  int h = static_cast<int>(std::lround(size.y * scale));
  const Texture* texture = cache.get(key, svg, w, h);
  if (!texture) {
    ImGui::Dummy(size);  // keep the layout when a drawing is broken
    return;
  }
  ImGui::Image(texture->id(), size, ImVec2(0, 0), ImVec2(1, 1),
               ImGui::ColorConvertU32ToFloat4(tint));
}

}  // namespace tarvelin::platform::ui
