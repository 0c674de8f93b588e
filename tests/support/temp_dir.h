// A fresh folder per test, removed afterwards (kept when QUEL_KEEP_TEST_DIRS is set).
#pragma once

#include <string>

namespace quel_test {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // path() + "/" + name
  std::string file(const std::string& name) const;

 private:
  std::string path_;
};

// Reads a whole file as bytes; empty when it cannot be read.
std::string ReadFileBytes(const std::string& path);
// Writes bytes to a file, creating or truncating it.
bool WriteFileBytes(const std::string& path, const std::string& bytes);
// Whether anything exists at `path` (false when it cannot be told).
bool FileExists(const std::string& path);

}  // namespace quel_test
