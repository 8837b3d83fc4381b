// The platform library's terminal functions, the same cases on both
// backends: iconv on POSIX, MultiByteToWideChar and WideCharToMultiByte on
// Windows. Texts are written as bytes, with the characters in comments.
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "platform/terminal.h"

#if defined(_WIN32)
#  include "platform/win32api.h"
#else
#  include <unistd.h>
#endif

namespace {

using tarvik_terminal::ConvertText;

std::string S(const CString& s) { return std::string(s.GetString(), static_cast<size_t>(s.GetLength())); }

struct CSameText {
  const char* pszWhat;
  std::string strGbk, strUtf8;
};

// Texts that both encodings hold: each converts exactly, both ways.
const CSameText kSameText[] = {
    {"empty", "", ""},
    {"ASCII with a NUL byte", std::string("a\0b", 3), std::string("a\0b", 3)},
    // 華夏 (trail bytes that are ASCII letters)
    {"trail bytes in ASCII", "\xC8\x41\xCF\xC4", "\xE8\x8F\xAF\xE5\xA4\x8F"},
    // 查询余额 (web, 银行.example)
    {"mixed", "\xB2\xE9\xD1\xAF\xD3\xE0\xB6\xEE (web, \xD2\xF8\xD0\xD0.example)",
     "\xE6\x9F\xA5\xE8\xAF\xA2\xE4\xBD\x99\xE9\xA2\x9D (web, \xE9\x93\xB6\xE8\xA1\x8C.example)"},
    // The user-defined areas, as Windows maps them: to U+E000..U+E765.
    {"user-defined area AAA1..AFFE, first and last", "\xAA\xA1\xAF\xFE", "\xEE\x80\x80\xEE\x88\xB3"},
    {"user-defined area F8A1..FEFE, first and last", "\xF8\xA1\xFE\xFE", "\xEE\x88\xB4\xEE\x93\x85"},
    {"user-defined area A140..A7A0, around the gap at 7F", "\xA1\x40\xA1\x7E\xA1\x80\xA7\xA0",
     "\xEE\x93\x86\xEE\x94\x84\xEE\x94\x85\xEE\x9D\xA5"},
    // a 華 U+E000 b
    {"user-defined code amid text", "a\xC8\x41\xAA\xA1" "b", "a\xE8\x8F\xAF\xEE\x80\x80" "b"},
};

TEST(TerminalConvert, TextInBothEncodingsConvertsExactlyBothWays) {
  for (const CSameText& row : kSameText) {
    SCOPED_TRACE(row.pszWhat);
    CString out;
    size_t nBad = 99;
    ASSERT_TRUE(ConvertText("CP936", "UTF-8", row.strGbk.data(), row.strGbk.size(), out, &nBad));
    EXPECT_EQ(S(out), row.strUtf8);
    ASSERT_TRUE(ConvertText("UTF-8", "CP936", row.strUtf8.data(), row.strUtf8.size(), out, &nBad));
    EXPECT_EQ(S(out), row.strGbk);
    // Arguments reach the command in code page 936 on Windows.
    ASSERT_TRUE(ConvertText("CP936", "CP936", row.strGbk.data(), row.strGbk.size(), out, &nBad));
    EXPECT_EQ(S(out), row.strGbk);
    ASSERT_TRUE(ConvertText("GBK", "UTF-8", row.strGbk.data(), row.strGbk.size(), out));
    EXPECT_EQ(S(out), row.strUtf8);
  }
}

struct CBadText {
  const char* pszWhat;
  const char* pszFrom;
  const char* pszTo;
  std::string strIn;
  size_t nBadOffset;
};

// Input that must fail, never be converted with a substitute.
const CBadText kBadText[] = {
    {"lead byte before a byte that is no trail byte", "CP936", "UTF-8", "ab\x81\x30xy", 2},
    // 華 then a lead byte cut short
    {"lead byte at the end", "CP936", "UTF-8", "\xC8\x41\xC8", 2},
    {"invalid in the identity conversion", "CP936", "CP936", "a\x81\x7F", 1},
    {"byte that never starts UTF-8", "UTF-8", "CP936", "a\xFF", 1},
    // 華 then the first two bytes of 夏
    {"UTF-8 cut short", "UTF-8", "CP936", "\xE8\x8F\xAF\xE5\xA4", 3},
    {"UTF-8 encoded surrogate", "UTF-8", "CP936", "ab\xED\xA0\x80", 2},
    // "ab" then Thai ko kai (U+0E01): no form in code page 936
    {"character outside code page 936", "UTF-8", "CP936", "ab\xE0\xB8\x81", 2},
    // 華 then U+1F600, beyond the Basic Multilingual Plane
    {"character beyond the BMP", "UTF-8", "CP936", "\xE8\x8F\xAF\xF0\x9F\x98\x80", 3},
    // ASCII, the encoding of the C locale: é either way
    {"byte above 0x7F in ASCII", "ANSI_X3.4-1968", "UTF-8", "ab\xE9", 2},
    {"letter outside ASCII", "UTF-8", "ANSI_X3.4-1968", "a\xC3\xA9", 1},
    // U+E766, the first private-use character past the user-defined areas
    {"private-use character past the user-defined areas", "UTF-8", "CP936", "a\xEE\x9D\xA6", 1},
    // Mapped to U+E766 by some systems' tables; outside the user-defined areas
    {"private-use code beyond the user-defined areas", "CP936", "UTF-8", "a\xA2\xAB", 1},
    {"bad bytes after a user-defined code", "CP936", "UTF-8", "\xAA\xA1\x81\x30", 2},
    {"user-defined code into ASCII", "CP936", "ANSI_X3.4-1968", "a\xAA\xA1", 1},
    {"unknown encoding", "NO-SUCH-ENCODING", "UTF-8", "abc", 0},
    {"unknown target encoding", "UTF-8", "NO-SUCH-ENCODING", "abc", 0},
};

TEST(TerminalConvert, UndefinedOrUnrepresentableTextFailsAtItsFirstByte) {
  for (const CBadText& row : kBadText) {
    SCOPED_TRACE(row.pszWhat);
    CString out("left over");
    size_t nBad = 99;
    EXPECT_FALSE(ConvertText(row.pszFrom, row.pszTo, row.strIn.data(), row.strIn.size(), out, &nBad));
    EXPECT_EQ(nBad, row.nBadOffset);
    EXPECT_EQ(S(out), "");
    // Without an offset to report into, the result is the same.
    EXPECT_FALSE(ConvertText(row.pszFrom, row.pszTo, row.strIn.data(), row.strIn.size(), out));
  }
}

TEST(TerminalEncoding, NamesThatConversionAccepts) {
  tarvik_terminal::InitTerminal();
  for (const char* pszName : {tarvik_terminal::TerminalEncoding(), tarvik_terminal::ArgumentEncoding()}) {
    SCOPED_TRACE(pszName);
    CString out;
    ASSERT_TRUE(ConvertText(pszName, "UTF-8", "tarvik 1.0", 10, out));
    EXPECT_EQ(S(out), "tarvik 1.0");
  }
#if defined(_WIN32)
  // Arguments are in the ANSI code page, whatever the console shows.
  EXPECT_EQ(std::string(tarvik_terminal::ArgumentEncoding()), "CP" + std::to_string(::GetACP()));
#endif
}

TEST(TerminalStreams, AFileAndTheNullDeviceAreNoTerminal) {
#if defined(_WIN32)
  const char* kNullDevice = "NUL";  // a character device, but no console
#else
  const char* kNullDevice = "/dev/null";
#endif
  std::FILE* pFile = std::tmpfile();
  ASSERT_NE(pFile, nullptr);
  std::FILE* pNull = std::fopen(kNullDevice, "w");
  ASSERT_NE(pNull, nullptr);
#if defined(_WIN32)
  EXPECT_FALSE(tarvik_terminal::IsTerminal(_fileno(pFile)));
  EXPECT_FALSE(tarvik_terminal::IsTerminal(_fileno(pNull)));
#else
  EXPECT_FALSE(tarvik_terminal::IsTerminal(fileno(pFile)));
  EXPECT_FALSE(tarvik_terminal::IsTerminal(fileno(pNull)));
#endif
  EXPECT_FALSE(tarvik_terminal::IsTerminal(-1));
  std::fclose(pNull);
  std::fclose(pFile);
}

#if !defined(_WIN32)
// Standard input read whole, held to its limit: a text of exactly the limit
// is read, one byte more is refused.
TEST(TerminalStreams, StandardInputIsReadWithinItsLimit) {
  const std::string text = "<widl>\r\n</widl>\r\n";
  std::FILE* pFile = std::tmpfile();
  ASSERT_NE(pFile, nullptr);
  ASSERT_EQ(std::fwrite(text.data(), 1, text.size(), pFile), text.size());
  std::fflush(pFile);
  const int saved = dup(0);
  ASSERT_GE(saved, 0);
  for (size_t limit : {text.size(), text.size() - 1}) {
    SCOPED_TRACE(limit);
    ASSERT_EQ(lseek(fileno(pFile), 0, SEEK_SET), 0);
    ASSERT_EQ(dup2(fileno(pFile), 0), 0);
    CString got;
    const int n = tarvik_terminal::ReadStandardInput(limit, got);
    EXPECT_EQ(n, limit == text.size() ? 1 : -1);
    if (n == 1) {
      EXPECT_EQ(S(got), text);
    }
  }
  dup2(saved, 0);
  close(saved);
  std::fclose(pFile);
}
#endif

}  // namespace
