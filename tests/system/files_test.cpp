/*
 * Checks the file helpers against real files in temporary folders: wildcard matching, listing,
 * creating and removing trees, moving a file over another, and replacing a file's content in one
 * step. Most cases pair a success with failures that must leave the existing files untouched.
 * Folder listings taken afterwards reveal leftover scratch files, which a check of the target
 * alone would miss.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "quelSystem.h"
#include "support/temp_dir.h"

namespace {

using quel_test::ReadFileBytes;
using quel_test::TempDir;
using quel_test::WriteFileBytes;

// Folders get a trailing slash, so comparing the list also checks the entry type. It uses EXPECT
// because gtest's ASSERT macros work only in functions returning void.
std::vector<std::string> Names(const std::string& folder) {
  std::vector<quel::DirEntry> entries;
  EXPECT_TRUE(quel::ListFolder(folder, &entries));
  std::vector<std::string> names;
  for (const auto& e : entries) names.push_back(e.name + (e.isFolder ? "/" : ""));
  return names;
}

// A star may match nothing, as in "x.tif*" against "x.tif", while a question mark needs exactly
// one character. For "a*b*c" the first star takes X and the second Y in "aXbYc"; "aXbY" fails
// because nothing is left for the c. Bytes above ASCII must match as they are.
TEST(Wildcard, MatchesCaseInsensitively) {
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  } cases[] = {
      {"*.hdf", "MOD021KM.A2010.HDF", true},
      {"MOD02?KM*", "mod021km.a.hdf", true},
      {"MOD03*", "MOD021KM.hdf", false},
      {"*", "", true},
      {"?", "", false},
      {"a?c", "abbc", false},
      {"a*b*c", "aXbYc", true},
      {"a*b*c", "aXbY", false},
      {"*.tif", "x.tiff", false},
      {"x.tif*", "x.tif", true},
      {"**a", "bba", true},
      {"*km*.hdf", "MOD02HKM.x.hdf", true},
      {"\xD4\xCB*", "\xD4\xCB.tif", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(quel::WildcardMatch(c.pattern, c.name), c.match) << c.pattern << " / " << c.name;
}

TEST(FindFiles, ListsMatchingFilesSortedWithFullPaths) {
  TempDir dir;
  // The names a.HDF and A.hdf are two files only on a case-sensitive file system.
  for (const char* name : {"b.hdf", "a.HDF", "A.hdf", "c.txt"}) WriteFileBytes(dir.file(name), "x");
  ASSERT_TRUE(quel::MakeFolders(dir.file("d.hdf")));
  // Sorting is by byte value, which puts A before a. The folder d.hdf matches the pattern but is
  // not listed, because only files count.
  EXPECT_EQ(quel::FindFiles(dir.path(), "*.hdf"),
            (std::vector<std::string>{dir.file("A.hdf"), dir.file("a.HDF"), dir.file("b.hdf")}));
  // A trailing slash on the folder must not end up doubled in the results.
  EXPECT_EQ(quel::FindFiles(dir.path() + "/", "c*"), std::vector<std::string>{dir.file("c.txt")});
  EXPECT_TRUE(quel::FindFiles(dir.file("missing"), "*").empty());
  EXPECT_EQ(Names(dir.path()),
            (std::vector<std::string>{"A.hdf", "a.HDF", "b.hdf", "c.txt", "d.hdf/"}));
}

TEST(Folders, MakeAndRemoveTrees) {
  TempDir dir;
  const std::string deep = dir.file("a/b/c");
  ASSERT_TRUE(quel::MakeFolders(deep));
  EXPECT_TRUE(quel::MakeFolders(deep));  // already there
  EXPECT_TRUE(quel::IsFolder(deep));
  WriteFileBytes(deep + "/f.txt", "x");
  EXPECT_FALSE(quel::MakeFolders(deep + "/f.txt/sub"));   // a file is in the way
  EXPECT_FALSE(quel::RemoveFolderTree(deep + "/f.txt"));  // not a folder: left alone
  EXPECT_TRUE(quel::PathExists(deep + "/f.txt"));
  EXPECT_TRUE(quel::RemoveFolderTree(dir.file("a")));
  EXPECT_FALSE(quel::PathExists(dir.file("a")));
  // The tree is already gone, and removing a missing folder counts as failure.
  EXPECT_FALSE(quel::RemoveFolderTree(dir.file("a")));
}

TEST(MoveFileReplacing, ReplacesTargetOrKeepsSource) {
  TempDir dir;
  const std::string from = dir.file("from.tif"), to = dir.file("to.tif");
  WriteFileBytes(from, "new");
  WriteFileBytes(to, "old");
  ASSERT_TRUE(quel::MoveFileReplacing(from, to));
  EXPECT_EQ(ReadFileBytes(to), "new");
  EXPECT_FALSE(quel::PathExists(from));

  // The first move used up the source, so it is written again. The checks at the end show that
  // three refused moves changed neither this file nor the target.
  WriteFileBytes(from, "kept");
  EXPECT_FALSE(quel::MoveFileReplacing(from, dir.file("no/such/folder/x.tif")));
  EXPECT_FALSE(quel::MoveFileReplacing(dir.file("missing"), to));
  ASSERT_TRUE(quel::MakeFolders(dir.file("folder")));
  EXPECT_FALSE(quel::MoveFileReplacing(from, dir.file("folder")));  // a folder is not replaced
  EXPECT_EQ(ReadFileBytes(from), "kept");
  EXPECT_EQ(ReadFileBytes(to), "new");
}

TEST(MoveFileReplacing, CopiesAcrossFileSystems) {
  // /dev/shm is a separate file system on most machines; the test needs one.
  struct stat shm, tmp;
  TempDir dir;
  if (stat("/dev/shm", &shm) != 0 || stat(dir.path().c_str(), &tmp) != 0 ||
      shm.st_dev == tmp.st_dev || access("/dev/shm", W_OK) != 0)
    GTEST_SKIP() << "no second writable file system";
  // The process id keeps test runs at the same time from sharing a file.
  const std::string from = "/dev/shm/quel_move_" + std::to_string(getpid());
  WriteFileBytes(from, std::string(200000, 'q'));
  // A rename can't cross file systems, so the content has to be copied, and the copy must take
  // over this mode instead of the one a new file would get.
  chmod(from.c_str(), 0640);
  const std::string to = dir.file("moved");
  WriteFileBytes(to, "old");
  ASSERT_TRUE(quel::MoveFileReplacing(from, to));
  EXPECT_EQ(ReadFileBytes(to), std::string(200000, 'q'));
  EXPECT_FALSE(quel::PathExists(from));
  struct stat st;
  ASSERT_EQ(stat(to.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"moved"});  // no scratch left
}

TEST(WriteFileAtomically, ReplacesWholeFileAndLeavesNoScratch) {
  TempDir dir;
  const std::string path = dir.file("settings.ini");
  ASSERT_TRUE(quel::WriteFileAtomically(path, "first, longer content\n"));
  chmod(path.c_str(), 0600);
  // The second text is shorter than the first, so overwriting in place without truncating would
  // leave the old tail behind.
  ASSERT_TRUE(quel::WriteFileAtomically(path, "second\n"));
  EXPECT_EQ(ReadFileBytes(path), "second\n");
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);  // permissions of the replaced file kept
  EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"settings.ini"});
  EXPECT_FALSE(quel::WriteFileAtomically(dir.file("missing/x.ini"), "x"));
  ASSERT_TRUE(quel::MakeFolders(dir.file("sub")));
  EXPECT_FALSE(quel::WriteFileAtomically(dir.file("sub"), "x"));  // a folder is not replaced
  EXPECT_TRUE(quel::IsFolder(dir.file("sub")));
}

TEST(WriteFileAtomically, WritesThroughASymbolicLink) {
  TempDir dir;
  const std::string real = dir.file("real.properties");
  const std::string link = dir.file("log4cxx.properties");
  ASSERT_TRUE(WriteFileBytes(real, "old\n"));
  ASSERT_EQ(symlink(real.c_str(), link.c_str()), 0);
  ASSERT_TRUE(quel::WriteFileAtomically(link, "new\n"));
  struct stat st;
  // lstat looks at the link itself, where stat would follow it. Renaming a scratch file over the
  // link's own path would leave a regular file here and the old text in the real one.
  ASSERT_EQ(lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));  // the link stays a link
  EXPECT_EQ(ReadFileBytes(real), "new\n");
}

}  // namespace
