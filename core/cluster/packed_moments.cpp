/*
 * Stores a run of moments in one byte string and reads them back from front to back. The
 * constructor measures the moments, reserves the buffer and packs them; iterators and unpacked()
 * walk the same bytes through unpack(). No offsets are kept, so a moment is reached by decoding
 * those before it. Measuring, packing and unpacking must agree on the fields and their order,
 * because nothing in the bytes names a field.
 */
#include "core/cluster/packed_moments.hpp"

#include <cstring>
#include <string_view>

namespace tarvelin::core {
namespace {

// A moment: its kind, a flag byte, its time, then each text or number the
// flags say it has; a text is its length (seven bits a byte, low first) and
// its bytes.
enum Flag : unsigned char {
  init_flag = 1,
  previous_flag = 2,
  container_flag = 4,
  exit_code_flag = 8,
  reason_flag = 16,
  message_flag = 32,
};

// Counts the bytes put_text() spends on a length: 127 takes one, 128 takes two.
std::size_t length_size(std::size_t length) {
  std::size_t bytes = 1;
  for (; length >= 0x80; length >>= 7) ++bytes;
  return bytes;
}

// The 2 stands for the kind byte and the flag byte. The sum must match what pack() appends, or the
// constructor's reserve() no longer fits the buffer.
std::size_t packed_size(const PodMoment& m) {
  auto text = [](const std::string& t) { return length_size(t.size()) + t.size(); };
  std::size_t size = 2 + text(m.at);
  if (m.container) size += text(*m.container);
  if (m.exit_code) size += sizeof(std::int64_t);
  if (m.reason) size += text(*m.reason);
  if (m.message) size += text(*m.message);
  return size;
}

void put_text(std::string& out, std::string_view text) {
  std::size_t length = text.size();
  // The top bit says that more length bytes follow: 300 is written as 0xAC, 0x02.
  for (; length >= 0x80; length >>= 7) out += static_cast<char>((length & 0x7f) | 0x80);
  out += static_cast<char>(length);
  out += text;
}

void pack(std::string& out, const PodMoment& m) {
  unsigned char flags = 0;
  if (m.init) flags |= init_flag;
  if (m.previous) flags |= previous_flag;
  if (m.container) flags |= container_flag;
  if (m.exit_code) flags |= exit_code_flag;
  if (m.reason) flags |= reason_flag;
  if (m.message) flags |= message_flag;
  out += static_cast<char>(m.kind);
  out += static_cast<char>(flags);
  put_text(out, m.at);
  if (m.container) put_text(out, *m.container);
  if (m.exit_code) {
    char raw[sizeof(std::int64_t)];
    // The number keeps the machine's own byte order, and unpack() copies it back the same way.
    std::memcpy(raw, &*m.exit_code, sizeof raw);
    out.append(raw, sizeof raw);
  }
  if (m.reason) put_text(out, *m.reason);
  if (m.message) put_text(out, *m.message);
}

// The view points into the packed buffer, so text that must outlive the buffer has to be copied.
std::string_view take_text(const char*& at) {
  std::size_t length = 0;
  for (int shift = 0;; shift += 7) {
    const auto byte = static_cast<unsigned char>(*at++);
    length |= static_cast<std::size_t>(byte & 0x7f) << shift;
    if ((byte & 0x80) == 0) break;
  }
  const std::string_view text(at, length);
  at += length;
  return text;
}

// Reads one moment at `at` and moves past it; `out` null only skips it.
void unpack(const char*& at, PodMoment* out) {
  const auto kind = static_cast<PodMomentKind>(static_cast<unsigned char>(*at++));
  const auto flags = static_cast<unsigned char>(*at++);
  const std::string_view time = take_text(at);
  std::string_view container, reason, message;
  std::int64_t exit_code = 0;
  if (flags & container_flag) container = take_text(at);
  if (flags & exit_code_flag) {
    std::memcpy(&exit_code, at, sizeof exit_code);
    at += sizeof exit_code;
  }
  if (flags & reason_flag) reason = take_text(at);
  if (flags & message_flag) message = take_text(at);
  // `at` already stands at the next moment here, so a skip builds no strings.
  if (out == nullptr) return;
  out->at.assign(time);
  out->kind = kind;
  out->init = (flags & init_flag) != 0;
  out->previous = (flags & previous_flag) != 0;
  if (flags & container_flag) out->container.emplace(container);
  if (flags & exit_code_flag) out->exit_code = exit_code;
  if (flags & reason_flag) out->reason.emplace(reason);
  if (flags & message_flag) out->message.emplace(message);
}

}  // namespace

PodMoment PackedMoments::iterator::operator*() const {
  PodMoment moment;
  const char* at = at_;
  unpack(at, &moment);
  return moment;
}

PackedMoments::iterator& PackedMoments::iterator::operator++() {
  unpack(at_, nullptr);
  return *this;
}

PackedMoments::PackedMoments(std::span<const PodMoment> moments)
    : count_(static_cast<std::uint32_t>(moments.size())) {
  std::size_t size = 0;
  for (const PodMoment& m : moments) size += packed_size(m);
  bytes_.reserve(size);
  for (const PodMoment& m : moments) pack(bytes_, m);
}

PodMoment PackedMoments::operator[](std::size_t index) const {
  // Neither the steps nor the read compare with end(), so `index` must be below size().
  auto it = begin();
  for (std::size_t i = 0; i < index; ++i) ++it;
  return *it;
}

std::vector<PodMoment> PackedMoments::unpacked() const {
  std::vector<PodMoment> moments;
  moments.reserve(count_);
  const char* at = bytes_.data();
  // unpack() sets just the optional fields a moment has, so each one needs a fresh moment to fill.
  for (std::uint32_t i = 0; i < count_; ++i) unpack(at, &moments.emplace_back());
  return moments;
}

}  // namespace tarvelin::core
