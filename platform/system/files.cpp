// Folders, file search and file replacement. std::filesystem with error codes throughout, so
// nothing throws out of here; POSIX calls where durability (fsync) or EXDEV matter.
#include <cstdlib>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

#include "quelSystem.h"

namespace fs = std::filesystem;

namespace quel {
namespace {

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string FolderOf(const std::string& path) {
  const std::string::size_type slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
  const std::string::size_type slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

void SyncFolder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);  // best effort: the rename itself has already happened
  ::close(fd);
}

// A unique, exclusively created scratch file beside `target`; -1 when none can be made.
int MakeScratchBeside(const std::string& target, std::string* scratchPath) {
  std::string templ = FolderOf(target) + "/." + NameOf(target) + ".XXXXXX";
  const int fd = ::mkostemp(templ.data(), O_CLOEXEC);
  if (fd >= 0) *scratchPath = templ;
  return fd;
}

// Copies `from` into the open `out`; false on any read or write error.
bool CopyInto(const std::string& from, int out) {
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  struct stat st;
  bool ok = ::fstat(in, &st) == 0 && S_ISREG(st.st_mode);
  char buffer[1 << 16];
  while (ok) {
    const ssize_t n = ::read(in, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
    } else if (n == 0) {
      break;
    } else {
      ok = WriteAll(out, buffer, static_cast<size_t>(n));
    }
  }
  ::close(in);
  return ok;
}

// Fills a unique scratch file beside `target`, makes it durable with the given permissions and
// renames it over `target`; on any failure the scratch is removed and `target` is untouched.
template <typename Fill>
bool ReplaceThroughScratch(const std::string& target, mode_t mode, Fill fill) {
  std::string scratch;
  const int fd = MakeScratchBeside(target, &scratch);
  if (fd < 0) return false;
  bool ok = fill(fd) && ::fchmod(fd, mode) == 0 && ::fsync(fd) == 0;
  ok = (::close(fd) == 0) && ok;
  if (ok) ok = ::rename(scratch.c_str(), target.c_str()) == 0;
  if (!ok) {
    ::unlink(scratch.c_str());
    return false;
  }
  SyncFolder(FolderOf(target));
  return true;
}

}  // namespace

bool ListFolder(const std::string& folder, std::vector<DirEntry>* entries) {
  try {
    if (!entries) return false;
    entries->clear();
    std::error_code ec;
    fs::directory_iterator it(folder.empty() ? fs::path(".") : fs::path(folder), ec);
    if (ec) return false;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
      if (ec) return false;
      std::error_code typeError;
      const bool folderEntry = it->is_directory(typeError);
      entries->push_back(DirEntry{it->path().filename().string(), folderEntry && !typeError});
    }
    if (ec) return false;
    std::sort(entries->begin(), entries->end(),
              [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
    return true;
  } catch (...) {
    if (entries) entries->clear();
    return false;
  }
}

bool WildcardMatch(const std::string& pattern, const std::string& name) {
  // Greedy match with one backtracking point: the last '*' seen.
  size_t p = 0, n = 0, starP = std::string::npos, starN = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      starP = p++;
      starN = n;
    } else if (p < pattern.size() &&
               (pattern[p] == '?' || LowerAscii(pattern[p]) == LowerAscii(name[n]))) {
      ++p;
      ++n;
    } else if (starP != std::string::npos) {
      p = starP + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

std::vector<std::string> FindFiles(const std::string& folder, const std::string& pattern) {
  std::vector<std::string> found;
  try {
    std::vector<DirEntry> entries;
    if (!ListFolder(folder, &entries)) return found;
    const std::string prefix = folder.empty()         ? std::string()
                               : folder.back() == '/' ? folder
                                                      : folder + "/";
    for (const DirEntry& e : entries) {
      if (!e.isFolder && WildcardMatch(pattern, e.name)) found.push_back(prefix + e.name);
    }
  } catch (...) {
    found.clear();
  }
  return found;
}

bool MakeFolders(const std::string& path) {
  try {
    if (path.empty()) return false;
    std::error_code ec;
    fs::create_directories(path, ec);
    return fs::is_directory(path, ec);
  } catch (...) {
    return false;
  }
}

bool RemoveFolderTree(const std::string& path) {
  try {
    if (path.empty()) return false;
    std::error_code ec;
    if (!fs::is_directory(fs::symlink_status(path, ec))) return false;
    fs::remove_all(path, ec);
    if (ec) return false;
    return !fs::exists(fs::symlink_status(path, ec));
  } catch (...) {
    return false;
  }
}

bool PathExists(const std::string& path) {
  try {
    std::error_code ec;
    return !path.empty() && fs::exists(path, ec);
  } catch (...) {
    return false;
  }
}

bool IsFolder(const std::string& path) {
  try {
    std::error_code ec;
    return !path.empty() && fs::is_directory(path, ec);
  } catch (...) {
    return false;
  }
}

bool MoveFileReplacing(const std::string& from, const std::string& to) {
  try {
    if (from.empty() || to.empty()) return false;
    struct stat st;
    if (::stat(from.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    if (::rename(from.c_str(), to.c_str()) == 0) return true;
    if (errno != EXDEV) return false;

    // Another file system: copy beside the target, rename the copy over it, and only then drop
    // the source.
    const auto copy = [&](int out) { return CopyInto(from, out); };
    if (!ReplaceThroughScratch(to, st.st_mode & 07777, copy)) return false;
    ::unlink(from.c_str());
    return true;
  } catch (...) {
    return false;
  }
}

bool WriteFileAtomically(const std::string& path, const std::string& contents) {
  try {
    if (path.empty() || path.back() == '/') return false;
    // A symbolic link keeps pointing at the file: the file it names is the one replaced.
    std::string target = path;
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
      char* resolved = ::realpath(path.c_str(), nullptr);
      if (resolved == nullptr) return false;
      target = resolved;
      std::free(resolved);
    }
    // Keep the permissions of a file being replaced; a new one gets the usual 0644.
    mode_t mode = 0644;
    if (::stat(target.c_str(), &st) == 0) {
      if (S_ISDIR(st.st_mode)) return false;
      mode = st.st_mode & 07777;
    }
    return ReplaceThroughScratch(
        target, mode, [&](int fd) { return WriteAll(fd, contents.data(), contents.size()); });
  } catch (...) {
    return false;
  }
}

}  // namespace quel
