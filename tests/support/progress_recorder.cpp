/*
 * Turns progress callbacks into one ordered list of text events, with counters beside it. The
 * constructor registers captureless lambdas that recover the recorder from the context pointer,
 * and the destructor unregisters them. Add, Position and Poll change the record under the mutex,
 * while Of and Without read it unlocked, so those two belong after the job has stopped reporting.
 */
#include "support/progress_recorder.h"

#include "quelProgress.h"

namespace quel_test {

namespace {

ProgressRecorder* Self(void* context) { return static_cast<ProgressRecorder*>(context); }

// Comparing through the colon keeps kinds apart: "pos" matches "pos:5" but would not match
// "position:5".
bool IsKind(const std::string& event, const std::string& kind) {
  return event == kind || event.compare(0, kind.size() + 1, kind + ":") == 0;
}

}  // namespace

ProgressRecorder::ProgressRecorder(StopRule rule) : stop(rule) {
  QuelClearStopRequest();
  QuelProgressHandler h{};
  // The handler carries this object's address, so the recorder must stay alive and in place until
  // the destructor removes the handler.
  h.context = this;
  h.start = [](void* c) { Self(c)->Add("start"); };
  h.caption = [](void* c, int which, const char* text) {
    Self(c)->Add(std::string(which == 0 ? "main:" : "sub:") + text);
  };
  h.range = [](void* c, int lo, int hi) {
    Self(c)->Add("range:" + std::to_string(lo) + "," + std::to_string(hi));
  };
  h.position = [](void* c, int position) { Self(c)->Position(position); };
  h.isStopRequested = [](void* c) -> int32_t { return Self(c)->Poll(); };
  h.end = [](void* c) { Self(c)->Add("end"); };
  QuelSetProgressHandler(&h);
}

ProgressRecorder::~ProgressRecorder() {
  QuelSetProgressHandler(nullptr);
  QuelClearStopRequest();
}

void ProgressRecorder::Add(std::string event) {
  std::lock_guard<std::mutex> lock(mutex_);
  events.push_back(std::move(event));
}

void ProgressRecorder::Position(int position) {
  std::lock_guard<std::mutex> lock(mutex_);
  events.push_back("pos:" + std::to_string(position));
  ++steps;
  if (position > maxPosition) maxPosition = position;
}

int ProgressRecorder::Poll() {
  std::lock_guard<std::mutex> lock(mutex_);
  events.push_back("poll");
  ++polls;
  // The current poll is already counted, and both limits are thresholds: StopAtPoll(3) answers 0,
  // 0, 1 and then keeps answering 1. A limit of 0 never stops the job.
  const bool byPoll = stop.atPoll > 0 && polls >= stop.atPoll;
  const bool bySteps = stop.afterSteps > 0 && steps >= stop.afterSteps;
  return byPoll || bySteps ? 1 : 0;
}

std::vector<std::string> ProgressRecorder::Of(const std::string& kind) const {
  std::vector<std::string> out;
  for (const std::string& e : events) {
    if (IsKind(e, kind)) out.push_back(e);
  }
  return out;
}

std::vector<std::string> ProgressRecorder::Without(std::initializer_list<const char*> kinds) const {
  std::vector<std::string> out;
  for (const std::string& e : events) {
    bool dropped = false;
    for (const char* kind : kinds) dropped = dropped || IsKind(e, kind);
    if (!dropped) out.push_back(e);
  }
  return out;
}

}  // namespace quel_test
