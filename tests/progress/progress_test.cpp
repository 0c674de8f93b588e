/*
 * Plays the part of a job that reports progress, from StartProgress through caption, range and
 * steps to EndProgress, and checks what reaches a host's handler, the terminal and the code that
 * asks whether to stop. The handler, the display mode and the stop request outlive a single job,
 * so the fixture resets them around each test. With a recorder installed, calls are checked as
 * events; without one, the bar is read back from a redirected stderr.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "quelProgress.h"
#include "support/progress_recorder.h"

namespace {

// Captions go in as GBK and are expected in UTF-8 both at the handler and on the terminal.
const char kGbkCaption[] = "NDVI\xD4\xCB\xCB\xE3...";  // "NDVI运算..." in GBK
const char kUtf8Caption[] = u8"NDVI运算...";

class ProgressTest : public ::testing::Test {
 protected:
  void SetUp() override { QuelClearStopRequest(); }
  void TearDown() override {
    QuelSetProgressHandler(nullptr);
    QuelSetProgressDisplay(-1);
    QuelClearStopRequest();
  }
};

// SetStep causes no event of its own; it sets how far each StepIt moves the position. Each
// IsStopProgress reaches the host as one poll.
TEST_F(ProgressTest, HostHandlerSeesTheProtocolInOrder) {
  quel_test::ProgressRecorder r;
  StartProgress();
  SetMainProgressName(kGbkCaption);
  SetRange(0, 3);
  SetStep(1);
  SetSubProgressName("rows");
  SetPos(0);
  for (int i = 0; i < 3; ++i) {
    StepIt();
    EXPECT_EQ(IsStopProgress(), 0);
  }
  EndProgress();
  EXPECT_EQ(r.events, (std::vector<std::string>{"start", std::string("main:") + kUtf8Caption,
                                                "range:0,3", "sub:rows", "pos:0", "pos:1", "poll",
                                                "pos:2", "poll", "pos:3", "poll", "end"}));
}

TEST_F(ProgressTest, StepsFromManyThreadsAllCount) {
  quel_test::ProgressRecorder r;
  StartProgress();
  SetRange(0, 4000);
  SetStep(1);
  std::vector<std::thread> workers;
  for (int t = 0; t < 4; ++t)
    workers.emplace_back([] {
      for (int i = 0; i < 1000; ++i) StepIt();
    });
  for (auto& w : workers) w.join();
  EndProgress();
  // The highest position is compared, not the last, because threads may report out of order. A
  // lost step would leave it below 4 * 1000.
  EXPECT_EQ(r.maxPosition, 4000);
}

TEST_F(ProgressTest, StopRequestStaysUntilCleared) {
  EXPECT_EQ(IsStopProgress(), 0);
  QuelRequestStop();
  EXPECT_NE(IsStopProgress(), 0);
  StartProgress();  // a new job does not forget an earlier stop
  EndProgress();
  EXPECT_NE(IsStopProgress(), 0);
  QuelClearStopRequest();
  EXPECT_EQ(IsStopProgress(), 0);

  // A host's handler answers for its own stops: once it says go on, later jobs run.
  quel_test::ProgressRecorder r(quel_test::StopAtPoll(1));
  EXPECT_NE(IsStopProgress(), 0);
  r.stop = quel_test::NeverStop();
  StartProgress();
  EXPECT_EQ(IsStopProgress(), 0);
  EndProgress();
  // Without the handler the answer comes from the library's own request, cleared above, so the
  // host's earlier stop was not kept.
  QuelSetProgressHandler(nullptr);
  EXPECT_EQ(IsStopProgress(), 0);
}

TEST_F(ProgressTest, InterruptBecomesStopRequest) {
  // The previous action is saved and put back, or an interrupt during later tests would no longer
  // end the program.
  struct sigaction before {};
  sigaction(SIGINT, nullptr, &before);
  QuelInstallInterruptHandler();
  raise(SIGINT);
  EXPECT_NE(IsStopProgress(), 0);
  sigaction(SIGINT, &before, nullptr);
}

// Runs a small job with stderr sent into a pipe and returns what was written there.
std::string CaptureStderr(int displayMode) {
  int fds[2];
  // This text matches none of the expected outputs, so a failed pipe cannot pass as an empty one.
  if (pipe(fds) != 0) return "<no pipe>";
  fflush(stderr);
  const int saved = dup(STDERR_FILENO);
  dup2(fds[1], STDERR_FILENO);
  // Descriptor 2 now holds the write end; restoring stderr below closes that last copy, which lets
  // the reading loop reach the end.
  close(fds[1]);
  QuelSetProgressDisplay(displayMode);
  StartProgress();
  SetMainProgressName(kGbkCaption);
  SetRange(0, 50);
  SetStep(1);
  SetSubProgressName("block");
  for (int i = 0; i < 50; ++i) StepIt();
  EndProgress();
  dup2(saved, STDERR_FILENO);
  close(saved);
  // Keeps the loop from hanging should a write end still be open somewhere.
  fcntl(fds[0], F_SETFL, O_NONBLOCK);
  std::string text;
  char buffer[4096];
  ssize_t n;
  while ((n = read(fds[0], buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
  close(fds[0]);
  return text;
}

TEST_F(ProgressTest, TerminalBarWhenAskedForAndNothingOtherwise) {
  const std::string bar = CaptureStderr(1);
  EXPECT_EQ(bar.front(), '\r') << bar;
  EXPECT_NE(bar.find(kUtf8Caption), std::string::npos) << bar;
  EXPECT_NE(bar.find("block"), std::string::npos) << bar;
  EXPECT_NE(bar.find("100%"), std::string::npos) << bar;
  EXPECT_EQ(bar.back(), '\n') << bar;
  EXPECT_EQ(bar.find('\n'), bar.size() - 1) << bar;  // one line, redrawn in place
  EXPECT_EQ(CaptureStderr(0), "");
  EXPECT_EQ(CaptureStderr(-1), "");  // a pipe is no terminal
}

}  // namespace
