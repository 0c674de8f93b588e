/*
 * Checks the rewriting of the log properties, first as a change of text alone and then on a real
 * file found through QUEL_PROGRAM_DIR. The text tests compare whole results, so a stray change to
 * another line shows too. The file tests each work in a folder of their own and look at both the
 * file's bytes and the folder's listing, which would reveal leftovers.
 */
#include "batch/log_config.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/env_guard.h"
#include "support/temp_dir.h"

namespace {

using quel_test::EnvGuard;
using quel_test::ReadFileBytes;
using quel_test::TempDir;
using quel_test::WriteFileBytes;

// The line expected for the folder /data/in, without a line end because the cases differ in
// theirs.
const std::string kNew = "log4j.appender.F1.File = /data/in/ModisBatchProc.log";

TEST(RewriteLogProperties, ReplacesMarkerLinesAndKeepsTheRest) {
  // The marker sits 3000 characters into a line of 6026, so code that read lines in short pieces
  // would miss it or leave part of the line behind.
  const std::string longLine =
      std::string(3000, 'a') + "log4j.appender.F1.File = x" + std::string(3000, 'b');
  // The marker counts only with spaces around its equals sign, hence the untouched "tight.log"
  // line. Line ends keep their style, but a replaced last line without an end gains one, while an
  // ordinary last line stays as it was.
  struct Case {
    std::string before;
    std::string after;
  } cases[] = {
      {"", ""},
      {"log4j.rootLogger=INFO, F1\nlog4j.appender.F1=FileAppender\n",
       "log4j.rootLogger=INFO, F1\nlog4j.appender.F1=FileAppender\n"},
      {"a\nlog4j.appender.F1.File = old1.log\nb\nlog4j.appender.F1.File = old2.log\nlast",
       "a\n" + kNew + "\nb\n" + kNew + "\nlast"},
      {"# log4j.appender.F1.File = c:\\old.log ; note\n", kNew + "\n"},  // whole line replaced
      {"log4j.appender.F1.File=tight.log\n", "log4j.appender.F1.File=tight.log\n"},
      {"a\r\nlog4j.appender.F1.File = o\r\nb\r\n", "a\r\n" + kNew + "\r\nb\r\n"},
      {"a\nlog4j.appender.F1.File = last-without-end", "a\n" + kNew + "\n"},
      {"x\n" + longLine + "\ny\n", "x\n" + kNew + "\ny\n"},  // a long line is one line
      {"\n\nend\n", "\n\nend\n"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(quel::RewriteLogProperties(c.before, "/data/in"), c.after) << c.before.substr(0, 80);
}

TEST(RewriteLogProperties, DoublesBackslashesOnly) {
  // A backslash is the escape character in a properties file, so the one in the folder is doubled;
  // the space and the slashes pass unchanged.
  EXPECT_EQ(quel::RewriteLogProperties("log4j.appender.F1.File = o\n", "/data/my in\\x"),
            "log4j.appender.F1.File = /data/my in\\\\x/ModisBatchProc.log\n");
}

class RewriteLogConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.Set("QUEL_PROGRAM_DIR", dir_.path());
    // The same folder serves for temporary files, so a scratch file left in either place would
    // appear in Names().
    env_.Set("QUEL_TEMP_DIR", dir_.path());
    properties_ = dir_.file("log4cxx.properties");
  }
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir_.path()))
      names.push_back(e.path().filename().string());
    return names;
  }
  TempDir dir_;
  EnvGuard env_;
  std::string properties_;
};

TEST_F(RewriteLogConfigTest, RewritesTheProgramFoldersFileInPlace) {
  ASSERT_TRUE(WriteFileBytes(properties_, "a=1\nlog4j.appender.F1.File = old.log\nb=2"));
  ASSERT_EQ(quel::RewriteLogConfig("/data/in"), 0);
  EXPECT_EQ(ReadFileBytes(properties_), "a=1\n" + kNew + "\nb=2");
  EXPECT_EQ(Names(), std::vector<std::string>{"log4cxx.properties"});  // no scratch, no $Temp.txt
}

TEST_F(RewriteLogConfigTest, RefusesAndChangesNothing) {
  EXPECT_EQ(quel::RewriteLogConfig("/data/in"), -1);  // no properties file
  // The refusal must not create the missing file either.
  EXPECT_TRUE(Names().empty());
  ASSERT_TRUE(WriteFileBytes(properties_, "log4j.appender.F1.File = old.log\n"));
  EXPECT_EQ(quel::RewriteLogConfig(static_cast<const char*>(nullptr)), -1);
  env_.Set("QUEL_PROGRAM_DIR", "/" + std::string(300, 'p'));  // no directory record
  EXPECT_EQ(quel::RewriteLogConfig("/data/in"), -1);
  // Read through the path stored in SetUp, which still names the first folder after the variable
  // was changed.
  EXPECT_EQ(ReadFileBytes(properties_), "log4j.appender.F1.File = old.log\n");
}

TEST_F(RewriteLogConfigTest, ConcurrentRewritesNeverMix) {
  const std::string head(20000, '#');  // large enough that a torn write would show
  ASSERT_TRUE(WriteFileBytes(properties_, head + "\nlog4j.appender.F1.File = old.log\n"));
  auto worker = [](const char* folder) {
    for (int i = 0; i < 40; ++i) quel::RewriteLogConfig(folder);
  };
  std::thread a(worker, "/batch/one"), b(worker, "/batch/two");
  a.join();
  b.join();
  const std::string text = ReadFileBytes(properties_);
  // Either thread may write last, so both results are accepted, but only as a whole: a mix of the
  // two, or a shortened head, matches neither.
  const std::string one = head + "\nlog4j.appender.F1.File = /batch/one/ModisBatchProc.log\n";
  const std::string two = head + "\nlog4j.appender.F1.File = /batch/two/ModisBatchProc.log\n";
  EXPECT_TRUE(text == one || text == two) << text.substr(head.size());
  EXPECT_EQ(Names(), std::vector<std::string>{"log4cxx.properties"});
}

}  // namespace
