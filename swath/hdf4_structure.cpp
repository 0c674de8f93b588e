// The HDF4 frame: a 4-byte magic number, then a chain of descriptor blocks. A block is a 16-bit
// count and the 32-bit offset of the next block (0 ends the chain), then `count` descriptors of
// tag, reference (16 bits each), data offset and length (32 bits each), all big-endian.
#include "swath/hdf4_structure.h"

#include <cstdint>
#include <fstream>
#include <set>
#include <vector>

namespace quel {

namespace {

constexpr uint32_t kMagic = 0x0e031301;
constexpr uint16_t kNullTag = 1;            // an unused descriptor slot
constexpr uint32_t kNoData = 0xffffffffu;   // offset or length of an element without data
constexpr std::size_t kBlockHead = 6, kDescriptor = 12;

uint32_t BigEndian(const unsigned char* p, int bytes) {
  uint32_t value = 0;
  for (int i = 0; i < bytes; ++i) value = (value << 8) | p[i];
  return value;
}

}  // namespace

bool CheckHdf4Structure(const std::string& path, std::string* why) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) {
    *why = "cannot be read";
    return false;
  }
  const uint64_t size = static_cast<uint64_t>(in.tellg());
  if (size == 0) {
    *why = "0 bytes";
    return false;
  }
  unsigned char head[4] = {};
  in.seekg(0);
  if (size < 4 || !in.read(reinterpret_cast<char*>(head), 4) || BigEndian(head, 4) != kMagic) {
    *why = "no HDF4 magic number at its start (" + std::to_string(size) + " bytes)";
    return false;
  }
  std::set<uint64_t> visited;  // a damaged chain may loop
  std::vector<unsigned char> block;
  for (uint64_t at = 4; at != 0;) {
    if (!visited.insert(at).second) {
      *why = "its descriptor chain loops back to offset " + std::to_string(at);
      return false;
    }
    unsigned char blockHead[kBlockHead];
    in.seekg(static_cast<std::streamoff>(at));
    if (at + kBlockHead > size || !in.read(reinterpret_cast<char*>(blockHead), kBlockHead)) {
      *why = "truncated: a descriptor block at offset " + std::to_string(at) + " lies past its " +
             std::to_string(size) + " bytes";
      return false;
    }
    const uint32_t count = BigEndian(blockHead, 2);
    const uint64_t next = BigEndian(blockHead + 2, 4);
    if (at + kBlockHead + uint64_t{count} * kDescriptor > size) {
      *why = "truncated: its descriptor block at offset " + std::to_string(at) + " ends past its " +
             std::to_string(size) + " bytes";
      return false;
    }
    block.resize(std::size_t{count} * kDescriptor);
    if (!block.empty() && !in.read(reinterpret_cast<char*>(block.data()), block.size())) {
      *why = "cannot be read";
      return false;
    }
    for (uint32_t i = 0; i < count; ++i) {
      const unsigned char* d = block.data() + std::size_t{i} * kDescriptor;
      const uint32_t offset = BigEndian(d + 4, 4), length = BigEndian(d + 8, 4);
      if (BigEndian(d, 2) == kNullTag || offset == kNoData || length == kNoData) continue;
      if (uint64_t{offset} + length > size) {
        *why = "truncated: an element at offset " + std::to_string(offset) + " of " +
               std::to_string(length) + " bytes ends past its " + std::to_string(size) + " bytes";
        return false;
      }
    }
    at = next;
  }
  return true;
}

}  // namespace quel
