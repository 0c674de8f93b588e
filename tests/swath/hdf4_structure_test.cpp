// The look at an HDF4 file's frame, on a real granule file and damaged copies of it.
#include <gtest/gtest.h>

#include <string>

#include "quelSystem.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "swath/hdf4_structure.h"

namespace {

// Has the quelmodis program write a sample granule, then runs CheckHdf4Structure on its MOD03 file
// and on copies that are cut short, given a foreign start or made to loop. Each copy goes to the
// same path in turn, and the result must agree with the reason expected for that case. The asserts
// on one file found and on more than 1000 bytes come first, since the substr calls and the byte
// edits below rely on them.
TEST(Hdf4Structure, TakesAWholeFileAndRefusesEmptyForeignAndTruncatedOnes) {
  quel_test::TempDir dir;
  const quel_test::ProgramRun made = quel_test::RunProgram(
      {std::string(QUEL_BINARY_DIR) + "/bin/quelmodis", "sample", dir.path()});
  const std::vector<std::string> files = quel::FindFiles(dir.path(), "*MOD03.hdf");
  ASSERT_EQ(files.size(), 1u) << made.output;
  const std::string whole = quel_test::ReadFileBytes(files[0]);
  ASSERT_GT(whole.size(), 1000u);

  std::string loop = whole;  // the first block's next-block offset pointing at itself
  // The offset is a big-endian 32-bit number in bytes 6 to 9, after the 4-byte magic number and
  // the 2-byte descriptor count. Writing 0, 0, 0, 4 names byte 4, where the first block itself
  // starts.
  loop[6] = loop[7] = loop[8] = 0;
  loop[9] = 4;
  struct Case {
    const char* name;
    std::string bytes;
    const char* why;  // nullptr: taken
  } cases[] = {
      {"whole", whole, nullptr},
      {"empty", "", "0 bytes"},
      {"three bytes", whole.substr(0, 3), "no HDF4 magic number"},
      {"foreign", "GIF89a" + whole.substr(6), "no HDF4 magic number"},
      {"magic only", whole.substr(0, 4), "truncated"},
      {"cut in the descriptors", whole.substr(0, 100), "truncated"},
      {"cut in half", whole.substr(0, whole.size() / 2), "truncated"},
      {"last bytes cut", whole.substr(0, whole.size() - 2), "truncated"},
      {"looping chain", loop, "loops"},
  };
  for (const Case& c : cases) {
    const std::string path = dir.file("case.hdf");
    ASSERT_TRUE(quel_test::WriteFileBytes(path, c.bytes));
    std::string why;
    EXPECT_EQ(quel::CheckHdf4Structure(path, &why), c.why == nullptr) << c.name << ": " << why;
    if (c.why) {
      EXPECT_NE(why.find(c.why), std::string::npos) << c.name << ": " << why;
    }
  }
  std::string why;
  EXPECT_FALSE(quel::CheckHdf4Structure(dir.file("absent.hdf"), &why));
}

}  // namespace
