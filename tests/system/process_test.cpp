/*
 * Runs small shell scripts through the process helpers and checks what reaches the child and what
 * comes back: arguments, standard streams, exit status, signal, and whether a stop request ended
 * it. Results that the child itself sees are written to a file in a temporary folder and read back
 * after the wait. The remaining tests cover splitting Windows command lines, converting text
 * between UTF-8 and GBK, and environment variables.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <string>
#include <vector>

#include "quelSystem.h"
#include "support/temp_dir.h"

namespace {

using quel_test::ReadFileBytes;
using quel_test::TempDir;
using quel_test::WriteFileBytes;

// A script that writes each of its arguments after the first, bracketed, into the file named
// by the first.
std::string ArgRecorder(const TempDir& dir) {
  // The space in the file name checks that the program path itself is not split either.
  const std::string path = dir.file("record args");
  WriteFileBytes(path,
                 "#!/bin/sh\nout=\"$1\"; shift\nfor a in \"$@\"; do printf '[%s]\\n' \"$a\"; done "
                 "> \"$out\"\n");
  chmod(path.c_str(), 0755);
  return path;
}

TEST(SpawnAndWait, EachArgumentArrivesWholeAndUnexpanded) {
  TempDir dir;
  const std::string script = ArgRecorder(dir);
  const std::string out = dir.file("args.txt");
  // The first entry is only the name given to the program; the file to run is passed separately.
  // Each later entry would change if a shell or a joined command line came between: the empty one
  // would vanish, the star would expand and the semicolon would start a second command.
  const char* argv[] = {"recorder", out.c_str(), "a b", "\"quoted\"", "",
                        "x'y",      "$HOME;ls",  "*",   nullptr};
  // No case can end with -5, so a status that was never written shows up.
  int status = -5;
  ASSERT_EQ(QuelSpawnAndWait(script.c_str(), argv, 0, &status), 0);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(ReadFileBytes(out), "[a b]\n[\"quoted\"]\n[]\n[x'y]\n[$HOME;ls]\n[*]\n");
}

TEST(SpawnAndWait, ReportsExitStatusAndSignal) {
  struct Case {
    const char* script;
    // This form folds a signal into one number as 128 plus the signal, so SIGTERM (15) gives 143.
    int status;
  } cases[] = {{"exit 0", 0}, {"exit 7", 7}, {"kill -TERM $$", 128 + 15}};
  for (const Case& c : cases) {
    const char* argv[] = {"/bin/sh", "-c", c.script, nullptr};
    int status = -5;
    ASSERT_EQ(QuelSpawnAndWait(nullptr, argv, 0, &status), 0) << c.script;
    EXPECT_EQ(status, c.status) << c.script;
  }
}

// Exit status 139 equals 128 + 11, the same number a segmentation fault gives in the combined
// form. Here the two are apart: a normal exit has signal 0, and a signal death has exitCode -1.
TEST(SpawnAndWait, TellsASignalApartFromAnExitStatusAndKeepsStderrWhenAsked) {
  TempDir dir;
  struct Case {
    const char* script;
    int exitCode, signal;
    const char* said;
  } cases[] = {{"echo fine >&2; exit 0", 0, 0, "fine\n"},
               {"echo bad >&2; exit 139", 139, 0, "bad\n"},  // an exit status, not a crash
               {"echo dying >&2; kill -SEGV $$", -1, 11, "dying\n"}};
  for (const Case& c : cases) {
    const std::string errors = dir.file("stderr.txt");
    const char* argv[] = {"/bin/sh", "-c", c.script, nullptr};
    QuelProcessEnd end{};
    // The error file takes precedence over the null device for stderr. All cases reuse the same
    // path, so each run must start it empty.
    ASSERT_EQ(QuelSpawnAndWaitEnd(nullptr, argv, QUEL_SPAWN_NULL_STDIO, errors.c_str(), &end), 0);
    EXPECT_EQ(end.exitCode, c.exitCode) << c.script;
    EXPECT_EQ(end.signal, c.signal) << c.script;
    EXPECT_GT(end.pid, 0);
    EXPECT_EQ(ReadFileBytes(errors), c.said) << c.script;
  }
  EXPECT_STREQ(QuelSignalDescription(11), "Segmentation fault");
  EXPECT_STREQ(QuelSignalDescription(0), "unknown signal");
  EXPECT_STREQ(QuelSignalDescription(1000), "unknown signal");
}

TEST(SpawnAndWait, RefusesWhatCannotStart) {
  const char* missing[] = {"/nonexistent/program", nullptr};
  EXPECT_EQ(QuelSpawnAndWait(nullptr, missing, 0, nullptr), -1);
  const char* empty[] = {nullptr};
  // Naming the program does not make up for an empty or null argument list.
  EXPECT_EQ(QuelSpawnAndWait("/bin/true", empty, 0, nullptr), -1);
  EXPECT_EQ(QuelSpawnAndWait("/bin/true", nullptr, 0, nullptr), -1);
  // A bare name is looked up on PATH only when asked.
  const char* bare[] = {"true", nullptr};
  EXPECT_EQ(QuelSpawnAndWait(nullptr, bare, 0, nullptr), -1);
  EXPECT_EQ(QuelSpawnAndWait(nullptr, bare, QUEL_SPAWN_SEARCH_PATH, nullptr), 0);
}

TEST(SpawnAndWait, NullStdioPutsAllThreeOnDevNull) {
  TempDir dir;
  const std::string out = dir.file("fds.txt");
  // With sh -c, the argument after the script becomes $0, here the output file. Inside $(...)
  // stdout is a pipe, but $$ is still the main shell's process id, so readlink sees the streams
  // the shell was started with. They are read before the redirection of printf.
  const char* argv[] = {
      "/bin/sh", "-c",
      "a=$(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2); printf '%s\\n' \"$a\" >\"$0\"",
      out.c_str(), nullptr};
  int status = -5;
  ASSERT_EQ(QuelSpawnAndWait(nullptr, argv, QUEL_SPAWN_NULL_STDIO, &status), 0);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(ReadFileBytes(out), "/dev/null\n/dev/null\n/dev/null\n");
}

// The raw strings hold each backslash as typed. Three backslashes and a quote give one backslash
// and a literal quote; four and a quote give two, and that quote opens a group in which spaces
// don't split. The program name follows simpler rules than the arguments after it.
TEST(WindowsCommandLine, SplitsLikeTheCRuntime) {
  struct Case {
    const char* line;
    std::vector<std::string> args;
  } cases[] = {
      {"", {}},
      {"prog a b", {"prog", "a", "b"}},
      {R"("C:\Program Files\x.exe" "a b" c)", {R"(C:\Program Files\x.exe)", "a b", "c"}},
      {"p \t a\tb  ", {"p", "a", "b"}},
      {R"(p a\\b c\)", {"p", R"(a\\b)", R"(c\)"}},  // backslashes before no quote stay
      {R"(p "a\"b")", {"p", R"(a"b)"}},             // \" is a quote
      {R"(p a\\\"b)", {"p", R"(a\"b)"}},            // 2n+1 backslashes: n and a quote
      {R"(p a\\\\"b c")", {"p", R"(a\\b c)"}},      // 2n backslashes: n, and the quote groups
      {R"(p "a""b" c)", {"p", R"(a"b)", "c"}},      // "" inside quotes is a quote
      {R"(p "" x "")", {"p", "", "x", ""}},
      {R"(p "a b"c d)", {"p", "a bc", "d"}},
      {R"("prog\" x)", {R"(prog\)", "x"}},  // the program name takes \ literally
      {R"("alpha" "beta" gamma "delta" -x)", {"alpha", "beta", "gamma", "delta", "-x"}},
      {R"("" "" g "" )", {"", "", "g", ""}},
  };
  for (const Case& c : cases) EXPECT_EQ(quel::SplitWindowsCommandLine(c.line), c.args) << c.line;
}

TEST(TextCodePages, GbkRoundTripAndAsciiUpper) {
  // A u8 literal converts to std::string only before C++20, where its type becomes char8_t. Each
  // of the two Chinese characters turns into two GBK bytes; the ASCII ones stay single.
  const std::string utf8 = u8"NDVI运算...";
  const std::string gbk = quel::Utf8ToGbk(utf8);
  EXPECT_EQ(gbk, "NDVI\xD4\xCB\xCB\xE3...");
  EXPECT_EQ(quel::GbkToUtf8(gbk), utf8);
  // The literal is split because a hex escape takes in all hex digits that follow, and b is one.
  EXPECT_EQ(quel::GbkToUtf8("a\xFF"
                            "b"),
            "a?b");  // a byte that is no GBK still shows
  EXPECT_EQ(quel::AsciiUpper("ndvi\xD4\xCB.tif"), "NDVI\xD4\xCB.TIF");
}

TEST(Environment, SetAndRead) {
  std::string value;
  ASSERT_TRUE(quel::SetEnvText("QUEL_TEST_VARIABLE", "a=b c"));
  ASSERT_TRUE(quel::GetEnvText("QUEL_TEST_VARIABLE", &value));
  EXPECT_EQ(value, "a=b c");
  // The name can't contain an equals sign, since that ends the name in an environment entry; the
  // value may.
  EXPECT_FALSE(quel::SetEnvText("BAD=NAME", "x"));
  unsetenv("QUEL_TEST_VARIABLE");
  EXPECT_FALSE(quel::GetEnvText("QUEL_TEST_VARIABLE", &value));
}

// A program asked to stop ends at once on SIGTERM; one that ignores SIGTERM is killed after the
// grace period; a program that ends by itself is not reported as stopped.
TEST(SpawnAndWait, AStopRequestEndsTheProgram) {
  // In the first case exec replaces the shell, so SIGTERM reaches sleep itself. The second ignores
  // SIGTERM and must outlast the grace period, hence at least 5 seconds. The third ends before the
  // request comes at 0.2 seconds.
  struct Case {
    const char* script;
    bool stopped;
    int signal;
    double atLeast, atMost;
  } cases[] = {{"exec sleep 30", true, SIGTERM, 0.2, 3.0},
               {"trap '' TERM; while :; do sleep 1; done", true, SIGKILL, 5.0, 9.0},
               {"exit 4", false, 0, 0.0, 3.0}};
  for (const Case& c : cases) {
    const char* argv[] = {"/bin/sh", "-c", c.script, nullptr};
    const auto start = std::chrono::steady_clock::now();
    auto since = [start] {
      return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    QuelProcessEnd end{};
    // Starts as the opposite of the expected answer, so a flag that is never written fails the
    // check.
    bool stopped = !c.stopped;
    ASSERT_EQ(quel::SpawnAndWaitEnd(
                  nullptr, argv, QUEL_SPAWN_NULL_STDIO, nullptr, {}, &end,
                  [&] { return since() > 0.2; }, &stopped),
              0)
        << c.script;
    const double seconds = since();
    EXPECT_EQ(stopped, c.stopped) << c.script;
    EXPECT_EQ(end.signal, c.signal) << c.script;
    EXPECT_GE(seconds, c.atLeast) << c.script;
    EXPECT_LT(seconds, c.atMost) << c.script;
  }
}

}  // namespace
