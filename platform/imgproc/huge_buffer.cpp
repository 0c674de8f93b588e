#include "platform/imgproc/huge_buffer.h"

#include <sys/mman.h>

#include <cstdlib>

namespace quel::imgproc {
namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;

}  // namespace

HugeBuffer::~HugeBuffer() { std::free(data_); }

bool HugeBuffer::Allocate(std::size_t bytes) {
  std::free(data_);
  data_ = nullptr;
  if (bytes < kHugePage) {
    data_ = static_cast<unsigned char*>(std::malloc(bytes > 0 ? bytes : 1));
    return data_ != nullptr;
  }
  // Aligned to a huge page, the whole huge pages it spans advised as such and the rest left in
  // small pages, so that nothing is wasted. The advice is only a wish: its failure is ignored.
  void* p = nullptr;
  if (posix_memalign(&p, kHugePage, bytes) != 0) return false;
  data_ = static_cast<unsigned char*>(p);
  (void)madvise(data_, bytes / kHugePage * kHugePage, MADV_HUGEPAGE);
  return true;
}

}  // namespace quel::imgproc
