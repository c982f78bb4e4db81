#include "platform/ui/textures.hpp"

#include <GL/gl.h>

#include <cmath>
#include <utility>
#include <cstdint>
#include <fmt/format.h>

namespace tarvelin::platform::ui {

void TextureFreeQueue::push(unsigned int name) {
  std::lock_guard lock(mutex_);
  names_.push_back(name);
}

std::vector<unsigned int> TextureFreeQueue::take() {
  std::lock_guard lock(mutex_);
  return std::exchange(names_, {});
}

Texture::Texture(std::shared_ptr<TextureFreeQueue> queue, unsigned int name, int width, int height)
    : queue_(std::move(queue)), name_(name), width_(width), height_(height) {}

Texture::Texture(Texture&& other) noexcept
    : queue_(std::move(other.queue_)),
      name_(std::exchange(other.name_, 0)),
      width_(other.width_),
      height_(other.height_) {}

Texture& Texture::operator=(Texture&& other) noexcept {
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
  if (image.width <= 0 || image.height <= 0 ||
      image.rgba.size() < static_cast<std::size_t>(image.width) * image.height * 4) {
    return fail("cannot upload an empty image");
  }
  GLuint name = 0;
  glGenTextures(1, &name);
  if (name == 0) return fail("the graphics driver gave no texture");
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

IconCache::IconCache(Uploader upload) : upload_(std::move(upload)) {}

const Texture* IconCache::get(std::string_view key, std::string_view svg, int width_px,
                              int height_px) {
  auto lookup = std::make_tuple(std::string(key), width_px, height_px);
  auto it = textures_.find(lookup);
  if (it == textures_.end()) {
    std::optional<Texture> made;
    if (auto image = rasterise_svg(svg, width_px, height_px)) {
      if (auto texture = upload_(*image)) made = std::move(*texture);
    }
    it = textures_.emplace(std::move(lookup), std::move(made)).first;
  }
  return it->second ? &*it->second : nullptr;
}

void icon(IconCache& cache, std::string_view key, std::string_view svg, ImVec2 size, ImU32 tint) {
  float scale = ImGui::GetIO().DisplayFramebufferScale.x;
  if (scale <= 0) scale = 1;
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
