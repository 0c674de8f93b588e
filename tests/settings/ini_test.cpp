/*
 * Checks CIni, which reads and writes sections of key=value text, mostly by writing through one
 * object and judging the result from outside it. That judgement comes either from a second CIni
 * set to the same path or from the raw bytes of the file, so both the values and the layout left
 * behind are covered. In these tests SetPathName precedes the other calls on an object that use
 * its path. The IniTest cases start from one prepared file, while the later Ini cases build their
 * own files, folders and pipes to reach refused paths and refused names.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <clocale>
#include <filesystem>
#include <string>
#include <vector>

#include "quelSettings.h"
#include "support/temp_dir.h"

namespace {

using quel_test::ReadFileBytes;
using quel_test::TempDir;
using quel_test::WriteFileBytes;

// Several tests depend on details here: the blanks around "Scale = 0.5" and "hello world" must be
// dropped on reading, those inside the quotes kept, and the comments, including the one after the
// last key, must survive writes. Changing a line means changing the expectations that name it.
const char kFixture[] =
    "; parameters of the test\n"
    "[NDVI Red Band]\n"
    "; the red band\n"
    "BandNo=3\n"
    "Scale = 0.5\n"
    "Unknown=keep me\n"
    "[Other]\n"
    "Text=  hello world  \n"
    "Quoted=\"  padded  \"\n"
    "; trailing note\n";

// GoogleTest builds a new fixture object for each test, so the writes of one test are not seen by
// the next.
class IniTest : public ::testing::Test {
 protected:
  // A failed assertion here keeps the test body from running, so no test goes on without its
  // prepared file.
  void SetUp() override {
    path_ = dir_.file("params.ini");
    ASSERT_TRUE(WriteFileBytes(path_, kFixture));
    ini_.SetPathName(path_.c_str());
  }
  // A fresh reader, so nothing a first CIni holds can answer for the file.
  std::string ReadBack(const char* section, const char* key) const {
    // The default "<absent>" tells a missing key from one that is present with an empty value,
    // which gives "".
    CIni other;
    other.SetPathName(path_.c_str());
    return other.GetString(section, key, "<absent>");
  }
  // Declared first and therefore destroyed last, after the path and the CIni that refer to it.
  TempDir dir_;
  std::string path_;
  CIni ini_;
};

TEST_F(IniTest, SectionsAndKeysIgnoreCase) {
  EXPECT_EQ(ini_.GetInt("ndvi red band", "BANDNO", 0), 3);
  EXPECT_DOUBLE_EQ(ini_.GetDouble("NDVI RED BAND", "scale", 0), 0.5);
  EXPECT_EQ(ini_.GetString("OTHER", "text"), "hello world");   // blanks around a value dropped
  EXPECT_EQ(ini_.GetString("Other", "Quoted"), "  padded  ");  // one pair of quotes dropped
  EXPECT_TRUE(ini_.IsSectionExist("other"));
  EXPECT_TRUE(ini_.IsKeyExist("ndvi RED band", "unknown"));
  // Writing a key under another case updates it in place.
  ASSERT_TRUE(ini_.WriteInt("ndvi red band", "bandno", 4));
  EXPECT_EQ(ReadBack("NDVI Red Band", "BandNo"), "4");
  const std::string text = ReadFileBytes(path_);
  // The search minds case, so the pair of checks shows that the file's own spelling, BandNo,
  // stayed and that no second "bandno" entry was added.
  EXPECT_NE(text.find("BandNo=4"), std::string::npos) << text;
  EXPECT_EQ(text.find("bandno"), std::string::npos) << text;
}

TEST_F(IniTest, AbsentKeysGiveDefaults) {
  EXPECT_EQ(ini_.GetString("Other", "Missing"), "");
  EXPECT_EQ(ini_.GetString("Other", "Missing", "dflt"), "dflt");
  EXPECT_EQ(ini_.GetString("No Section", "Text"), "");
  EXPECT_EQ(ini_.GetInt("Other", "Missing", 42), 42);
  EXPECT_DOUBLE_EQ(ini_.GetDouble("Other", "Missing", 2.5), 2.5);
  EXPECT_TRUE(ini_.GetBool("Other", "Missing", true));
  EXPECT_FALSE(ini_.IsSectionExist("No Section"));
  EXPECT_FALSE(ini_.IsKeyExist("Other", "Missing"));
  EXPECT_FALSE(ini_.IsKeyExist(nullptr, "Text"));

  CIni missing;
  missing.SetPathName(dir_.file("none.ini").c_str());
  EXPECT_EQ(missing.GetInt("NDVI Red Band", "BandNo", 7), 7);
  EXPECT_EQ(missing.GetString("NDVI Red Band", "BandNo"), "");
  EXPECT_FALSE(missing.IsSectionExist("NDVI Red Band"));
}

// An integer takes the longest leading part that is a number in the given radix: "1e-3" stops at
// the e and gives 1, where the double reads it whole as 0.001. Integers out of range are clamped
// to INT_MAX or INT_MIN. With "0x1F" the radix 16 integer accepts the prefix and gives 31, while
// the double stops after the 0.
TEST_F(IniTest, NumbersReadTheirLeadingPartOrTheDefault) {
  struct Case {
    const char* text;
    int radix;
    int asInt;  // -999: the default
    double asDouble;
  } cases[] = {
      {"12abc", 10, 12, 12.0},
      {" -7", 10, -7, -7.0},
      {"+5", 10, 5, 5.0},
      {"0.5", 10, 0, 0.5},
      {"2,5", 10, 2, 2.0},  // a comma is not a decimal mark here
      {"1e-3", 10, 1, 0.001},
      {"abc", 10, -999, -999.0},
      {"", 10, -999, -999.0},
      {"99999999999", 10, INT_MAX, 99999999999.0},
      {"-99999999999", 10, INT_MIN, -99999999999.0},
      {"0x1F", 16, 31, 0.0},
      {"ff", 16, 255, -999.0},
  };
  for (const Case& c : cases) {
    // The same key is overwritten for each row, so a row also shows that the reader follows the
    // latest write and not an earlier value.
    ASSERT_TRUE(ini_.WriteString("Numbers", "Value", c.text));
    EXPECT_EQ(ini_.GetInt("Numbers", "Value", -999, c.radix), c.asInt) << '"' << c.text << '"';
    EXPECT_DOUBLE_EQ(ini_.GetDouble("Numbers", "Value", -999.0), c.asDouble)
        << '"' << c.text << '"';
  }
}

TEST_F(IniTest, NumbersIgnoreTheLocale) {
  // The test main picks a comma-decimal locale when the machine has one; make sure of it here.
  const std::string before = std::setlocale(LC_NUMERIC, nullptr);
  // Stops at the first locale the machine has. If none is installed the locale stays as it was,
  // and the checks below still hold.
  for (const char* name : {"de_DE.UTF-8", "fr_FR.UTF-8", "de_DE"}) {
    if (std::setlocale(LC_NUMERIC, name)) break;
  }
  ASSERT_TRUE(ini_.WriteDouble("Numbers", "Third", 1.0 / 3));
  ASSERT_TRUE(ini_.WriteDouble("Numbers", "Small", -1.25e-7));
  // The 3 counts digits after the decimal point: 3.14159 is written as 3.142, not 3.14.
  ASSERT_TRUE(ini_.WriteDouble("Numbers", "Pi", 3.14159, 3));
  ASSERT_TRUE(ini_.WriteInt("Numbers", "Hex", 255, 16));
  ASSERT_TRUE(ini_.WriteInt("Numbers", "Negative", -12));
  CIni fresh;
  fresh.SetPathName(path_.c_str());
  // Compared for exact equality, because the text written without a digit count must give back the
  // same double.
  EXPECT_EQ(fresh.GetDouble("Numbers", "Third", 0), 1.0 / 3);  // shortest text round-trips
  EXPECT_EQ(fresh.GetDouble("Numbers", "Small", 0), -1.25e-7);
  EXPECT_EQ(ReadBack("Numbers", "Third"), "0.3333333333333333");
  EXPECT_EQ(ReadBack("Numbers", "Pi"), "3.142");
  EXPECT_EQ(ReadBack("Numbers", "Hex"), "ff");
  EXPECT_EQ(fresh.GetInt("Numbers", "Hex", 0, 16), 255);
  EXPECT_EQ(fresh.GetInt("Numbers", "Negative", 0), -12);
  EXPECT_DOUBLE_EQ(fresh.GetDouble("NDVI Red Band", "Scale", 0), 0.5);
  // The name was copied into a string before the loop, since later setlocale calls may overwrite
  // the text that the first one returned.
  std::setlocale(LC_NUMERIC, before.c_str());
}

TEST_F(IniTest, WritesKeepCommentsAndOtherContent) {
  // The three writes cover three ways of changing the file: a new key in an existing section, a
  // new section, and a new value for an existing key.
  ASSERT_TRUE(ini_.WriteDouble("NDVI Red Band", "Offset", 10.05));
  ASSERT_TRUE(ini_.WriteString("NDVI Process Setting", "MaskCloudWater", "1"));
  ASSERT_TRUE(ini_.WriteString("Other", "Text", "changed"));
  const std::string text = ReadFileBytes(path_);
  for (const char* kept : {"; parameters of the test", "; the red band", "BandNo=3",
                           "Unknown=keep me", "; trailing note", "Offset=10.05",
                           "[NDVI Process Setting]", "MaskCloudWater=1", "Text=changed"}) {
    EXPECT_NE(text.find(kept), std::string::npos) << kept << " in\n" << text;
  }
  // First and last occurrence at the same place means that the note was neither lost nor
  // duplicated when text was added near the end of the file.
  EXPECT_EQ(text.find("; trailing note"), text.rfind("; trailing note")) << text;
  EXPECT_EQ(ReadBack("other", "quoted"), "  padded  ");
  EXPECT_EQ(ReadBack("NDVI Red Band", "Scale"), "0.5");
}

TEST_F(IniTest, TextsReadBackAsWritten) {
  // These are texts that plain reading would alter: outer quotes and outer blanks are normally
  // taken off, and ';', '#' and '=' have a meaning in the format. The bytes above 0x7F must pass
  // through unchanged.
  const char* texts[] = {"\"quoted\"", "'single'",
                         "a=b;c # d",  "\xD4\xCB\xCB\xE3",
                         "",           "if((I1=65535)or(I2=65535),253,\t\t  100*(S1))",
                         "# ",         "\tpadded "};
  for (const char* t : texts) {
    ASSERT_TRUE(ini_.WriteString("Texts", "Value", t)) << t;
    // For the empty text this expects "" and not "<absent>", so an empty value still counts as a
    // present key.
    EXPECT_EQ(ReadBack("Texts", "Value"), t);
  }
  // A line end would split the entry; such a write is refused and changes nothing.
  const std::string before = ReadFileBytes(path_);
  EXPECT_FALSE(ini_.WriteString("Texts", "Value", "two\nlines"));
  EXPECT_FALSE(ini_.WriteString("Bad]Section", "Value", "x"));
  EXPECT_FALSE(ini_.WriteString("Texts", nullptr, "x"));
  EXPECT_EQ(ReadFileBytes(path_), before);
}

TEST(Ini, StringToBoolTable) {
  struct Case {
    const char* text;
    int expected;  // -1: the default
  } cases[] = {{"1", 1},  {"TRUE", 1}, {" yes ", 1},  {"On", 1}, {"0", 0},   {"false", 0},
               {"No", 0}, {"OFF", 0},  {"maybe", -1}, {"", -1},  {"10", -1}, {nullptr, -1}};
  for (const Case& c : cases) {
    // Trying both defaults separates the two outcomes: a recognised word gives the same answer
    // under either, while an unrecognised one such as "10" follows the default.
    for (bool dflt : {false, true}) {
      const bool want = c.expected < 0 ? dflt : c.expected == 1;
      EXPECT_EQ(CIni::StringToBool(c.text, dflt), want) << (c.text ? c.text : "(null)") << dflt;
    }
  }
}

TEST(Ini, FirstWriteCreatesTheFileAtomically) {
  TempDir dir;
  const std::string path = dir.file("new.ini");
  CIni ini;
  ini.SetPathName(path.c_str());
  ASSERT_TRUE(ini.WriteBool("PRODUCTION", "PHYC", true));
  ASSERT_TRUE(ini.WriteBool("PRODUCTION", "SZC", false));
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(ini.WriteInt("PRODUCTION", "Count", i));
  CIni other;
  other.SetPathName(path.c_str());
  EXPECT_TRUE(other.GetBool("production", "phyc", false));
  EXPECT_FALSE(other.GetBool("PRODUCTION", "SZC", true));
  EXPECT_EQ(other.GetInt("PRODUCTION", "Count", -1), 4);
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir.path()))
    names.push_back(e.path().filename().string());
  // Comparing the whole folder listing catches a leftover under whatever name it may have.
  EXPECT_EQ(names, std::vector<std::string>{"new.ini"});  // no scratch files left

  CIni nowhere;
  nowhere.SetPathName(dir.file("missing/x.ini").c_str());
  // The parent folder does not exist; the write fails and must not create it.
  EXPECT_FALSE(nowhere.WriteInt("S", "K", 1));
  EXPECT_FALSE(std::filesystem::exists(dir.file("missing")));
  // A path that cannot be read is not replaced.
  std::filesystem::create_directory(dir.file("folder.ini"));
  CIni folder;
  folder.SetPathName(dir.file("folder.ini").c_str());
  EXPECT_FALSE(folder.WriteInt("S", "K", 1));
  EXPECT_TRUE(std::filesystem::is_directory(dir.file("folder.ini")));
}

// Only a regular file within the size limit is read; anything else reads as refused, not as
// empty, and is never replaced. A missing file is no failure: it reads as an empty one.
TEST(Ini, RefusesWhatIsNotASmallRegularFile) {
  TempDir dir;
  const std::string folder = dir.file("folder.ini");
  const std::string fifo = dir.file("fifo.ini");
  const std::string big = dir.file("big.ini");
  ASSERT_TRUE(std::filesystem::create_directory(folder));
  // Opening a pipe for reading normally waits for a writer, and there is none here, so a reader
  // that opened it plainly would hang the test.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_TRUE(WriteFileBytes(big, "[S]\nK=7\n"));
  // The file still begins with a valid K=7, so the -5 expected below shows that its content was
  // refused as a whole, not read up to the limit.
  ASSERT_EQ(::truncate(big.c_str(), CIni::kMaxFileBytes + 1), 0);  // sparse: made at once
  struct Case {
    std::string path;
    const char* says;
  } cases[] = {{"/dev/zero", "is not a regular file"},
               {folder, "is a folder"},
               {fifo, "is not a regular file"},
               {big, "is larger than"}};
  for (const Case& c : cases) {
    CIni ini;
    ini.SetPathName(c.path.c_str());
    EXPECT_FALSE(ini.IsReadable()) << c.path;
    const std::string why = ini.LastError();
    EXPECT_NE(why.find(c.path), std::string::npos) << why;
    EXPECT_NE(why.find(c.says), std::string::npos) << why;
    EXPECT_EQ(ini.GetInt("S", "K", -5), -5) << c.path;
    EXPECT_EQ(ini.GetString("S", "K", "dflt"), "dflt") << c.path;
    // The reason must still be there after the two reads that fell back to their defaults.
    EXPECT_NE(std::string(ini.LastError()).find(c.says), std::string::npos) << c.path;
    EXPECT_FALSE(ini.WriteInt("S", "K", 1)) << c.path;
  }
  struct stat st;
  ASSERT_EQ(::stat(big.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, CIni::kMaxFileBytes + 1);  // not replaced
  EXPECT_TRUE(std::filesystem::is_directory(folder));

  // Exactly at the limit is still read; a missing file reads as empty and is no failure.
  ASSERT_EQ(::truncate(big.c_str(), CIni::kMaxFileBytes), 0);
  CIni limit;
  limit.SetPathName(big.c_str());
  EXPECT_TRUE(limit.IsReadable()) << limit.LastError();
  // The bytes added by truncate are zeros after the K=7 line, and they must not disturb the value.
  EXPECT_EQ(limit.GetInt("S", "K", -5), 7);
  EXPECT_STREQ(limit.LastError(), "");
  CIni missing;
  missing.SetPathName(dir.file("missing.ini").c_str());
  EXPECT_TRUE(missing.IsReadable());
  EXPECT_EQ(missing.GetInt("S", "K", -5), -5);
  EXPECT_STREQ(missing.LastError(), "");
}

// A section or key the file could not give back is refused, not written: a key that would
// start a comment, blanks at either end of a name (taken off on reading), brackets, '=' or a
// line end. Anything else written reads back.
TEST(Ini, RefusesNamesThatCannotBeReadBack) {
  // A comment sign matters only at the start of a key. ";key" is therefore refused as a key but
  // accepted as a section, where '[' stands before it, and "a;b" is accepted as both.
  struct Case {
    const char* name;
    bool asKey, asSection;  // accepted
  } cases[] = {{";key", false, true}, {"#key", false, true}, {" key", false, false},
               {"key ", false, false}, {"\tkey", false, false}, {"key\t", false, false},
               {"a]b", false, false},  {"[a", false, false},    {"a=b", false, false},
               {"a\nb", false, false}, {"", false, false},      {"a;b", true, true},
               {"a#b", true, true},    {"a b", true, true},     {"a\tb", true, true},
               {"A-1.x", true, true}};
  for (const Case& c : cases) {
    // A new folder for each row keeps accepted names from piling up in one file.
    TempDir dir;
    const std::string path = dir.file("names.ini");
    ASSERT_TRUE(WriteFileBytes(path, "[Other]\nK=1\n"));
    CIni ini;
    ini.SetPathName(path.c_str());
    for (bool asSection : {false, true}) {
      const char* section = asSection ? c.name : "Section";
      const char* key = asSection ? "Key" : c.name;
      const std::string what = std::string(asSection ? "section \"" : "key \"") + c.name + "\"";
      // Taken again on each pass, because an accepted key in the first pass has already changed
      // the file that the section pass uses.
      const std::string before = ReadFileBytes(path);
      const bool accepted = asSection ? c.asSection : c.asKey;
      EXPECT_EQ(ini.WriteString(section, key, "v"), accepted) << what;
      if (accepted) {
        CIni other;
        other.SetPathName(path.c_str());
        EXPECT_EQ(other.GetString(section, key, "<absent>"), "v") << what;
      } else {
        EXPECT_EQ(ReadFileBytes(path), before) << what;
        EXPECT_STRNE(ini.LastError(), "") << what;
      }
    }
  }
}

}  // namespace
