// Whole-file reading and mapping: both give the same results and bytes for
// the same names. Runs on both backends.
#include <gtest/gtest.h>

#include <string>

#include "platform/files.h"
#include "tests/support/files.h"

namespace {

TEST(FileRead, ReadingAndMappingGiveTheSameResultsAndBytes) {
  TempDir dir;
  const std::string text = std::string("<widl>\r\n\xB7\xFE\xCE\xF1", 12) + std::string(1, '\0') + "tail";
  ASSERT_TRUE(WriteBytes(dir.File("kb.xml"), text));
  ASSERT_TRUE(WriteBytes(dir.File("empty.xml"), ""));
  struct Case {
    const char* name;
    size_t nMax;
    int nResult;
    std::string bytes;  // what a good read holds
  } cases[] = {
      {"kb.xml", 1 << 20, tarvik_file::kReadOK, text},
      {"kb.xml", text.size(), tarvik_file::kReadOK, text},  // the limit is inclusive
      {"kb.xml", text.size() - 1, tarvik_file::kReadTooLarge, ""},
      {"empty.xml", 100, tarvik_file::kReadOK, ""},
      {"missing.xml", 100, tarvik_file::kReadCannotOpen, ""},
      {"", 100, tarvik_file::kReadNotAFile, ""},  // the folder itself
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " limit " + std::to_string(c.nMax));
    const CString path = *c.name ? dir.Path(c.name) : CString(dir.Root().string().c_str());
    CString str;
    unsigned nReadError = 1234;
    EXPECT_EQ(tarvik_file::ReadWholeFile(path, c.nMax, str, &nReadError), c.nResult);
    tarvik_file::CFileView view;
    unsigned nMapError = 1234;
    EXPECT_EQ(tarvik_file::MapWholeFile(path, c.nMax, view, &nMapError), c.nResult);
    EXPECT_EQ(nMapError, nReadError);
    if (c.nResult == tarvik_file::kReadCannotOpen) {
      EXPECT_NE(nMapError, 0u);
    }
    if (c.nResult == tarvik_file::kReadOK) {
      EXPECT_EQ(Str(str), c.bytes);
      EXPECT_EQ(std::string(view.Data(), view.Size()), c.bytes);
    } else {
      EXPECT_EQ(view.Size(), 0u);
    }
  }
}

TEST(FileRead, AViewKeepsItsBytesAndGoesWhenReleased) {
  TempDir dir;
  ASSERT_TRUE(WriteBytes(dir.File("kb.xml"), "old bytes"));
  ASSERT_TRUE(WriteBytes(dir.File("new.xml"), "new"));
  tarvik_file::CFileView view;
  ASSERT_EQ(tarvik_file::MapWholeFile(dir.Path("kb.xml"), 100, view), tarvik_file::kReadOK);
#ifndef _WIN32
  // A save replaces the file by renaming: the view keeps the old bytes.
  // (Windows refuses to replace a file while a view of it lasts.)
  ASSERT_TRUE(tarvik_file::ReplaceFile(dir.Path("new.xml"), dir.Path("kb.xml")));
#endif
  EXPECT_EQ(std::string(view.Data(), view.Size()), "old bytes");
  view.Release();
  EXPECT_EQ(view.Size(), 0u);
  EXPECT_STREQ(view.Data(), "");
}

}  // namespace
