/*
 * Keeps one failure reason per thread, so a message set in one thread is never seen in another.
 * Storing text can run out of memory inside noexcept functions, so they catch the exception and
 * fall back on a literal, which needs no allocation.
 */
#include "frame/last_error.h"

#include "quelModisProduction.h"
#include "quelRasterData.h"

namespace quel {
namespace {

struct ThreadReason {
  std::string text;
  const char* fixed = nullptr;  // used instead of text when text could not be stored
};

ThreadReason& Reason() noexcept {
  thread_local ThreadReason reason;
  return reason;
}

}  // namespace

void ClearLastError() noexcept {
  Reason().text.clear();
  Reason().fixed = nullptr;
}

void SetLastError(const char* message) noexcept {
  ThreadReason& r = Reason();
  // Cleared first, because LastError prefers it and would go on hiding the new text.
  r.fixed = nullptr;
  try {
    r.text = message ? message : "";
  } catch (...) {
    r.text.clear();
    r.fixed = "out of memory";
  }
}

void SetLastError(const std::string& message) noexcept { SetLastError(message.c_str()); }

const char* LastError() noexcept {
  const ThreadReason& r = Reason();
  return r.fixed ? r.fixed : r.text.c_str();
}

void PrefixLastError(const std::string& context) noexcept {
  try {
    const char* reason = LastError();
    // The joined text is a separate string, complete before SetLastError overwrites the storage
    // that reason points into.
    SetLastError(*reason ? context + ": " + reason : context);
  } catch (...) {
    SetLastError("out of memory");
  }
}

void EnsureReason(long long code) noexcept {
  // A reason already recorded is kept, as it says more than the code's general meaning.
  if (*LastError()) return;
  try {
    SetLastError("the call failed with code " + std::to_string(code) + " (" +
                 quelCodeMeaning(static_cast<int32_t>(code)) + ")");
  } catch (...) {
    SetLastError("out of memory");
  }
}

std::string RasterReason() {
  const char* reason = qvRSGetLastErrorMsg();
  return reason && *reason ? reason : "the raster library gave no reason";
}

}  // namespace quel

extern "C" QUEL_API const char* quelGetLastErrorMsg(void) { return quel::LastError(); }
