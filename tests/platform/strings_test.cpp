// CString, the arrays and the code-page-936 comparisons.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>

#include "platform/platform.h"

namespace {

int Sign(int v) { return (v > 0) - (v < 0); }

// The library's multibyte functions under their run-time names: ours on
// POSIX; on Windows the run time's own are left to the host (they follow the
// system's code page), and the library's are tarvik_mbcs.
#if defined(_WIN32)
int MbsCmp(const char* a, const char* b) { return tarvik_mbcs::Compare(a, std::strlen(a), b, std::strlen(b)); }
int MbsICmp(const char* a, const char* b) {
  return tarvik_mbcs::CompareNoCase(a, std::strlen(a), b, std::strlen(b));
}
char* MbsLwr(char* s) {
  tarvik_mbcs::Lower(s, std::strlen(s));
  return s;
}
char* MbsUpr(char* s) {
  tarvik_mbcs::Upper(s, std::strlen(s));
  return s;
}
#else
const unsigned char* U(const char* s) { return reinterpret_cast<const unsigned char*>(s); }
int MbsCmp(const char* a, const char* b) { return _mbscmp(U(a), U(b)); }
int MbsICmp(const char* a, const char* b) { return _mbsicmp(U(a), U(b)); }
char* MbsLwr(char* s) { return reinterpret_cast<char*>(_mbslwr(reinterpret_cast<unsigned char*>(s))); }
char* MbsUpr(char* s) { return reinterpret_cast<char*>(_mbsupr(reinterpret_cast<unsigned char*>(s))); }
#endif

// 華 is C8 41 and 學 is 8C 57: their trail bytes are the letters 'A' and 'W'.
#define HUA "\xC8\x41"
#define XUE "\x8C\x57"

struct CompareCase {
  const char* a;
  const char* b;
  int nocase;  // sign of _mbsicmp
  int exact;   // sign of _mbscmp
};

TEST(Multibyte, ComparisonsNeverFoldTrailBytes) {
  const CompareCase cases[] = {
      {"abc", "ABC", 0, 1},
      {HUA, HUA, 0, 0},
      {HUA, "\xC8\x61", -1, -1},         // 華 is not C8 'a'
      {XUE, "\x8C\x77", -1, -1},         // 學 is not 8C 'w'
      {HUA "A", HUA "a", 0, -1},         // the letter after a double-byte character folds
      {"A" XUE, "a" XUE, 0, -1},
      {"\x81\x30" "A", "\x81\x30" "a", 0, -1},  // 0x30 is no trail byte: both letters fold
      {"ab", "abc", -1, -1},
      {"", "", 0, 0},
      {"\xFE", "A", 1, 1},               // bytes compare unsigned
  };
  for (const CompareCase& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    EXPECT_EQ(Sign(MbsICmp(c.a, c.b)), c.nocase);
    EXPECT_EQ(Sign(MbsICmp(c.b, c.a)), -c.nocase);
    EXPECT_EQ(Sign(MbsCmp(c.a, c.b)), c.exact);
    EXPECT_EQ(Sign(CString(c.a).CompareNoCase(c.b)), c.nocase);
    EXPECT_EQ(Sign(CString(c.a).Compare(CString(c.b))), c.exact);
  }
}

TEST(Multibyte, LoweringAndUpperingKeepDoubleByteCharacters) {
  const struct {
    const char* in;
    const char* lower;
    const char* upper;
  } cases[] = {
      {"ABC" HUA "DEF" XUE, "abc" HUA "def" XUE, "ABC" HUA "DEF" XUE},
      {"\xC8\x61" "b", "\xC8\x61" "b", "\xC8\x61" "B"},  // C8 61 is one character
      {"AB\xC8", "ab\xC8", "AB\xC8"},                    // a lead byte at the end stands alone
      {"\x81\x30" "Q", "\x81\x30" "q", "\x81\x30" "Q"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    std::string buf = c.in;
    EXPECT_EQ(std::string(MbsLwr(&buf[0])), c.lower);
    buf = c.in;
    EXPECT_EQ(std::string(MbsUpr(&buf[0])), c.upper);
    CString s(c.in);
    s.MakeLower();
    EXPECT_STREQ(s, c.lower);
    s = c.in;
    s.MakeUpper();
    EXPECT_STREQ(s, c.upper);
  }
}

TEST(Multibyte, SearchesMatchWholeCharactersOnly) {
  const CString s(HUA "-A" XUE "W");
  EXPECT_EQ(s.Find('A'), 3);          // not the trail byte at 1
  EXPECT_EQ(s.Find("A"), 3);
  EXPECT_EQ(s.Find('W'), 6);          // not the trail byte at 5
  EXPECT_EQ(s.ReverseFind('A'), 3);
  EXPECT_EQ(s.Find('A', 4), -1);
  EXPECT_EQ(s.Find(XUE), 4);
  EXPECT_EQ(CString(HUA).Find('A'), -1);
  EXPECT_EQ(s.Find('-'), 2);
  // Starting inside a run of double-byte characters: the walk still knows
  // that the 'A' at 3 and the 'W' at 5 are trail bytes.
  const CString run(XUE HUA XUE "W" HUA "A");
  EXPECT_EQ(run.Find('A', 2), 9);
  EXPECT_EQ(run.Find('A', 3), 9);  // 3 itself is a trail byte
  EXPECT_EQ(run.Find('W', 5), 6);  // so is 5
  EXPECT_EQ(run.Find("A", 3), 9);
  EXPECT_EQ(run.Find(HUA, 3), 7);
}

TEST(CStringValue, CopiesMovesAndSelfReferencesStayIntact) {
  CString shortStr("abc");
  CString longStr("a string well past the inline capacity");
  CString copy = shortStr;
  copy.SetAt(0, 'X');
  EXPECT_STREQ(shortStr, "abc");
  CString moved = std::move(longStr);
  EXPECT_STREQ(moved, "a string well past the inline capacity");
  EXPECT_TRUE(longStr.IsEmpty());  // NOLINT(bugprone-use-after-move): moved-from is empty
  CString movedShort = std::move(shortStr);
  EXPECT_STREQ(movedShort, "abc");

  // Appending a string to itself, across the growth from inline to heap.
  CString self("0123456789");
  self += self;
  EXPECT_STREQ(self, "01234567890123456789");
  self += self;
  EXPECT_EQ(self.GetLength(), 40);
  // Assigning a pointer into its own buffer.
  self = self.GetString() + 30;
  EXPECT_STREQ(self, "0123456789");

  CString withNul("a\0b", 3);
  EXPECT_EQ(withNul.GetLength(), 3);
  EXPECT_NE(withNul, CString("a"));
  EXPECT_EQ(withNul, CString("a\0b", 3));
  EXPECT_EQ(CStringHash()(withNul), CStringHash()(CString("a\0b", 3)));
  EXPECT_NE(CStringHash()(withNul), CStringHash()(CString("a\0c", 3)));
}

// Every way of storing a text, at each length from empty to well past what
// a string holds without the heap: the bytes, the length and the NUL after
// them come through intact, whatever the target held before.
TEST(CStringValue, EveryStoragePathKeepsTextLengthAndTerminatorAtEachLength) {
  std::string all;
  for (int i = 0; i < 64; ++i) all.push_back(static_cast<char>('A' + i % 26));
  all[5] = '\0';  // a NUL inside the text counts as a byte
  auto same = [](const CString& s, const std::string& want, const char* how, size_t n) {
    SCOPED_TRACE(std::string(how) + " at length " + std::to_string(n));
    ASSERT_EQ(s.GetLength(), static_cast<int>(want.size()));
    EXPECT_EQ(std::string(s.GetString(), want.size()), want);
    EXPECT_EQ(s.GetString()[want.size()], '\0');
  };
  const CString shortTarget("x"), longTarget(all.c_str() + 6);
  for (size_t n = 0; n <= all.size(); ++n) {
    const std::string want = all.substr(0, n);
    const CString made(want.data(), static_cast<int>(n));
    same(made, want, "made", n);
    CString copied(made);
    same(copied, want, "copied", n);
    for (const CString* target : {&shortTarget, &longTarget}) {
      CString assigned(*target);
      assigned = made;
      same(assigned, want, "assigned", n);
      CString moveAssigned(*target);
      moveAssigned = CString(made);
      same(moveAssigned, want, "move-assigned", n);
    }
    CString moved(std::move(copied));
    same(moved, want, "moved", n);
    same(copied, "", "moved from", n);  // NOLINT(bugprone-use-after-move): moved-from is empty
    CString appended;
    for (size_t i = 0; i < n; ++i) appended += want[i];
    same(appended, want, "appended", n);
    same(CString() + made, want, "concatenated", n);
    CString buffered("seed");
    std::memcpy(buffered.GetBuffer(static_cast<int>(n)), want.data(), n);
    buffered.ReleaseBuffer(static_cast<int>(n));
    same(buffered, want, "through GetBuffer", n);
    CString set;
    std::memcpy(set.GetBufferSetLength(static_cast<int>(n)), want.data(), n);
    same(set, want, "through GetBufferSetLength", n);
    CString padded = CString(" \t") + made + CString("\r\n ");
    padded.TrimLeft();
    padded.TrimRight();
    // (the text's own ends are letters or a NUL, never white space)
    same(padded, want, "trimmed", n);
    CString emptied(made);
    emptied.Empty();
    same(emptied, "", "emptied", n);
    emptied = made.GetString();  // up to the first NUL
    same(emptied, want.substr(0, std::min<size_t>(n, 5)), "assigned from a pointer", n);
  }
}

// Around the 15 bytes a string holds inline, and a heap buffer's capacity
// (kept beside its text) across growth, shrinking and copies. Writing the
// whole of what GetBuffer promised is what a wrong capacity would overrun
// (the sanitizer builds see it).
TEST(CStringValue, BuffersKeepTheirTextAndCapacityAcrossTheInlineBoundary) {
  const std::string text = "0123456789abcdefghijklmnopqrstuvwxyz";
  for (size_t n : {14u, 15u, 16u}) {
    SCOPED_TRACE("length " + std::to_string(n));
    // GetBuffer growing a string of n bytes keeps them and the NUL after.
    CString s(text.data(), static_cast<int>(n));
    char* p = s.GetBuffer(40);
    ASSERT_EQ(std::string(p, n), text.substr(0, n));
    EXPECT_EQ(p[n], '\0');
    std::memset(p + n, 'x', 40 - n);
    p[40] = '\0';
    s.ReleaseBuffer();
    EXPECT_EQ(ToStdString(s), text.substr(0, n) + std::string(40 - n, 'x'));

    // Shrunk by ReleaseBuffer, the buffer keeps its room: all of it can be
    // written again.
    s.ReleaseBuffer(static_cast<int>(n));
    EXPECT_EQ(ToStdString(s), text.substr(0, n));
    p = s.GetBuffer(40);
    std::memset(p, 'y', 41);  // 40 bytes and the NUL's place, written over
    s.ReleaseBuffer(40);
    EXPECT_EQ(ToStdString(s), std::string(40, 'y'));
    // Appending from n bytes to past the 40 of room: within it in place,
    // beyond it into a new buffer.
    s.ReleaseBuffer(static_cast<int>(n));
    s += std::string(47 - n, 'z').c_str();
    EXPECT_EQ(ToStdString(s), std::string(n, 'y') + std::string(47 - n, 'z'));

    // A copy of a heap string with room to spare is its own: growing and
    // changing it leaves the original alone, and the other way round.
    s.ReleaseBuffer(static_cast<int>(n));
    CString copy(s);
    copy.SetAt(0, '#');
    copy += text.c_str();
    EXPECT_EQ(ToStdString(s), std::string(n, 'y'));
    EXPECT_EQ(ToStdString(copy), "#" + std::string(n - 1, 'y') + text);
    s.SetAt(1, '$');
    EXPECT_EQ(copy[1], 'y');

    // All of GetBuffer(n)'s n + 1 bytes written, the NUL's place too, with
    // a byte no text ends in: of an inline string that place is where the
    // form is told.
    for (int bSetLength = 0; bSetLength < 2; ++bSetLength) {
      CString filled("seed");
      p = bSetLength ? filled.GetBufferSetLength(static_cast<int>(n)) : filled.GetBuffer(static_cast<int>(n));
      std::memset(p, 0xFF, n + 1);
      filled.ReleaseBuffer(static_cast<int>(n));
      EXPECT_EQ(ToStdString(filled), std::string(n, '\xFF')) << bSetLength;
    }

    // Appending in one piece across 15/16, onto an inline string.
    CString joined(text.data(), 12);
    joined.Append(text.data() + 12, n - 12);
    joined.Append(text.data() + n, 4);
    EXPECT_EQ(ToStdString(joined), text.substr(0, n + 4));

    // Assigned to itself, inline or on the heap, a string stays as it was.
    for (CString* t : {&joined, &copy}) {
      const std::string before = ToStdString(*t);
      CString& alias = *t;
      *t = alias;
      EXPECT_EQ(ToStdString(*t), before);
      *t = std::move(alias);
      EXPECT_EQ(ToStdString(*t), before);
    }
    CString shortOne(text.data(), 3);
    CString& shortAlias = shortOne;
    shortOne = shortAlias;
    EXPECT_EQ(ToStdString(shortOne), "012");

    // Assigning a short text to a heap string, then moving it on: the text,
    // not the old one, travels; the moved-from string is empty and usable.
    copy = CString(text.data(), static_cast<int>(n - 10));
    CString moved(std::move(copy));
    EXPECT_EQ(ToStdString(moved), text.substr(0, n - 10));
    EXPECT_TRUE(copy.IsEmpty());  // NOLINT(bugprone-use-after-move): moved-from is empty
    copy = moved;
    EXPECT_EQ(copy, moved);
  }
}

TEST(CStringValue, SubstringsClampAndBuffersSetLength) {
  const CString s("hello");
  EXPECT_STREQ(s.Mid(1, 3), "ell");
  EXPECT_STREQ(s.Mid(3, 100), "lo");
  EXPECT_STREQ(s.Mid(9), "");
  EXPECT_STREQ(s.Mid(-2, 2), "he");
  EXPECT_STREQ(s.Left(-1), "");
  EXPECT_STREQ(s.Right(9), "hello");

  CString t("  \t padded \r\n");
  t.Trim();
  EXPECT_STREQ(t, "padded");

  CString b;
  char* p = b.GetBuffer(60);
  std::strcpy(p, "written through the buffer, longer than inline");
  b.ReleaseBuffer();
  EXPECT_EQ(b.GetLength(), static_cast<int>(std::strlen("written through the buffer, longer than inline")));
  b.GetBufferSetLength(7);
  EXPECT_STREQ(b, "written");
}

// Format: each row formats through a lambda so that the argument types vary.
struct FormatCase {
  const char* name;
  std::function<BOOL(CString&)> run;
  BOOL ok;
  const char* expected;
};

TEST(CStringFormat, TypedArgumentsAndMismatches) {
  const CString name(HUA XUE);
  const CString longName("a value longer than the inline buffer of a CString");
  const FormatCase cases[] = {
      {"CString and int", [&](CString& s) { return s.Format("%s=%d", name, 42); }, TRUE, HUA XUE "=42"},
      {"long CString", [&](CString& s) { return s.Format("[%s]", longName); }, TRUE,
       "[a value longer than the inline buffer of a CString]"},
      {"const char* and width", [](CString& s) { return s.Format("%-5s|%5s|", "ab", "cd"); }, TRUE, "ab   |   cd|"},
      {"precision cuts bytes", [&](CString& s) { return s.Format("%.2s", name); }, TRUE, HUA},
      {"zero padding after sign", [](CString& s) { return s.Format("%05d", -42); }, TRUE, "-0042"},
      {"unsigned and hex", [](CString& s) { return s.Format("%u %x %X %#x", 7u, 255, 255, 16); }, TRUE, "7 ff FF 0x10"},
      {"negative int as hex", [](CString& s) { return s.Format("%x", -1); }, TRUE, "ffffffff"},
      {"64-bit", [](CString& s) { return s.Format("%I64d %lld", 1234567890123LL, -5LL); }, TRUE, "1234567890123 -5"},
      {"char and percent", [](CString& s) { return s.Format("%c%%", 'x'); }, TRUE, "x%"},
      {"floating point", [](CString& s) { return s.Format("%.2f %g", 3.14159, 0.5); }, TRUE, "3.14 0.5"},
      {"star width", [](CString& s) { return s.Format("%*d", 4, 7); }, TRUE, "   7"},
      {"no arguments", [](CString& s) { return s.Format("plain"); }, TRUE, "plain"},
      {"its own contents", [](CString& s) { return s.Format("[%s]", s); }, TRUE, "[previous contents]"},
      {"CString for %d", [&](CString& s) { return s.Format("%d", name); }, FALSE, ""},
      {"int for %s", [](CString& s) { return s.Format("%s", 5); }, FALSE, ""},
      {"int for %f", [](CString& s) { return s.Format("%f", 5); }, FALSE, ""},
      {"double for %d", [](CString& s) { return s.Format("%d", 2.5); }, FALSE, ""},
      {"too few", [&](CString& s) { return s.Format("%s and %s", name); }, FALSE, ""},
      {"too many", [&](CString& s) { return s.Format("%s", name, name); }, FALSE, ""},
      {"unknown conversion", [](CString& s) { return s.Format("%q", 1); }, FALSE, ""},
      {"dangling percent", [](CString& s) { return s.Format("50%"); }, FALSE, ""},
  };
  for (const FormatCase& c : cases) {
    SCOPED_TRACE(c.name);
    CString s("previous contents");
    EXPECT_EQ(c.run(s), c.ok);
    EXPECT_STREQ(s, c.expected);
  }
}

TEST(Arrays, InsertAndRemoveClampAndKeepOrder) {
  int a = 1, b = 2, c = 3;
  CPtrArray arr;
  arr.Add(&a);
  arr.Add(&c);
  arr.InsertAt(1, &b);
  ASSERT_EQ(arr.GetSize(), 3);
  EXPECT_EQ(arr[0], &a);
  EXPECT_EQ(arr[1], &b);
  EXPECT_EQ(arr[2], &c);
  arr.RemoveAt(1, 100);  // count clamped to what exists
  EXPECT_EQ(arr.GetSize(), 1);
  arr.RemoveAt(5);       // outside: nothing changes
  EXPECT_EQ(arr.GetSize(), 1);
  arr.InsertAt(3, &c);   // past the end: the gap is filled with nulls
  ASSERT_EQ(arr.GetSize(), 4);
  EXPECT_EQ(arr[1], nullptr);
  EXPECT_EQ(arr[3], &c);
  arr.InsertAt(0, &arr);  // an array inserted into itself
  EXPECT_EQ(arr.GetSize(), 8);
  EXPECT_EQ(arr[0], &a);
  EXPECT_EQ(arr[4], &a);

  CStringArray strs;
  strs.Add("x");
  strs.InsertAt(0, strs[0], 2);  // an element of the array itself
  ASSERT_EQ(strs.GetSize(), 3);
  EXPECT_STREQ(strs[0], "x");
  EXPECT_STREQ(strs[2], "x");
  strs.RemoveAt(-1);
  EXPECT_EQ(strs.GetSize(), 3);
}

}  // namespace
