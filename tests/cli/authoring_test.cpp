// Authoring a knowledge base: the lossless JSON form and its round trips,
// text escapes, telling UTF-8 from code page 936, diffs, conversion of
// UTF-8 files and the format checks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/Encoding.h"
#include "cli/KbJson.h"
#include "tests/common/TestFiles.h"
#include "linedoc/XMLDoc.h"
#include "platform/terminal.h"

#ifndef TARVIK_EXAMPLE_KB
#error "TARVIK_EXAMPLE_KB names the example knowledge base"
#endif

using namespace tarvik_cli;

namespace {

// UTF-8 (as this source is written) in code page 936.
std::string Gbk(const std::string& utf8) {
  CString out;
  EXPECT_TRUE(tarvik_terminal::ConvertText("UTF-8", "CP936", utf8.data(), utf8.size(), out)) << utf8;
  return Str(out);
}

// A fixture: UTF-8 text with \n, stored as the library's files are.
std::string GbkFile(const std::string& utf8) {
  std::string crlf;
  for (char c : utf8) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  return Gbk(crlf);
}

std::string Text(const CXMLDoc& doc) { return Str(doc.GetXMLDoc()); }

// Export then import; the imported document's text.
std::string RoundTrip(const CXMLDoc& doc, const std::string& kind, std::string* pJson = nullptr) {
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
    const std::string file = ReadFile(c.path.c_str());
    const std::string back = RoundTrip(doc, c.kind);
    // The same lines always; the same bytes for a file the library wrote.
    EXPECT_EQ(back, Text(doc));
    if (file == Text(doc)) {
      EXPECT_EQ(back, file);
    }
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
  CXMLDoc src;
  ASSERT_EQ(src.SetXMLDoc(CString(doc.data(), static_cast<int>(doc.size()))), XMLDOC_LOAD_OK);
  std::string json;
  EXPECT_EQ(RoundTrip(src, "widl", &json), Text(src));
  // Bytes that do not convert are escaped, never replaced.
  EXPECT_NE(json.find("\"escaped\": \"bad\\\\x81 \\\\xFF\""), std::string::npos) << json;
  EXPECT_EQ(json.find('?', json.find("bad")), std::string::npos);
  EXPECT_NE(json.find("\"a\\\\b\""), std::string::npos) << json;
  // A service is one object with named fields; a binding carries its lines.
  EXPECT_NE(json.find("\"service\": {\n"), std::string::npos) << json;
  EXPECT_NE(json.find("\"nullok\": \"1\""), std::string::npos);
  EXPECT_NE(json.find("\"element\": \"service\""), std::string::npos) << "a repeated attribute needs the pair form";
  EXPECT_NE(json.find("\"open\": true"), std::string::npos);
  EXPECT_NE(json.find("\"close\": \"stray\""), std::string::npos);
}

TEST(KbJson, EmptyDocumentAndEscapedNames) {
  CXMLDoc empty;
  EXPECT_EQ(RoundTrip(empty, "widl"), "");
  // An element name and an attribute name with bytes that do not convert.
  CXMLDoc odd;
  CXMLLine* p = new CXMLLine(odd.m_strLineContext);
  p->SetElement("w\xFF");
  p->SetType(XMLLINE_CLOSED);
  p->AddAttribute("n\xFF", "v\xFF");
  odd.AddLine(0, p);
  std::string json;
  EXPECT_EQ(RoundTrip(odd, "widl", &json), Text(odd));
  EXPECT_NE(json.find("\"escaped\": \"w\\\\xFF\""), std::string::npos) << json;
}

TEST(KbJson, ImportRefusesWhatItCannotWriteFaithfully) {
  auto doc = [](const std::string& lines, const std::string& head = "\"format\": \"tarvik-kb\", \"version\": 1") {
    return "{" + head + ", \"kind\": \"widl\", \"lines\": " + lines + "}";
  };
  struct Case {
    std::string json, error;
  } cases[] = {
      {"[1, 2", "not valid JSON"},
      {doc("[]", "\"format\": \"tarvik-kb\", \"version\": 2"), "\"version\" is 2"},
      {doc("[]", "\"format\": \"other\", \"version\": 1"), "\"format\""},
      {doc("[{\"servise\": {}}]"), "lines[0]: unknown key \"servise\""},
      {doc("[{\"service\": {\"url\": \"\xF0\x9F\x98\x80\"}}]"), "lines[0].service.url: the character U+1F600"},
      {doc("[{\"service\": {\"name\": \"a\", \"name\": \"b\"}}]"), "\"name\" appears twice"},
      {doc("[{\"service\": {\"name\": {\"escaped\": \"\\\\q\"}}}]"), "lines[0].service.name: the escape"},
      {doc("[{\"raw\": \"<!-- never closed\"}]"), "lines[0].raw: this text does not read back"},
      {doc("[{\"service\": {\"name\": \"a\\u0000b\"}}]"), "NUL"},
      {doc("[{\"element\": \"a b\", \"attributes\": []}]"), "read back"},
      {doc("[{\"binding\": {}, \"lines\": [{\"variable\": []}]}]"), "lines[0].lines[0].variable: the attributes are an object"},
      {doc("[{\"raw\": \"x\", \"close\": \"y\"}]"), "holds one of raw"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    CXMLDoc out;
    std::string kind, error;
    EXPECT_FALSE(ImportJson(c.json, out, kind, error));
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
    EXPECT_EQ(out.GetLineCount(), 0);
  }
}

// ---- Texts ---------------------------------------------------------------------------

TEST(Encoding, TextsConvertBackByteForByte) {
  const std::string cases[] = {"", "plain", Gbk("登录"), "a\\b", "\x81", "\xFF\xFE", Gbk("華") + "\x81\x20" + Gbk("學"),
                               "\x80", "\\x41"};
  for (const std::string& s : cases) {
    SCOPED_TRACE(HexBytes(s));
    CExportedText t = ExportText(s);
    std::string back, problem;
    ASSERT_TRUE(ImportText(t.strUTF8, t.bEscaped, back, problem)) << problem;
    EXPECT_EQ(back, s);
  }
  EXPECT_FALSE(ExportText(Gbk("登录")).bEscaped);
  EXPECT_EQ(ExportText(Gbk("登录")).strUTF8, "登录");
  EXPECT_EQ(ExportText("a\\b\x81").strUTF8, "a\\\\b\\x81");
}

// Measured: Chinese UTF-8 read as code page 936 keeps at most a third of its
// pairs in the common GB2312 rows (or breaks apart); GBK text all of them.
TEST(Encoding, TellsUtf8FromCodePage936) {
  const std::string chinese[] = {"登录", "中文", "密码", "天气预报", "查询余额", "本地知识库", "验证码",
                                 "华夏银行网上银行登录页面", "请输入您的用户名和密码，然后点击登录按钮。"};
  for (const std::string& t : chinese) {
    SCOPED_TRACE(t);
    EXPECT_EQ(GuessEncoding(t.data(), t.size()), TextGuess::kUTF8);
    const std::string g = Gbk(t);
    EXPECT_EQ(GuessEncoding(g.data(), g.size()), TextGuess::kCP936);
  }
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
  const std::string decl = "\xEF\xBB\xBF<?xml version='1.0' encoding = 'utf-8'?>\n<a/>";
  EXPECT_EQ(DeclaredEncoding(decl, &b, &e), "utf-8");
  EXPECT_EQ(decl.substr(b, e - b), "utf-8");
  EXPECT_EQ(DeclaredEncoding("<?xml version=\"1.0\"?><a/>"), "");
  EXPECT_EQ(DeclaredEncoding("<a encoding=\"x\"/>"), "");
  EXPECT_TRUE(IsCP936Name("gb2312"));
  EXPECT_FALSE(IsCP936Name("UTF-8"));

  const std::string file = GbkFile("<a n=\"登录\"/>\n") + "<b n=\"x\x81\x20y\xFF\xFF\"/>\r\n" + GbkFile("<c/>\n") +
                           "<d v=\"\x80\xA9\x97\"/>\r\n";
  std::vector<CBadBytes> bad = FindInvalidCP936(file, 10);
  ASSERT_EQ(bad.size(), 3u);
  EXPECT_EQ(bad[0].nLine, 2);
  EXPECT_EQ(bad[0].nColumn, 8);
  EXPECT_EQ(bad[0].strBytes, "\x81");
  EXPECT_EQ(bad[1].nColumn, 11);
  EXPECT_EQ(bad[1].strBytes, "\xFF\xFF");  // a run is one finding
  EXPECT_EQ(bad[2].nLine, 4);
  EXPECT_EQ(bad[2].strBytes, "\xA9\x97");  // a pair the code page leaves undefined
}

}  // namespace
