/*
 * Base environment: the installation folders.
 * ProgramDir  <- QUEL_PROGRAM_DIR (default: the folder above the running program's bin/ folder)
 * TempDir     <- QUEL_TEMP_DIR    (default: TMPDIR, else /tmp)
 * INI folder  <- QUEL_INI_DIR     (default: ProgramDir/ini)
 * Folders are given without a trailing separator.
 */
#ifndef QUEL_BASE_ENV_H
#define QUEL_BASE_ENV_H

#include "quelTypes.h"

QUEL_BEGIN_C

#define QUEL_ENV_PATH_SIZE 256

/* Layout fixed by the callers: ProgramDir at byte 128, TempDir at byte 384. */
typedef struct QuelEnvDirectories {
  char Reserved[128];
  char ProgramDir[QUEL_ENV_PATH_SIZE];
  char TempDir[QUEL_ENV_PATH_SIZE];
  char IniDir[QUEL_ENV_PATH_SIZE];
} QuelEnvDirectories;

/* Folder kinds of GetEnvDirectory. */
#define IniDirKind 11

/* The record is owned by the library (never freed by the caller) and stays valid until the next
   call from the same thread; it is filled anew from the environment on every call. Null when the
   folders cannot be determined or a path does not fit. */
QUEL_API const QuelEnvDirectories* GetEnvDirectories(void);
/* Folder of the given kind, owned by the library; null for an unknown kind. */
QUEL_API const char* GetEnvDirectory(int kind);

QUEL_END_C

#endif
