// Live handles. What callers hold is a token, not an address: the registry maps each token to
// its object while it is open, so a closed handle, or a value never handed out, is refused
// without reading memory that may have been freed. Tokens are never reused, so a handle closed
// long ago cannot come to name a newer object either.
//
// Cell loops look a handle up once per cell, so each thread keeps the last token it found:
// while no handle has been released since (a counter every release bumps), that token is still
// live and the lookup is two compares, inline; anything else takes the registry's mutex.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

namespace quel::raster {

struct Handle;

// Registers every object (all or none; throws only bad_alloc) and gives each its token.
void RegisterHandles(const std::vector<Handle*>& objects);
// Forgets the object's token; afterwards it is refused, in every thread.
void ReleaseHandle(Handle* object) noexcept;

struct LastFoundHandle {
  void* token;
  Handle* object;
  uint64_t releases;
};
// The library is loaded with the program, so this can live in the static thread-local block:
// one load per access instead of a call.
extern __thread LastFoundHandle lastFoundHandle __attribute__((tls_model("initial-exec")));
extern std::atomic<uint64_t> handleReleases;

Handle* FindHandleLocked(void* token) noexcept;

// The object of a token when it is this thread's last one found and still live; else null.
inline Handle* FindHandleCached(void* token) noexcept {
  const LastFoundHandle& last = lastFoundHandle;
  return token == last.token && last.releases == handleReleases.load(std::memory_order_acquire)
             ? last.object
             : nullptr;
}

// The live object of a token; null for null, a closed handle or anything else.
inline Handle* FindHandle(void* token) noexcept {
  if (Handle* h = FindHandleCached(token)) return h;
  return token ? FindHandleLocked(token) : nullptr;
}

}  // namespace quel::raster
