// A progress host that records what a job reports and answers its stop polls by a rule.
#pragma once

#include <initializer_list>
#include <mutex>
#include <string>
#include <vector>

namespace quel_test {

// When the recorder answers a stop poll with "stop". A zero field is not used.
struct StopRule {
  int atPoll = 0;      // from this poll on (1-based)
  int afterSteps = 0;  // once this many positions were reported
};
inline StopRule NeverStop() { return StopRule{}; }
inline StopRule StopAtPoll(int poll) { return StopRule{poll, 0}; }
inline StopRule StopAfterSteps(int steps) { return StopRule{0, steps}; }

// Installed as the progress host for its lifetime; a stop request left by an earlier test is
// cleared when it starts and when it ends. Calls may come from several threads.
class ProgressRecorder {
 public:
  explicit ProgressRecorder(StopRule stop = NeverStop());
  ~ProgressRecorder();
  ProgressRecorder(const ProgressRecorder&) = delete;
  ProgressRecorder& operator=(const ProgressRecorder&) = delete;

  // Every call in order: "start", "main:<utf8>", "sub:<utf8>", "range:<lo>,<hi>", "pos:<n>",
  // "poll", "end".
  std::vector<std::string> events;
  int polls = 0;
  int steps = 0;  // positions reported
  int maxPosition = 0;
  StopRule stop;  // may be changed between jobs

  // The events of one kind ("pos", "range", ...), and the others.
  std::vector<std::string> Of(const std::string& kind) const;
  int Count(const std::string& kind) const { return static_cast<int>(Of(kind).size()); }
  std::vector<std::string> Without(std::initializer_list<const char*> kinds) const;

 private:
  void Add(std::string event);
  int Poll();
  void Position(int position);

  std::mutex mutex_;
};

}  // namespace quel_test
