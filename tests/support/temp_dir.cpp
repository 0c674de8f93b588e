/*
 * Creates a uniquely named folder for a test, removes it with its contents at the end, and offers
 * small helpers for whole-file reads and writes.
 */
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace quel_test {

TempDir::TempDir() {
  std::string base = std::filesystem::temp_directory_path().string() + "/quel_test_XXXXXX";
  // mkdtemp replaces the X characters in place, so it needs the string's writable buffer. On
  // failure path_ stays empty, which tells the destructor to remove nothing.
  if (char* made = mkdtemp(base.data())) path_ = made;
  if (path_.empty()) ADD_FAILURE() << "cannot create a temporary folder";
}

TempDir::~TempDir() {
  if (path_.empty() || std::getenv("QUEL_KEEP_TEST_DIRS")) return;
  // The error_code overload reports a failed removal here instead of throwing out of the
  // destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string TempDir::file(const std::string& name) const { return path_ + "/" + name; }

std::string ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

bool WriteFileBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  return static_cast<bool>(out);
}

bool FileExists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec);
}

}  // namespace quel_test
