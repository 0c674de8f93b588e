// The band-math engine's reason for the last failed call of a thread (quelGetEngineLastErrorMsg).
#pragma once

#include <string>

namespace quel::imgproc {

void ClearEngineMessage() noexcept;
void SetEngineMessage(const std::string& message) noexcept;

// The raster library's reason for its last failed call in this thread.
std::string RasterReason();

}  // namespace quel::imgproc
