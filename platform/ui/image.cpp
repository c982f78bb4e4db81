#include "platform/ui/image.hpp"

#include <cairo.h>
#include <librsvg/rsvg.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fmt/format.h>
#include <limits>
#include <memory>
#include <string>

namespace tarvelin::platform::ui {

namespace {

// Guards against pixel counts that would overflow the buffers below.
constexpr int max_side = 1 << 15;

struct SurfaceDeleter {
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
using Surface = std::unique_ptr<cairo_surface_t, SurfaceDeleter>;

struct CairoDeleter {
  void operator()(cairo_t* c) const { cairo_destroy(c); }
};

std::uint8_t premultiply(std::uint8_t c, std::uint8_t a) {
  return static_cast<std::uint8_t>((c * a + 127) / 255);
}

std::uint8_t unpremultiply(std::uint8_t c, std::uint8_t a) {
  if (a == 0) return 0;
  return static_cast<std::uint8_t>(std::min(255, (c * 255 + a / 2) / a));
}

// cairo's ARGB32 is a native-endian 32-bit word with premultiplied colour.
Image from_surface(cairo_surface_t* surface) {
  cairo_surface_flush(surface);
  Image out;
  out.width = cairo_image_surface_get_width(surface);
  out.height = cairo_image_surface_get_height(surface);
  int stride = cairo_image_surface_get_stride(surface);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  out.rgba.resize(static_cast<std::size_t>(out.width) * out.height * 4);
  for (int y = 0; y < out.height; ++y) {
    for (int x = 0; x < out.width; ++x) {
      std::uint32_t px;
      std::memcpy(&px, data + static_cast<std::size_t>(y) * stride + x * 4, 4);
      auto a = static_cast<std::uint8_t>(px >> 24);
      std::uint8_t* o = &out.rgba[(static_cast<std::size_t>(y) * out.width + x) * 4];
      o[0] = unpremultiply(static_cast<std::uint8_t>(px >> 16), a);
      o[1] = unpremultiply(static_cast<std::uint8_t>(px >> 8), a);
      o[2] = unpremultiply(static_cast<std::uint8_t>(px), a);
      o[3] = a;
    }
  }
  return out;
}

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

cairo_status_t write_to_file(void* closure, const unsigned char* data, unsigned int length) {
  auto* file = static_cast<std::FILE*>(closure);
  return std::fwrite(data, 1, length, file) == length ? CAIRO_STATUS_SUCCESS
                                                      : CAIRO_STATUS_WRITE_ERROR;
}

struct ReadCursor {
  std::span<const std::uint8_t> bytes;
  std::size_t at = 0;
};

cairo_status_t read_from_span(void* closure, unsigned char* data, unsigned int length) {
  auto* cursor = static_cast<ReadCursor*>(closure);
  if (cursor->bytes.size() - cursor->at < length) return CAIRO_STATUS_READ_ERROR;
  std::memcpy(data, cursor->bytes.data() + cursor->at, length);
  cursor->at += length;
  return CAIRO_STATUS_SUCCESS;
}

Result<void> write_png(const std::filesystem::path& path, const Image& image) {
  Surface surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, image.width, image.height));
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) {
    return fail(cairo_status_to_string(cairo_surface_status(surface.get())));
  }
  cairo_surface_flush(surface.get());
  unsigned char* data = cairo_image_surface_get_data(surface.get());
  int stride = cairo_image_surface_get_stride(surface.get());
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      const std::uint8_t* p = &image.rgba[(static_cast<std::size_t>(y) * image.width + x) * 4];
      std::uint32_t px = (std::uint32_t{p[3]} << 24) | (std::uint32_t{premultiply(p[0], p[3])} << 16) |
                         (std::uint32_t{premultiply(p[1], p[3])} << 8) |
                         std::uint32_t{premultiply(p[2], p[3])};
      std::memcpy(data + static_cast<std::size_t>(y) * stride + x * 4, &px, 4);
    }
  }
  cairo_surface_mark_dirty(surface.get());

  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "wb"));
  if (!file) return fail(std::strerror(errno));
  cairo_status_t status = cairo_surface_write_to_png_stream(surface.get(), write_to_file, file.get());
  if (status != CAIRO_STATUS_SUCCESS) return fail(cairo_status_to_string(status));
  if (std::fclose(file.release()) != 0) return fail(std::strerror(errno));
  return {};
}

}  // namespace

Result<void> write_image(const std::filesystem::path& path, const Image& image) {
  if (image.width <= 0 || image.height <= 0 || image.width > max_side || image.height > max_side ||
      image.rgba.size() < static_cast<std::size_t>(image.width) * image.height * 4) {
    return fail("the image has no pixels or a buffer of the wrong size");
  }
  std::string ext = path.extension().string();
  std::ranges::transform(ext, ext.begin(), [](unsigned char c) {
    return static_cast<char>(std::tolower(c));
  });
  if (ext == ".png") return write_png(path, image);
  return fail(ext.empty() ? std::string("the file name has no image format extension")
                          : fmt::format("the image format \"{}\" is not supported", ext));
}

Result<Image> decode_png(std::span<const std::uint8_t> bytes) {
  ReadCursor cursor{bytes};
  Surface surface(cairo_image_surface_create_from_png_stream(read_from_span, &cursor));
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) {
    return fail(fmt::format("cannot decode the PNG image: {}",
                            cairo_status_to_string(cairo_surface_status(surface.get()))));
  }
  cairo_format_t format = cairo_image_surface_get_format(surface.get());
  if (format != CAIRO_FORMAT_ARGB32 && format != CAIRO_FORMAT_RGB24) {
    // Grey and palette images arrive in other formats; paint them into ARGB32.
    int w = cairo_image_surface_get_width(surface.get());
    int h = cairo_image_surface_get_height(surface.get());
    Surface argb(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h));
    std::unique_ptr<cairo_t, CairoDeleter> cr(cairo_create(argb.get()));
    cairo_set_source_surface(cr.get(), surface.get(), 0, 0);
    cairo_paint(cr.get());
    surface = std::move(argb);
  }
  Image out = from_surface(surface.get());
  if (format == CAIRO_FORMAT_RGB24) {
    for (std::size_t i = 3; i < out.rgba.size(); i += 4) out.rgba[i] = 255;
  }
  return out;
}

void flip_vertically(Image& image) {
  std::size_t row = static_cast<std::size_t>(image.width) * 4;
  for (int top = 0, bottom = image.height - 1; top < bottom; ++top, --bottom) {
    std::swap_ranges(image.rgba.begin() + static_cast<std::ptrdiff_t>(top * row),
                     image.rgba.begin() + static_cast<std::ptrdiff_t>((top + 1) * row),
                     image.rgba.begin() + static_cast<std::ptrdiff_t>(bottom * row));
  }
}

Result<Image> rasterise_svg(std::string_view svg, int width, int height) {
  if (width <= 0 || height <= 0 || width > max_side || height > max_side) {
    return fail(fmt::format("cannot rasterise an icon at {}x{} pixels", width, height));
  }
  GError* error = nullptr;
  RsvgHandle* handle = rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(svg.data()),
                                                 svg.size(), &error);
  if (!handle) {
    std::string text = error ? error->message : "unknown error";
    if (error) g_error_free(error);
    return fail("cannot read the SVG image: " + text);
  }
  Surface surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height));
  std::unique_ptr<cairo_t, CairoDeleter> cr(cairo_create(surface.get()));
  RsvgRectangle viewport{0, 0, static_cast<double>(width), static_cast<double>(height)};
  gboolean ok = rsvg_handle_render_document(handle, cr.get(), &viewport, &error);
  g_object_unref(handle);
  if (!ok) {
    std::string text = error ? error->message : "unknown error";
    if (error) g_error_free(error);
    return fail("cannot draw the SVG image: " + text);
  }
  return from_surface(surface.get());
}

}  // namespace tarvelin::platform::ui
