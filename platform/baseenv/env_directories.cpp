// Installation folders from the environment, with defaults from the install layout: an
// installed tree's program folder at a fixed place relative to the library, else the suite
// layout (<ProgramDir>/bin/<program>), which the build tree follows too.
#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <string>

#include "quelBaseEnv.h"

static_assert(offsetof(QuelEnvDirectories, ProgramDir) == 128, "ProgramDir at byte 128");
static_assert(offsetof(QuelEnvDirectories, TempDir) == 384, "TempDir at byte 384");

namespace {

// Each thread gets its own record, filled anew at each call, so no caller sees another's.
thread_local QuelEnvDirectories t_record;
thread_local char t_directory[QUEL_ENV_PATH_SIZE];

std::string Variable(const char* name) {
  const char* value = ::getenv(name);
  return value ? std::string(value) : std::string();
}

std::string WithoutTrailingSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

std::string ParentOf(const std::string& path) {
  const std::string::size_type slash = path.rfind('/');
  if (slash == std::string::npos) return std::string();
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

bool IsFolder(const char* path) {
  struct stat st;
  return ::stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// The program folder of an installed tree, found from the file that holds this code (the
// shared library, wherever the tree was installed), so a Python interpreter or a user's program
// linked against the library finds it as the installed programs do. Empty when the folder
// is absent, as in the build tree.
std::string InstalledProgramDir() {
#ifdef QUEL_LIB_TO_PROGRAM_DIR
  Dl_info info;
  if (::dladdr(reinterpret_cast<void*>(&InstalledProgramDir), &info) == 0 || !info.dli_fname) {
    return std::string();
  }
  char own[PATH_MAX];
  if (!::realpath(info.dli_fname, own)) return std::string();
  const std::string candidate = ParentOf(own) + "/" + QUEL_LIB_TO_PROGRAM_DIR;
  char resolved[PATH_MAX];
  if (!::realpath(candidate.c_str(), resolved) || !IsFolder(resolved)) return std::string();
  return resolved;
#else
  return std::string();
#endif
}

// The installed tree's program folder, else the folder above the one that holds the running
// program.
std::string DefaultProgramDir() {
  const std::string installed = InstalledProgramDir();
  if (!installed.empty()) return installed;
  char exe[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return std::string();
  exe[n] = '\0';
  return ParentOf(ParentOf(exe));
}

std::string ProgramDir() {
  std::string dir = WithoutTrailingSlash(Variable("QUEL_PROGRAM_DIR"));
  return dir.empty() ? DefaultProgramDir() : dir;
}

std::string TempDir() {
  std::string dir = WithoutTrailingSlash(Variable("QUEL_TEMP_DIR"));
  if (dir.empty()) dir = WithoutTrailingSlash(Variable("TMPDIR"));
  return dir.empty() ? std::string("/tmp") : dir;
}

std::string IniDir(const std::string& programDir) {
  std::string dir = WithoutTrailingSlash(Variable("QUEL_INI_DIR"));
  if (!dir.empty()) return dir;
  return programDir.empty() ? std::string() : programDir + "/ini";
}

bool CopyField(char* field, const std::string& value) {
  if (value.empty() || value.size() >= QUEL_ENV_PATH_SIZE) return false;
  std::memcpy(field, value.c_str(), value.size() + 1);
  return true;
}

const QuelEnvDirectories* Fill() {
  std::memset(&t_record, 0, sizeof t_record);
  const std::string program = ProgramDir();
  if (!CopyField(t_record.ProgramDir, program) || !CopyField(t_record.TempDir, TempDir())) {
    std::memset(&t_record, 0, sizeof t_record);
    return nullptr;
  }
  // The INI folder is a convenience copy: left empty when it does not fit, since the callers of
  // this record need only the two folders above (GetEnvDirectory reports the INI folder).
  CopyField(t_record.IniDir, IniDir(program));
  return &t_record;
}

}  // namespace

extern "C" {

QUEL_API const QuelEnvDirectories* GetEnvDirectories(void) {
  try {
    return Fill();
  } catch (...) {
    return nullptr;
  }
}

QUEL_API const char* GetEnvDirectory(int kind) {
  try {
    if (kind != IniDirKind) return nullptr;
    const std::string dir = IniDir(ProgramDir());
    if (dir.empty() || dir.size() >= sizeof t_directory) return nullptr;
    std::memcpy(t_directory, dir.c_str(), dir.size() + 1);
    return t_directory;
  } catch (...) {
    return nullptr;
  }
}

}  // extern "C"
