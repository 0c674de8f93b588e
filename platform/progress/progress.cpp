// Progress reports and stop requests. One process-wide progress state: the library's callers run
// one long job at a time and report it here, from any thread.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>

#include "quelProgress.h"
#include "quelSystem.h"

namespace {

using Clock = std::chrono::steady_clock;

// Lock-free atomics, so that a signal handler may set them.
std::atomic<int> g_stopRequested{0};
std::atomic<int> g_interrupts{0};
static_assert(std::atomic<int>::is_always_lock_free, "stop flag must be signal-safe");

constexpr int64_t kRedrawIntervalNs = 100'000'000;  // at most ~10 redraws a second

// Two kinds of state with two rules. The atomics may be touched without the mutex, which keeps
// StepIt cheap, while the captions, range, handler and line state are used only under mutex_.
// Handler callbacks run with mutex_ held, and it is not recursive, so a callback must not call
// back into a method that locks it.
class Progress {
 public:
  void Start() {
    std::lock_guard<std::mutex> lock(mutex_);
    main_.clear();
    sub_.clear();
    lower_ = 0;
    upper_ = 100;
    step_.store(1, std::memory_order_relaxed);
    pos_.store(0, std::memory_order_relaxed);
    started_ = Clock::now();
    lastDrawNs_.store(0, std::memory_order_relaxed);
    lineShown_ = false;
    lineWidth_ = 0;
    // Forgets the cached answer, so a job started after stderr was redirected asks again.
    stderrIsTty_.store(-1, std::memory_order_relaxed);
    if (hooked_ && handler_.start) handler_.start(handler_.context);
  }

  void Caption(int which, const char* gbk) {
    // Converted before the lock is taken, so other threads do not wait for it. A null caption
    // becomes an empty one.
    const std::string utf8 = gbk ? quel::GbkToUtf8(gbk) : std::string();
    std::lock_guard<std::mutex> lock(mutex_);
    (which == 0 ? main_ : sub_) = utf8;
    if (hooked_) {
      // The text belongs to this call, so a handler that needs it later must copy it.
      if (handler_.caption) handler_.caption(handler_.context, which, utf8.c_str());
      return;
    }
    DrawLocked(false);
  }

  void Range(int lower, int upper) {
    std::lock_guard<std::mutex> lock(mutex_);
    lower_ = lower;
    upper_ = upper;
    // The rate is measured from here: started_ and startPos_ form one pair and must be reset
    // together.
    started_ = Clock::now();
    startPos_ = pos_.load(std::memory_order_relaxed);
    if (hooked_) {
      if (handler_.range) handler_.range(handler_.context, lower, upper);
      return;
    }
    DrawLocked(false);
  }

  void Step(int step) { step_.store(step, std::memory_order_relaxed); }

  void Pos(int position) {
    pos_.store(position, std::memory_order_relaxed);
    std::lock_guard<std::mutex> lock(mutex_);
    if (hooked_) {
      if (handler_.position) handler_.position(handler_.context, position);
      return;
    }
    // A jump is not work done. After SetPos(500), 20 single steps in 2 seconds show 10.0/s, not
    // 260.0/s.
    startPos_ = position;
    started_ = Clock::now();
    DrawLocked(false);
  }

  void StepIt() {
    // fetch_add returns the value before the addition, so the step is added once more to get the
    // new position: 40 with step 5 reports 45.
    const int position =
        pos_.fetch_add(step_.load(std::memory_order_relaxed), std::memory_order_relaxed) +
        step_.load(std::memory_order_relaxed);
    if (hookedFlag_.load(std::memory_order_acquire)) {
      std::lock_guard<std::mutex> lock(mutex_);
      // hooked_ is tested again because SetHandler may have removed the handler between the flag
      // test and the lock.
      if (hooked_ && handler_.position) handler_.position(handler_.context, position);
      return;
    }
    if (!DisplayOn()) return;
    const int64_t now = NowNs();
    if (now - lastDrawNs_.load(std::memory_order_relaxed) < kRedrawIntervalNs) return;
    // When another thread holds the mutex this redraw is skipped rather than waited for. The step
    // is already counted in pos_, so a later draw shows it.
    std::unique_lock<std::mutex> lock(mutex_, std::try_to_lock);
    if (lock.owns_lock()) DrawLocked(false);
  }

  int32_t IsStop() {
    // The library's own stop request wins, and the host's handler is not asked while it is set.
    if (g_stopRequested.load(std::memory_order_relaxed)) return 1;
    if (!hookedFlag_.load(std::memory_order_acquire)) return 0;
    std::lock_guard<std::mutex> lock(mutex_);
    // The host's handler is the authority on its own stops: its answer is not latched, so a
    // job the host cancelled does not stop every later job too.
    return hooked_ && handler_.isStopRequested && handler_.isStopRequested(handler_.context) ? 1
                                                                                            : 0;
  }

  void End() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (hooked_) {
      if (handler_.end) handler_.end(handler_.context);
      return;
    }
    if (lineShown_) {
      // The final draw ignores the redraw interval, so the line left on screen shows the last
      // position and not one up to 100 ms old.
      DrawLocked(true);
      WriteErr("\n", 1);
    }
    lineShown_ = false;
    lineWidth_ = 0;
  }

  // Copies the struct, and null brings the built-in bar back. Since callbacks run under the same
  // mutex, the previous handler is neither running nor called again once this returns, and its
  // context may then be released.
  void SetHandler(const QuelProgressHandler* handler) {
    std::lock_guard<std::mutex> lock(mutex_);
    hooked_ = handler != nullptr;
    handler_ = handler ? *handler : QuelProgressHandler{};
    hookedFlag_.store(hooked_, std::memory_order_release);
  }

  void SetDisplay(int mode) { display_.store(mode < 0 ? -1 : (mode > 0 ? 1 : 0)); }

 private:
  static int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
        .count();
  }

  static void WriteErr(const char* text, size_t size) {
    while (size > 0) {
      const ssize_t n = ::write(STDERR_FILENO, text, size);
      if (n <= 0) return;  // a closed or failing stderr only loses the bar
      text += n;
      size -= static_cast<size_t>(n);
    }
  }

  // Whether stderr is a terminal is asked once per job, so StepIt makes no system call.
  bool DisplayOn() {
    const int mode = display_.load(std::memory_order_relaxed);
    if (mode >= 0) return mode == 1;
    int tty = stderrIsTty_.load(std::memory_order_relaxed);
    if (tty < 0) {
      tty = ::isatty(STDERR_FILENO) == 1 ? 1 : 0;
      stderrIsTty_.store(tty, std::memory_order_relaxed);
    }
    return tty == 1;
  }

  static std::string Duration(double seconds) {
    // The negated test also catches NaN. DrawLocked passes -1 when there is no rate to estimate
    // from. The limit is 99:59:59.
    if (!(seconds >= 0) || seconds > 359999) return "--:--";
    // Rounded before the format is chosen, so 3599.6 becomes 3600 and prints as 1:00:00. 3725
    // prints as 1:02:05.
    const long s = static_cast<long>(seconds + 0.5);
    char text[32];
    if (s >= 3600)
      std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
    else
      std::snprintf(text, sizeof text, "%02ld:%02ld", s / 60, s % 60);
    return text;
  }

  // One line, redrawn in place: captions, bar, percent, rate and time left.
  void DrawLocked(bool final) {
    if (!DisplayOn()) return;
    const int64_t nowNs = NowNs();
    // The first draw of a job is never held back, since no line is shown yet.
    if (!final && lineShown_ && nowNs - lastDrawNs_.load() < kRedrawIntervalNs) return;
    lastDrawNs_.store(nowNs, std::memory_order_relaxed);

    const int pos = pos_.load(std::memory_order_relaxed);
    // Subtracted as doubles, because the difference of two ints can overflow. An empty or reversed
    // range counts as 0 percent.
    const double span = static_cast<double>(upper_) - lower_;
    double fraction = span > 0 ? (static_cast<double>(pos) - lower_) / span : 0.0;
    // Positions outside the range are legal. Without the clamp, kBarWidth - filled could go
    // negative and turn into a huge size_t below.
    fraction = std::clamp(fraction, 0.0, 1.0);
    const double elapsed = std::chrono::duration<double>(Clock::now() - started_).count();
    const double done = static_cast<double>(pos) - startPos_;
    const double rate = elapsed > 0 ? done / elapsed : 0.0;
    // With range 0 to 200, position 50 and 10 seconds since a start at 0, the rate is 5.0/s and
    // 150 / 5 leaves 00:30. The bar gets 8 of 30 marks.
    const double left = rate > 0 ? (static_cast<double>(upper_) - pos) / rate : -1.0;

    constexpr int kBarWidth = 30;
    const int filled = static_cast<int>(fraction * kBarWidth + 0.5);
    std::string line = "\r";
    line += main_;
    if (!sub_.empty()) line += (main_.empty() ? "" : " \xE2\x80\x94 ") + sub_;  // em dash
    line += " [";
    line.append(static_cast<size_t>(filled), '#');
    line.append(static_cast<size_t>(kBarWidth - filled), '.');
    char numbers[96];
    std::snprintf(numbers, sizeof numbers, "] %3d%%  %.1f/s  left %s",
                  static_cast<int>(fraction * 100 + 0.5), rate, Duration(left).c_str());
    line += numbers;
    // Blank out what a longer previous line left behind.
    const size_t width = line.size();
    if (width < lineWidth_) line.append(lineWidth_ - width, ' ');
    lineWidth_ = width;
    WriteErr(line.data(), line.size());
    lineShown_ = true;
  }

  std::mutex mutex_;
  QuelProgressHandler handler_{};
  bool hooked_ = false;
  // Mirror of hooked_ that StepIt and IsStop read without the mutex. SetHandler is the one place
  // that changes either, and it must set both.
  std::atomic<bool> hookedFlag_{false};
  std::atomic<int> display_{-1};
  std::atomic<int> stderrIsTty_{-1};  // -1 not yet asked
  std::string main_, sub_;
  int lower_ = 0, upper_ = 100, startPos_ = 0;
  std::atomic<int> step_{1}, pos_{0};
  Clock::time_point started_ = Clock::now();
  std::atomic<int64_t> lastDrawNs_{0};
  bool lineShown_ = false;
  size_t lineWidth_ = 0;
};

Progress& State() {
  static Progress* progress = new Progress;  // never destroyed: may be used during exit
  return *progress;
}

// The first Ctrl-C only raises the stop flag, which the job sees through IsStopProgress. SIGINT is
// blocked while its handler runs, so the signal raised on the second one takes its default action,
// ending the process, when this returns.
void OnInterrupt(int) {
  if (g_interrupts.fetch_add(1) == 0) {
    g_stopRequested.store(1);
    return;
  }
  // Second Ctrl-C: the user wants out now.
  ::signal(SIGINT, SIG_DFL);
  ::raise(SIGINT);
}

}  // namespace

extern "C" {

// Exceptions must not cross the C boundary. A report that fails is dropped and the job goes on.
#define QUEL_GUARDED(body) \
  try {                    \
    body;                  \
  } catch (...) {          \
  }

// clang-format off
QUEL_API void StartProgress(void) { QUEL_GUARDED(State().Start()) }
QUEL_API void SetMainProgressName(const char* gbkText) { QUEL_GUARDED(State().Caption(0, gbkText)) }
QUEL_API void SetSubProgressName(const char* gbkText) { QUEL_GUARDED(State().Caption(1, gbkText)) }
QUEL_API void SetRange(int lower, int upper) { QUEL_GUARDED(State().Range(lower, upper)) }
QUEL_API void SetStep(int step) { QUEL_GUARDED(State().Step(step)) }
QUEL_API void SetPos(int position) { QUEL_GUARDED(State().Pos(position)) }
QUEL_API void StepIt(void) { QUEL_GUARDED(State().StepIt()) }
QUEL_API void EndProgress(void) { QUEL_GUARDED(State().End()) }
QUEL_API void QuelSetProgressHandler(const QuelProgressHandler* handler) {
  QUEL_GUARDED(State().SetHandler(handler))
}
QUEL_API void QuelSetProgressDisplay(int mode) { QUEL_GUARDED(State().SetDisplay(mode)) }
// clang-format on

QUEL_API int32_t IsStopProgress(void) {
  try {
    return State().IsStop();
  } catch (...) {
    // Reached when the handler throws, for example. The answer then rests on the library's own
    // flag.
    return g_stopRequested.load();
  }
}

QUEL_API void QuelRequestStop(void) { g_stopRequested.store(1); }

// StartProgress does not clear a stop request, so this must be called before the next job. The
// interrupt count goes with it, or the next Ctrl-C would count as a second one and end the
// process.
QUEL_API void QuelClearStopRequest(void) {
  g_stopRequested.store(0);
  g_interrupts.store(0);
}

QUEL_API void QuelInstallInterruptHandler(void) {
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  // System calls that can be restarted resume after Ctrl-C instead of failing with EINTR in the
  // middle of a job.
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGINT, &action, nullptr);
}

}  // extern "C"
