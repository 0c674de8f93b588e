// Closing a dataset: every write is checked, and a raster this layer created whose write failed
// is removed with its side files, so that a failed output never stays under its name.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/raster/raster_internal.h"

namespace quel::raster {
namespace {

std::string CanonicalPath(const std::string& path) {
  char* resolved = realpath(path.c_str(), nullptr);
  if (!resolved) return "";
  std::string text = resolved;
  std::free(resolved);
  return text;
}

// After a failed write, GDAL's close would still write the blocks it holds and rewrite the
// file's header (libtiff then reads back the directory chain of a half-written file, which on
// a full disk has been seen to loop for ever). Pointing the descriptors open on the dataset's
// files at a read-only /dev/null makes every later write fail and every read end at once, so
// the close is short whatever state the file is in. The files are removed afterwards.
void CutOffFileWrites(const std::vector<std::string>& files) {
  std::vector<std::string> targets;
  for (const std::string& f : files) {
    const std::string canonical = CanonicalPath(f);
    if (!canonical.empty()) targets.push_back(canonical);
  }
  if (targets.empty()) return;
  const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (null < 0) return;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    std::error_code linkError;
    const std::string target = std::filesystem::read_symlink(entry.path(), linkError).string();
    if (linkError) continue;
    for (const std::string& t : targets) {
      if (target != t) continue;
      const int fd = std::atoi(entry.path().filename().c_str());
      if (fd > 2 && fd != null) ::dup3(null, fd, O_CLOEXEC);
    }
  }
  ::close(null);
}

// The files a dataset consists of (data, header, side files), as GDAL lists them, with the
// statistics side file its close may write.
std::vector<std::string> FilesOf(GDALDataset* ds) {
  std::vector<std::string> files;
  char** list = ds->GetFileList();
  for (char** f = list; f && *f; ++f) files.emplace_back(*f);
  CSLDestroy(list);
  const std::string path = ds->GetDescription();
  if (!path.empty()) {
    files.push_back(path);
    files.push_back(path + ".aux.xml");
  }
  return files;
}

void RemoveFiles(const std::vector<std::string>& files) {
  for (const std::string& f : files) std::remove(f.c_str());
}

}  // namespace

void RemoveFailedCreation(const std::string& path) {
  const std::string stem = std::filesystem::path(path).replace_extension().string();
  RemoveFiles({path, path + ".aux.xml", path + ".hdr", stem + ".hdr"});
}

// Closes the GDAL dataset of a handle already released; true when every write succeeded.
bool CloseChecked(RasterDataset* ds) {
  bool failed = ds->writeFailed;
  // Cell caches still open over the dataset write back now and then refuse further use.
  while (!ds->instances.empty()) failed |= !DetachCellInstance(ds->instances.back());
  const bool writable = ds->gdal->GetAccess() == GA_Update;
  if (!writable) {
    GDALClose(ds->gdal);
    return true;
  }
  // Everything GDAL holds is written before the close, so that a full disk is seen here and
  // the close does not start rewriting a file that could not be written.
  unsigned long before = GdalFailureCount();
  ds->gdal->FlushCache(false);
  failed |= GdalFailureCount() != before;
  const std::string path = ds->gdal->GetDescription();
  const std::vector<std::string> files = FilesOf(ds->gdal);
  // The first failure says why; what the close reports after it is its consequence.
  std::string reason;
  if (failed) {
    reason = "cannot write " + path + ": " + qvRSGetLastErrorMsg();
    if (ds->created) {
      CutOffFileWrites(files);
      ds->gdal->MarkSuppressOnClose();
    }
  }
  before = GdalFailureCount();
  GDALClose(ds->gdal);
  if (!failed && GdalFailureCount() != before) {
    failed = true;
    reason = "cannot finish writing " + path + ": " + qvRSGetLastErrorMsg();
  }
  if (failed) SetLastError(reason);
  // Only a raster made here is removed: an existing file opened for update stays, with the
  // failure reported.
  if (failed && ds->created) RemoveFiles(files);
  return !failed;
}

}  // namespace quel::raster

using namespace quel::raster;

extern "C" QUEL_API long qvRSClose(void* dataset) {
  return Guarded<long>(1, [&]() -> long {
    RasterDataset* ds = AsDataset(dataset);
    if (!ds) return 1;
    // From here on the dataset and its bands are refused, in every thread.
    ReleaseHandle(ds);
    for (auto& b : ds->bands) ReleaseHandle(b.get());
    std::unique_ptr<RasterDataset> owned(ds);
    return CloseChecked(ds) ? 0 : 1;
  });
}

// A product whose description could not be stored after its cells were written is no product:
// the raster and whatever a driver wrote beside it go.
extern "C" QUEL_API long qvRSRemoveRaster(const char* path) {
  return Guarded<long>(1, [&]() -> long {
    if (!path || !*path) return 1;
    RemoveFailedCreation(path);
    return 0;
  });
}
