#include "batch/output_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

namespace quel {

std::string OutputFolderLock::FileName(const std::string& granule) {
  return ".quelmodis-batch-" + granule + ".lock";
}

namespace {

std::string LocalTimeText(std::time_t when) {
  std::tm parts{};
  localtime_r(&when, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts);
  return text;
}

// What the holder wrote into the lock file: "pid N, started T".
std::string HolderOf(int fd) {
  char text[256];
  const ssize_t got = ::pread(fd, text, sizeof text - 1, 0);
  if (got <= 0) return "a batch that has not yet said its pid";
  std::string holder(text, static_cast<size_t>(got));
  while (!holder.empty() && (holder.back() == '\n' || holder.back() == '\0')) holder.pop_back();
  return holder;
}

// The lock file may have been removed (and made anew) by a holder that released it between our
// open and our lock: then we hold a lock on a file nobody else sees, and must try again.
bool StillNamedBy(int fd, const std::string& path) {
  struct stat held, named;
  return ::fstat(fd, &held) == 0 && ::stat(path.c_str(), &named) == 0 &&
         held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

}  // namespace

OutputFolderLock::~OutputFolderLock() { Release(); }

bool OutputFolderLock::Acquire(const std::string& folder, const std::string& granule,
                               std::string* why) {
  Release();
  const std::string path = folder + "/" + FileName(granule);
  for (int attempt = 0; attempt < 16; ++attempt) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
      *why = "cannot create the lock file " + path + ": " + std::strerror(errno);
      return false;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int error = errno;
      *why = error == EWOULDBLOCK
                 ? "granule " + granule + " in the output folder " + folder +
                       " is in use by another batch (" + HolderOf(fd) +
                       "); run again when it has ended"
                 : "cannot lock " + path + ": " + std::strerror(error);
      ::close(fd);
      return false;
    }
    if (!StillNamedBy(fd, path)) {
      ::close(fd);
      continue;
    }
    const std::string holder = "pid " + std::to_string(::getpid()) + ", started " +
                               LocalTimeText(std::time(nullptr)) + "\n";
    // The holder's name is for messages only: a failed write does not undo the lock.
    if (::ftruncate(fd, 0) == 0) {
      [[maybe_unused]] const ssize_t written = ::pwrite(fd, holder.data(), holder.size(), 0);
    }
    fd_ = fd;
    path_ = path;
    return true;
  }
  *why = "cannot lock " + path + ": it keeps being replaced";
  return false;
}

void OutputFolderLock::Release() {
  if (fd_ < 0) return;
  ::unlink(path_.c_str());  // while still locked, so no other batch locks the name we remove
  ::close(fd_);
  fd_ = -1;
  path_.clear();
}

}  // namespace quel
