#include "platform/imgproc/huge_buffer.h"

#include <sys/mman.h>

#include <cstdlib>

namespace quel::imgproc {
namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;
// From this size a buffer is rounded up to whole huge pages: at most half of it is wasted.
constexpr std::size_t kHugeFrom = kHugePage / 2;

}  // namespace

HugeBuffer::~HugeBuffer() { std::free(data_); }

bool HugeBuffer::Allocate(std::size_t bytes) {
  std::free(data_);
  data_ = nullptr;
  if (bytes < kHugeFrom) {
    data_ = static_cast<unsigned char*>(std::malloc(bytes > 0 ? bytes : 1));
    return data_ != nullptr;
  }
  // Whole huge pages, aligned to them; the advice is only a wish, so its failure is ignored.
  const std::size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
  data_ = static_cast<unsigned char*>(std::aligned_alloc(kHugePage, rounded));
  if (data_) (void)madvise(data_, rounded, MADV_HUGEPAGE);
  return data_ != nullptr;
}

}  // namespace quel::imgproc
