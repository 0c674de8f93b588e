/*
 * Keeps one message per thread: setting, clearing and reading touch the calling thread's text
 * alone.
 */
#include "platform/imgproc/engine_message.h"

#include "quelImgProc.h"
#include "quelRasterData.h"

namespace quel::imgproc {
namespace {

std::string& Message() noexcept {
  thread_local std::string message;
  return message;
}

}  // namespace

void ClearEngineMessage() noexcept { Message().clear(); }

void SetEngineMessage(const std::string& message) noexcept {
  try {
    Message() = message;
  } catch (...) {
    Message().clear();  // no room for the text: the code alone tells
  }
}

std::string RasterReason() {
  const char* reason = qvRSGetLastErrorMsg();
  return reason && *reason ? reason : "the raster library gave no reason";
}

}  // namespace quel::imgproc

// The pointer goes into the calling thread's own string, so copy the text before that thread sets
// or clears its message again.
extern "C" QUEL_API const char* quelGetEngineLastErrorMsg(void) {
  return quel::imgproc::Message().c_str();
}
