// Lines, the reader and the writer, and the document's line operations.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "linedoc/TagPairing.h"
#include "linedoc/XMLDoc.h"
#include "tests/support/files.h"

namespace {

// Builds the string from pointer and length, so a NUL byte inside the document would show up in a
// comparison instead of cutting the text short.
std::string Text(const CXMLDoc& doc) {
  const CString s = doc.GetXMLDoc();
  return std::string(s.GetString(), static_cast<size_t>(s.GetLength()));
}

// Passes the length explicitly because some inputs hold NUL bytes; a conversion from a plain C
// string would stop at the first one and the case would test something else.
CString Bytes(const std::string& s) { return CString(s.data(), static_cast<int>(s.size())); }

// The pointer still belongs to the document, and it is null for an index outside it, so callers
// check GetLineCount first wherever the count could be wrong. The line can be changed even though
// the document is const here.
CXMLLine* Line(const CXMLDoc& doc, int i) { return doc.GetLine(i); }

// ---- Reading ----------------------------------------------------------------------------

struct GoodCase {
  const char* name;
  // A std::string rather than a char pointer, so that a case can carry bytes a C string could not.
  std::string input;
  // The writer's own form: one tag per line, CRLF after each line, double quotes around values and
  // no indentation. It therefore differs from the input in most rows.
  std::string written;  // GetXMLDoc afterwards
};

// Feeds text in, writes it back and compares the bytes, so reader and writer are tested together.
// For example, a value in single quotes that contains double quotes comes back in double quotes
// with the inner ones written as quot references, while an apostrophe stays as it is.
TEST(LineDocRead, GoodInputsBecomeOneTagPerLine) {
  const GoodCase cases[] = {
      {"empty file", "", ""},
      {"white space only", " \r\n\t\r\n", ""},
      {"the empty knowledge base", "<widl></widl>", "<widl>\r\n</widl>\r\n"},
      {"several tags on one physical line", "<widl><service name=\"a\"/><x/></widl>",
       "<widl>\r\n<service name=\"a\"/>\r\n<x/>\r\n</widl>\r\n"},
      {"one tag across lines, odd white space",
       "<service\r\n   name = 'a'\n\textend=\"b\"\r\n  />",
       "<service name=\"a\" extend=\"b\"/>\r\n"},
      {"single quotes around double quotes", "<a x='say \"hi\"' y=\"it's\"/>",
       "<a x=\"say &quot;hi&quot;\" y=\"it's\"/>\r\n"},
      {"end tag with white space", "<a >\n</a\t>", "<a>\r\n</a>\r\n"},
      {"declaration, comment, PI, CDATA, doctype kept verbatim",
       "<?xml version='1.0'?><!-- a <b> -- c --><?pi x?><![CDATA[<a>&x;]]><!DOCTYPE w SYSTEM \"a>b\">",
       "<?xml version='1.0'?>\r\n<!-- a <b> -- c -->\r\n<?pi x?>\r\n<![CDATA[<a>&x;]]>\r\n"
       "<!DOCTYPE w SYSTEM \"a>b\">\r\n"},
      {"doctype whose internal subset holds a PI with a quote",
       "<!DOCTYPE w [ <?pi it's ?> ]><w/>", "<!DOCTYPE w [ <?pi it's ?> ]>\r\n<w/>\r\n"},
      {"multi-line comment kept with its line breaks", "<a/>\n<!--1\n2-->\n<b/>",
       "<a/>\r\n<!--1\n2-->\r\n<b/>\r\n"},
      {"text between tags kept as a raw line, trimmed", "<a>\n  some text & more \n</a>",
       "<a>\r\nsome text & more\r\n</a>\r\n"},
      {"references beyond ASCII decoded into code page 936",  // 中 (U+4E2D) is D6 D0, é (U+00E9) A8 A6
       "<a v=\"&#20013;&#x4e2d;&#233;\"/>", "<a v=\"\xD6\xD0\xD6\xD0\xA8\xA6\"/>\r\n"},
      {"references decoded then written back escaped",
       "<a v=\"&lt;&gt;&amp;&quot;&apos;&#65;&#x42;&#X43;&#9;\"/>",
       "<a v=\"&lt;&gt;&amp;&quot;'ABC&#9;\"/>\r\n"},
  };
  for (const GoodCase& c : cases) {
    SCOPED_TRACE(c.name);
    CXMLDoc doc;
    // A failed load ends the whole test here, since the text compared next would be that of an
    // empty document and say nothing about the writer.
    ASSERT_EQ(doc.SetXMLDoc(Bytes(c.input)), XMLDOC_LOAD_OK);
    EXPECT_EQ(Text(doc), c.written);
  }
}

TEST(LineDocRead, LineTypesElementsAndSourceLines) {
  CXMLDoc doc;
  ASSERT_EQ(doc.SetXMLDoc("<?xml version=\"1.0\"?>\r\n<widl>\r\n  <service\r\n name=\"a\"\r\n/><binding>"
                          "</binding>\r\n</widl>"),
            XMLDOC_LOAD_OK);
  // Must hold before the loop, which dereferences the line at every index up to 5.
  ASSERT_EQ(doc.GetLineCount(), 6);
  const struct {
    int type;
    const char* element;
    // Counted from 1, unlike the index of the line in the document, which starts at 0.
    int sourceLine;
  } expected[] = {
      {XMLLINE_RAW, "", 1},     {XMLLINE_OPEN, "widl", 2},     {XMLLINE_CLOSED, "service", 3},
      {XMLLINE_OPEN, "binding", 5}, {XMLLINE_CLOSE, "binding", 5}, {XMLLINE_CLOSE, "widl", 6},
  };
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(Line(doc, i)->GetType(), expected[i].type);
    EXPECT_EQ(Line(doc, i)->GetElement(), expected[i].element);
    EXPECT_EQ(Line(doc, i)->GetSourceLine(), expected[i].sourceLine);
  }
  // A declaration is a raw line: its text is kept whole and its element name is empty, as the
  // first row of the table expects.
  EXPECT_EQ(Line(doc, 0)->GetRawText(), "<?xml version=\"1.0\"?>");
  EXPECT_EQ(Line(doc, 2)->GetAttrValue("name"), "a");
}

struct BadCase {
  const char* name;
  std::string input;
  int code;
  // Physical line, counted from 1, where the faulty construct begins. A tag or value left open is
  // reported where it started, not at the end of the input where the reader notices: the
  // never-closed service tag gives 2 although blank lines follow it.
  int line;
};

// Runs each input through both ways in, text set directly and a file loaded, and expects the same
// code and line from both. The document already holds a line and a file name, so a reader that
// cleared or filled it before finishing the parse would be caught.
TEST(LineDocRead, MalformedInputsFailWithCodeAndLineAndChangeNothing) {
  const BadCase cases[] = {
      {"unclosed '<' at the end", "<widl>\r\n<", XMLDOC_LOAD_MALFORMED, 2},
      {"tag never closed", "<widl>\r\n<service name=\"a\"\r\n\r\n", XMLDOC_LOAD_MALFORMED, 2},
      {"truncated file", "<widl>\r\n<service name=\"a\">\r\n<binding na", XMLDOC_LOAD_MALFORMED, 3},
      {"unterminated value", "<a/>\n<b x=\"1/>\n<c/>\n", XMLDOC_LOAD_MALFORMED, 2},
      {"unterminated value at the end", "<a/>\n\n<b x='1", XMLDOC_LOAD_MALFORMED, 3},
      {"NUL byte", std::string("<a/>\n<b/>\n<c\0/>", 14), XMLDOC_LOAD_MALFORMED, 3},
      {"stray '&'", "<a/>\n<b x=\"a & b\"/>", XMLDOC_LOAD_MALFORMED, 2},
      {"unknown entity", "<b x=\"&nbsp;\"/>", XMLDOC_LOAD_MALFORMED, 1},
      {"reference to 0", "<b x=\"&#0;\"/>", XMLDOC_LOAD_MALFORMED, 1},
      {"reference without digits", "<b x=\"&#;\"/>", XMLDOC_LOAD_MALFORMED, 1},
      {"reference without ';'", "<b x=\"&#65\"/>", XMLDOC_LOAD_MALFORMED, 1},
      {"reference beyond Unicode", "<b x=\"&#x110000;\"/>", XMLDOC_LOAD_MALFORMED, 1},
      {"reference to a surrogate", "<b x=\"&#xD800;\"/>", XMLDOC_LOAD_MALFORMED, 1},
      {"reference to a character code page 936 lacks", "<b x=\"&#x0E01;\"/>", XMLDOC_LOAD_MALFORMED, 1},
      {"attribute without value", "<a>\n<b x/>", XMLDOC_LOAD_MALFORMED, 2},
      {"value without quotes", "<b x=1/>", XMLDOC_LOAD_MALFORMED, 1},
      {"end tag with attributes", "<a>\n</a x=\"1\">", XMLDOC_LOAD_MALFORMED, 2},
      {"empty tag", "<>", XMLDOC_LOAD_MALFORMED, 1},
      {"unclosed comment", "<a/>\n<!-- x ->", XMLDOC_LOAD_MALFORMED, 2},
      {"unclosed doctype", "<!DOCTYPE a [ <!ENTITY x \"y\"> ", XMLDOC_LOAD_MALFORMED, 1},
      {"unknown <! markup", "<!ELEMENT a ANY>", XMLDOC_LOAD_MALFORMED, 1},
      {"binary garbage", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16), XMLDOC_LOAD_MALFORMED, 3},
      {"binary garbage without NUL", "\xff\xfe<\x01\x02<<\x03>", XMLDOC_LOAD_MALFORMED, 1},
  };
  TempDir dir;
  const std::string path = dir.File("bad.xml");
  for (const BadCase& c : cases) {
    SCOPED_TRACE(c.name);
    CXMLDoc doc;
    // Gives the document something to lose; with an empty one, a failed load that wiped the lines
    // would go unnoticed.
    ASSERT_EQ(doc.SetXMLDoc("<keep a=\"1\"/>"), XMLDOC_LOAD_OK);
    // Set by hand because the text did not come from a file. The failing load from a path below
    // must not replace it with that path.
    doc.m_strFileName = "earlier.xml";

    EXPECT_EQ(doc.SetXMLDoc(Bytes(c.input)), c.code);
    // The code is both returned and stored in the document, and the two have to agree.
    EXPECT_EQ(doc.m_nLoadError, c.code);
    EXPECT_EQ(doc.m_nLoadErrorLine, c.line);
    EXPECT_EQ(Text(doc), "<keep a=\"1\"/>\r\n");

    // The same bytes now go through the file, overwriting what the previous case left at this
    // path.
    WriteBytes(path, c.input);
    EXPECT_EQ(doc.LoadXMLDoc(path.c_str()), c.code);
    EXPECT_EQ(doc.m_nLoadErrorLine, c.line);
    EXPECT_EQ(Text(doc), "<keep a=\"1\"/>\r\n");
    EXPECT_EQ(doc.m_strFileName, "earlier.xml");

    // The next good load clears the error.
    WriteBytes(path, "<ok/>");
    EXPECT_EQ(doc.LoadXMLDoc(path.c_str()), XMLDOC_LOAD_OK);
    EXPECT_EQ(doc.m_nLoadError, 0);
    EXPECT_EQ(doc.m_nLoadErrorLine, 0);
  }
}

// A missing file, a directory and an empty path share one code. The directory is the least
// obvious: it exists, yet there is no file content to read from it.
TEST(LineDocRead, FilesThatCannotBeOpened) {
  TempDir dir;
  CXMLDoc doc;
  EXPECT_EQ(doc.LoadXMLDoc(dir.File("missing.xml").c_str()), XMLDOC_LOAD_CANNOT_OPEN);
  EXPECT_EQ(doc.m_nLoadError, XMLDOC_LOAD_CANNOT_OPEN);
  EXPECT_EQ(doc.LoadXMLDoc(dir.Root().string().c_str()), XMLDOC_LOAD_CANNOT_OPEN);
  EXPECT_EQ(doc.LoadXMLDoc(""), XMLDOC_LOAD_CANNOT_OPEN);
  EXPECT_STREQ(XMLDocLoadCodeText(XMLDOC_LOAD_MALFORMED), "malformed markup");
}

// The limit counts bytes and is inclusive: a file of exactly 64 bytes loads, one of 65 does not.
TEST(LineDocRead, SizeLimitHasItsOwnCode) {
  TempDir dir;
  const std::string path = dir.File("big.xml");
  // The limit is static, shared by the documents of the process, so the old value is kept here and
  // put back at the end; otherwise later tests would run with a limit of 64 bytes.
  const size_t nOld = CXMLDoc::GetMaxDocumentSize();
  // The limit in force before the test changes it must be at least 64 MiB, that is 67108864 bytes.
  EXPECT_GE(nOld, size_t{64} << 20);
  CXMLDoc::SetMaxDocumentSize(64);
  CXMLDoc doc;
  ASSERT_EQ(doc.SetXMLDoc("<keep/>"), XMLDOC_LOAD_OK);
  // The fixed parts take 11 bytes: 6 up to and including the opening quote, 5 for the closing
  // quote, slash, bracket and CRLF. With 53 filler characters the total is 64.
  const std::string exact = "<a x=\"" + std::string(64 - 11, 'x') + "\"/>\r\n";
  ASSERT_EQ(exact.size(), 64u);
  // The extra byte is white space, which would add no line to the document, so size alone can be
  // the reason for the refusal.
  WriteBytes(path, exact + " ");
  EXPECT_EQ(doc.LoadXMLDoc(path.c_str()), XMLDOC_LOAD_TOO_LARGE);
  EXPECT_EQ(Text(doc), "<keep/>\r\n");
  WriteBytes(path, exact);
  EXPECT_EQ(doc.LoadXMLDoc(path.c_str()), XMLDOC_LOAD_OK);
  CXMLDoc::SetMaxDocumentSize(nOld);
}

// Documents whose class reads the file its own way: a load goes through
// each overridden step, and a plain document's load (the file parsed where
// it lies) gives the same lines as the text set directly.
class RotDoc : public CXMLDoc {  // the file holds every byte plus one
 public:
  // Undoes the shift in place, byte by byte, keeping the length. The cast brings the result back
  // into the range of a char, so a zero byte wraps round to 255.
  int Decrypt(CString& strText) override {
    ++nDecrypts;
    for (int i = 0; i < strText.GetLength(); ++i) strText.SetAt(i, static_cast<char>(strText[i] - 1));
    return 1;
  }
  // Lets the test tell one decryption from two; a second pass would shift the text once more and
  // spoil it.
  int nDecrypts = 0;
};
class OwnReadDoc : public CXMLDoc {  // reads no file at all
 public:
  // Ignores the path and supplies fixed text, so the result shows whether the load took its text
  // from this override or opened the file itself.
  int ReadFromFile(const CString&, CString& strText) override {
    strText = "<own/>";
    return XMLDOC_LOAD_OK;
  }
};
class CountingSetDoc : public CXMLDoc {
 public:
  // Counts the call and passes it on to the base class, which still does the parsing; the lines
  // therefore come out as for a plain document.
  int SetXMLDoc(const CString& strText) override {
    ++nSets;
    return CXMLDoc::SetXMLDoc(strText);
  }
  int nSets = 0;
};

// Guards the shortcut for plain documents: a load may parse the file directly only where no step
// is overridden. Each small class overrides one step and leaves a trace of it, a counter or a text
// of its own, which would be missing if the load went round it.
TEST(LineDocRead, ALoadGoesThroughTheStepsADocumentClassOverrides) {
  TempDir dir;
  const std::string text = "<widl name=\"a&amp;b\">\r\n<service name=\"s\"/>\r\n</widl>\r\n";
  std::string rot = text;
  // The inverse of RotDoc's Decrypt. An opening bracket, 0x3C, is stored as an equals sign, 0x3D,
  // so the file on disk holds none of the original markup and can match only after decryption.
  for (char& c : rot) c = static_cast<char>(c + 1);
  WriteBytes(dir.File("plain.xml"), text);
  WriteBytes(dir.File("rot.xml"), rot);

  CXMLDoc plain;
  ASSERT_EQ(plain.LoadXMLDoc(dir.File("plain.xml").c_str()), XMLDOC_LOAD_OK);
  // The text is already in the written form, so it has to come back byte for byte, including the
  // escaped ampersand in the value.
  EXPECT_EQ(Text(plain), text);
  // A successful load records the path; the failing loads further down must not.
  EXPECT_STREQ(plain.m_strFileName.GetString(), dir.File("plain.xml").c_str());

  RotDoc rotDoc;
  ASSERT_EQ(rotDoc.LoadXMLDoc(dir.File("rot.xml").c_str()), XMLDOC_LOAD_OK);
  EXPECT_EQ(rotDoc.nDecrypts, 1);
  EXPECT_EQ(Text(rotDoc), text);

  OwnReadDoc own;
  ASSERT_EQ(own.LoadXMLDoc(dir.File("plain.xml").c_str()), XMLDOC_LOAD_OK);
  // The path names a file with other, valid content; getting the override's text proves that
  // content was not used.
  EXPECT_EQ(Text(own), "<own/>\r\n");

  CountingSetDoc counting;
  ASSERT_EQ(counting.LoadXMLDoc(dir.File("plain.xml").c_str()), XMLDOC_LOAD_OK);
  EXPECT_EQ(counting.nSets, 1);
  EXPECT_EQ(Text(counting), text);

  // An empty file is an empty document; a malformed one keeps the old lines.
  WriteBytes(dir.File("empty.xml"), "");
  ASSERT_EQ(plain.LoadXMLDoc(dir.File("empty.xml").c_str()), XMLDOC_LOAD_OK);
  // An empty file is a successful load, so it replaces the previous three lines with none, whereas
  // a malformed file leaves them alone.
  EXPECT_EQ(plain.GetLineCount(), 0);
  WriteBytes(dir.File("bad.xml"), "<a>\r\n<b x=\"1/>\r\n");
  // Puts a line back, because the empty file has just emptied the document and the next check
  // needs one to survive.
  ASSERT_EQ(plain.SetXMLDoc("<keep/>"), XMLDOC_LOAD_OK);
  EXPECT_EQ(plain.LoadXMLDoc(dir.File("bad.xml").c_str()), XMLDOC_LOAD_MALFORMED);
  EXPECT_EQ(plain.m_nLoadErrorLine, 2);
  EXPECT_EQ(Text(plain), "<keep/>\r\n");
  // ... and a document without lines stays without, its file name unchanged.
  CXMLDoc fresh;
  EXPECT_EQ(fresh.LoadXMLDoc(dir.File("bad.xml").c_str()), XMLDOC_LOAD_MALFORMED);
  EXPECT_EQ(fresh.GetLineCount(), 0);
  EXPECT_TRUE(fresh.m_strFileName.IsEmpty());
  // The failed load must leave the document usable: the same object then loads a good file.
  ASSERT_EQ(fresh.LoadXMLDoc(dir.File("plain.xml").c_str()), XMLDOC_LOAD_OK);
  EXPECT_EQ(Text(fresh), text);
}

TEST(LineDocRead, DoctypeAndEntitiesAreNeverExpanded) {
  // Five physical lines that test where the declaration ends. The bracket pair inside the comment
  // must not end it, and the quoted entity values must not be treated as content.
  const std::string doctype =
      "<!DOCTYPE widl [\r\n"
      "  <!ENTITY boom \"BOOM\">\r\n"
      "  <!ENTITY lol \"&boom;&boom;&boom;&boom;\"> <!-- ]> -->\r\n"
      "  <!ENTITY ext SYSTEM \"file:///etc/passwd\">\r\n"
      "]>";
  CXMLDoc doc;
  ASSERT_EQ(doc.SetXMLDoc(Bytes(doctype + "\r\n<widl>&lol;&ext;</widl>")), XMLDOC_LOAD_OK);
  // Declaration, opening tag, text and closing tag. The two references between the tags stay one
  // raw line, exactly as typed.
  ASSERT_EQ(doc.GetLineCount(), 4);
  EXPECT_EQ(Line(doc, 0)->GetType(), XMLLINE_RAW);
  EXPECT_EQ(Line(doc, 0)->GetRawText(), Bytes(doctype));
  EXPECT_EQ(Line(doc, 2)->GetRawText(), "&lol;&ext;");
  const std::string text = Text(doc);
  // The first and the last occurrence lie at the same position, so there is no second one, which
  // expanding the entity would have produced.
  EXPECT_EQ(text.find("BOOM"), text.rfind("BOOM"));  // only in the declaration
  // The external entity names a system file whose entries include one starting this way; finding
  // it would mean the reader had opened that file.
  EXPECT_EQ(text.find("root:"), std::string::npos);
  // A declared entity used in a value is not a reference the reader knows.
  EXPECT_EQ(doc.SetXMLDoc(Bytes(doctype + "<widl name=\"&boom;\"/>")), XMLDOC_LOAD_MALFORMED);
  // No line break is added after the declaration this time, so the tag with the reference sits on
  // its fifth and last line.
  EXPECT_EQ(doc.m_nLoadErrorLine, 5);
}

// Parsing and matching at a depth of 100000 would risk overflowing the stack if either called
// itself once per level.
TEST(LineDocRead, DeepNestingNeedsNoRecursion) {
  const int n = 100000;
  std::string s;
  // A pair of tags takes 3 + 4 = 7 characters, so 8 per level is enough to avoid growing the
  // string.
  s.reserve(static_cast<size_t>(n) * 8);
  for (int i = 0; i < n; ++i) s += "<a>";
  for (int i = 0; i < n; ++i) s += "</a>";
  CXMLDoc doc;
  ASSERT_EQ(doc.SetXMLDoc(Bytes(s)), XMLDOC_LOAD_OK);
  ASSERT_EQ(doc.GetLineCount(), 2 * n);
  // The outermost pair spans the document, index 0 to 199999; the innermost is the adjacent pair
  // 99999 and 100000. Together they test the longest and the shortest search.
  EXPECT_EQ(doc.GetMatchTagLine(0), 2 * n - 1);
  EXPECT_EQ(doc.GetMatchTagLine(n - 1), n);
}

// ---- Round trips ------------------------------------------------------------------------

TEST(LineDocRoundTrip, EveryValueSurvivesSaveAndLoad) {
  // Values that could break the written line or be misread: quotes, markup, line breaks, and
  // double-byte characters whose second byte is an ASCII letter, such as C8 41, where 41 is also
  // the letter A.
  const struct {
    const char* name;
    std::string value;
  } cases[] = {
      {"double and single quotes", "say \"hi\" it's"},
      {"markup characters", "a<b>c</b>&amp;&"},
      {"control characters", "tab\there\r\nnew\x01\x1f\x7f"},
      {"GBK bytes with ASCII trail bytes", "\xc8\x41\x8c\x57\xd6\xd0\xce\xc4"},  // 華學中文
      {"empty", ""},
      {"long", std::string(5000, 'z') + "&\""},
  };
  TempDir dir;
  const std::string path = dir.File("values.xml");
  CXMLDoc doc;
  ASSERT_EQ(doc.SetXMLDoc("<widl>\r\n</widl>"), XMLDOC_LOAD_OK);
  // Made with the document's own line context and handed over by AddLine below; from then on the
  // document owns it, so the test does not delete it.
  CXMLLine* pLine = new CXMLLine(doc.m_strLineContext);
  pLine->SetElement("variable");
  pLine->SetType(XMLLINE_CLOSED);
  // The row whose name starts with G gets a non-ASCII attribute name, the others are all called v.
  // Repeated names are kept, which is why the values are compared by position below.
  for (const auto& c : cases) pLine->AddAttribute(c.name[0] == 'G' ? "\xd6\xd0" : "v", Bytes(c.value));
  // Index 1 puts the line between the opening and the closing tag.
  ASSERT_EQ(doc.AddLine(1, pLine), 1);
  ASSERT_EQ(doc.SaveXMLDocAs(path.c_str()), 1);
  const std::string first = ReadBytes(path);
  // Three physical lines: no value breaks a line.
  EXPECT_EQ(std::count(first.begin(), first.end(), '\n'), 3);
  // One value contains a carriage return and a line feed. If they were written as they are, both
  // counts would be 4 instead of 3.
  EXPECT_EQ(std::count(first.begin(), first.end(), '\r'), 3);

  CXMLDoc again;
  ASSERT_EQ(again.LoadXMLDoc(path.c_str()), XMLDOC_LOAD_OK);
  ASSERT_EQ(again.GetLineCount(), 3);
  const CXMLLine* pRead = Line(again, 1);
  // Also protects the loop, which uses the attribute index to look up the table of cases.
  ASSERT_EQ(pRead->GetAttrCount(), static_cast<int>(std::size(cases)));
  for (int i = 0; i < pRead->GetAttrCount(); ++i) {
    SCOPED_TRACE(cases[i].name);
    // The line made above is still valid here because its document lives until the end of the
    // test.
    EXPECT_EQ(pRead->GetAttrName(i), pLine->GetAttrName(i));
    EXPECT_EQ(pRead->GetAttrValueAt(i), Bytes(cases[i].value));
  }
  // Writes back to the path the document was loaded from. Identical bytes show that saving again
  // does not escape the values a second time.
  ASSERT_EQ(again.SaveXMLDoc(), 1);
  EXPECT_EQ(ReadBytes(path), first);
}

// Byte identity is possible because the fixture is already in the form the writer produces;
// another layout would be normalised on saving.
TEST(LineDocRoundTrip, GbkFixtureWithCrlfIsByteIdentical) {
  const std::string fixture = std::string(TARVIK_TEST_DATA_DIR) + "/linedoc/gbk_crlf.xml";
  CXMLDoc doc;
  ASSERT_EQ(doc.LoadXMLDoc(fixture.c_str()), XMLDOC_LOAD_OK);
  ASSERT_EQ(doc.GetLineCount(), 8);
  EXPECT_EQ(Line(doc, 1)->GetAttrValue("name"), "\xd6\xd0\xce\xc4");  // 中文
  // The second bytes are the letters A and W. A reader that took them for separate characters
  // could still return the right value, so the byte comparison of the saved copy matters too.
  EXPECT_EQ(Line(doc, 2)->GetAttrValue("name"), "\xc8\x41\x8c\x57");  // 華學
  EXPECT_EQ(Line(doc, 2)->GetAttrValue("provider"), "a&b");
  // The loaded value holds real quotes, not references. The writer has to escape them again for
  // the copy to equal the fixture.
  EXPECT_EQ(Line(doc, 2)->GetAttrValue("extend"), "\"q\"");
  EXPECT_EQ(Line(doc, 4)->GetAttrValue("value"), "<\xb1\xed>\t");  // <表>\t
  TempDir dir;
  ASSERT_EQ(doc.SaveXMLDocAs(dir.File("copy.xml").c_str()), 1);
  EXPECT_EQ(ReadBytes(dir.File("copy.xml")), ReadBytes(fixture));
  // Saving under a new name moves the document to it, so a later plain save would go to the copy
  // and not to the fixture.
  EXPECT_EQ(doc.m_strFileName, dir.File("copy.xml").c_str());
}

// The reader rejects NUL bytes, so a file holding one could not be loaded again. The save refuses
// and leaves the existing file as it was.
TEST(LineDocRoundTrip, ValueWithNulIsRefusedBySave) {
  TempDir dir;
  const std::string path = dir.File("refused.xml");
  WriteBytes(path, "<old/>\r\n");
  CXMLDoc doc;
  ASSERT_EQ(doc.LoadXMLDoc(path.c_str()), XMLDOC_LOAD_OK);
  ASSERT_EQ(doc.GetLineCount(), 1);
  // The length 3 is needed: without it the value would end at the NUL and be an ordinary
  // one-letter string.
  Line(doc, 0)->SetAttrValue("v", CString("a\0b", 3));
  EXPECT_EQ(doc.SaveXMLDoc(), 0);
  EXPECT_EQ(ReadBytes(path), "<old/>\r\n");
  CXMLDoc unnamed;
  // A document that has no file name has nowhere to write and reports 0 as well.
  EXPECT_EQ(unnamed.SaveXMLDoc(), 0);
}

TEST(LineDocRoundTrip, NamesThatCannotBeReadBackAreRefusedBySave) {
  // Each row makes one line that a save could only write as something that
  // does not load, or loads as other lines.
  struct Row {
    const char* what;
    const char* element;
    // Null means that the line gets no attribute, while an empty string means an attribute whose
    // name is empty; the two are different cases.
    const char* attr;
  } rows[] = {
      {"no element name", "", nullptr},
      {"space in an element name", "a b", nullptr},
      {"element like a declaration", "!x", nullptr},
      {"element like a processing instruction", "?x", nullptr},
      {"slash in an element name", "a/b", nullptr},
      {"empty attribute name", "a", ""},
      {"equals sign in an attribute name", "a", "x=y"},
      {"quote in an attribute name", "a", "x\"y"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Each row has its own directory, so its check of the old file cannot depend on what an
    // earlier row did.
    TempDir dir;
    const std::string path = dir.File("kept.xml");
    WriteBytes(path, "<old/>\r\n");
    CXMLDoc doc;
    ASSERT_EQ(doc.LoadXMLDoc(path.c_str()), XMLDOC_LOAD_OK);
    CXMLLine* pLine = new CXMLLine(doc.m_strLineContext);
    pLine->SetElement(row.element);
    pLine->SetType(XMLLINE_CLOSED);
    if (row.attr != nullptr) pLine->AddAttribute(row.attr, "v");
    // Adding accepts the bad name; the refusal comes at the save. An element named a b, for
    // instance, would be written as element a with an attribute b that has no value, which the
    // reader rejects.
    ASSERT_EQ(doc.AddLine(1, pLine), 1);
    EXPECT_EQ(doc.SaveXMLDoc(), 0);
    // Checks that the refusal left the old content in place, with no partly written file.
    EXPECT_EQ(ReadBytes(path), "<old/>\r\n");
  }
}

// ---- Lines ------------------------------------------------------------------------------

TEST(LineDocLine, AttributesKeepOrderAndFirstWins) {
  CXMLLine line("ctx");
  EXPECT_EQ(line.GetContext(), "ctx");
  line.SetElement("variable");
  line.AddAttribute("name", "a");
  line.AddAttribute("type", "STRING");
  line.AddAttribute("name", "b");
  for (int i = 0; i < 10; ++i) line.AddAttribute("extra", "x");  // grows the block
  // Three attributes added singly, with name twice among them, plus ten called extra.
  EXPECT_EQ(line.GetAttrCount(), 13);
  EXPECT_EQ(line.GetAttrValue("name"), "a");
  EXPECT_EQ(line.GetAttrValue("absent"), "");
  // Null tells an absent attribute from one that is present but empty; GetAttrValue returns an
  // empty string for both.
  EXPECT_EQ(line.FindAttrValue("absent"), nullptr);
  EXPECT_EQ(line.SetAttrValue("name", "c"), TRUE);
  EXPECT_EQ(line.GetAttrValueAt(0), "c");
  // The second attribute called name, at index 2, keeps its value when the first is set.
  EXPECT_EQ(line.GetAttrValueAt(2), "b");
  line.SetAttrValue("usage", "NORMAL");
  // The list held 13 entries, so the new one lands at index 13; index 14 is then one past the end
  // and gives an empty string, as a negative index does.
  EXPECT_EQ(line.GetAttrName(13), "usage");
  EXPECT_EQ(line.GetAttrName(14), "");
  EXPECT_EQ(line.GetAttrValueAt(-1), "");
  EXPECT_EQ(*line.FindAttrValue("type"), "STRING");

  // The copy has its own attributes: changing the original afterwards must not show in it.
  // Assignment is then tested over a copy that already holds attributes.
  CXMLLine copy(line);
  line.SetAttrValue("name", "changed");
  EXPECT_EQ(copy.GetAttrValue("name"), "c");
  copy = line;
  EXPECT_EQ(copy.GetAttrValue("name"), "changed");
  // The prefix is 38 characters: 9 for the bracket and element, 15 for the first attribute and 14
  // for the second, each with its leading space.
  EXPECT_EQ(copy.GetLine().Left(38), "<variable name=\"changed\" type=\"STRING\"");
}

// The check needs both the right type and the exact name. Another case or a mere prefix fails, and
// a closing line fails even with the right name, so code searching for elements does not stop at
// their end tags.
TEST(LineDocLine, IsElementOKOnlyForOpeningAndSelfClosedLines) {
  CXMLLine line;
  line.SetElement("binding");
  const struct {
    int type;
    BOOL ok;
  } cases[] = {{XMLLINE_OPEN, TRUE}, {XMLLINE_CLOSED, TRUE}, {XMLLINE_CLOSE, FALSE}, {XMLLINE_RAW, FALSE}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    line.SetType(c.type);
    EXPECT_EQ(line.IsElementOK("binding"), c.ok);
    EXPECT_EQ(line.IsElementOK("Binding"), FALSE);
    EXPECT_EQ(line.IsElementOK("bind"), FALSE);
  }
}

// One line object is reused throughout, so each successful call must also replace the type and
// content left by the one before.
TEST(LineDocLine, SetLineParsesTagsAndKeepsOtherTextVerbatim) {
  CXMLLine line;
  ASSERT_EQ(line.SetLine("</binding>", TRUE, -1), TRUE);
  EXPECT_EQ(line.GetType(), XMLLINE_CLOSE);
  EXPECT_EQ(line.GetElement(), "binding");
  EXPECT_EQ(line.GetLine(), "</binding>");

  ASSERT_EQ(line.SetLine(" <a x='1' y=\"&lt;\"/> ", TRUE, -1), TRUE);
  EXPECT_EQ(line.GetType(), XMLLINE_CLOSED);
  // The value is held decoded; the reference exists only in the written form.
  EXPECT_EQ(line.GetAttrValue("y"), "<");

  ASSERT_EQ(line.SetLine("<!-- note -->", TRUE, -1), TRUE);
  EXPECT_EQ(line.GetType(), XMLLINE_RAW);
  EXPECT_EQ(line.GetRawText(), "<!-- note -->");
  EXPECT_EQ(line.GetLine(), "<!-- note -->");

  // Markup that would make the file unreadable is refused.
  EXPECT_EQ(line.SetLine("<a x='1", TRUE, -1), FALSE);
  // A refused text leaves the previous content in place, so a caller can report the error and go
  // on using the line.
  EXPECT_EQ(line.GetRawText(), "<!-- note -->");
}

TEST(LineDocLine, SetLineGivesTheLineAFileWouldReadBack) {
  // Text is held as a file holding it reads back: trimmed; text that reads
  // as no line or as several lines is refused and the line kept.
  CXMLLine line;
  ASSERT_EQ(line.SetLine("  hi  ", TRUE, -1), TRUE);
  EXPECT_EQ(line.GetRawText(), "hi");
  // The first two read as no line at all. The others would read as two lines: two tags, text
  // before an end tag, and text before a comment. Accepting them would make the line count change
  // between saving and loading.
  for (const char* refused : {"", "   ", "<a/><b/>", "/>\n</binding>", "x <!-- y -->"}) {
    SCOPED_TRACE(refused);
    EXPECT_EQ(line.SetLine(refused, TRUE, -1), FALSE);
    EXPECT_EQ(line.GetRawText(), "hi");
  }

  TempDir dir;
  const std::string path = dir.File("raw.xml");
  CXMLDoc doc;
  ASSERT_EQ(doc.SetXMLDoc("<w></w>"), XMLDOC_LOAD_OK);
  for (const char* text : {"  padded text  ", "<?pi x?>", "<!-- c -->"}) {
    CXMLLine* pLine = new CXMLLine(doc.m_strLineContext);
    ASSERT_EQ(pLine->SetLine(text, TRUE, -1), TRUE) << text;
    // Every new line goes in at index 1, so they end up in reverse order: comment, processing
    // instruction, then the trimmed text.
    ASSERT_EQ(doc.AddLine(1, pLine), 1);
  }
  ASSERT_EQ(doc.SaveXMLDocAs(path.c_str()), 1);
  const std::string written = ReadBytes(path);
  CXMLDoc again;
  ASSERT_EQ(again.LoadXMLDoc(path.c_str()), XMLDOC_LOAD_OK);
  // The opening and closing tags plus three raw lines, 5 in both documents; a raw line that split,
  // merged or vanished on reading would change the count.
  EXPECT_EQ(again.GetLineCount(), doc.GetLineCount());
  ASSERT_EQ(again.SaveXMLDoc(), 1);
  EXPECT_EQ(ReadBytes(path), written);
}

// SetLine has to work out the type from the text at once. Were the end tag held as raw text until
// the next load, the match would still be -1 after the insertion.
TEST(LineDocLine, RawClosingLineIsFoundByMatchBeforeAnySave) {
  CXMLDoc doc;
  ASSERT_EQ(doc.SetXMLDoc("<service>\r\n<binding name=\"input\">\r\n<variable/>"), XMLDOC_LOAD_OK);
  EXPECT_EQ(doc.GetMatchTagLine(1), -1);
  CPtrArray arr;
  CXMLLine* pClose = new CXMLLine(doc.m_strLineContext);
  pClose->SetLine("</binding>", TRUE, -1);
  arr.Add(pClose);
  // Index 3 equals the line count, so the array is appended. The document owns the closing line
  // afterwards.
  ASSERT_EQ(doc.AddLine(3, arr), 1);
  EXPECT_EQ(doc.GetMatchTagLine(1), 3);
}

// ---- Document line operations -----------------------------------------------------------

TEST(LineDocLines, MatchAndTagLinesCountNesting) {
  CXMLDoc doc;
  ASSERT_EQ(doc.SetXMLDoc("<binding name=\"a\">\n"   // 0
                          "<binding name=\"b\">\n"   // 1
                          "<variable/>\n"            // 2
                          "</binding>\n"             // 3
                          "<binding name=\"c\"/>\n"  // 4
                          "</binding>\n"             // 5
                          "<binding name=\"d\">\n"   // 6
                          "<variable/>"),            // 7
            XMLDOC_LOAD_OK);
  const struct {
    int line;
    // Is -1 for an opening line without an end, for self-closed and closing lines as starting
    // points, and for an index outside the document.
    int match;
  } matches[] = {{0, 5}, {1, 3}, {6, -1}, {2, -1}, {3, -1}, {4, -1}, {-1, -1}, {8, -1}};
  for (const auto& m : matches) {
    SCOPED_TRACE(m.line);
    EXPECT_EQ(doc.GetMatchTagLine(m.line), m.match);
  }
  const struct {
    int from;
    const char* tag;
    int line;
  } tags[] = {{0, "binding", 0}, {2, "binding", 4}, {5, "binding", 6}, {7, "binding", -1},
              {0, "variable", 2}, {0, "nowhere", -1}, {-1, "binding", -1}, {8, "binding", -1}};
  for (const auto& t : tags) {
    SCOPED_TRACE(t.tag);
    EXPECT_EQ(doc.GetTagLine(t.from, t.tag), t.line);
  }
}

// Every line of a document through a pairing of tag: the opening line each
// line closes (-1 when none) and the opening lines left open.
struct Paired {
  // Indexed by document line, so it has exactly one entry per line.
  std::vector<int> closes;
  std::vector<int> open;
};
// The pairing carries its state from line to line, so the lines must be fed in document order, and
// the list of open lines is complete only after the last one.
Paired PairAll(const CXMLDoc& doc, const char* tag) {
  CXMLTagPairing pairing(tag);
  Paired out;
  for (int i = 0; i < doc.GetLineCount(); ++i) out.closes.push_back(pairing.Next(*doc.GetLine(i), i));
  out.open = pairing.GetOpenLines();
  return out;
}

// The pairs found in one walk are GetMatchTagLine's, line for line: nested,
// self-closed, left open, a stray closing line, other elements between.
TEST(LineDocLines, TagPairingAnswersAsMatchTagLine) {
  CXMLDoc doc;
  ASSERT_EQ(doc.SetXMLDoc("</binding>\n"                // 0 closes nothing
                          "<binding name=\"a\">\n"      // 1
                          "<service>\n"                 // 2
                          "<binding name=\"b\">\n"      // 3
                          "<binding name=\"c\"/>\n"     // 4
                          "</service>\n"                // 5
                          "</binding>\n"                // 6 closes b
                          "<binding name=\"d\">\n"      // 7
                          "</binding>\n"                // 8 closes d
                          "</binding>\n"                // 9 closes a
                          "<binding name=\"e\">\n"      // 10 left open
                          "<service>\n"                 // 11 left open
                          "<variable/>"),              // 12
            XMLDOC_LOAD_OK);
  for (const char* tag : {"binding", "service", "variable", "nowhere"}) {
    SCOPED_TRACE(tag);
    const Paired p = PairAll(doc, tag);
    std::vector<int> match(static_cast<size_t>(doc.GetLineCount()), -1);
    for (int i = 0; i < doc.GetLineCount(); ++i) {
      if (p.closes[static_cast<size_t>(i)] >= 0) match[static_cast<size_t>(p.closes[static_cast<size_t>(i)])] = i;
    }
    for (int i = 0; i < doc.GetLineCount(); ++i) {
      // GetMatchTagLine takes the element from the line itself, so its answer is comparable only
      // on lines of the element being paired; elsewhere the pairing must have found nothing.
      const bool isTag = doc.GetLine(i)->GetElement() == tag;
      EXPECT_EQ(match[static_cast<size_t>(i)], isTag ? doc.GetMatchTagLine(i) : -1) << i;
    }
  }
  const Paired b = PairAll(doc, "binding");
  // The end tag at 0 has no opening and gives -1. At 6 the latest open binding is 3, at 8 it is 7,
  // and at 9 only 1 is left. The service lines in between do not disturb this, although they
  // overlap the bindings.
  EXPECT_EQ(b.closes, (std::vector<int>{-1, -1, -1, -1, -1, -1, 3, -1, 7, 1, -1, -1, -1}));
  EXPECT_EQ(b.open, std::vector<int>{10});
  EXPECT_EQ(PairAll(doc, "service").open, std::vector<int>{11});
}

// Deep nesting, half of it left open.
TEST(LineDocLines, TagPairingOfDeepNesting) {
  const int n = 50000;
  std::string s;
  for (int i = 0; i < n; ++i) s += "<a>";
  for (int i = 0; i < n / 2; ++i) s += "</a>";
  CXMLDoc doc;
  ASSERT_EQ(doc.SetXMLDoc(Bytes(s)), XMLDOC_LOAD_OK);
  const Paired p = PairAll(doc, "a");
  // The first of the 25000 end tags stands at 50000 and closes the innermost opening, 49999; the
  // last stands at 74999 and closes 25000.
  EXPECT_EQ(p.closes[static_cast<size_t>(n)], n - 1);
  EXPECT_EQ(p.closes[static_cast<size_t>(n + n / 2 - 1)], n / 2);
  ASSERT_EQ(p.open.size(), static_cast<size_t>(n / 2));
  // Openings 0 to 24999 remain, listed in document order, so the last entry is the innermost.
  EXPECT_EQ(p.open.back(), n / 2 - 1);
}

TEST(LineDocLines, AddLineOfAnArrayHandsOwnershipAndEmptiesIt) {
  CXMLDoc doc;
  ASSERT_EQ(doc.SetXMLDoc("<a/><d/>"), XMLDOC_LOAD_OK);
  CPtrArray arr;
  for (const char* name : {"b", "c"}) {
    // No type is set, yet the line is written self-closed below: that is the type a new line
    // starts with.
    CXMLLine* p = new CXMLLine(doc.m_strLineContext);
    p->SetElement(name);
    arr.Add(p);
  }
  ASSERT_EQ(doc.AddLine(1, arr), 1);
  // The emptied array shows that the document has taken the lines; the caller must not delete them
  // now.
  EXPECT_EQ(arr.GetSize(), 0);
  EXPECT_EQ(Text(doc), "<a/>\r\n<b/>\r\n<c/>\r\n<d/>\r\n");

  // Outside the document: nothing changes and nothing is taken.
  CXMLLine* pOut = new CXMLLine();
  arr.Add(pOut);
  // With 4 lines the valid positions are 0 to 4, so 5 is one too far. On refusal the array keeps
  // its pointer and the caller still owns the line.
  EXPECT_EQ(doc.AddLine(5, arr), 0);
  EXPECT_EQ(doc.AddLine(-1, arr), 0);
  EXPECT_EQ(doc.AddLine(5, pOut), 0);
  EXPECT_EQ(arr.GetSize(), 1);
  // Each call refused it, so the test has to free it. The array still holds the pointer but is not
  // used again, and it does not delete what it holds.
  delete pOut;
  EXPECT_EQ(doc.AddLine(0, nullptr), 0);
  EXPECT_EQ(doc.GetLineCount(), 4);

  CXMLLine* pEnd = new CXMLLine();
  pEnd->SetElement("e");
  EXPECT_EQ(doc.AddLine(4, pEnd), 1);
  // The document stores the very object it was given, not a copy.
  EXPECT_EQ(doc.GetLine(4), pEnd);
  EXPECT_EQ(doc.GetLine(5), nullptr);
  EXPECT_EQ(doc.GetLine(-1), nullptr);
}

TEST(LineDocLines, DelLineOutsideChangesNothing) {
  CXMLDoc doc;
  ASSERT_EQ(doc.SetXMLDoc("<a/><b/><c/><d/>"), XMLDOC_LOAD_OK);
  const struct {
    int at;
    // The whole range must lie inside the document: starting at 3 with a count of 2 deletes
    // nothing, not even the line that exists. With 0x7fffffff, adding the start to the count would
    // overflow an int, so a bounds check must not rely on that sum.
    int count;
  } outside[] = {{-1, 1}, {4, 1}, {3, 2}, {0, 5}, {1, -1}, {2, 0x7fffffff}};
  for (const auto& o : outside) {
    SCOPED_TRACE(o.at);
    EXPECT_EQ(doc.DelLine(o.at, o.count), 0);
  }
  EXPECT_EQ(doc.DelLine(4), 0);
  EXPECT_EQ(doc.GetLineCount(), 4);
  // The result is 1 for success, not the number of lines removed, which is 2 here.
  EXPECT_EQ(doc.DelLine(1, 2), 1);
  EXPECT_EQ(Text(doc), "<a/>\r\n<d/>\r\n");
  // Without a count, one line is removed.
  EXPECT_EQ(doc.DelLine(0), 1);
  EXPECT_EQ(Text(doc), "<d/>\r\n");
  EXPECT_EQ(doc.NewXMLDoc(), 1);
  EXPECT_EQ(doc.GetLineCount(), 0);
}

// ---- Class-info records -----------------------------------------------------------------

TEST(LineDocRTTI, ChainIsHeadedByTheObjectRecordAndHoldsTheDocument) {
  EXPECT_STREQ(CRTTIObject::classCRTTIObject.m_szClassName, "CRTTIObject");
  EXPECT_EQ(CRTTIObject::classCRTTIObject.m_pBaseClass, nullptr);
  EXPECT_EQ(CXMLDoc::classCXMLDoc.m_pBaseClass, &CRTTIObject::classCRTTIObject);
  EXPECT_EQ(CXMLDoc::classCXMLDoc.m_nObjectSize, static_cast<int>(sizeof(CXMLDoc)));
  EXPECT_EQ(CRTTIObject::FindRTTIClass("CXMLDoc"), &CXMLDoc::classCXMLDoc);
  EXPECT_EQ(CRTTIObject::FindRTTIClass("Nothing"), nullptr);
  CXMLDoc doc;
  EXPECT_EQ(doc.GetRTTIClass(), &CXMLDoc::classCXMLDoc);

  // The record can create an object of its class without naming the type; the caller owns the
  // result and deletes it.
  CRTTIObject* pObj = CXMLDoc::classCXMLDoc.m_pfnCreateObject();
  ASSERT_NE(pObj, nullptr);
  EXPECT_EQ(pObj->GetRTTIClass(), &CXMLDoc::classCXMLDoc);
  delete pObj;

  // The last record: next is null, or the head of a chain closed on itself.
  CRTTIInfo* pLast = CRTTIObject::GetLastRTTIClass();
  EXPECT_EQ(pLast->m_pNextClass == nullptr || pLast->m_pNextClass == &CRTTIObject::classCRTTIObject, true);
  // Its next link points to the head, so once linked in, the chain is a closed ring. Finding the
  // last record must then stop on coming back to the head, or it would go round for ever.
  CRTTIInfo extra = {"Extra", 8, nullptr, &CRTTIObject::classCRTTIObject, &CRTTIObject::classCRTTIObject};
  CRTTIInfo* pSavedNext = pLast->m_pNextClass;
  pLast->m_pNextClass = &extra;
  EXPECT_EQ(CRTTIObject::GetLastRTTIClass(), &extra);
  EXPECT_EQ(CRTTIObject::FindRTTIClass("Extra"), &extra);
  // Must run before the function returns: the extra record is a local variable, and the chain
  // shared by the whole process would otherwise point to a dead one.
  pLast->m_pNextClass = pSavedNext;
}

}  // namespace
