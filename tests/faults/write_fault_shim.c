/*
 * Fault injection for tests, loaded with LD_PRELOAD: from the Nth write to a regular file on,
 * every write fails with ENOSPC, as on a file system that has filled up. Writes to pipes,
 * terminals and sockets (what the programs print, the pipes between them) pass untouched.
 *
 *   QUEL_FAULT_WRITE_FROM=N   the first failing write (1-based); unset or 0: writes pass
 *   QUEL_FAULT_RENAME=1       every rename() fails with EIO
 *   QUEL_FAULT_REPORT=PATH    at exit, the number of file writes the process made is added as
 *                             a line to PATH (the test sizes its range of N from a clean run)
 *
 * Writes counted: write, pwrite, pwrite64, writev and fwrite (GDAL writes through stdio),
 * each call once. Each process counts its own.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

static atomic_long g_writes;

static long FailFrom(void) {
  static long from = -1;
  if (from < 0) {
    const char* text = getenv("QUEL_FAULT_WRITE_FROM");
    from = text ? atol(text) : 0;
  }
  return from;
}

static int IsRegularFile(int fd) {
  struct stat st;
  return fd > 2 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

/* 1 when this write to `fd` is to fail (counted either way when it goes to a file). */
static int ShouldFail(int fd) {
  if (!IsRegularFile(fd)) return 0;
  const long n = atomic_fetch_add(&g_writes, 1) + 1;
  const long from = FailFrom();
  if (from > 0 && n >= from) {
    errno = ENOSPC;
    return 1;
  }
  return 0;
}

typedef ssize_t (*WriteFn)(int, const void*, size_t);
typedef ssize_t (*PwriteFn)(int, const void*, size_t, off_t);
typedef ssize_t (*Pwrite64Fn)(int, const void*, size_t, off64_t);
typedef ssize_t (*WritevFn)(int, const struct iovec*, int);
typedef size_t (*FwriteFn)(const void*, size_t, size_t, FILE*);
typedef int (*RenameFn)(const char*, const char*);

/* The build hides symbols by default; these must be seen to stand in for libc's. */
#define SHIM_EXPORT __attribute__((visibility("default")))

/* The next definition of `name` (libc's), looked up on first use. */
#define REAL(name, type) \
  static type real_##name = NULL; \
  if (!real_##name) real_##name = (type)dlsym(RTLD_NEXT, #name)

SHIM_EXPORT ssize_t write(int fd, const void* buffer, size_t count) {
  REAL(write, WriteFn);
  if (ShouldFail(fd)) return -1;
  return real_write(fd, buffer, count);
}

SHIM_EXPORT ssize_t pwrite(int fd, const void* buffer, size_t count, off_t offset) {
  REAL(pwrite, PwriteFn);
  if (ShouldFail(fd)) return -1;
  return real_pwrite(fd, buffer, count, offset);
}

SHIM_EXPORT ssize_t pwrite64(int fd, const void* buffer, size_t count, off64_t offset) {
  REAL(pwrite64, Pwrite64Fn);
  if (ShouldFail(fd)) return -1;
  return real_pwrite64(fd, buffer, count, offset);
}

SHIM_EXPORT ssize_t writev(int fd, const struct iovec* iov, int count) {
  REAL(writev, WritevFn);
  if (ShouldFail(fd)) return -1;
  return real_writev(fd, iov, count);
}

/* A failed fwrite writes nothing and marks the stream in error, as a full disk does once the
   buffer is written out. */
SHIM_EXPORT size_t fwrite(const void* buffer, size_t size, size_t count, FILE* stream) {
  REAL(fwrite, FwriteFn);
  if (ShouldFail(fileno(stream))) {
    stream->_flags |= _IO_ERR_SEEN;
    return 0;
  }
  return real_fwrite(buffer, size, count, stream);
}

SHIM_EXPORT int rename(const char* from, const char* to) {
  REAL(rename, RenameFn);
  const char* fail = getenv("QUEL_FAULT_RENAME");
  if (fail && strcmp(fail, "1") == 0) {
    errno = EIO;
    return -1;
  }
  return real_rename(from, to);
}

__attribute__((destructor)) static void Report(void) {
  const char* path = getenv("QUEL_FAULT_REPORT");
  if (!path || !*path) return;
  char text[32];
  const int length = snprintf(text, sizeof text, "%ld\n", atomic_load(&g_writes));
  /* Straight to the kernel: the report is not one of the writes it counts. */
  const int fd = (int)syscall(SYS_openat, AT_FDCWD, path, O_WRONLY | O_CREAT | O_APPEND, 0644);
  if (fd < 0) return;
  syscall(SYS_write, fd, text, (size_t)length);
  syscall(SYS_close, fd);
}
