#include "support/hdf4_frame.h"

namespace quel_test {

std::string Hdf4FrameBytes() {
  // Magic; a block of 1 descriptor, no next block; the descriptor: null tag, ref 0, no data.
  static const unsigned char bytes[] = {0x0e, 0x03, 0x13, 0x01, 0, 1, 0, 0, 0, 0, 0, 1,
                                        0,    0,    0,    0,    0, 0, 0, 0, 0, 0};
  return std::string(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

}  // namespace quel_test
