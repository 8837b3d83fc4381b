// The resource-script reader of the build: what it accepts, what it refuses
// with a place, and the C++ table it writes.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "RcScript.h"

using rc2table::ParseRcText;
using rc2table::RcScript;

namespace {

// A failed parse is only a non-fatal expectation here, so the caller gets back whatever script
// there is. A test that indexes into the result should assert its size first.
RcScript MustParse(const std::string& text) {
  RcScript script;
  std::string error;
  EXPECT_TRUE(ParseRcText(text, "t.rc", &script, &error)) << error;
  return script;
}

// Each body becomes the only entry of a string table, behind a define of ID_SEVEN, so one row
// exercises both the id expression and the text decoding.
TEST(RcScriptTest, StringsDecodeAsTheResourceCompilerDoes) {
  struct Case {
    const char* name;
    std::string body;      // one STRINGTABLE entry
    unsigned id;
    std::string expected;  // bytes
  };
  // The bodies are escaped twice, once for C++ and once for the reader. In the octal row the
  // reader sees \101\x42\0063: an octal escape ends after three digits, so the bytes are A, B, 6
  // and the character 3. The id expression gives (7 + 1) | 16 = 24.
  const Case cases[] = {
      {"plain", "1 \"plain\"", 1, "plain"},
      {"doubled quote", "2 \"say \"\"hi\"\"\"", 2, "say \"hi\""},
      {"escapes", "3 \"a\\tb\\nc\\\\d\\\"e\\r\\a\"", 3, "a\tb\nc\\d\"e\r\a"},
      {"octal and hex", "4 \"\\101\\x42\\0063\"", 4, "AB\0063"},
      // The trail byte 0x5C of a double-byte character is not an escape.
      {"gbk trail backslash", "5 \"\x95\\\"", 5, "\x95\\"},
      {"comma and joined", "6, \"comma \" \"joined\"", 6, "comma joined"},
      {"defined id", "ID_SEVEN \"seven\"", 7, "seven"},
      {"id expression", "(ID_SEVEN + 1) | 16 \"x\"", 24, "x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RcScript s = MustParse("#define ID_SEVEN 7\nSTRINGTABLE\nBEGIN\n" + c.body + "\nEND\n");
    ASSERT_EQ(s.strings.size(), 1u);
    EXPECT_EQ(s.strings[0].nId, c.id);
    EXPECT_EQ(s.strings[0].strText, c.expected);
    // The script has no LANGUAGE statement, so the entry stays at language 0.
    EXPECT_EQ(s.strings[0].wLanguage, 0);
  }
}

TEST(RcScriptTest, DialogStylesGetTheCompilersImplicitBits) {
  const unsigned kPopup = 0x80000000u, kBorder = 0x00800000u, kSysMenu = 0x00080000u, kCaption = 0x00C00000u,
                 kSetFont = 0x40u, kChildVisible = 0x50000000u, kTab = 0x00010000u;
  struct Case {
    const char* name;
    std::string statements;
    unsigned style;
  };
  // The default is popup, border and system menu, 0x80880000. CAPTION adds to it, giving
  // 0x80C80000, while STYLE discards it whole. FONT adds its bit even to an explicit STYLE:
  // 0x80000000 | 0x40.
  const Case cases[] = {
      {"no style", "", kPopup | kBorder | kSysMenu},
      {"caption", "CAPTION \"c\"\n", kPopup | kBorder | kSysMenu | kCaption},
      {"style replaces the default", "STYLE WS_POPUP\n", kPopup},
      {"font sets DS_SETFONT", "STYLE WS_POPUP\nFONT 9, \"f\"\n", kPopup | kSetFont},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RcScript s = MustParse("LANGUAGE LANG_CHINESE, SUBLANG_CHINESE_SIMPLIFIED\n100 DIALOGEX DISCARDABLE 1, 2, 3, 4\n" +
                           c.statements + "{\n}\n");
    ASSERT_EQ(s.dialogs.size(), 1u);
    EXPECT_EQ(s.dialogs[0].dwStyle, c.style);
    // Sublanguage 2 shifted left by ten bits, plus primary language 4, is 0x0804.
    EXPECT_EQ(s.dialogs[0].wLanguage, 0x0804);
    EXPECT_EQ(s.dialogs[0].x, 1);
    EXPECT_EQ(s.dialogs[0].cy, 4);
  }

  // The two forms order their fields differently: PUSHBUTTON has the style after the rectangle,
  // CONTROL has class and style before it.
  RcScript s = MustParse(
      "100 DIALOG 0, 0, 10, 10\nBEGIN\n"
      "  PUSHBUTTON \"P\", 7, 1, 2, 3, 4, WS_DISABLED\n"
      "  CONTROL \"C\", IDOK, \"Button\", BS_DEFPUSHBUTTON | WS_TABSTOP, -5, 6, 7, 8\n"
      "END\n");
  ASSERT_EQ(s.dialogs[0].controls.size(), 2u);
  const rc2table::RcControl& push = s.dialogs[0].controls[0];
  // The written WS_DISABLED joins the implied bits and does not replace them: 0x50000000 |
  // 0x00010000 | 0x08000000 = 0x58010000.
  EXPECT_EQ(push.dwStyle, kChildVisible | kTab | 0x08000000u);
  EXPECT_EQ(push.strClass, "BUTTON");
  const rc2table::RcControl& control = s.dialogs[0].controls[1];
  EXPECT_EQ(control.nId, 1u);
  // The script writes "Button"; the class name comes back in capitals, the same as for PUSHBUTTON.
  EXPECT_EQ(control.strClass, "BUTTON");
  EXPECT_EQ(control.dwStyle, kChildVisible | kTab | 1u);
  EXPECT_EQ(control.x, -5);
}

TEST(RcScriptTest, ConditionalsAndIncludes) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / "tarvik-rc2table-test";
  std::filesystem::create_directories(dir);
  {
    // The inner scope closes the stream, so the header is complete on disk before the parser opens
    // it.
    std::ofstream ids(dir / "ids.h");
    ids << "#pragma once\n#define IDS_A 11 // the first\n#define IDS_B (IDS_A + 1)\n";
  }
  // TARVIK_RC2TABLE must count as defined without the script defining it, or the branch with
  // winresrc.h would be taken. Inside that skipped branch the nested #if must still be counted, so
  // that #else pairs with the outer #ifndef.
  const std::string text =
      "#pragma code_page(936)\n"
      "#include \"ids.h\"\n"
      "#include \"ids.h\"\n"
      "#ifndef TARVIK_RC2TABLE\n#include <winresrc.h>\n#if 1\n#endif\n#else\n#define FROM_TOOL 1\n#endif\n"
      "/* a comment with\n# no directive */\n"
      "STRINGTABLE\nBEGIN\n  IDS_A \"a\"\n  IDS_B \"b\"\n#ifdef FROM_TOOL\n  FROM_TOOL \"tool\"\n#endif\nEND\n";
  RcScript script;
  std::string error;
  // main.rc is never written: its path only tells the parser in which folder to look for ids.h.
  ASSERT_TRUE(ParseRcText(text, (dir / "main.rc").string(), &script, &error)) << error;
  ASSERT_EQ(script.strings.size(), 3u);
  EXPECT_EQ(script.strings[0].nId, 11u);
  EXPECT_EQ(script.strings[1].nId, 12u);
  EXPECT_EQ(script.strings[2].strText, "tool");
  std::filesystem::remove_all(dir);
}

TEST(RcScriptTest, RefusesWhatItDoesNotUnderstandWithAPlace) {
  struct Case {
    std::string text;
    std::string where;    // "t.rc:<line>:"
    std::string message;  // part of the message
  };
  // Lines count from 1. A duplicate id is reported at its second definition, an open #ifdef at the
  // #ifdef itself, and a missing END at the last line of text. The width 70000 does not fit in
  // sixteen bits.
  const Case cases[] = {
      {"STRINGTABLE\nBEGIN\n1 \"abc\nEND\n", "t.rc:3:", "not closed"},
      {"#include <windows.h>\n", "t.rc:1:", "guard it"},
      {"#pragma code_page(65001)\n", "t.rc:1:", "code page 936"},
      {"STRINGTABLE\nBEGIN\n1 \"a\"\n1 \"b\"\nEND\n", "t.rc:4:", "defined twice"},
      {"STRINGTABLE\nBEGIN\nFOO \"x\"\nEND\n", "t.rc:3:", "unknown name FOO"},
      {"\n1 MENU\n", "t.rc:2:", "unsupported resource type MENU"},
      {"STRINGTABLE\nBEGIN\n1 L\"wide\"\nEND\n", "t.rc:3:", "wide strings"},
      {"STRINGTABLE\nBEGIN\n1 \"\\q\"\nEND\n", "t.rc:3:", "unknown escape"},
      {"#ifdef X\n", "t.rc:1:", "not closed by #endif"},
      {"1 DIALOG 0,0,1,1\nBEGIN\nLTEXT \"x\", 1, 0, 0, 1, 1\nEND\n", "t.rc:3:", "unsupported control"},
      {"STRINGTABLE\nBEGIN\n1 \"x\"\n", "t.rc:3:", "expected END"},
      {"#define F(x) x\n", "t.rc:1:", "parameters"},
      {"1 DIALOG 0,0,70000,1\nBEGIN\nEND\n", "t.rc:1:", "out of range"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    RcScript script;
    std::string error;
    EXPECT_FALSE(ParseRcText(c.text, "t.rc", &script, &error));
    // Searching backwards from position 0 can match only at the start, so the place has to open
    // the message.
    EXPECT_EQ(error.rfind(c.where, 0), 0u) << error;
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
  }
}

TEST(RcScriptTest, TableLiteralsKeepEveryByte) {
  RcScript script;
  rc2table::RcString s;
  s.nId = 9;
  s.wLanguage = 0x0804;
  // The explicit length counts the bytes q, quote, b, backslash, question mark, newline and 0xFF.
  s.strText = std::string("q\"b\\?\n\xFF", 7);
  script.strings.push_back(s);
  const std::string out = rc2table::EmitResourceTable(script, "g_table", "x.rc");
  // Three-digit octal cannot run into the next character, whereas a hex escape for the quote would
  // swallow the b after it. The 7 is the count of original bytes, not of the escaped text.
  EXPECT_NE(out.find("{9u, 0x0804, \"q\\042b\\134\\077\\012\\377\", 7}"), std::string::npos) << out;
  EXPECT_NE(out.find("const TARVIK_RESOURCE_TABLE g_table = {kStrings, 1, nullptr, 0};"), std::string::npos) << out;
}

}  // namespace
