/*
 * Creates a uniquely named folder for a run and offers two small helpers for listing a folder and
 * removing an empty one.
 */
#include "batch/run_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "quelSystem.h"

namespace quel {

bool MakeRunFolder(const std::string& batchFolder, std::string* runFolder, std::string* why) {
  if (!MakeFolders(batchFolder)) {
    *why = "cannot create the folder " + batchFolder;
    return false;
  }
  const std::time_t now = std::time(nullptr);
  std::tm parts{};
  localtime_r(&now, &parts);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &parts);
  const std::string base = batchFolder + "run-" + stamp + "-" + std::to_string(::getpid());
  // The plain name is tried first, then "-1" to "-999", which covers a second run by the same
  // process within one second.
  for (int n = 0; n < 1000; ++n) {
    const std::string candidate = n == 0 ? base : base + "-" + std::to_string(n);
    // mkdir fails on an existing name: the folder is this run's alone.
    if (::mkdir(candidate.c_str(), 0755) == 0) {
      *runFolder = candidate + "/";
      return true;
    }
    // Only a taken name is worth another try; another error, such as a missing permission, ends
    // the search with its reason.
    if (errno != EEXIST) {
      *why = "cannot create the work folder " + candidate + ": " + std::strerror(errno);
      return false;
    }
  }
  *why = "cannot find a free work folder name in " + batchFolder;
  return false;
}

std::vector<std::string> FolderEntryNames(const std::string& folder) {
  std::vector<std::string> names;
  std::vector<DirEntry> entries;
  // A folder that cannot be listed looks the same to the caller as an empty one.
  if (!ListFolder(folder, &entries)) return names;
  for (const DirEntry& entry : entries) names.push_back(entry.name);
  return names;
}

bool RemoveFolderIfEmpty(const std::string& folder) {
  // rmdir itself refuses a folder with entries, so no separate check is needed that another
  // process could outdate.
  return ::rmdir(folder.c_str()) == 0 || errno == ENOENT;
}

}  // namespace quel
