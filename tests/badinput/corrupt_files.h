// Broken copies of a valid file, made the same way on every run: cut short, emptied, or with
// bits flipped in a chosen range.
#pragma once

#include <cstddef>
#include <string>

namespace quel_test {

// The first `keep` bytes of `from` written to `to`; false when either file fails.
bool WriteTruncatedCopy(const std::string& from, const std::string& to, std::size_t keep);

// A copy with one bit flipped in every `stride`-th byte of [begin, end) (clipped to the file),
// the bit chosen by the byte's position.
bool WriteFlippedCopy(const std::string& from, const std::string& to, std::size_t begin,
                      std::size_t end, std::size_t stride);

}  // namespace quel_test
