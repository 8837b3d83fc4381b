// Authoring a knowledge base: the lossless JSON form and its round trips,
// text escapes, telling UTF-8 from code page 936, diffs, conversion of
// UTF-8 files and the format checks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "cli/authoring/Check.h"
#include "cli/authoring/Convert.h"
#include "cli/authoring/Diff.h"
#include "cli/authoring/Encoding.h"
#include "cli/authoring/KbJson.h"
#include "cli/authoring/Secrets.h"
#include "cli/authoring/UnifiedDiff.h"
#include "tests/support/files.h"
#include "linedoc/XMLDoc.h"
#include "widl/WIDLDoc.h"
#include "platform/terminal.h"

#if !defined(_WIN32)
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#ifndef TARVIK_EXAMPLE_KB
#error "TARVIK_EXAMPLE_KB names the example knowledge base"
#endif

using namespace tarvik_cli;

namespace {

// The document as the library would write it, in the bytes of code page 936 and not in UTF-8. The
// tests compare documents by this text.
std::string Text(const CXMLDoc& doc) { return Str(doc.GetXMLDoc()); }

// Passes the length along with the bytes. A text that fails to load marks the test as failed but
// does not stop it.
CXMLDoc* Load(CXMLDoc& doc, const std::string& text) {
  EXPECT_EQ(doc.SetXMLDoc(CString(text.data(), static_cast<int>(text.size()))), XMLDOC_LOAD_OK) << text;
  return &doc;
}

// Export then import; the imported document's text.
std::string RoundTrip(const CXMLDoc& doc, const std::string& kind, std::string* pJson = nullptr) {
  // Takes the kind from the caller and later checks that the import reads the same kind back out
  // of the JSON. With pJson the caller also gets the JSON in between, to look at the form chosen
  // for a line.
  const std::string json = ExportJson(doc, kind);
  if (pJson) *pJson = json;
  CXMLDoc back;
  std::string gotKind, error;
  EXPECT_TRUE(ImportJson(json, back, gotKind, error)) << error << "\n" << json;
  EXPECT_EQ(gotKind, kind);
  return Text(back);
}

// ---- Round trips ---------------------------------------------------------------------

TEST(KbJson, RoundTripsTheExampleAndFixtureFiles) {
  const std::string data = TARVIK_TEST_DATA_DIR;
  const std::string example = TARVIK_EXAMPLE_KB;
  // The kind stands beside the path because one of the files is named .xml, so the ending would
  // not tell it.
  struct Case {
    std::string path, kind;
  } cases[] = {
      {example + "/index.ukdl", "ukdl"},          {example + "/local.widl", "widl"},
      {example + "/web.widl", "widl"},            {data + "/widl/gbk_services.widl", "widl"},
      {data + "/linedoc/gbk_crlf.xml", "widl"},   {data + "/ukdl/gbk-web.widl", "widl"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    CXMLDoc doc;
    ASSERT_EQ(doc.LoadXMLDoc(c.path.c_str()), XMLDOC_LOAD_OK);
    const std::string file = ReadBytes(c.path.c_str());
    const std::string back = RoundTrip(doc, c.kind);
    // The same lines always; the same bytes for a file the library wrote.
    EXPECT_EQ(back, Text(doc));
    if (file == Text(doc)) {
      EXPECT_EQ(back, file);
    }
  }
}

// Compares with stored exports beside the sources (name.json), so a change in spacing or key order
// fails here even when the JSON would still import the same.
TEST(KbJson, ExportWritesTheBytesItAlwaysWrote) {
  // Exports made before the export streamed, of files with every kind of
  // entry: named and pair forms, escaped texts, open and nested blocks past
  // the depth written as blocks, stray closing lines, raw lines.
  const std::string data = std::string(TARVIK_TEST_DATA_DIR) + "/kbjson/";
  for (const char* name : {"awkward.widl", "web.widl", "index.ukdl"}) {
    SCOPED_TRACE(name);
    CXMLDoc doc;
    ASSERT_EQ(doc.LoadXMLDoc((data + name).c_str()), XMLDOC_LOAD_OK);
    const std::string kind = std::string(name).find(".ukdl") != std::string::npos ? "ukdl" : "widl";
    const std::string json = ExportJson(doc, kind);
    EXPECT_EQ(json, ReadBytes((data + name + ".json").c_str()));
    // And it imports as the same lines, the file's own bytes.
    CXMLDoc back;
    std::string gotKind, error;
    ASSERT_TRUE(ImportJson(json, back, gotKind, error)) << error;
    EXPECT_EQ(Text(back), Text(doc));
    // A sink that fails stops the export.
    size_t pieces = 0;
    // The sink refuses the first piece and would accept later ones, since ++pieces > 1 is false
    // just once. An export that looked only at its last write would report success, so the failure
    // has to be remembered.
    EXPECT_FALSE(WriteJson(doc, kind, [&pieces](const char*, size_t) { return ++pieces > 1; }));
  }
}

TEST(KbJson, AwkwardLinesComeBackAsTheyWere) {
  // Trail bytes that are ASCII letters (華 C8 41, 學 8C 57), bytes that are
  // no code-page-936 character (81 20, FF), a backslash, an attribute that
  // repeats, unknown elements and attributes, a binding left open, lines
  // closed across each other, a stray closing line and raw lines.
  const std::string doc = GbkFile(
                              "<?xml version=\"1.0\" encoding=\"GBK\"?>\n"
                              "<!-- a comment\nover two lines -->\n"
                              "<widl name=\"華學\" version=\"2.0\">\n"
                              "<service name=\"a\\b\" url=\"x\" url=\"y\"/>\n") +
                          "<service name=\"bad\x81 \xFF\" input=\"0001\"/>\r\n" +
                          GbkFile(
                              "<binding name=\"0001\" type=\"input\">\n"
                              "<variable name=\"用户\" nullok=\"1\" value=\"&lt;&amp;&#9;\"/>\n"
                              "<extra x=\"1\">\n"
                              "<binding name=\"inner\">\n"
                              "</binding>\n"
                              "</binding>\n"
                              "<binding name=\"open\">\n"
                              "<a><b></a></b>\n"
                              "</stray>\n"
                              "text between tags\n"
                              "</widl>\n");
  // The document mixes text converted by GbkFile with one line of raw bytes. That line ends in
  // "\r\n" by hand, the line end that the converted text gets from GbkFile.
  CXMLDoc src;
  ASSERT_EQ(src.SetXMLDoc(CString(doc.data(), static_cast<int>(doc.size()))), XMLDOC_LOAD_OK);
  std::string json;
  EXPECT_EQ(RoundTrip(src, "widl", &json), Text(src));
  // Bytes that do not convert are escaped, never replaced.
  EXPECT_NE(json.find("\"escaped\": \"bad\\\\x81 \\\\xFF\""), std::string::npos) << json;
  // A converter that gave up on a byte would typically leave a question mark. The search starts at
  // "bad" because the XML declaration before it holds question marks of its own.
  EXPECT_EQ(json.find('?', json.find("bad")), std::string::npos);
  // The backslash is doubled once, by JSON itself: a text that converts fully is a plain string.
  // In the escaped form above it is doubled twice over, JSON's escape on top of the text's own
  // \x81.
  EXPECT_NE(json.find("\"a\\\\b\""), std::string::npos) << json;
  // A service is one object with named fields; a binding carries its lines.
  EXPECT_NE(json.find("\"service\": {\n"), std::string::npos) << json;
  EXPECT_NE(json.find("\"nullok\": \"1\""), std::string::npos);
  // An object cannot hold url twice, so this service has to fall back to a list of attribute pairs
  // under "element".
  EXPECT_NE(json.find("\"element\": \"service\""), std::string::npos) << "a repeated attribute needs the pair form";
  EXPECT_NE(json.find("\"open\": true"), std::string::npos);
  EXPECT_NE(json.find("\"close\": \"stray\""), std::string::npos);
}

TEST(KbJson, EmptyDocumentAndEscapedNames) {
  CXMLDoc empty;
  EXPECT_EQ(RoundTrip(empty, "widl"), "");
  // An element name and an attribute name with bytes that do not convert.
  CXMLDoc odd;
  // The line is built by hand to get bytes into an element and an attribute name. It is handed to
  // the document through AddLine and not deleted here.
  CXMLLine* p = new CXMLLine(odd.m_strLineContext);
  p->SetElement("w\xFF");
  p->SetType(XMLLINE_CLOSED);
  p->AddAttribute("n\xFF", "v\xFF");
  odd.AddLine(0, p);
  std::string json;
  EXPECT_EQ(RoundTrip(odd, "widl", &json), Text(odd));
  // Names go through the same escaping as values: the byte FF after w is written as \xFF in an
  // object marked "escaped".
  EXPECT_NE(json.find("\"escaped\": \"w\\\\xFF\""), std::string::npos) << json;
}

// n bindings, each inside the one before.
std::string Nested(int n) {
  // For n = 2 this gives [{"binding": {}, "lines": [{"binding": {}, "lines": []}]}]: n openings,
  // an empty innermost list, then n closings.
  std::string s;
  for (int i = 0; i < n; ++i) s += "[{\"binding\": {}, \"lines\": ";
  s += "[]";
  for (int i = 0; i < n; ++i) s += "}]";
  return s;
}

TEST(KbJson, DeepNestingIsWrittenLineByLine) {
  // Bindings nested 100 deep: blocks down to 64, the rest as lines.
  std::string text = "<widl>\r\n";
  for (int i = 0; i < 100; ++i) text += "<binding name=\"" + std::to_string(i) + "\">\r\n";
  for (int i = 0; i < 100; ++i) text += "</binding>\r\n";
  text += "</widl>\r\n";
  CXMLDoc doc;
  Load(doc, text);
  std::string json;
  EXPECT_EQ(RoundTrip(doc, "widl", &json), text);
  // Past the block depth a binding is a line marked open, and its closing line is an entry of its
  // own. Both forms must be present, and the text still has to come back unchanged.
  EXPECT_NE(json.find("\"open\": true"), std::string::npos);
  EXPECT_NE(json.find("\"close\": \"binding\""), std::string::npos);
}

TEST(KbJson, ImportRefusesWhatItCannotWriteFaithfully) {
  // Wraps the lines in an otherwise valid document, so that a case holds the one fault it is
  // about. The head can be replaced to put the fault there instead.
  auto doc = [](const std::string& lines, const std::string& head = "\"format\": \"tarvik-kb\", \"version\": 1") {
    return "{" + head + ", \"kind\": \"widl\", \"lines\": " + lines + "}";
  };
  // Faults of JSON syntax are placed by line and column from 1, faults of content by a path with
  // indexes from 0. In the first case the second line is a space, "version": 1, a comma, a space
  // and then the stray bracket, which makes it column 16.
  struct Case {
    std::string json, error;
  } cases[] = {
      {"{\"format\": \"tarvik-kb\",\n \"version\": 1, [", "not valid JSON at line 2, column 16"},
      {"[1, 2]", "the document is a JSON object"},
      {doc("[]", "\"format\": \"tarvik-kb\", \"version\": 2"), "\"version\" is 2"},
      {doc("[]", "\"format\": \"other\", \"version\": 1"), "\"format\""},
      {doc("[]", "\"format\": \"tarvik-kb\", \"version\": 1, \"comment\": \"x\""), "unknown key \"comment\" at the top"},
      {doc("[{\"servise\": {}}]"), "lines[0]: unknown key \"servise\""},
      {doc("[{\"service\": {\"url\": \"\xF0\x9F\x98\x80\"}}]"), "lines[0].service.url: the character U+1F600"},
      {doc("[{\"service\": {\"name\": \"a\", \"name\": \"b\"}}]"), "\"name\" appears twice"},
      {doc("[{\"service\": {\"name\": {\"escaped\": \"\\\\q\"}}}]"), "lines[0].service.name: the escape"},
      {doc("[{\"raw\": \"<!-- never closed\"}]"), "lines[0].raw: this text does not read back"},
      {doc("[{\"service\": {\"name\": \"a\\u0000b\"}}]"), "NUL"},
      {doc("[{\"element\": \"a b\", \"attributes\": []}]"), "read back"},
      {doc("[{\"binding\": {}, \"lines\": [{\"variable\": []}]}]"), "lines[0].lines[0].variable: the attributes are an object"},
      {doc("[{\"raw\": \"x\", \"close\": \"y\"}]"), "holds one of raw"},
      {doc(Nested(300)), "blocks nest deeper than 256"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    CXMLDoc out;
    std::string kind, error;
    EXPECT_FALSE(ImportJson(c.json, out, kind, error));
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
    // The import is all or nothing: a fault found in a late line must not leave the earlier ones
    // in the document.
    EXPECT_EQ(out.GetLineCount(), 0);
  }
}

TEST(KbJson, ImportReadsAStreamWithinItsLimit) {
  const std::string json = ReadBytes((std::string(TARVIK_TEST_DATA_DIR) + "/kbjson/web.widl.json").c_str());
  // The limit is inclusive: a file of exactly that size is read, and with one byte less allowed
  // the same file is refused.
  for (size_t limit : {json.size(), json.size() - 1}) {
    SCOPED_TRACE(limit);
    std::FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(json.data(), 1, json.size(), f), json.size());
    // Between writing and reading the same stream the position has to be set anew, and the import
    // reads from where the stream stands.
    std::rewind(f);
    CXMLDoc doc;
    std::string kind, error;
    // Starts as true so that a successful import has to clear it.
    bool bTooLarge = true;
    const bool bOK = ImportJson(f, limit, doc, kind, error, nullptr, &bTooLarge);
    // The caller keeps the stream: the import reads it but leaves closing to the test, and tmpfile
    // removes the file at that moment.
    std::fclose(f);
    EXPECT_EQ(bOK, limit == json.size()) << error;
    EXPECT_EQ(bTooLarge, limit < json.size());
    if (bOK) EXPECT_EQ(Text(doc), ReadBytes((std::string(TARVIK_TEST_DATA_DIR) + "/kbjson/web.widl").c_str()));
    else EXPECT_EQ(doc.GetLineCount(), 0);
  }
}

// ---- Texts ---------------------------------------------------------------------------

TEST(Encoding, TextsConvertBackByteForByte) {
  // The last text is four plain characters, a backslash and x41. It must come back as those and
  // not be taken for an escape of the letter A, which is why exported backslashes are doubled in
  // an escaped text.
  const std::string cases[] = {"", "plain", Gbk("登录"), "a\\b", "\x81", "\xFF\xFE", Gbk("華") + "\x81\x20" + Gbk("學"),
                               "\x80", "\\x41"};
  for (const std::string& s : cases) {
    // Shown in hex because several of these byte strings cannot be printed as text.
    SCOPED_TRACE(HexBytes(s));
    CExportedText t = ExportText(s);
    std::string back, problem;
    // The flag has to travel with the text: a\\b stands for one backslash when escaped and for two
    // when not.
    ASSERT_TRUE(ImportText(t.strUTF8, t.bEscaped, back, problem)) << problem;
    EXPECT_EQ(back, s);
  }
  EXPECT_FALSE(ExportText(Gbk("登录")).bEscaped);
  EXPECT_EQ(ExportText(Gbk("登录")).strUTF8, "登录");
  // One byte that does not convert switches the whole text to the escaped form. The bytes a,
  // backslash, b, 81 become a\\b\x81, with the good backslash doubled as well.
  EXPECT_EQ(ExportText("a\\b\x81").strUTF8, "a\\\\b\\x81");
}

// Measured: Chinese UTF-8 read as code page 936 keeps at most a third of its
// pairs in the common GB2312 rows (or breaks apart); GBK text all of them.
TEST(Encoding, TellsUtf8FromCodePage936) {
  // The same words are judged in both encodings. The short ones are the hard cases, since two or
  // three characters leave few byte pairs to go by.
  const std::string chinese[] = {"登录", "中文", "密码", "天气预报", "查询余额", "本地知识库", "验证码",
                                 "华夏银行网上银行登录页面", "请输入您的用户名和密码，然后点击登录按钮。"};
  for (const std::string& t : chinese) {
    SCOPED_TRACE(t);
    EXPECT_EQ(GuessEncoding(t.data(), t.size()), TextGuess::kUTF8);
    const std::string g = Gbk(t);
    EXPECT_EQ(GuessEncoding(g.data(), g.size()), TextGuess::kCP936);
  }
  // Plain ASCII reads the same in both encodings and gets an answer of its own. In the case that
  // mixes both, a single sequence that is not UTF-8 decides against UTF-8 for the whole text,
  // while a byte-order mark comes with the opposite answer.
  struct Case {
    std::string bytes;
    TextGuess guess;
  } cases[] = {
      {"url=\"https://a.example/\"", TextGuess::kAscii},
      {"", TextGuess::kAscii},
      // 猫毛 in GBK (C3 A8 C3 AB) is also well-formed UTF-8 ("è«"): common
      // Hanzi both, so code page 936.
      {Gbk("猫毛"), TextGuess::kCP936},
      // Overlong forms and lone continuation bytes are not UTF-8.
      {"\xC1\xAA", TextGuess::kCP936},
      {"name=\"" + std::string("登录") + "\" value=\"" + Gbk("登录") + "\"", TextGuess::kCP936},
      {"\xEF\xBB\xBF<widl name=\"天气\">", TextGuess::kUTF8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(HexBytes(c.bytes));
    EXPECT_EQ(GuessEncoding(c.bytes.data(), c.bytes.size()), c.guess);
  }
}

TEST(Encoding, MarksDeclarationsAndInvalidSequences) {
  size_t n = 0;
  EXPECT_EQ(ByteOrderMark("\xEF\xBB\xBF<a/>", &n), "UTF-8");
  EXPECT_EQ(n, 3u);
  EXPECT_EQ(ByteOrderMark("<a/>", &n), "");
  size_t b = 0, e = 0;
  // Has a mark in front, single quotes and spaces around the equals sign, forms that a plain
  // search for encoding=" would miss.
  const std::string decl = "\xEF\xBB\xBF<?xml version='1.0' encoding = 'utf-8'?>\n<a/>";
  EXPECT_EQ(DeclaredEncoding(decl, &b, &e), "utf-8");
  // The two offsets enclose the value without its quotes and count from the start of the string,
  // mark included, so the name can be cut out or replaced in place.
  EXPECT_EQ(decl.substr(b, e - b), "utf-8");
  EXPECT_EQ(DeclaredEncoding("<?xml version=\"1.0\"?><a/>"), "");
  // An attribute called encoding on an ordinary element is not a declaration.
  EXPECT_EQ(DeclaredEncoding("<a encoding=\"x\"/>"), "");
  EXPECT_TRUE(IsCP936Name("gb2312"));
  EXPECT_FALSE(IsCP936Name("UTF-8"));

  const std::string file = GbkFile("<a n=\"登录\"/>\n") + "<b n=\"x\x81\x20y\xFF\xFF\"/>\r\n" + GbkFile("<c/>\n") +
                           "<d v=\"\x80\xFE\x39\"/>\r\n";
  // The 10 caps the number of findings; the text has three, so the cap does not cut the list.
  std::vector<CBadBytes> bad = FindInvalidCP936(file, 10);
  ASSERT_EQ(bad.size(), 3u);
  EXPECT_EQ(bad[0].nLine, 2);
  // Columns count bytes from 1: <b n="x takes up columns 1 to 7, so the byte 81 stands at 8. The
  // space after it cannot be a trail byte and is not part of the finding, and the y at 10 puts the
  // run of FF at 11.
  EXPECT_EQ(bad[0].nColumn, 8);
  EXPECT_EQ(bad[0].strBytes, "\x81");
  EXPECT_EQ(bad[1].nColumn, 11);
  EXPECT_EQ(bad[1].strBytes, "\xFF\xFF");  // a run is one finding
  EXPECT_EQ(bad[2].nLine, 4);
  EXPECT_EQ(bad[2].strBytes, "\xFE");  // a lead byte without its trail byte; 80 is the euro sign
}

// ---- diff ---------------------------------------------------------------------------

// A diff in short: "changed 登录 0041->0042 [ver url] input(changed +v3 ~us(formname) -ps reordered)", one
// service per line; names in UTF-8.
std::string Utf8(const CString& s) {
  CString out;
  // A name that does not convert is shown as hex, so a failed expectation still says which bytes
  // it held.
  if (!tarvik_terminal::ConvertText("CP936", "UTF-8", s.GetString(), static_cast<size_t>(s.GetLength()), out))
    return HexBytes(Str(s));
  return Str(out);
}

// Writes the differences in a fixed order: root, auth, query, then services. Empty parts are left
// out, so equal documents give an empty string. A version that stayed the same on a changed
// service shows as "=ver".
std::string Describe(const CDocumentDiff& d) {
  std::string r;
  // Lists the names of changed fields without their values, as in [ver url].
  auto fields = [](const std::vector<CFieldChange>& f) {
    std::string s;
    for (const CFieldChange& c : f) s += (s.empty() ? "" : " ") + Str(c.strName);
    return "[" + s + "]";
  };
  // Marks a variable with + for added, - for removed and ~ for changed; only a changed one is
  // followed by its fields, as in ~us[formname].
  auto vars = [&](const std::vector<CVariableChange>& v) {
    std::string s;
    for (const CVariableChange& c : v) {
      s += c.strChange == "added" ? " +" : c.strChange == "removed" ? " -" : " ~";
      s += Utf8(c.strName);
      if (c.strChange == "changed") s += fields(c.fields);
    }
    return s;
  };
  if (!d.root.empty()) r += "root " + fields(d.root) + "\n";
  if (!d.auth.empty()) r += "auth " + fields(d.auth) + "\n";
  if (!d.query.empty()) r += "query" + vars(d.query) + "\n";
  for (const CServiceChange& c : d.services) {
    // An added or removed service is named and nothing more, since there is no counterpart to
    // compare it with.
    r += c.strChange + " " + Utf8(c.strName);
    if (c.strChange == "changed") {
      if (c.strOldVersion != c.strNewVersion) r += " " + Str(c.strOldVersion) + "->" + Str(c.strNewVersion);
      if (c.bVersionUnchanged) r += " =ver";
      if (!c.fields.empty()) r += " " + fields(c.fields);
      for (const CBindingChange& b : c.bindings) {
        r += " " + b.strRole + "(" + b.strChange + (b.bMissingNew ? " missing" : "") + vars(b.variables);
        if (!b.fields.empty()) r += " " + fields(b.fields);
        if (b.bReordered) r += " reordered";
        r += ")";
      }
    }
    r += "\n";
  }
  return r;
}

// Both services name binding 1 as their input, so an edit inside it must show up under both;
// binding 2 belongs to the first service alone. The text is UTF-8 here and is converted when
// loaded.
const char kDiffBase[] =
    "<widl name=\"kb\" version=\"2.0\">\n"
    "<service name=\"登录\" extend=\"web\" provider=\"華夏.example\" ver=\"0041\" url=\"https://a.華夏.example/\" "
    "input=\"1\" output=\"2\" authpass=\"x\"/>\n"
    "<binding name=\"1\" type=\"input\">\n"
    "<variable name=\"us\" formname=\"u\"/>\n"
    "<variable name=\"ps\" formname=\"p\" usage=\"PASSWORD\"/>\n"
    "</binding>\n"
    "<binding name=\"2\" type=\"output\">\n"
    "<variable name=\"r\" formname=\"r\"/>\n"
    "</binding>\n"
    "<service name=\"天气\" extend=\"web\" provider=\"气象.example\" ver=\"0001\" input=\"1\"/>\n"
    "</widl>\n";

// Replaces the first occurrence only, so the text searched for must be long enough to hit the
// right line. A text that is not found fails the test; otherwise a misspelt edit would leave the
// document as it was without a word.
std::string Replace(std::string s, const std::string& from, const std::string& to) {
  const size_t at = s.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) s.replace(at, from.size(), to);
  return s;
}

TEST(Diff, ReportsServicesFieldByFieldAndVariableByVariable) {
  const std::string base = kDiffBase;
  // A service is known by its key, so a new name counts as one service added and one removed. A
  // binding is compared by its lines: pointing input at a copy under another name changes the
  // field input alone, while a name that leads nowhere reports the binding as missing and its
  // variables as removed.
  struct Case {
    const char* what;
    std::string changed;  // UTF-8
    std::string expected;
  } cases[] = {
      {"the same", base, ""},
      {"only other lines", Replace(base, "</widl>", "<!-- x -->\n</widl>"), ""},
      {"version and url", Replace(Replace(base, "0041", "0042"), "https://a.", "http://a."),
       "changed 登录 0041->0042 [ver url]\n"},
      {"key letter case folds", Replace(base, "extend=\"web\" provider=\"華夏", "extend=\"WEB\" provider=\"華夏"),
       "changed 登录 =ver [extend]\n"},
      {"a shared binding changes both services",
       Replace(base, "<variable name=\"ps\"", "<variable name=\"v3\" formname=\"v\"/>\n<variable name=\"ps\""),
       "changed 登录 =ver input(changed +v3)\nchanged 天气 =ver input(changed +v3)\n"},
      {"variable changed and removed",
       Replace(Replace(base, "formname=\"u\"", "formname=\"user\""), "<variable name=\"r\" formname=\"r\"/>\n", ""),
       "changed 登录 =ver input(changed ~us[formname]) output(changed -r)\nchanged 天气 =ver input(changed ~us[formname])\n"},
      {"variables reordered",
       Replace(Replace(base, "<variable name=\"us\" formname=\"u\"/>\n", ""), "</binding>",
               "<variable name=\"us\" formname=\"u\"/>\n</binding>"),
       "changed 登录 =ver input(changed reordered)\nchanged 天气 =ver input(changed reordered)\n"},
      {"binding renamed, same lines", Replace(Replace(base, "input=\"1\" output", "input=\"9\" output"),
                                             "</widl>", "<binding name=\"9\" type=\"input\">\n"
                                                        "<variable name=\"us\" formname=\"u\"/>\n"
                                                        "<variable name=\"ps\" formname=\"p\" usage=\"PASSWORD\"/>\n"
                                                        "</binding>\n</widl>"),
       "changed 登录 =ver [input]\n"},
      {"binding gone", Replace(base, "<binding name=\"2\"", "<binding name=\"3\""),
       "changed 登录 =ver output(changed missing -r [type])\n"},
      {"added and removed", Replace(base, "name=\"天气\"", "name=\"天气预报\""), "added 天气预报\nremoved 天气\n"},
      {"root", Replace(base, "version=\"2.0\"", "version=\"2.1\""), "root [version]\n"},
  };
  CXMLDoc oldDoc;
  Load(oldDoc, Gbk(base));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CXMLDoc newDoc;
    Load(newDoc, Gbk(c.changed));
    const CDocumentDiff d = DiffDocuments(oldDoc, newDoc, "widl");
    // In the case of version and url, 0041 became 0042 and https became http: the version then
    // appears twice, as the arrow 0041->0042 and as the field ver.
    EXPECT_EQ(Describe(d), c.expected);
    // The document's own verdict has to agree with the list, including for edits that touch only
    // comments.
    EXPECT_EQ(d.Same(), c.expected.empty());
  }
}

TEST(Diff, BumpRaisesTheVersionsOfChangedServicesOrNone) {
  struct Case {
    const char* v;
    // A version that can be raised has exactly four digits, or is empty and starts at 0001.
    // Anything else, and 9999 for which no four-digit number follows, is refused.
    const char* next;  // "" when it cannot be raised
  } versions[] = {{"0003", "0004"}, {"0099", "0100"}, {"9998", "9999"}, {"", "0001"},
                  {"9999", ""},     {"003", ""},      {"00041", ""},    {"00a1", ""}, {"-001", ""}};
  for (const Case& c : versions) {
    SCOPED_TRACE(c.v);
    // A recognisable starting value shows that a refused version leaves the output alone.
    CString next = "untouched";
    EXPECT_EQ(NextVersion(c.v, next), *c.next != 0);
    EXPECT_EQ(Str(next), *c.next ? c.next : "untouched");
  }
  // 登录 changed under its version, 天气 changed with a new one.
  const std::string base = kDiffBase;
  // The first service changes its url under the old version; the second changes a field and goes
  // from 0001 to 0002 as well. Only the first is in need of a raise.
  const std::string changed = Replace(Replace(base, "https://a.", "https://b."), "ver=\"0001\" input=\"1\"",
                                      "ver=\"0002\" input=\"1\" timeout=\"9\"");
  CXMLDoc oldDoc, newDoc;
  Load(oldDoc, Gbk(base));
  Load(newDoc, Gbk(changed));
  std::vector<CVersionBump> bumps;
  ASSERT_TRUE(BumpVersions(oldDoc, newDoc, bumps));
  ASSERT_EQ(bumps.size(), 1u);
  EXPECT_EQ(Utf8(bumps[0].strName), "登录");
  EXPECT_EQ(Str(bumps[0].strOld) + " -> " + Str(bumps[0].strNew), "0041 -> 0042");
  EXPECT_EQ(bumps[0].nLine, 2);
  // The raise is made in the new document itself, and the version is the one thing that differs
  // from the text loaded.
  EXPECT_EQ(Text(newDoc), GbkFile(Replace(changed, "0041", "0042")));
  // Now nothing differs under an unchanged version.
  CXMLDoc raised;
  Load(raised, Text(newDoc));
  // The vector still holds the bump from before, so finding it empty also shows that the call
  // clears it first.
  ASSERT_TRUE(BumpVersions(oldDoc, raised, bumps));
  EXPECT_TRUE(bumps.empty());
  // One version that cannot be raised: every one named, nothing changed.
  CXMLDoc top, topNew;
  Load(top, Gbk(Replace(base, "0041", "9999")));
  // Both services are changed under unchanged versions: one stands at 9999 and cannot be raised,
  // the other at 0001 could be.
  Load(topNew, Gbk(Replace(Replace(Replace(base, "0041", "9999"), "ver=\"0001\" input", "ver=\"0001\" timeout=\"5\" input"),
                           "https://a.", "https://b.")));
  const std::string before = Text(topNew);
  EXPECT_FALSE(BumpVersions(top, topNew, bumps));
  ASSERT_EQ(bumps.size(), 2u);
  EXPECT_EQ(Str(bumps[0].strOld), "9999");
  // An empty new version marks the service that blocks the raise; the other is listed with the
  // version it would have got.
  EXPECT_TRUE(bumps[0].strNew.IsEmpty());
  EXPECT_EQ(Str(bumps[1].strOld) + " -> " + Str(bumps[1].strNew), "0001 -> 0002");
  // All or none: the service that could be raised keeps 0001 in the text because the other one
  // could not.
  EXPECT_EQ(Text(topNew), before);
}

// Applies a unified diff to a: what the hunks say b is, or "?" when a hunk
// does not fit a.
std::vector<std::string> ApplyUnified(const std::vector<std::string>& a, const std::string& diff) {
  // Independent of the code under test: it rebuilds b from a and the hunks, so UnifiedDiff is
  // judged by what its output means and not by how it chose the hunks.
  std::vector<std::string> lines, out;
  for (size_t at = 0; at < diff.size();) {
    const size_t end = diff.find('\n', at);
    // The splitting relies on a newline at the end of each line of the diff, the last one
    // included.
    lines.push_back(diff.substr(at, end - at));
    at = end + 1;
  }
  size_t next = 0;  // the first line of a not yet copied
  // Starts behind the two header lines. An empty diff has no lines at all, the loop does not run,
  // and a is copied through unchanged.
  for (size_t k = 2; k < lines.size(); ++k) {
    int oldStart = 0, oldCount = 1, newStart = 0, newCount = 1;
    const std::string& h = lines[k];
    if (std::sscanf(h.c_str(), "@@ -%d,%d +%d,%d @@", &oldStart, &oldCount, &newStart, &newCount) != 4) {
      // A count of 1 is left out of the header, which gives four forms. The counts are set back
      // first because a pattern that fails halfway has already stored numbers: "@@ -0,0 +1 @@"
      // fills three values of the first pattern before it stops.
      oldCount = newCount = 1;
      if (std::sscanf(h.c_str(), "@@ -%d,%d +%d @@", &oldStart, &oldCount, &newStart) != 3 &&
          std::sscanf(h.c_str(), "@@ -%d +%d,%d @@", &oldStart, &newStart, &newCount) != 3 &&
          std::sscanf(h.c_str(), "@@ -%d +%d @@", &oldStart, &newStart) != 2)
        return {"?"};
    }
    // Header lines count from 1, hence the minus one. A hunk that takes no old lines names the
    // line before the insertion instead, which is already the right index: -0,0 means before the
    // first line of a.
    const size_t first = oldCount == 0 ? static_cast<size_t>(oldStart) : static_cast<size_t>(oldStart - 1);
    while (next < first && next < a.size()) out.push_back(a[next++]);
    int seenOld = 0, seenNew = 0;
    // Runs up to the next header. A text line that itself begins with @@ is not mistaken for one,
    // because in a hunk it stands behind its mark.
    for (++k; k < lines.size() && lines[k].rfind("@@", 0) != 0; ++k) {
      const char c = lines[k][0];
      const std::string text = lines[k].substr(1);
      // Kept and removed lines must both be found in a at this point, so a hunk put in the wrong
      // place is detected here.
      if (c != '+') {
        if (next >= a.size() || a[next] != text) return {"?"};
        ++next, ++seenOld;
      }
      // Kept lines and added lines go to the result, removed ones do not.
      if (c != '-') out.push_back(text), ++seenNew;
    }
    // The outer loop steps forward again, so without this the next header would be skipped.
    --k;
    // The counts in the header have to match the lines that followed, or other patch tools would
    // reject the hunk.
    if (seenOld != oldCount || seenNew != newCount) return {"?"};
  }
  while (next < a.size()) out.push_back(a[next++]);
  return out;
}

TEST(Diff, UnifiedHunksTurnTheOldLinesIntoTheNew) {
  // Makes a line of each character, so that "abc" stands for a file of three lines.
  auto L = [](const std::string& s) {
    std::vector<std::string> r;
    for (char c : s) r.push_back(std::string(1, c));
    return r;
  };
  // Three lines of context are kept around a change. With 6 lines between two changes the contexts
  // meet and the hunks join; with 7 the middle line, d in the last case, belongs to neither, and
  // two hunks are written.
  struct Case {
    const char *a, *b, *hunks;
  } cases[] = {
      {"abc", "abc", ""},
      {"abcdefghij", "abcdeXghij", "@@ -3,7 +3,7 @@\n c\n d\n e\n-f\n+X\n g\n h\n i\n"},
      {"bc", "abc", "@@ -1,2 +1,3 @@\n+a\n b\n c\n"},
      {"abc", "ab", "@@ -1,3 +1,2 @@\n a\n b\n-c\n"},
      {"", "a", "@@ -0,0 +1 @@\n+a\n"},
      {"a", "", "@@ -1 +0,0 @@\n-a\n"},
      // Changes with 6 same lines between share a hunk; with 7 they do not.
      {"1abcde2", "Xabcde2Y", "@@ -1,7 +1,8 @@\n-1\n+X\n a\n b\n c\n d\n e\n 2\n+Y\n"},
      {"1abcdef2", "Xabcdef2Y", "@@ -1,4 +1,4 @@\n-1\n+X\n a\n b\n c\n@@ -6,3 +6,4 @@\n e\n f\n 2\n+Y\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " -> " + c.b);
    const std::string d = UnifiedDiff(L(c.a), L(c.b), "old", "new");
    // Equal files give an empty string, without even the two header lines.
    EXPECT_EQ(d, *c.hunks ? std::string("--- old\n+++ new\n") + c.hunks : "");
  }
  // Random edits, and files too different for the shortest search: the
  // hunks always turn a into b.
  std::mt19937 rng(7);
  for (int round = 0; round < 60; ++round) {
    SCOPED_TRACE(round);
    // The first 50 rounds use up to 39 lines, the last ten use 6000. The numbers come from rng() %
    // n with a fixed seed and not from a distribution, whose results may differ between standard
    // libraries, so a failing round can be repeated anywhere.
    const size_t n = round < 50 ? rng() % 40 : 6000;
    std::vector<std::string> a, b;
    // Just eight different lines, so that many repeat and there are several ways to match them up.
    for (size_t i = 0; i < n; ++i) a.push_back(std::to_string(rng() % 8));
    for (const std::string& x : a) {
      // Drops about a fifth of the lines and puts a new one in front of about a fifth of the rest.
      if (rng() % 5 == 0) continue;
      if (rng() % 5 == 0) b.push_back(std::to_string(rng() % 8 + (round < 50 ? 0 : 100)));
      // In the large rounds a kept line gets a quote mark and an inserted one a number from 100
      // up, so a and b have no line in common.
      b.push_back(round < 50 ? x : x + "'");
    }
    const std::string d = UnifiedDiff(a, b, "old", "new");
    EXPECT_EQ(ApplyUnified(a, d), b);
    // Random edits may leave b equal to a, for instance when n is 0; the diff must be empty
    // exactly then.
    EXPECT_EQ(d.empty(), a == b);
  }
}

TEST(Diff, UnifiedLinesAreUtf8WithSecretsMasked) {
  CXMLDoc doc;
  Load(doc, GbkFile("<widl name=\"華\">\n<service name=\"s\" authuser=\"me\" authpass=\"pw\"/>\n"
                    "<variable name=\"p\" usage=\"password\" value=\"v1\" value=\"v2\"/>\n"
                    "<variable name=\"q\" value=\"plain\"/>\n</widl>\n"));
  // With false the secrets are masked. The user name of the auth pair counts as one, not just the
  // password, and the mask has a fixed length that does not give away the length of the value.
  const std::vector<std::string> masked = ShownLines(doc, false);
  ASSERT_EQ(masked.size(), 5u);
  EXPECT_EQ(masked[0], "<widl name=\"華\">");
  EXPECT_EQ(masked[1], "<service name=\"s\" authuser=\"********\" authpass=\"********\"/>");
  // The usage is written in small letters and value appears twice: the match ignores case, and
  // both values are masked.
  EXPECT_EQ(masked[2], "<variable name=\"p\" usage=\"password\" value=\"********\" value=\"********\"/>");
  EXPECT_EQ(masked[3], "<variable name=\"q\" value=\"plain\"/>");
  EXPECT_EQ(ShownLines(doc, true)[1], "<service name=\"s\" authuser=\"me\" authpass=\"pw\"/>");
}

TEST(Secrets, ABytesPlaceInALineTellsASecretsValue) {
  struct Case {
    const char* line;
    // Takes in the closing quote where a single letter would also be found earlier in the line: n"
    // is the value of name, while a bare n would already match inside the word itself.
    const char* at;  // the text whose first byte is asked about
    bool secret;
  } cases[] = {
      {"<service name=\"n\" authpass=\"pw\"/>", "pw", true},
      {"<service name=\"n\" authuser='me'/>", "me'", true},
      {"<service name=\"n\" authpass=\"pw\"/>", "n\"", false},
      {"<variable usage=\"password\" value=\"v\"/>", "v\"", true},
      {"<variable value=\"v\" usage=\"PassWord\"/>", "v\"", true},
      {"<variable value=\"v\" usage=\"NORMAL\" usage=\"PASSWORD\"/>", "v\"", false},
      {"<variable value=\"v\"/>", "v\"", false},
      {"   value=\"v\" usage=\"NORMAL\"/>", "v\"", true},  // the tag began on an earlier line
      {"<a/> text authpass=\"x\"", "x\"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const std::string line = c.line;
    // Asks about the first byte of the text given in the case.
    EXPECT_EQ(InSecretValue(line, line.find(c.at)), c.secret);
  }
}

TEST(Diff, KeysFoldLettersButNeverTrailBytes) {
  // 華 is C8 41: its trail byte is the letter "A". A service named C8 61
  // (the same bytes with "a") is another service, not 華 in other case.
  const std::string hua = Gbk("華");
  // The rest of the test depends on these two bytes, so it stops here if the conversion ever gives
  // others.
  ASSERT_EQ(hua, "\xC8\x41");
  CXMLDoc a, b;
  Load(a, "<widl>\r\n<service name=\"" + hua + "\" extend=\"web\" provider=\"p\"/>\r\n</widl>\r\n");
  Load(b, "<widl>\r\n<service name=\"\xC8\x61\" extend=\"web\" provider=\"p\"/>\r\n</widl>\r\n");
  const CDocumentDiff d = DiffDocuments(a, b, "widl");
  // Folding byte by byte would turn 61 into 41 and take the two services for one, leaving no
  // difference at all.
  ASSERT_EQ(d.services.size(), 2u);
  EXPECT_EQ(d.services[0].strChange, "added");
  EXPECT_EQ(d.services[1].strChange, "removed");
  // In an index keys compare exactly, as the index compares them.
  CXMLDoc i1, i2;
  const std::string index =
      "<ukdl url=\"u\">\n<auth name=\"a\" id=\"b\" date=\"c\"/>\n"
      "<service name=\"S\" extend=\"web\" provider=\"p\" version=\"0001\"/>\n"
      "<input>\n<variable name=\"q\" formname=\"q\"/>\n</input>\n</ukdl>\n";
  Load(i1, index);
  // Changes the service's name from S to s, the date of the auth entry, and adds a variable to the
  // query, one change for each part of an index.
  Load(i2, Replace(Replace(Replace(index, "name=\"S\"", "name=\"s\""), "date=\"c\"", "date=\"d\""), "</input>",
                   "<variable name=\"k\" formname=\"k\"/>\n</input>"));
  // In a widl document the difference between S and s would be folded away; here it gives one
  // service added and one removed.
  EXPECT_EQ(Describe(DiffDocuments(i1, i2, "ukdl")), "auth [date]\nquery +k\nadded s\nremoved S\n");
}

// ---- check ----------------------------------------------------------------------------

// The findings of the format checks on a file's bytes, as "kind:line:severity".
std::vector<std::string> Findings(const std::string& bytes, const std::string& kind = "widl") {
  std::vector<CProblem> problems;
  // Looks at the raw bytes and so works even for a file the parser refuses; such a file gets these
  // findings and none from the format check.
  CheckEncoding(bytes, problems);
  CXMLDoc doc;
  if (doc.SetXMLDoc(CString(bytes.data(), static_cast<int>(bytes.size()))) == XMLDOC_LOAD_OK)
    CheckFormat(doc, kind, problems);
  std::vector<std::string> r;
  for (const CProblem& p : problems) r.push_back(p.strKind + ":" + std::to_string(p.nLine) + ":" + p.strSeverity);
  return r;
}

// Puts the findings into one string, so a failed expectation prints the whole list. An empty
// string means there were none.
std::string Joined(const std::vector<std::string>& v) {
  std::string r;
  for (const std::string& s : v) r += (r.empty() ? "" : " ") + s;
  return r;
}

TEST(Check, KnowsTheFormat) {
  const std::string head = "<widl name=\"kb\">\n";  // line 1
  const std::string service =
      "<service name=\"登录\" extend=\"web\" provider=\"華夏.example\" url=\"https://a.華夏.example/\" "
      "input=\"1\"/>\n";  // line 2
  const std::string binding = "<binding name=\"1\" type=\"input\">\n";  // line 3
  const std::string tail = "</binding>\n</widl>\n";
  struct Case {
    const char* what;
    std::string file;  // bytes
    std::string expected;
  } cases[] = {
      {"clean", GbkFile(head + service + binding + "<variable name=\"ps\" usage=\"PASSWORD\"/>\n" + tail), ""},
      {"misspelt attribute", GbkFile(head + service + binding + "<variable name=\"a\" nullok=\"1\"/>\n" + tail),
       "unknown-attribute:4:error"},
      {"misspelt element", GbkFile(head + "<sevice name=\"x\"/>\n</widl>\n"), "unknown-element:2:error"},
      {"unknown attribute, no near name", GbkFile(head + "<service name=\"x\" colour=\"red\"/>\n</widl>\n"),
       "unknown-attribute:2:warning"},
      {"upper-case dialect under a lower-case root",
       GbkFile(head + "<SERVICE NAME=\"x\" INPUT=\"1\"/>\n<BINDING NAME=\"1\">\n</BINDING>\n</widl>\n"),
       "upper-case-dialect:0:error"},
      {"byte-order mark", "\xEF\xBB\xBF" + head + service + binding + tail, "utf-8:1:error"},
      {"declared UTF-8, UTF-8 text", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + head + service + binding + tail,
       "utf-8:1:error"},
      {"UTF-8 text, nothing declared", head + service + binding + tail, "utf-8:2:error"},
      {"declared UTF-8, GBK text", GbkFile("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n" + head + service + binding + tail),
       "declared-encoding:1:error"},
      {"declared Latin-1", GbkFile("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<widl/>\n"),
       "declared-encoding:1:error"},
      {"one UTF-8 line in a GBK file", GbkFile(head + service + binding) + "<variable name=\"验证码\"/>\r\n" + GbkFile(tail),
       "utf-8-line:4:error"},
      {"bytes that are no code page 936", GbkFile(head + service) + "<!-- \x81\x20 -->\r\n" + GbkFile(binding + tail),
       "invalid-cp936:3:error"},
      {"password over http", GbkFile(head + Replace(service, "https://", "http://") + binding +
                                     "<variable name=\"ps\" usage=\"PASSWORD\"/>\n" + tail),
       "password-not-https:2:warning"},
      {"relative url under an https base",
       GbkFile("<widl baseurl=\"https://a.華夏.example/\">\n" + Replace(service, "https://a.華夏.example/", "login") +
               binding + "<variable name=\"ps\" usage=\"PASSWORD\"/>\n" + tail),
       ""},
      {"stored password", GbkFile(head + service + binding + "<variable name=\"ps\" usage=\"PASSWORD\" value=\"s\"/>\n" + tail),
       "stored-password:4:warning"},
      {"host outside the provider's domain", GbkFile(head + Replace(service, "https://a.華夏.example/", "https://evil.example/") +
                                                     binding + tail),
       "foreign-host:2:warning"},
      {"a look-alike suffix is outside", GbkFile(head + Replace(service, "https://a.華夏.example/", "https://x華夏.example/") +
                                                 binding + tail),
       "foreign-host:2:warning"},
      {"shared binding", GbkFile(head + service + Replace(service, "登录", "注册") + binding + tail),
       "shared-binding:4:note"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Compares the complete list, so a case also fails on a finding too many: the stored password,
    // for one, sits behind an https address and must not bring the transport warning along.
    EXPECT_EQ(Joined(Findings(c.file)), c.expected);
  }
  // The index has a format of its own.
  EXPECT_EQ(Joined(Findings(GbkFile("<ukdl url=\"u\">\n<auth name=\"a\" id=\"b\" date=\"c\"/>\n"
                                    "<service name=\"s\" extend=\"e\" provider=\"p\" versoin=\"1\"/>\n</ukdl>\n"),
                            "ukdl")),
            "unknown-attribute:3:error");
}

TEST(Check, SuggestsTheNearestName) {
  std::vector<CProblem> problems;
  CXMLDoc doc;
  Load(doc, "<widl>\r\n<binding name=\"1\">\r\n<variable nullok=\"1\" Name=\"a\"/>\r\n</binding>\r\n</widl>\r\n");
  // Calls the name check alone, without the other format checks, so exactly the two misspelt names
  // can be reported.
  CheckNames(doc, "widl", problems);
  ASSERT_EQ(problems.size(), 2u);
  // Tests the beginning of the message and leaves the rest of its wording free.
  EXPECT_EQ(problems[0].strText.rfind("nullok: did you mean nullock?", 0), 0u) << problems[0].strText;
  EXPECT_EQ(problems[1].strText.rfind("Name: did you mean name?", 0), 0u) << problems[1].strText;
  EXPECT_EQ(NameDistance("nullok", "nullock"), 1u);
  // Counted as two substitutions this would be 2, and a swapped pair of letters would rank behind
  // worse guesses.
  EXPECT_EQ(NameDistance("tpye", "type"), 1u);  // a transposition is one edit
}

// Where check says the reader stops, and what it lists before, is where the
// reader itself stops; ReaderStopAt, from what the reader kept, says the same.
TEST(Check, StopsWhereTheReaderStops) {
  // Makes n services s0, s1 and so on that share the same further attributes, by which a case
  // points them all at one binding.
  auto services = [](int n, const char* attrs) {
    std::string t;
    for (int i = 0; i < n; ++i)
      t += "<service name=\"s" + std::to_string(i) + "\" extend=\"web\" provider=\"p\" " + attrs + "/>\r\n";
    return t;
  };
  // A binding with the given number of variables; that number decides how many copies a service
  // costs.
  auto binding = [](const char* name, int nVariables) {
    std::string t = std::string("<binding name=\"") + name + "\">\r\n";
    for (int i = 0; i < nVariables; ++i) t += "<variable name=\"v" + std::to_string(i) + "\"/>\r\n";
    return t + "</binding>\r\n";
  };
  // The process's limit set low, so that the document's own, 8 copies per
  // variable line, applies.
  struct Case {
    const char* what;
    std::string text;
    const char* kind;  // the finding where the reader stops; "" when it reads all
  } cases[] = {
      {"everything read", "<widl>\r\n" + binding("b", 3) + services(5, "input=\"b\"") + "</widl>\r\n", ""},
      {"no root", "<x>\r\n" + services(2, "") + "</x>\r\n", "no-root"},
      {"missing output binding", "<widl>\r\n" + binding("b", 1) + services(1, "input=\"b\"") +
                                     "<service name=\"t\" extend=\"web\" provider=\"p\" input=\"b\" output=\"c\"/>\r\n" +
                                     services(2, "") + "</widl>\r\n",
       "missing-binding"},
      {"copy limit, input and output the same binding", "<widl>\r\n" + binding("b", 30) +
                                                            services(10, "input=\"b\" output=\"b\"") + "</widl>\r\n",
       "copy-limit"},
      {"copy limit reached by the output binding", "<widl>\r\n" + binding("a", 0) + binding("b", 50) +
                                                       services(10, "input=\"a\" output=\"b\"") + "</widl>\r\n",
       "copy-limit"},
  };
  // The limit belongs to the process and would carry over into other tests. The old value is read
  // before the constructor's body changes it, and the destructor puts it back even when an ASSERT
  // leaves the test early.
  struct CLimit {
    size_t nOld = CWIDLDoc::GetMaxVariableCopies();
    CLimit() { CWIDLDoc::SetMaxVariableCopies(100); }
    ~CLimit() { CWIDLDoc::SetMaxVariableCopies(nOld); }
  } limit;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CWIDLDoc kb;
    ASSERT_EQ(kb.SetXMLDoc(CString(c.text.c_str())), XMLDOC_LOAD_OK);
    // A result of 1 means that the reader took in the whole document; otherwise it stopped and
    // remembers why and where.
    const bool bAll = kb.InitWidlDoc() == 1;
    std::vector<CProblem> problems;
    std::vector<CKeyAt> listed;
    CheckWidl(kb, problems, &listed);
    // What the check lists must be as many services as the reader kept before it stopped.
    EXPECT_EQ(listed.size(), static_cast<size_t>(kb.m_arrServices.GetSize()));
    const CProblem* found = nullptr;
    // Picks the first finding that says where reading ends; other findings may stand in the same
    // list.
    for (const CProblem& p : problems)
      if (!found && (p.strKind == "no-root" || p.strKind == "copy-limit" || p.strKind == "missing-binding")) found = &p;
    EXPECT_EQ(bAll, *c.kind == '\0');
    if (*c.kind == '\0') {
      EXPECT_EQ(found, nullptr);
      continue;
    }
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->strKind, c.kind);
    // The reader's own record and the check, which works through the lines separately, have to
    // name the same line.
    EXPECT_EQ(found->nLine, kb.GetInitStopLine());
    CProblem stop;
    // Builds the finding a second time from what the reader recorded. Kind, line and wording must
    // all match the one the check arrived at by itself.
    ReaderStopAt(kb, kb.GetInitStop(), kb.GetInitStopLineIndex(), kb.GetVariableCopyLimit(), stop);
    EXPECT_EQ(stop.strKind, found->strKind);
    EXPECT_EQ(stop.nLine, found->nLine);
    EXPECT_EQ(stop.strText, found->strText);
  }
}

// One binding of 20,000 variables named by 20,000 services as input and
// output: its variables are gone through once, not once per service
// (20,000 times as many lines, which takes minutes).
TEST(Check, ASharedBindingCostsItsLinesOnce) {
  // The services come before the binding they name, so the names cannot be resolved while reading
  // straight down.
  std::string text = "<widl>\r\n";
  for (int i = 0; i < 20000; ++i)
    text += "<service name=\"s" + std::to_string(i) + "\" extend=\"web\" provider=\"p\" url=\"http://p/\" "
            "input=\"b\" output=\"b\"/>\r\n";
  text += "<binding name=\"b\">\r\n";
  for (int i = 0; i < 20000; ++i)
    text += "<variable name=\"v" + std::to_string(i) + "\" usage=\"PASSWORD\" value=\"x\"/>\r\n";
  text += "</binding>\r\n</widl>\r\n";
  CXMLDoc doc;
  ASSERT_EQ(doc.SetXMLDoc(CString(text.c_str())), XMLDOC_LOAD_OK);
  std::vector<CProblem> problems;
  std::vector<CKeyAt> listed;
  CheckWidl(doc, problems, &listed);
  // Adds to the same list, so the counts below cover the findings of both calls.
  CheckFormat(doc, "widl", problems);
  // 40,000 copies a service: 25 fit under a million.
  EXPECT_EQ(listed.size(), 25u);
  size_t https = 0, stored = 0;
  for (const CProblem& p : problems) {
    https += p.strKind == "password-not-https";
    stored += p.strKind == "stored-password";
  }
  // One warning for each service, though the listing above stopped after 25: this check covers the
  // services past that point as well. A warning per variable and service would make 400 million.
  EXPECT_EQ(https, 20000u);
  EXPECT_EQ(stored, 20000u);  // each variable once
}

// ---- convert --------------------------------------------------------------------------

TEST(Convert, RewritesUtf8FilesInCodePage936) {
  // The same body stands in all four cases; they differ in what comes in front of it.
  const std::string body = "<widl name=\"知识库\">\n<service name=\"登录\" url=\"https://a/\"/>\n</widl>\n";
  CXMLDoc expected;
  // The expected text comes from loading the body in code page 936, so both sides have been
  // through the library and have its line ends.
  Load(expected, GbkFile(body));
  struct Case {
    const char* what;
    std::string file;
    // A declaration that names an encoding must name GBK afterwards, or the file would contradict
    // its own bytes; one that names none is kept as it is. The mark is dropped in both cases that
    // have it.
    std::string firstLine;  // the first line of the result, "" to compare with expected
  } cases[] = {
      {"plain", body, ""},
      {"byte-order mark", "\xEF\xBB\xBF" + body, ""},
      {"declaration", "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n" + body,
       "<?xml version=\"1.0\" encoding=\"GBK\"?>"},
      {"declaration without encoding", "<?xml version=\"1.0\"?>\n" + body, "<?xml version=\"1.0\"?>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CXMLDoc doc;
    std::vector<CConvertProblem> problems;
    ASSERT_EQ(ConvertFromUTF8(c.file, doc, problems), ConvertResult::kOK);
    std::string text = Text(doc);
    if (!c.firstLine.empty()) {
      EXPECT_EQ(text.substr(0, text.find("\r\n")), c.firstLine);
      // Skips the first line with its two-byte line end, so that the remainder can be compared
      // with the converted body.
      text = text.substr(text.find("\r\n") + 2);
    }
    EXPECT_EQ(text, Text(expected));
  }
}

TEST(Convert, RefusesWhatItCannotConvertWithLineAndColumn) {
  // The column counts characters in a text that is UTF-8: <service name=" takes 15, the two
  // Chinese characters are 16 and 17, and the emoji is 18. The UTF-16 case gives its length, 6,
  // because a string made from the bare literal would end at the first NUL.
  struct Case {
    const char* what;
    std::string file;
    ConvertResult result;
    int line, column;
    std::string what2;
  } cases[] = {
      {"a character code page 936 lacks", "<widl>\n<service name=\"登录\xF0\x9F\x98\x80\"/>\n</widl>\n",
       ConvertResult::kUnmappable, 2, 18, "the character U+1F600"},
      {"already code page 936", Gbk("<widl>\n<service name=\"登录\"/>\n</widl>\n"), ConvertResult::kNotUTF8, 2, 16,
       "the bytes \\xB5 (not UTF-8)"},
      {"UTF-16", std::string("\xFF\xFE<\0w\0", 6), ConvertResult::kNotUTF8, 1, 1, "a UTF-16LE byte-order mark"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CXMLDoc doc;
    std::vector<CConvertProblem> problems;
    EXPECT_EQ(ConvertFromUTF8(c.file, doc, problems), c.result);
    ASSERT_FALSE(problems.empty());
    EXPECT_EQ(problems[0].nLine, c.line);
    EXPECT_EQ(problems[0].nColumn, c.column);
    // Compares the beginning, so the message may go on after the part expected.
    EXPECT_EQ(problems[0].strWhat.rfind(c.what2, 0), 0u) << problems[0].strWhat;
    EXPECT_EQ(doc.GetLineCount(), 0);
  }
  CXMLDoc doc;
  std::vector<CConvertProblem> problems;
  // The text is sound UTF-8 and would convert, but its tag is not closed, so the result does not
  // load. This has a status of its own, and the document stays empty too.
  EXPECT_EQ(ConvertFromUTF8("<widl>\n<service name=\"x\n", doc, problems), ConvertResult::kMalformed);
  EXPECT_EQ(doc.GetLineCount(), 0);
}

// ---- The commands, run as a user runs them ----------------------------------------------
#if !defined(_WIN32)

struct CRun {
  // Stays -1 when the program was ended by a signal, which no exit code can be mistaken for.
  int rc = -1;
  std::string out, err;
};

// tarvik ARGS in a UTF-8 locale, standard output and error into files (or
// standard output to a terminal of its own when bTerminal).
CRun Tarvik(const TempDir& dir, std::vector<std::string> args, bool bTerminal = false, const std::string& stdinFile = "") {
  CRun r;
  // Each run writes to the same two files, so their contents are read into the result before the
  // next run truncates them.
  const std::string out = Str(dir.Path("stdout")), err = Str(dir.Path("stderr"));
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (!stdinFile.empty()) posix_spawn_file_actions_addopen(&fa, 0, stdinFile.c_str(), O_RDONLY, 0);
  int master = -1;
  if (bTerminal) {
    // Without O_NOCTTY the new terminal could become the controlling terminal of the test process
    // itself.
    master = posix_openpt(O_RDWR | O_NOCTTY);
    EXPECT_GE(master, 0);
    grantpt(master);
    unlockpt(master);
    posix_spawn_file_actions_addopen(&fa, 1, ptsname(master), O_RDWR | O_NOCTTY, 0);
  } else {
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  }
  posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  args.insert(args.begin(), TARVIK_CLI);
  std::vector<char*> argv;
  // The pointers lead into the strings of args, so args must not change from here until the
  // program is started.
  for (std::string& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  // The complete environment of the program: nothing from the tester's own settings can influence
  // a run, and the locale makes its output UTF-8.
  char env0[] = "LC_ALL=C.UTF-8";
  char* envp[] = {env0, nullptr};
  pid_t pid = 0;
  EXPECT_EQ(posix_spawn(&pid, TARVIK_CLI, &fa, nullptr, argv.data(), envp), 0);
  posix_spawn_file_actions_destroy(&fa);
  int status = 0;
  waitpid(pid, &status, 0);
  // Kept open until the program has ended; closed earlier, the terminal would hang up under its
  // writes.
  if (master >= 0) close(master);
  r.rc = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  // Output sent to the terminal is not collected. Such runs are judged by the exit code and by
  // standard error.
  if (!bTerminal) r.out = ReadBytes(out.c_str());
  r.err = ReadBytes(err.c_str());
  return r;
}

bool Has(const std::string& hay, const std::string& needle) { return hay.find(needle) != std::string::npos; }

// Exit code 2 stands here for a refusal that the user can lift with an option, such as an existing
// target or secrets on a terminal.
TEST(Commands, ExportThenImportGivesTheSameFile) {
  TempDir dir;
  const std::string kb = TARVIK_EXAMPLE_KB;
  for (const char* name : {"index.ukdl", "local.widl", "web.widl"}) {
    SCOPED_TRACE(name);
    const std::string json = Str(dir.Path(std::string(name) + ".json")), back = Str(dir.Path(name));
    CRun e = Tarvik(dir, {"export", kb + "/" + name, "--output", json});
    ASSERT_EQ(e.rc, 0) << e.err;
    CRun i = Tarvik(dir, {"import", json, back});
    ASSERT_EQ(i.rc, 0) << i.err;
    // The comparison is with the original file byte for byte, not with a reloaded document.
    EXPECT_EQ(ReadBytes(back.c_str()), ReadBytes((kb + "/" + name).c_str()));
    // An existing file is replaced only when asked.
    CRun again = Tarvik(dir, {"import", json, back});
    EXPECT_EQ(again.rc, 2);
    EXPECT_TRUE(Has(again.err, "exists; give --force")) << again.err;
    EXPECT_EQ(Tarvik(dir, {"import", "--force", json, back}).rc, 0);
  }
  // Export is lossless, secrets too: never to a terminal unless asked, or
  // masked.
  CRun shown = Tarvik(dir, {"export", kb + "/local.widl"});
  EXPECT_TRUE(Has(shown.out, "\"authpass\": \"s3cret-pass\"")) << shown.out;
  CRun masked = Tarvik(dir, {"export", "--mask-secrets", kb + "/local.widl"}, true);
  EXPECT_EQ(masked.rc, 0) << masked.err;
  // The same command once more without a terminal, because the output of the run before was not
  // collected and the mask has to be seen.
  CRun maskedOut = Tarvik(dir, {"export", "--mask-secrets", kb + "/local.widl"});
  EXPECT_TRUE(Has(maskedOut.out, "\"authpass\": \"********\"")) << maskedOut.out;
  EXPECT_FALSE(Has(maskedOut.out, "s3cret-pass")) << maskedOut.out;
  // With neither option given, a terminal as the target is refused, and the message names the way
  // round it.
  CRun tty = Tarvik(dir, {"export", kb + "/local.widl"}, true);
  EXPECT_EQ(tty.rc, 2);
  EXPECT_TRUE(Has(tty.err, "--show-secrets")) << tty.err;
  EXPECT_EQ(Tarvik(dir, {"export", "--show-secrets", kb + "/local.widl"}, true).rc, 0);
  // Text code page 936 cannot hold is refused with its field.
  const std::string bad = Str(dir.Path("bad.json"));
  WriteBytes(bad.c_str(), "{\"format\": \"tarvik-kb\", \"version\": 1, \"kind\": \"widl\", \"lines\": "
                         "[{\"widl\": {\"name\": \"\xF0\x9F\x98\x80\"}, \"lines\": []}]}");
  CRun refused = Tarvik(dir, {"import", bad, Str(dir.Path("bad.widl"))});
  EXPECT_EQ(refused.rc, 2);
  EXPECT_TRUE(Has(refused.err, "lines[0].widl.name: the character U+1F600")) << refused.err;
  // A refused import must not leave an empty or half-written file behind.
  EXPECT_FALSE(std::filesystem::exists(dir.Root() / "bad.widl"));
}

// The exit codes follow diff: 0 for no difference and 1 for some. 2 is for a request that makes no
// sense, such as comparing two kinds of file, and 3 for a file that cannot be read.
TEST(Commands, DiffExitsAsDiffDoesAndMasksSecrets) {
  TempDir dir;
  const std::string kb = TARVIK_EXAMPLE_KB;
  const std::string local = kb + "/local.widl", web = kb + "/web.widl";
  EXPECT_EQ(Tarvik(dir, {"diff", local, local}).rc, 0);
  CRun d = Tarvik(dir, {"diff", local, web});
  EXPECT_EQ(d.rc, 1) << d.err;
  EXPECT_TRUE(Has(d.out, "changed 天气预报 (web, 气象.example)  0001 -> 0002")) << d.out;
  EXPECT_TRUE(Has(d.out, "authpass   changed (masked)")) << d.out;
  EXPECT_FALSE(Has(d.out, "s3cret-pass")) << d.out;
  EXPECT_FALSE(Has(d.out, "portal-2024")) << d.out;
  EXPECT_TRUE(Has(d.out, "4 services differ: 2 added, 0 removed, 2 changed")) << d.out;
  CRun j = Tarvik(dir, {"--json", "diff", local, web});
  EXPECT_EQ(j.rc, 1);
  EXPECT_TRUE(Has(j.out, "\"same\":false")) << j.out;
  // An attribute missing on one side is null and not masked, so a reader can tell that a secret
  // was taken away from one that was changed.
  EXPECT_TRUE(Has(j.out, "{\"field\":\"authpass\",\"old\":\"********\",\"new\":null}")) << j.out;
  EXPECT_TRUE(Has(Tarvik(dir, {"--show-secrets", "diff", local, web}).out, "s3cret-pass"));
  // A stored password is masked too, changed or added.
  const std::string a = Str(dir.Path("a.widl")), b = Str(dir.Path("b.widl"));
  const std::string kbText = "<widl>\n<service name=\"s\" extend=\"web\" provider=\"p\" input=\"1\"/>\n"
                             "<binding name=\"1\" type=\"input\">\n"
                             "<variable name=\"ps\" usage=\"PASSWORD\" value=\"old-secret\"/>\n</binding>\n</widl>\n";
  WriteBytes(a.c_str(), GbkFile(kbText));
  // Changes one stored password and adds another, since changed and added variables are printed in
  // different ways and both have to be masked.
  WriteBytes(b.c_str(), GbkFile(Replace(Replace(kbText, "old-secret", "new-secret"), "</binding>",
                                        "<variable name=\"pin\" usage=\"PASSWORD\" value=\"1234\"/>\n</binding>")));
  CRun masked = Tarvik(dir, {"diff", a, b});
  EXPECT_EQ(masked.rc, 1);
  EXPECT_TRUE(Has(masked.out, "value      changed (masked)")) << masked.out;
  EXPECT_TRUE(Has(masked.out, "variable pin added: usage=\"PASSWORD\" value=********")) << masked.out;
  for (const char* secret : {"old-secret", "new-secret", "1234"}) EXPECT_FALSE(Has(masked.out, secret)) << secret;
  EXPECT_FALSE(Has(Tarvik(dir, {"--json", "diff", a, b}).out, "secret"));
  // Line by line: hunks of the masked lines, in UTF-8.
  CRun u = Tarvik(dir, {"diff", "--unified", a, b});
  EXPECT_EQ(u.rc, 1);
  // The removed and the added ps line look alike because the comparison is made on the real text
  // and the mask put on for display. The new file has one line more, hence 6 against 7 in the
  // header.
  EXPECT_EQ(u.out, "--- " + a + "\n+++ " + b + "\n@@ -1,6 +1,7 @@\n <widl>\n"
                   " <service name=\"s\" extend=\"web\" provider=\"p\" input=\"1\"/>\n"
                   " <binding name=\"1\" type=\"input\">\n"
                   "-<variable name=\"ps\" usage=\"PASSWORD\" value=\"********\"/>\n"
                   "+<variable name=\"ps\" usage=\"PASSWORD\" value=\"********\"/>\n"
                   "+<variable name=\"pin\" usage=\"PASSWORD\" value=\"********\"/>\n </binding>\n </widl>\n");
  EXPECT_EQ(Tarvik(dir, {"diff", "--unified", a, a}).rc, 0);
  // Files that differ only in a secret differ, masked.
  const std::string c = Str(dir.Path("c.widl"));
  WriteBytes(c.c_str(), GbkFile(Replace(kbText, "old-secret", "new-secret")));
  CRun onlySecret = Tarvik(dir, {"diff", "--unified", a, c});
  // Comparing the masked lines would find no difference here and exit with 0.
  EXPECT_EQ(onlySecret.rc, 1) << onlySecret.out;
  EXPECT_TRUE(Has(onlySecret.out, "+<variable name=\"ps\" usage=\"PASSWORD\" value=\"********\"/>")) << onlySecret.out;
  EXPECT_FALSE(Has(onlySecret.out, "secret\"")) << onlySecret.out;
  EXPECT_TRUE(Has(Tarvik(dir, {"--show-secrets", "diff", "--unified", a, b}).out, "value=\"new-secret\""));
  // The two output forms exclude each other, and asking for both is an error of usage.
  EXPECT_EQ(Tarvik(dir, {"--json", "diff", "--unified", a, b}).rc, 2);
  EXPECT_EQ(Tarvik(dir, {"diff", local, Str(dir.Path("missing.widl"))}).rc, 3);
  EXPECT_EQ(Tarvik(dir, {"diff", local, kb + "/index.ukdl"}).rc, 2);
}

TEST(Commands, DiffMarksChangesUnderAnUnchangedVersionAndBumpRaisesThem) {
  TempDir dir;
  const std::string a = Str(dir.Path("old.widl")), b = Str(dir.Path("new.widl"));
  const std::string kbText = "<widl>\n<service name=\"登录\" extend=\"web\" provider=\"p\" ver=\"0003\" url=\"https://p/a\"/>\n"
                             "<service name=\"s\" extend=\"web\" provider=\"p\" ver=\"0007\" url=\"https://p/s\"/>\n</widl>\n";
  WriteBytes(a.c_str(), GbkFile(kbText));
  // The first service gets a new url under its old version, the second just a new version: one of
  // each kind for the messages below.
  WriteBytes(b.c_str(), GbkFile(Replace(Replace(kbText, "p/a", "p/a2"), "0007", "0008")));
  CRun d = Tarvik(dir, {"diff", a, b});
  EXPECT_EQ(d.rc, 1);
  EXPECT_TRUE(Has(d.out, "changed 登录 (web, p)  0003 (changed, version unchanged: clients holding 0003 keep the old "
                         "definition)")) << d.out;
  // The line end right after the version shows that no remark about an unchanged version follows.
  EXPECT_TRUE(Has(d.out, "changed s (web, p)  0007 -> 0008\n")) << d.out;
  // With -q the changes alone: the counts and the advice are notes.
  CRun quiet = Tarvik(dir, {"-q", "diff", a, b});
  EXPECT_EQ(quiet.rc, 1);
  EXPECT_TRUE(Has(quiet.out, "changed s (web, p)  0007 -> 0008\n")) << quiet.out;
  EXPECT_FALSE(Has(quiet.out, "differ")) << quiet.out;
  EXPECT_FALSE(Has(quiet.out, "tarvik bump")) << quiet.out;
  CRun j = Tarvik(dir, {"--json", "diff", a, b});
  EXPECT_TRUE(Has(j.out, "\"ok\":true,")) << j.out;
  EXPECT_TRUE(Has(j.out, "\"old_line\":2,\"new_line\":2,\"version_unchanged\":true")) << j.out;
  EXPECT_TRUE(Has(j.out, "\"old_line\":3,\"new_line\":3,\"version_unchanged\":false")) << j.out;
  CRun strict = Tarvik(dir, {"--json", "diff", "--strict", a, b});
  EXPECT_EQ(strict.rc, 1);
  // A plain diff already exits with 1 here, so the exit code cannot express the strict verdict; it
  // is the ok field that changes.
  EXPECT_TRUE(Has(strict.out, "\"ok\":false,")) << strict.out;

  CRun bump = Tarvik(dir, {"bump", a, b});
  ASSERT_EQ(bump.rc, 0) << bump.err;
  EXPECT_EQ(bump.out, "登录 (web, p)  0003 -> 0004\nraised 1 version in " + b + "\n");
  // Only the first service goes up, to 0004. The second had its new version already and stays at
  // 0008.
  EXPECT_EQ(ReadBytes(b.c_str()), GbkFile(Replace(Replace(Replace(kbText, "p/a", "p/a2"), "0007", "0008"), "0003", "0004")));
  // The file now holds the raised version, so the same command finds nothing left to do.
  CRun none = Tarvik(dir, {"bump", a, b});
  EXPECT_EQ(none.rc, 0);
  EXPECT_TRUE(Has(none.out, "nothing to raise")) << none.out;
  // With -q: what was raised, without the confirmation.
  EXPECT_EQ(Tarvik(dir, {"-q", "bump", a, b}).out, "");
  // Puts the file back to its state before the raise, so that the quiet run has something to
  // report.
  WriteBytes(b.c_str(), GbkFile(Replace(Replace(kbText, "p/a", "p/a2"), "0007", "0008")));
  EXPECT_EQ(Tarvik(dir, {"-q", "bump", a, b}).out, "登录 (web, p)  0003 -> 0004\n");
  EXPECT_EQ(Tarvik(dir, {"--json", "diff", "--strict", a, b}).rc, 1);  // still differs, now with new versions
  // The files still differ, but no change hides under an old version any more, and that is what
  // strict asks about.
  EXPECT_TRUE(Has(Tarvik(dir, {"--json", "diff", "--strict", a, b}).out, "\"ok\":true,"));
  // A version that cannot be raised: named, and the file left as it was.
  WriteBytes(a.c_str(), GbkFile(Replace(kbText, "0003", "9999")));
  WriteBytes(b.c_str(), GbkFile(Replace(Replace(kbText, "0003", "9999"), "p/a", "p/a2")));
  const std::string before = ReadBytes(b.c_str());
  CRun top = Tarvik(dir, {"bump", a, b});
  // Exit code 1 and an untouched file, compared byte for byte below, where the successful raise
  // above gave 0.
  EXPECT_EQ(top.rc, 1);
  EXPECT_TRUE(Has(top.err, "line 2: 登录 (web, p) ver=\"9999\"")) << top.err;
  EXPECT_TRUE(Has(top.err, "nothing was written")) << top.err;
  EXPECT_EQ(ReadBytes(b.c_str()), before);
  // The import of a document with a top-level key the format lacks.
  const std::string json = Str(dir.Path("extra.json"));
  WriteBytes(json.c_str(), "{\"format\": \"tarvik-kb\", \"version\": 1, \"kind\": \"widl\", \"lines\": [], \"notes\": 1}");
  CRun extra = Tarvik(dir, {"import", json, Str(dir.Path("extra.widl"))});
  // A document that breaks the format gives 3, while text that has no place in code page 936 gave
  // 2 in the export test.
  EXPECT_EQ(extra.rc, 3);
  EXPECT_TRUE(Has(extra.err, "unknown key \"notes\" at the top")) << extra.err;
  EXPECT_FALSE(std::filesystem::exists(dir.Root() / "extra.widl"));
}

TEST(Commands, NoMessageQuotesASecret) {
  TempDir dir;
  // Import faults inside a secret: a literal tab in an authpass, a file cut
  // off inside one, a character code page 936 lacks, a bad escape.
  const std::string head = "{\"format\": \"tarvik-kb\", \"version\": 1, \"kind\": \"widl\", \"lines\": [{\"widl\": {}, "
                           "\"lines\": [";
  struct Case {
    std::string json, where;
  } cases[] = {
      {head + "{\"service\": {\"name\": \"s\",\n \"authpass\": \"hunter2\tmore\"}}]}]}",
       "not valid JSON at line 2, column 22 (in lines[0].lines[0].service.authpass)"},
      {head + "{\"service\": {\"authuser\": \"hunter2-cut", "(in lines[0].lines[0].service.authuser)"},
      {head + "{\"service\": {\"authpass\": \"hunter2\xF0\x9F\x98\x80\"}}]}]}",
       "lines[0].lines[0].service.authpass: a character of this secret has no code-page-936 form"},
      {head + "{\"variable\": {\"value\": {\"escaped\": \"hunter2\\\\q\"}, \"usage\": \"password\"}}]}]}",
       "lines[0].lines[0].variable.value: an escape in this secret"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    const std::string json = Str(dir.Path("secret.json"));
    WriteBytes(json.c_str(), c.json);
    // Runs both forms of output, since the message is put together differently and must be silent
    // about the secret in each.
    for (bool bJson : {false, true}) {
      std::vector<std::string> args = {"import", json, Str(dir.Path("never.widl"))};
      if (bJson) args.insert(args.begin(), "--json");
      CRun r = Tarvik(dir, args);
      EXPECT_NE(r.rc, 0);
      // Both streams are searched together, so the test does not depend on which of them carries
      // the message.
      EXPECT_TRUE(Has(r.err + r.out, c.where)) << r.err << r.out;
      EXPECT_FALSE(Has(r.err + r.out, "hunter2")) << r.err << r.out;
    }
  }
  // Convert and check name where a character or byte lies, not which it is,
  // when it stands in a secret's value.
  const std::string utf8 = Str(dir.Path("utf8.widl")), gbk = Str(dir.Path("gbk.widl"));
  WriteBytes(utf8.c_str(), "<widl>\n<service name=\"\xF0\x9F\x98\x80\" authpass=\"hunter2\xF0\x9F\x98\x81\"/>\n"
                          "<variable value=\"hunter2\xF0\x9F\x98\x82\" usage=\"Password\"/>\n</widl>\n");
  CRun conv = Tarvik(dir, {"convert", "--from", "utf-8", utf8, Str(dir.Path("never.widl"))});
  EXPECT_EQ(conv.rc, 2);
  EXPECT_TRUE(Has(conv.err, "line 2, column 16: the character U+1F600")) << conv.err;
  EXPECT_TRUE(Has(conv.err, "line 2, column 36: a character of a secret (not shown)")) << conv.err;
  // The usage that makes this value a secret comes after it in the tag and is not in capitals.
  EXPECT_TRUE(Has(conv.err, "line 3, column 25: a character of a secret (not shown)")) << conv.err;
  // Not even the code of the character is given, for it is a piece of the secret. The emoji in the
  // name attribute is no secret and is named in full.
  EXPECT_FALSE(Has(conv.err, "U+1F601") || Has(conv.err, "U+1F602")) << conv.err;
  WriteBytes(gbk.c_str(), "<widl>\r\n<service name=\"s\xFF\" authpass=\"pw\x81\x20\"/>\r\n</widl>\r\n");
  CRun bytes = Tarvik(dir, {"check", gbk});
  EXPECT_TRUE(Has(bytes.out, "the bytes \\xFF at column 17")) << bytes.out;
  // Columns count bytes: <service name="s takes 16, the bad byte is 17, and 14 more up to the w of
  // the value put the next bad byte at 32.
  EXPECT_TRUE(Has(bytes.out, "bytes of a secret (not shown) at column 32")) << bytes.out;
  EXPECT_FALSE(Has(bytes.out, "\\x81")) << bytes.out;
  // A password variable whose usage is not in capitals is a secret to diff
  // too, and check warns of its stored value and of a stored authpass.
  const std::string a = Str(dir.Path("a.widl")), b = Str(dir.Path("b.widl"));
  const std::string kbText = "<widl>\n<service name=\"s\" extend=\"web\" provider=\"p\" url=\"https://p/\" input=\"1\" "
                             "authpass=\"hunter2-auth\"/>\n<binding name=\"1\" type=\"input\">\n"
                             "<variable name=\"ps\" usage=\"Password\" value=\"hunter2-old\"/>\n</binding>\n</widl>\n";
  // The two files differ in the stored value alone, so the output consists of that one change.
  WriteBytes(a.c_str(), GbkFile(kbText));
  WriteBytes(b.c_str(), GbkFile(Replace(kbText, "hunter2-old", "hunter2-new")));
  for (bool bJson : {false, true}) {
    std::vector<std::string> args = {"diff", a, b};
    if (bJson) args.insert(args.begin(), "--json");
    CRun d = Tarvik(dir, args);
    EXPECT_EQ(d.rc, 1);
    EXPECT_TRUE(Has(d.out, bJson ? "\"old\":\"********\"" : "changed (masked)")) << d.out;
    EXPECT_FALSE(Has(d.out, "hunter2")) << d.out;
  }
  CRun strict = Tarvik(dir, {"check", "--strict", a});
  EXPECT_EQ(strict.rc, 1);
  EXPECT_TRUE(Has(strict.out, a + ":2: warning: service s (web, p) stores its authpass")) << strict.out;
  EXPECT_TRUE(Has(strict.out, a + ":4: warning: variable ps of usage PASSWORD stores a value")) << strict.out;
  EXPECT_FALSE(Has(strict.out, "hunter2")) << strict.out;
}

TEST(Commands, ImportAndExportKeepTheFilesTheyMustNotTouch) {
  TempDir dir;
  // Raw text that reads as markup would become a live line: refused.
  const std::string head = "{\"format\": \"tarvik-kb\", \"version\": 1, \"kind\": \"widl\", \"lines\": [{\"widl\": {}, "
                           "\"lines\": [{\"raw\": \"<!-- ok -->\"}, ";
  // A complete tag, a closing tag and an opening one: the second would end the root early, and the
  // third would take the lines after it into a binding.
  for (const char* raw : {"<service name=\\\"hidden\\\"/>", "</widl>", "<binding name=\\\"1\\\">"}) {
    SCOPED_TRACE(raw);
    const std::string json = Str(dir.Path("raw.json"));
    WriteBytes(json.c_str(), head + "{\"raw\": \"" + raw + "\"}]}]}");
    CRun r = Tarvik(dir, {"import", json, Str(dir.Path("raw.widl"))});
    EXPECT_EQ(r.rc, 3);
    EXPECT_TRUE(Has(r.err, "lines[0].lines[1].raw: this text reads as a tag")) << r.err;
    EXPECT_FALSE(std::filesystem::exists(dir.Root() / "raw.widl"));
  }
  // Export replaces a file only with --force, and never the one it reads.
  const std::string kb = Str(dir.Path("web.widl")), out = Str(dir.Path("web.json"));
  // Works on a copy, because the test asks the program to overwrite the file it reads.
  WriteBytes(kb.c_str(), ReadBytes((std::string(TARVIK_EXAMPLE_KB) + "/web.widl").c_str()));
  const std::string before = ReadBytes(kb.c_str());
  WriteBytes(out.c_str(), "keep");
  CRun kept = Tarvik(dir, {"export", kb, "--output", out});
  EXPECT_EQ(kept.rc, 2);
  EXPECT_TRUE(Has(kept.err, "exists; give --force")) << kept.err;
  EXPECT_EQ(ReadBytes(out.c_str()), "keep");
  EXPECT_EQ(Tarvik(dir, {"export", kb, "--output", out, "--force"}).rc, 0);
  EXPECT_EQ(ReadBytes(out.c_str()).rfind("{\n  \"format\": \"tarvik-kb\"", 0), 0u);
  // The link has another name but leads to the same file, so a comparison of the paths as text
  // would not notice it.
  std::filesystem::create_symlink(kb, dir.Root() / "link.widl");
  for (const std::string& target : {kb, Str(dir.Path("link.widl"))}) {
    CRun self = Tarvik(dir, {"export", kb, "--output", target, "--force"});
    EXPECT_EQ(self.rc, 2);
    EXPECT_TRUE(Has(self.err, "is the file being exported")) << self.err;
    EXPECT_EQ(ReadBytes(kb.c_str()), before);
  }
}

TEST(Commands, ADashIsStandardInputOrOutput) {
  TempDir dir;
  const std::string data = std::string(TARVIK_TEST_DATA_DIR) + "/kbjson/";
  const std::string web = data + "web.widl", json = data + "web.widl.json";
  CRun e = Tarvik(dir, {"export", "-"}, false, web);
  ASSERT_EQ(e.rc, 0) << e.err;
  EXPECT_EQ(e.out, ReadBytes(json.c_str()));
  CRun eo = Tarvik(dir, {"export", web, "--output", "-"});
  EXPECT_EQ(eo.out, ReadBytes(json.c_str()));
  // The dash must be taken as the stream and not as a file name.
  EXPECT_FALSE(std::filesystem::exists(dir.Root() / "-"));
  const std::string back = Str(dir.Path("back.widl"));
  CRun i = Tarvik(dir, {"import", "-", back}, false, json);
  ASSERT_EQ(i.rc, 0) << i.err;
  EXPECT_EQ(ReadBytes(back.c_str()), ReadBytes(web.c_str()));
  CRun io = Tarvik(dir, {"import", json, "-"});
  ASSERT_EQ(io.rc, 0) << io.err;
  // Standard output has to carry the bytes of the file unchanged, line ends and code page
  // included, with no message mixed in.
  EXPECT_EQ(io.out, ReadBytes(web.c_str()));
  const std::string local = std::string(TARVIK_EXAMPLE_KB) + "/local.widl";
  CRun d = Tarvik(dir, {"diff", "-", web}, false, local);
  EXPECT_EQ(d.rc, 1) << d.err;
  // Compares with the run that names the file, so reading from standard input makes no difference
  // to what is printed.
  EXPECT_EQ(d.out, Tarvik(dir, {"diff", local, web}).out);
  // Standard input can be read just once, so it cannot serve as both sides.
  EXPECT_EQ(Tarvik(dir, {"diff", "-", "-"}, false, local).rc, 2);
  const std::string utf8 = Str(dir.Path("utf8.widl"));
  WriteBytes(utf8.c_str(), "<widl>\n<service name=\"登录\" extend=\"web\" provider=\"p\"/>\n</widl>\n");
  CRun c = Tarvik(dir, {"convert", "--from", "utf-8", "-", "-"}, false, utf8);
  ASSERT_EQ(c.rc, 0) << c.err;
  EXPECT_EQ(c.out, GbkFile("<widl>\n<service name=\"登录\" extend=\"web\" provider=\"p\"/>\n</widl>\n"));
  CRun k = Tarvik(dir, {"check", "-"}, false, utf8);
  EXPECT_EQ(k.rc, 1);
  EXPECT_TRUE(Has(k.out, "-:2: looks like UTF-8")) << k.out;
}

TEST(Commands, CheckListsFindingsInLineOrder) {
  TempDir dir;
  // The reader's findings (a missing binding, line 4) come before the
  // format's (a misspelt name, line 2) unless sorted.
  const std::string f = Str(dir.Path("order.widl"));
  WriteBytes(f.c_str(), GbkFile("<widl>\n<service name=\"a\" extend=\"web\" provider=\"p\" timout=\"5\"/>\n"
                               "<service name=\"b\" extend=\"web\" provider=\"p\" input=\"1\"/>\n"
                               "<service name=\"c\" extend=\"web\" provider=\"p\" input=\"9\"/>\n"
                               "<binding name=\"1\">\n</binding>\n</widl>\n"));
  CRun r = Tarvik(dir, {"check", f});
  EXPECT_EQ(r.rc, 1);
  std::vector<int> lines;
  // Each hit is the path with a colon, and the number begins right behind it; atoi stops at the
  // colon that follows the number.
  for (size_t at = r.out.find(f + ":"); at != std::string::npos; at = r.out.find(f + ":", at + 1))
    lines.push_back(std::atoi(r.out.c_str() + at + f.size() + 1));
  // With fewer than two lines the order would hold trivially.
  ASSERT_GE(lines.size(), 2u) << r.out;
  EXPECT_TRUE(std::is_sorted(lines.begin(), lines.end())) << r.out;
  EXPECT_TRUE(Has(r.out, f + ":2: ")) << r.out;
  EXPECT_TRUE(Has(r.out, f + ":4: ")) << r.out;
}

TEST(Commands, ConvertAndCheckOfAUtf8File) {
  TempDir dir;
  const std::string in = Str(dir.Path("utf8.widl")), out = Str(dir.Path("gbk.widl"));
  WriteBytes(in.c_str(), "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<widl>\n"
                        "<service name=\"登录\" extend=\"web\" provider=\"p\"/>\n</widl>\n");
  CRun c = Tarvik(dir, {"check", in});
  EXPECT_EQ(c.rc, 1);
  EXPECT_TRUE(Has(c.out, in + ":1: looks like UTF-8: convert it with tarvik convert --from utf-8")) << c.out;
  CRun v = Tarvik(dir, {"convert", "--from", "utf-8", in, out});
  ASSERT_EQ(v.rc, 0) << v.err;
  // The mark is gone, the declaration names the new encoding and the text is converted; the check
  // then accepts the result.
  EXPECT_EQ(ReadBytes(out.c_str()), GbkFile("<?xml version=\"1.0\" encoding=\"GBK\"?>\n<widl>\n"
                                           "<service name=\"登录\" extend=\"web\" provider=\"p\"/>\n</widl>\n"));
  EXPECT_EQ(Tarvik(dir, {"check", out}).rc, 0);
  // A character code page 936 lacks: its place, and nothing written.
  WriteBytes(in.c_str(), "<widl>\n<service name=\"\xF0\x9F\x98\x80\"/>\n</widl>\n");
  const std::string out2 = Str(dir.Path("never.widl"));
  CRun lacking = Tarvik(dir, {"convert", "--from", "utf-8", in, out2});
  EXPECT_EQ(lacking.rc, 2);
  EXPECT_TRUE(Has(lacking.err, "line 2, column 16: the character U+1F600")) << lacking.err;
  EXPECT_FALSE(std::filesystem::exists(out2.c_str()));
  // An encoding that the command does not convert from is an error of usage.
  EXPECT_EQ(Tarvik(dir, {"convert", "--from", "latin1", in, out2}).rc, 2);
}

// The file breaks no rule of the format but sends a password over http and stores it: two
// warnings, which leave the exit code at 0 until strict is given.
TEST(Commands, CheckWarningsCountOnlyWhenStrict) {
  TempDir dir;
  const std::string f = Str(dir.Path("risky.widl"));
  WriteBytes(f.c_str(), GbkFile("<widl>\n<service name=\"a\" extend=\"web\" provider=\"p.example\" url=\"http://p.example/\" "
                               "input=\"1\"/>\n<binding name=\"1\" type=\"input\">\n"
                               "<variable name=\"ps\" usage=\"PASSWORD\" value=\"hunter2\"/>\n</binding>\n</widl>\n"));
  CRun lenient = Tarvik(dir, {"check", f});
  EXPECT_EQ(lenient.rc, 0) << lenient.out;
  EXPECT_TRUE(Has(lenient.out, f + ":2: warning: service a (web, p.example) sends a PASSWORD variable (ps)")) << lenient.out;
  EXPECT_TRUE(Has(lenient.out, f + ":4: warning: variable ps of usage PASSWORD stores a value")) << lenient.out;
  EXPECT_FALSE(Has(lenient.out, "hunter2"));
  EXPECT_EQ(Tarvik(dir, {"check", "--strict", f}).rc, 1);
  // A save killed midway left a side file (its process is gone).
  WriteBytes((f + ".~99999999-1.tmp").c_str(), "<widl>");
  // The side file stands next to the one checked and is found through its name, although the
  // command was not given it.
  EXPECT_TRUE(Has(Tarvik(dir, {"check", f}).out, "warning: an interrupted save left " + f + ".~99999999-1.tmp"));
  CRun j = Tarvik(dir, {"--json", "check", f});
  EXPECT_TRUE(Has(j.out, "{\"file\":\"" + f + "\",\"line\":4,\"kind\":\"stored-password\",\"severity\":\"warning\"")) << j.out;
}

#endif  // !_WIN32

}  // namespace
