/*
 * Turns the progress library's callbacks into calls of a Python callable, and SIGINT into a stop
 * request. The static functions find their bridge through the context pointer and keep captions
 * and range in it; Report alone takes the GIL and calls Python. Both guards change process-wide
 * state, so calls that use them must not overlap.
 */
#include "python/src/progress_bridge.h"

#include <algorithm>

namespace py = pybind11;

namespace quel::python {
namespace {

volatile std::sig_atomic_t g_interrupted = 0;

void OnInterrupt(int) {
  g_interrupted = 1;
  QuelRequestStop();
}

}  // namespace

ProgressBridge::Installed::Installed(ProgressBridge& bridge) : hooked_(!bridge.callback_.is_none()) {
  if (!hooked_) {
    QuelSetProgressDisplay(0);
    return;
  }
  QuelProgressHandler handler{};
  handler.context = &bridge;
  handler.start = OnStart;
  handler.caption = OnCaption;
  handler.range = OnRange;
  handler.position = OnPosition;
  QuelSetProgressHandler(&handler);
}

// The registered handler points at the bridge, so this must run while the bridge still lives.
ProgressBridge::Installed::~Installed() {
  if (hooked_) QuelSetProgressHandler(nullptr);
  QuelSetProgressDisplay(-1);
}

void ProgressBridge::OnStart(void* context) {
  auto* self = static_cast<ProgressBridge*>(context);
  // Below any real fraction, so that Report's equality test lets the opening 0.0 through.
  self->last_ = -1.0;
  self->Report(0.0);
}

void ProgressBridge::OnCaption(void* context, int which, const char* text) {
  auto* self = static_cast<ProgressBridge*>(context);
  (which == 0 ? self->main_ : self->sub_) = text ? text : "";
  if (which == 0) self->sub_.clear();
}

void ProgressBridge::OnRange(void* context, int lower, int upper) {
  auto* self = static_cast<ProgressBridge*>(context);
  self->lower_ = lower;
  self->upper_ = upper;
}

// With range 0 to 5000 and 0.0 last reported, position 3 (0.0006) is dropped and position 5
// (0.001) goes out. A step back is dropped too, while 1.0 passes here and Report stops its
// repeats.
void ProgressBridge::OnPosition(void* context, int position) {
  auto* self = static_cast<ProgressBridge*>(context);
  const int span = self->upper_ - self->lower_;
  const double fraction =
      span > 0 ? std::clamp(static_cast<double>(position - self->lower_) / span, 0.0, 1.0) : 0.0;
  // A callable called for every cell would cost more than the work: a thousandth is enough.
  if (fraction - self->last_ < 0.001 && fraction < 1.0) return;
  self->Report(fraction);
}


void ProgressBridge::Report(double fraction) {
  if (fraction == last_) return;
  last_ = fraction;
  const std::string message = sub_.empty() ? main_ : main_.empty() ? sub_ : main_ + ": " + sub_;
  py::gil_scoped_acquire gil;
  try {
    // None counts as going on, so a callback without a return statement does not stop the work.
    const py::object go_on = callback_(fraction, message);
    if (!go_on.is_none() && !go_on.cast<bool>()) QuelRequestStop();
  } catch (py::error_already_set& e) {
    // The Python side keeps the exception to raise it after the call; here it only stops.
    e.discard_as_unraisable("quelmodis progress callback");
    QuelRequestStop();
  }
}

InterruptAsStop::InterruptAsStop(bool enable) : enabled_(enable) {
  // Reset even when disabled, so that interrupted() does not repeat an earlier call's Ctrl-C.
  g_interrupted = 0;
  if (!enabled_) return;
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, &previous_);
}

InterruptAsStop::~InterruptAsStop() {
  if (enabled_) sigaction(SIGINT, &previous_, nullptr);
}

bool InterruptAsStop::interrupted() const { return g_interrupted != 0; }

}  // namespace quel::python
