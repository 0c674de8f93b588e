// The progress library's hooks as a Python callable, and Ctrl-C as a stop request, for the
// length of one call into the library made with the GIL released.
#pragma once

#include <pybind11/pybind11.h>

#include <csignal>
#include <string>

#include "quelProgress.h"

namespace quel::python {

// A progress handler that calls `callback(fraction, message)` (when not None) with the GIL
// held; a callback that returns False or raises asks for the stop. Made and destroyed with the
// GIL held (the callable is a Python object); installed, for the length of a call, without it:
// the progress library calls its handler under its own lock, which a thread holding the GIL
// must never wait for.
class ProgressBridge {
 public:
  explicit ProgressBridge(pybind11::object callback) : callback_(std::move(callback)) {}
  ProgressBridge(const ProgressBridge&) = delete;
  ProgressBridge& operator=(const ProgressBridge&) = delete;

  // While it lives, the library reports to the bridge (or draws nothing when there is no
  // callable: a Python host has no terminal bar to share).
  class Installed {
   public:
    explicit Installed(ProgressBridge& bridge);
    ~Installed();
    Installed(const Installed&) = delete;
    Installed& operator=(const Installed&) = delete;

   private:
    bool hooked_ = false;
  };

 private:
  static void OnStart(void* context);
  static void OnCaption(void* context, int which, const char* text);
  static void OnRange(void* context, int lower, int upper);
  static void OnPosition(void* context, int position);
  void Report(double fraction);

  pybind11::object callback_;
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
