// An uninitialised byte buffer for the engine's large, freshly written areas. The whole 2 MB
// pages it spans are asked of the kernel as huge pages (transparent huge pages in madvise mode),
// so that their first touch costs a fault per 2 MB instead of one per 4 KB page.
#pragma once

#include <cstddef>

namespace quel::imgproc {

class HugeBuffer {
 public:
  HugeBuffer() = default;
  ~HugeBuffer();
  HugeBuffer(const HugeBuffer&) = delete;
  HugeBuffer& operator=(const HugeBuffer&) = delete;

  // Makes room for `bytes`, the old contents dropped. False, with no buffer, when out of memory.
  bool Allocate(std::size_t bytes);
  unsigned char* data() const { return data_; }

 private:
  unsigned char* data_ = nullptr;
};

}  // namespace quel::imgproc
