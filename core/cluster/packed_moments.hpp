#pragma once

// A pod's moments packed into one buffer. A row keeps its pod's timeline for
// as long as the list shows it, and a vector of moments (each with four
// texts of its own) cost about 1 KB a pod; packed, a timeline takes about
// its texts' length. Moments are unpacked as they are read.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <span>
#include <string>
#include <vector>

#include "core/cluster/pod_moments.hpp"

namespace tarvelin::core {

class PackedMoments {
 public:
  // Yields each moment unpacked, by value.
  class iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = PodMoment;
    using difference_type = std::ptrdiff_t;
    using reference = PodMoment;
    using pointer = void;

    iterator() = default;
    PodMoment operator*() const;
    iterator& operator++();
    iterator operator++(int) {
      iterator before = *this;
      ++*this;
      return before;
    }
    friend bool operator==(const iterator&, const iterator&) = default;

   private:
    friend class PackedMoments;
    explicit iterator(const char* at) : at_(at) {}
    const char* at_ = nullptr;
  };

  PackedMoments() = default;
  PackedMoments(std::span<const PodMoment> moments);
  PackedMoments(const std::vector<PodMoment>& moments)
      : PackedMoments(std::span<const PodMoment>(moments)) {}
  PackedMoments(std::initializer_list<PodMoment> moments)
      : PackedMoments(std::span<const PodMoment>(moments.begin(), moments.size())) {}

  std::size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  iterator begin() const { return iterator(bytes_.data()); }
  iterator end() const { return iterator(bytes_.data() + bytes_.size()); }
  // Walks the moments before it: a timeline holds a handful.
  PodMoment operator[](std::size_t index) const;
  std::vector<PodMoment> unpacked() const;

  // The packing is the same for the same moments, so equal bytes are equal moments.
  friend bool operator==(const PackedMoments&, const PackedMoments&) = default;

 private:
  std::string bytes_;
  std::uint32_t count_ = 0;
};

}  // namespace tarvelin::core
