/*
 * System services: processes, folders, file search, text code pages.
 * No shell is involved anywhere: processes are started from an argv.
 */
#ifndef QUEL_SYSTEM_H
#define QUEL_SYSTEM_H

#include "quelTypes.h"

QUEL_BEGIN_C

/* Flags of QuelSpawnAndWait. */
#define QUEL_SPAWN_SEARCH_PATH 1 /* find argv[0] on PATH when it holds no '/' */
#define QUEL_SPAWN_NULL_STDIO 2  /* standard input, output and error on /dev/null */

/* Starts `program` (argv[0] when null) with the null-terminated argv and waits for it, without a
   time limit. Returns 0 when it was started (its exit status, or 128 + signal, in *exitStatus
   when not null), -1 when it could not be started. */
QUEL_API int32_t QuelSpawnAndWait(const char* program, const char* const* argv, int flags,
                                  int* exitStatus);

/* How a started process ended: by exiting (exitCode, signal 0) or killed by a signal (signal,
   exitCode -1). A crash is told apart from an exit status this way. */
typedef struct QuelProcessEnd {
  int32_t pid;      /* the process's id while it ran (scratch files may carry it) */
  int32_t exitCode; /* its exit status; -1 when it did not exit */
  int32_t signal;   /* the signal that ended it; 0 when it exited */
} QuelProcessEnd;

/* QuelSpawnAndWait reporting the end in *end (when not null). `stderrPath`, when not null,
   receives the program's standard error (created or truncated), whatever the flags say. */
QUEL_API int32_t QuelSpawnAndWaitEnd(const char* program, const char* const* argv, int flags,
                                     const char* stderrPath, QuelProcessEnd* end);

/* "Segmentation fault" for 11 ...; "unknown signal" for a number that names none. */
QUEL_API const char* QuelSignalDescription(int32_t signal);

QUEL_END_C

#ifdef __cplusplus
#include <functional>
#include <string>
#include <vector>

namespace quel {

struct DirEntry {
  std::string name; /* without folder */
  bool isFolder;
};

/* Entries of a folder (no "." or ".."), sorted by name; false when it cannot be listed. */
QUEL_API bool ListFolder(const std::string& folder, std::vector<DirEntry>* entries);

/* Files (not folders) of `folder` whose names match the wildcard `pattern` (* and ?),
   case-insensitively, as full paths sorted by name. */
QUEL_API std::vector<std::string> FindFiles(const std::string& folder, const std::string& pattern);
QUEL_API bool WildcardMatch(const std::string& pattern, const std::string& name);

/* Creates a folder and its missing parents; true when it exists afterwards. */
QUEL_API bool MakeFolders(const std::string& path);
/* Deletes a folder and everything in it; true when it existed and is gone. */
QUEL_API bool RemoveFolderTree(const std::string& path);
QUEL_API bool PathExists(const std::string& path);
QUEL_API bool IsFolder(const std::string& path);
/* Moves a file, replacing a file of the same name at the target; across file systems it copies,
   checks the copy and then deletes the source. False (and the source kept) on any failure. */
QUEL_API bool MoveFileReplacing(const std::string& from, const std::string& to);
/* Writes `contents` to `path` through a unique scratch file in the same folder and a rename. */
QUEL_API bool WriteFileAtomically(const std::string& path, const std::string& contents);

/* Splits a command line by the rules the Windows C runtime uses for argv: the first text (the
   program name) ends at a blank outside quotes and takes backslashes literally; the others follow
   the quote and backslash rules. An empty line gives no texts. */
QUEL_API std::vector<std::string> SplitWindowsCommandLine(const std::string& commandLine);

/* Text code pages: the system's captions and band-table header are GBK bytes. */
QUEL_API std::string Utf8ToGbk(const std::string& utf8);
QUEL_API std::string GbkToUtf8(const std::string& gbk);

/* The process environment. GetEnvText is false when the variable is not set; SetEnvText
   replaces a value (not safe against other threads reading the environment at the same time). */
QUEL_API bool GetEnvText(const std::string& name, std::string* value);
QUEL_API bool SetEnvText(const std::string& name, const std::string& value);

/* QuelSpawnAndWaitEnd with the process environment plus `environment` ("NAME=value" entries,
   each replacing a variable of that name) for the started program only. Returns 0 when it was
   started, -1 otherwise. With `stopWanted`, asked about every 100 ms while the program runs: once
   it is true the program is sent SIGTERM, then SIGKILL if it has not ended within 5 seconds, and
   *stopped (when not null) is set. */
QUEL_API int32_t SpawnAndWaitEnd(const char* program, const char* const* argv, int flags,
                                 const char* stderrPath,
                                 const std::vector<std::string>& environment, QuelProcessEnd* end,
                                 const std::function<bool()>& stopWanted = {},
                                 bool* stopped = nullptr);

/* Upper case of ASCII letters only (other bytes, such as GBK, unchanged). */
QUEL_API std::string AsciiUpper(std::string text);

}  // namespace quel
#endif

#endif
