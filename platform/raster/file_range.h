// A positioned read of a whole range of a file, retried across interruptions and short reads.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

namespace quel::raster {

// Reads `bytes` bytes at offset `at` of `fd` into `buffer`. False at the end of the file or on
// an error; the buffer may then hold part of the range.
inline bool ReadFileRange(int fd, void* buffer, std::size_t bytes, uint64_t at) {
  auto* out = static_cast<unsigned char*>(buffer);
  std::size_t done = 0;
  while (done < bytes) {
    const ssize_t got = pread(fd, out + done, bytes - done, static_cast<off_t>(at + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    done += static_cast<std::size_t>(got);
  }
  return true;
}

}  // namespace quel::raster
