// A map from token to object under one mutex, and the per-thread memory of the last lookup.
#include "platform/raster/handle_registry.h"

#include <mutex>
#include <unordered_map>

#include "platform/raster/raster_internal.h"

namespace quel::raster {

__thread LastFoundHandle lastFoundHandle = {nullptr, nullptr, 0};
std::atomic<uint64_t> handleReleases{0};  // bumped under the registry's mutex

namespace {

struct Registry {
  std::mutex mutex;
  std::unordered_map<uintptr_t, Handle*> live;
  uintptr_t next = 1;  // tokens are odd: never the address of anything
};

Registry& TheRegistry() {
  static Registry* registry = new Registry;  // never destroyed: handles may be closed at exit
  return *registry;
}

}  // namespace

void RegisterHandles(const std::vector<Handle*>& objects) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> lock(r.mutex);
  size_t added = 0;
  try {
    for (Handle* h : objects) {
      const uintptr_t token = r.next;
      r.live.emplace(token, h);
      r.next += 2;
      h->token = reinterpret_cast<void*>(token);
      ++added;
    }
  } catch (...) {
    for (size_t i = 0; i < added; ++i) {
      r.live.erase(reinterpret_cast<uintptr_t>(objects[i]->token));
      objects[i]->token = nullptr;
    }
    throw;
  }
}

void ReleaseHandle(Handle* object) noexcept {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> lock(r.mutex);
  r.live.erase(reinterpret_cast<uintptr_t>(object->token));
  handleReleases.fetch_add(1, std::memory_order_release);
}

Handle* FindHandleLocked(void* token) noexcept {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> lock(r.mutex);
  const auto it = r.live.find(reinterpret_cast<uintptr_t>(token));
  if (it == r.live.end()) return nullptr;
  lastFoundHandle = {token, it->second, handleReleases.load(std::memory_order_relaxed)};
  return it->second;
}

Handle* RefuseHandle(uint32_t tag) noexcept {
  const char* kind = tag == kDatasetTag ? "dataset" : tag == kBandTag ? "band" : "cell instance";
  try {
    SetLastError(std::string("not an open ") + kind + " handle (closed, or of another kind)");
  } catch (...) {
  }
  return nullptr;
}

}  // namespace quel::raster
