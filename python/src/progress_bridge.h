// The progress library's hooks as a Python callable, and Ctrl-C as a stop request, for the
// length of one call into the library made with the GIL released.
#pragma once

#include <pybind11/pybind11.h>

#include <csignal>
#include <string>

#include "quelProgress.h"

namespace quel::python {

// Installs a progress handler that calls `callback(fraction, message)` (when not None) with
// the GIL held; a callback that returns False or raises asks for the stop. Restores the
// terminal default when it goes.
class ProgressBridge {
 public:
  explicit ProgressBridge(pybind11::object callback);
  ~ProgressBridge();
  ProgressBridge(const ProgressBridge&) = delete;
  ProgressBridge& operator=(const ProgressBridge&) = delete;

 private:
  static void OnStart(void* context);
  static void OnCaption(void* context, int which, const char* text);
  static void OnRange(void* context, int lower, int upper);
  static void OnPosition(void* context, int position);
  static void OnEnd(void* context);
  void Report(double fraction);

  pybind11::object callback_;
  bool active_ = false;
  int lower_ = 0;
  int upper_ = 100;
  std::string main_;
  std::string sub_;
  double last_ = -1.0;
};

// While it lives, SIGINT asks the running work to stop instead of reaching Python's handler
// (which cannot run while the C++ works); `interrupted()` then says a Ctrl-C came.
class InterruptAsStop {
 public:
  explicit InterruptAsStop(bool enable);
  ~InterruptAsStop();
  InterruptAsStop(const InterruptAsStop&) = delete;
  InterruptAsStop& operator=(const InterruptAsStop&) = delete;
  bool interrupted() const;

 private:
  bool enabled_ = false;
  struct sigaction previous_ {};
};

}  // namespace quel::python
