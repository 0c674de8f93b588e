// What the fuzz targets share: a check that stops the run on a broken property, and scratch
// files for code that reads or writes files rather than texts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// A property that must hold for every input; a violation aborts, so libFuzzer keeps the input.
#define FUZZ_CHECK(condition)                                                       \
  do {                                                                              \
    if (!(condition)) quel_fuzz::Violated(#condition, __FILE__, __LINE__);          \
  } while (0)

namespace quel_fuzz {

[[noreturn]] void Violated(const char* condition, const char* file, int line);

// Path of a file called `name` in this process's own scratch folder (made on first use and
// removed at exit), so parallel fuzzing jobs never share a file.
std::string ScratchPath(const std::string& name);

// Writes the bytes to ScratchPath(name), replacing what was there; returns the path.
std::string WriteScratch(const std::string& name, const std::uint8_t* data, std::size_t size);
std::string WriteScratch(const std::string& name, const std::string& text);

// Reads a whole file; empty when it cannot be read.
std::string ReadScratch(const std::string& path);

// The input's bytes up to its first `separator` and after it (all of it first when absent).
struct Split {
  std::string head;
  std::string tail;
};
Split SplitAt(const std::uint8_t* data, std::size_t size, char separator);

}  // namespace quel_fuzz
