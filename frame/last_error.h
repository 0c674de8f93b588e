// The reason for the last failed export call of a thread, and the guard every export runs in.
//
// Failure sites record why and return their code in one statement (`return Failure(-1, ...)`);
// callers that only pass a code on leave the reason as it is, so the message names the first
// thing that went wrong. The guard clears the reason when an export starts and when it succeeds.
#pragma once

#include <cstdint>
#include <exception>
#include <new>
#include <string>
#include <type_traits>

namespace quel {

void ClearLastError() noexcept;
// Never throws: a message that cannot be stored becomes "out of memory".
void SetLastError(const std::string& message) noexcept;
void SetLastError(const char* message) noexcept;
// The thread's reason; "" when none. Valid until the thread's next change of it.
const char* LastError() noexcept;

// Records `message` as the reason and returns `result`: a code, false or a null pointer.
template <class R>
R Failure(R result, const std::string& message) noexcept {
  SetLastError(message);
  return result;
}
// Puts `context` before the reason a lower layer recorded ("the land cover: the raster has no
// bands") and returns `result`.
void PrefixLastError(const std::string& context) noexcept;
template <class R>
R FailureIn(R result, const std::string& context) noexcept {
  PrefixLastError(context);
  return result;
}

// The raster library's reason for its last failed call in this thread, for a message that names
// a raster call which just failed.
std::string RasterReason();

// Gives a failed call whose failure site recorded nothing the meaning of its code as reason, so
// that a failure never reads as "".
void EnsureReason(long long code) noexcept;

// Runs an export's body at the C boundary: clears the thread's reason, runs the body, and turns
// any exception into `failure` with its reason. A result equal to `success` clears the reason
// (a step that failed on the way but was not the export's failure leaves none); any other
// integer result keeps a reason.
template <class R, class Body>
R GuardExport(R success, R failure, Body&& body) noexcept {
  ClearLastError();
  try {
    const R result = body();
    if (result == success) {
      ClearLastError();
    } else if constexpr (std::is_integral<R>::value) {
      EnsureReason(result);
    }
    return result;
  } catch (const std::bad_alloc&) {
    SetLastError("out of memory");
  } catch (const std::exception& e) {
    SetLastError(e.what());
  } catch (...) {
    SetLastError("unexpected internal error");
  }
  return failure;
}

}  // namespace quel
