/*
 * Converts between RGBA pixel buffers and PNG data, and draws SVG documents into such buffers.
 * Saving checks the buffer and the file extension, then lets stb's encoder stream to a C file
 * through a callback; decoding checks the signature and copies stb's pixels into an Image. SVG
 * drawing goes through a table of functions bound at run time, renders onto a cairo surface and
 * turns its premultiplied pixels into straight alpha. That table is the one state kept between
 * calls. Failures come back as Result errors.
 */
#include "platform/ui/image.hpp"

#include <cairo.h>
#include <dlfcn.h>
#include <librsvg/rsvg.h>
#include <stb_image.h>
#include <stb_image_write.h>

#include <fmt/format.h>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "platform/dl_symbol.hpp"
#include "platform/text/utf8.hpp"

namespace tarvelin::platform::ui {

namespace {

// Guards against pixel counts that would overflow the buffers below.
constexpr int max_side = 1 << 15;

// librsvg and what it draws with (cairo, Pango, GLib, fontconfig) are
// opened by the first drawing, not at exec: mapping and binding them costs
// every start, and the first drawing is made off the window's thread.
struct SvgLibrary {
  // Each pointer takes its type from the library's own header, so a signature cannot drift from
  // the declaration. decltype does not evaluate its operand, so naming the functions here creates
  // no link-time dependency on them.
  decltype(&::rsvg_handle_new_from_data) handle_new_from_data;
  decltype(&::rsvg_handle_render_document) handle_render_document;
  decltype(&::g_object_unref) object_unref;
  decltype(&::g_error_free) error_free;
  decltype(&::cairo_image_surface_create) image_surface_create;
  decltype(&::cairo_image_surface_get_width) image_surface_get_width;
  decltype(&::cairo_image_surface_get_height) image_surface_get_height;
  decltype(&::cairo_image_surface_get_stride) image_surface_get_stride;
  decltype(&::cairo_image_surface_get_data) image_surface_get_data;
  decltype(&::cairo_surface_flush) surface_flush;
  decltype(&::cairo_surface_destroy) surface_destroy;
  decltype(&::cairo_create) create;
  decltype(&::cairo_destroy) destroy;
};

Result<SvgLibrary> open_svg_library() {
  // Never closed: GLib's type system and fontconfig keep state for the process.
  void* library = dlopen("librsvg-2.so.2", RTLD_NOW | RTLD_LOCAL);
  // RTLD_NOW resolves the library's undefined functions during dlopen, so an incomplete
  // installation fails here and not in the middle of a drawing.
  if (!library) return fail(fmt::format("cannot load librsvg: {}", dlerror()));
  SvgLibrary l{};
  // cairo, GObject and GLib are librsvg's own dependencies, found through it.
  const bool bound =
      bind_symbol(library, "rsvg_handle_new_from_data", l.handle_new_from_data) &&
      bind_symbol(library, "rsvg_handle_render_document", l.handle_render_document) &&
      bind_symbol(library, "g_object_unref", l.object_unref) &&
      bind_symbol(library, "g_error_free", l.error_free) &&
      bind_symbol(library, "cairo_image_surface_create", l.image_surface_create) &&
      bind_symbol(library, "cairo_image_surface_get_width", l.image_surface_get_width) &&
      bind_symbol(library, "cairo_image_surface_get_height", l.image_surface_get_height) &&
      bind_symbol(library, "cairo_image_surface_get_stride", l.image_surface_get_stride) &&
      bind_symbol(library, "cairo_image_surface_get_data", l.image_surface_get_data) &&
      bind_symbol(library, "cairo_surface_flush", l.surface_flush) &&
      bind_symbol(library, "cairo_surface_destroy", l.surface_destroy) &&
      bind_symbol(library, "cairo_create", l.create) &&
      bind_symbol(library, "cairo_destroy", l.destroy);
  // A table with a missing entry is never handed out, which is why callers use the pointers
  // without null checks. A new field needs its own line in the chain above.
  if (!bound)
    return fail(fmt::format("librsvg lacks a function this program draws with: {}", dlerror()));
  return l;
}

// The static is initialised once, and threads that arrive meanwhile wait for it. A failure is kept
// as well: later calls return the same error without trying to load again.
const Result<SvgLibrary>& svg_library() {
  static const Result<SvgLibrary> library = open_svg_library();
  return library;
}

// Divides by alpha with rounding to nearest: c = 64 at a = 128 gives (16320 + 64) / 128 = 128.
// Zero alpha has no colour to recover and would divide by zero, and the cap at 255 covers a colour
// value larger than its alpha.
std::uint8_t unpremultiply(std::uint8_t c, std::uint8_t a) {
  if (a == 0) return 0;
  return static_cast<std::uint8_t>(std::min(255, (c * 255 + a / 2) / a));
}

// cairo's ARGB32 is a native-endian 32-bit word with premultiplied colour.
Image from_surface(const SvgLibrary& l, cairo_surface_t* surface) {
  // Pending drawing must reach the pixel memory before that memory is read directly.
  l.surface_flush(surface);
  Image out;
  out.width = l.image_surface_get_width(surface);
  out.height = l.image_surface_get_height(surface);
  // The stride is cairo's row length in bytes and may exceed width * 4, so source rows are stepped
  // by it while the output stays packed.
  int stride = l.image_surface_get_stride(surface);
  const unsigned char* data = l.image_surface_get_data(surface);
  out.rgba.resize(static_cast<std::size_t>(out.width) * out.height * 4);
  for (int y = 0; y < out.height; ++y) {
    for (int x = 0; x < out.width; ++x) {
      std::uint32_t px;
      // Copying into a whole word lets the shifts below pick out alpha, red, green and blue on
      // either byte order.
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

// Closes the file on the early error returns. The result of fclose is dropped here, so the success
// path closes the file itself.
struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// Borrows the file from write_png; once set, the flag stays set for the rest of the encoding.
struct PngSink {
  std::FILE* file;
  bool failed = false;
};

// stb's callback returns nothing, so a short write can only be recorded in the sink for write_png
// to look at afterwards.
void write_to_file(void* context, void* data, int size) {
  auto* sink = static_cast<PngSink*>(context);
  if (size < 0 || std::fwrite(data, 1, static_cast<std::size_t>(size), sink->file) !=
                      static_cast<std::size_t>(size)) {
    sink->failed = true;
  }
}

Result<void> write_png(const std::filesystem::path& path, const Image& image) {
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "wb"));
  if (!file) return fail(std::strerror(errno));
  PngSink sink{file.get()};
  // An opaque picture (every screenshot) is written without its alpha.
  const std::size_t pixels = static_cast<std::size_t>(image.width) * image.height;
  bool opaque = true;
  // Stops at the first pixel that is not fully opaque; a single alpha of 254 keeps all four
  // channels.
  for (std::size_t i = 0; i < pixels && opaque; ++i) opaque = image.rgba[i * 4 + 3] == 255;
  std::vector<std::uint8_t> rgb;
  if (opaque) {
    rgb.resize(pixels * 3);
    // Packs the colours by dropping each fourth byte: pixel 2 moves from bytes 8-10 to bytes 6-8.
    for (std::size_t i = 0; i < pixels; ++i) std::memcpy(&rgb[i * 3], &image.rgba[i * 4], 3);
  }
  const int channels = opaque ? 3 : 4;
  // The last argument is the row length in bytes and must match the chosen buffer: a 100 pixel row
  // takes 300 bytes without alpha and 400 with it.
  if (!stbi_write_png_to_func(write_to_file, &sink, image.width, image.height, channels,
                              opaque ? rgb.data() : image.rgba.data(), image.width * channels)) {
    return fail("the PNG encoder failed");
  }
  // The encoder reports success even if the callback could not write, so the flag needs its own
  // test. EIO stands in when errno holds no error.
  if (sink.failed) return fail(std::strerror(errno ? errno : EIO));
  // Buffered bytes may reach the disk only now, so a full disk can first show up here. release()
  // keeps the deleter from closing the file a second time.
  if (std::fclose(file.release()) != 0) return fail(std::strerror(errno));
  return {};
}

}  // namespace

Result<void> write_image(const std::filesystem::path& path, const Image& image) {
  // Both sides are known to be positive before they are cast to an unsigned type, and write_png
  // indexes the buffer relying on this size test. A longer buffer is accepted and its tail
  // ignored.
  if (image.width <= 0 || image.height <= 0 || image.width > max_side || image.height > max_side ||
      image.rgba.size() < static_cast<std::size_t>(image.width) * image.height * 4) {
    return fail("the image has no pixels or a buffer of the wrong size");
  }
  const std::string ext = text::ascii_lowercase(path.extension().string());
  if (ext == ".png") return write_png(path, image);
  return fail(ext.empty() ? std::string("the file name has no image format extension")
                          : fmt::format("the image format \"{}\" is not supported", ext));
}

Result<Image> decode_png(std::span<const std::uint8_t> bytes) {
  // stb takes the length as an int, so a larger span could not be passed on intact.
  if (bytes.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
    return fail("cannot decode the PNG image: it is too large");
  }
  // Only PNG: stb would read other formats from the same bytes too.
  constexpr std::uint8_t signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  // The length is tested first because std::equal reads eight bytes from the input.
  if (bytes.size() < sizeof signature ||
      !std::equal(std::begin(signature), std::end(signature), bytes.begin())) {
    return fail("cannot decode the PNG image: it is not a PNG file");
  }
  int width = 0, height = 0, channels = 0;
  // Grey, palette and 16-bit images all arrive as 8-bit RGBA.
  stbi_uc* pixels = stbi_load_from_memory(bytes.data(), static_cast<int>(bytes.size()), &width,
                                          &height, &channels, 4);
  if (!pixels) {
    const char* reason = stbi_failure_reason();
    return fail(fmt::format("cannot decode the PNG image: {}", reason ? reason : "unknown error"));
  }
  // Takes ownership at once, so the later returns free stb's buffer.
  std::unique_ptr<stbi_uc, void (*)(void*)> owned(pixels, stbi_image_free);
  if (width <= 0 || height <= 0 || width > max_side || height > max_side) {
    return fail("cannot decode the PNG image: its size is out of range");
  }
  Image out;
  out.width = width;
  out.height = height;
  // Four bytes per pixel whatever the file held, since four channels were requested; `channels`
  // reports the file's own count.
  out.rgba.assign(pixels, pixels + static_cast<std::size_t>(width) * height * 4);
  return out;
}

// Swaps rows from both ends towards the middle, in place. With height 3, rows 0 and 2 trade places
// and row 1 stays; an empty image never enters the loop.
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
  const Result<SvgLibrary>& library = svg_library();
  if (!library) return fail(library.error());
  const SvgLibrary& l = *library;
  GError* error = nullptr;
  // The handle is a plain pointer released by object_unref below, so a return added in between
  // must release it too.
  RsvgHandle* handle =
      l.handle_new_from_data(reinterpret_cast<const guint8*>(svg.data()), svg.size(), &error);
  if (!handle) {
    // The message belongs to the GError and has to be copied before the error is freed.
    std::string text = error ? error->message : "unknown error";
    if (error) l.error_free(error);
    return fail("cannot read the SVG image: " + text);
  }
  auto destroy_surface = [&l](cairo_surface_t* s) { l.surface_destroy(s); };
  std::unique_ptr<cairo_surface_t, decltype(destroy_surface)> surface(
      l.image_surface_create(CAIRO_FORMAT_ARGB32, width, height), destroy_surface);
  auto destroy_context = [&l](cairo_t* c) { l.destroy(c); };
  // Declared after the surface, so it is destroyed before it.
  std::unique_ptr<cairo_t, decltype(destroy_context)> cr(l.create(surface.get()), destroy_context);
  RsvgRectangle viewport{0, 0, static_cast<double>(width), static_cast<double>(height)};
  gboolean ok = l.handle_render_document(handle, cr.get(), &viewport, &error);
  // Released before the result is examined, so that success and failure both let go of it.
  l.object_unref(handle);
  if (!ok) {
    std::string text = error ? error->message : "unknown error";
    if (error) l.error_free(error);
    return fail("cannot draw the SVG image: " + text);
  }
  // The pixels are copied out before the surface's owner destroys it on return.
  return from_surface(l, surface.get());
}

}  // namespace tarvelin::platform::ui
