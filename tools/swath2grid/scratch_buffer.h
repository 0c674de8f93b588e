// Large scratch arrays of a run (the swath layers, the strips of output cells), left
// uninitialised: every element is written before it is read, and zero-filling hundreds of
// megabytes first would touch every page twice.
#pragma once

#include <cstddef>
#include <memory>
#include <type_traits>

namespace swath2grid {

// A resizable array of T; after it grows its elements hold whatever the memory held.
template <typename T>
class ScratchBuffer {
  static_assert(std::is_trivially_copyable_v<T>, "plain values only");

 public:
  // Holds `n` elements afterwards; the memory is kept when it shrinks.
  void Resize(size_t n) {
    if (n > capacity_) {
      data_.reset();  // the old array goes before the new one is taken
      data_.reset(new T[n]);
      capacity_ = n;
    }
    size_ = n;
  }
  size_t size() const { return size_; }
  T* data() { return data_.get(); }
  const T* data() const { return data_.get(); }

 private:
  std::unique_ptr<T[]> data_;
  size_t size_ = 0, capacity_ = 0;
};

}  // namespace swath2grid
