/*
 * Loads a whole file into memory, damages the bytes and writes them to a second path, leaving the
 * source as it was. An empty source counts as a failure.
 */
#include "badinput/corrupt_files.h"

#include <algorithm>

#include "support/temp_dir.h"

namespace quel_test {

bool WriteTruncatedCopy(const std::string& from, const std::string& to, std::size_t keep) {
  const std::string bytes = ReadFileBytes(from);
  if (bytes.empty()) return false;
  return WriteFileBytes(to, bytes.substr(0, std::min(keep, bytes.size())));
}

bool WriteFlippedCopy(const std::string& from, const std::string& to, std::size_t begin,
                      std::size_t end, std::size_t stride) {
  std::string bytes = ReadFileBytes(from);
  if (bytes.empty() || stride == 0) return false;
  for (std::size_t i = begin; i < std::min(end, bytes.size()); i += stride) {
    // The bit follows the position: byte 10 gets bit 10 % 8 = 2 flipped.
    bytes[i] = static_cast<char>(bytes[i] ^ (1 << (i % 8)));
  }
  return WriteFileBytes(to, bytes);
}

}  // namespace quel_test
