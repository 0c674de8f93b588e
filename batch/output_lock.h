// An exclusive lock on one granule's batch in an output folder, so that two batches of the same
// granule never share its work folders or file its products at once, while batches of other
// granules file into the same output folder alongside (their names differ). It is an advisory
// lock (flock) on a lock file in the folder: the kernel releases it when its holder ends, however
// it ends, so a lock file left by a killed run never blocks.
#pragma once

#include <string>

namespace quel {

class OutputFolderLock {
 public:
  // Name of a granule's lock file inside the output folder (hidden: never taken for an image or
  // result).
  static std::string FileName(const std::string& granule);

  OutputFolderLock() = default;
  ~OutputFolderLock();
  OutputFolderLock(const OutputFolderLock&) = delete;
  OutputFolderLock& operator=(const OutputFolderLock&) = delete;

  // Takes the lock of `granule` in `folder` (which must exist) without waiting, writing this process's pid
  // and the start time into the lock file. False when another batch holds it or the file cannot
  // be made; `why` then says which (naming the holder by its pid and start time).
  bool Acquire(const std::string& folder, const std::string& granule, std::string* why);
  // Removes the lock file and releases the lock; done by the destructor too.
  void Release();

 private:
  int fd_ = -1;
  std::string path_;
};

}  // namespace quel
