// Reading a document in parts on several threads gives what one reading
// gives: the same lines in the same order, the same physical lines and the
// same first fault, wherever the parts start (also where a part's start
// falls inside a comment, a section, a doctype or a value).
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "linedoc/LineImpl.h"

namespace {

struct Reading {
  int nCode = 0;
  int nLine = 0;
  std::vector<std::string> lines;  // each line's text and physical line
};

Reading Read(const std::string& text, int nParts) {
  CPtrArray out;
  const tarvik_linedoc::ParseResult r =
      tarvik_linedoc::ParseInParts(text.data(), text.size(), nullptr, out, nParts);
  Reading reading;
  reading.nCode = r.nCode;
  reading.nLine = r.nLine;
  for (int i = 0; i < out.GetSize(); ++i) {
    const CXMLLine* pLine = static_cast<const CXMLLine*>(out[i]);
    reading.lines.push_back(std::to_string(pLine->GetSourceLine()) + ":" + std::to_string(pLine->GetType()) +
                            ":" + ToStdString(pLine->GetLine()));
    delete pLine;
  }
  return reading;
}

// Each case's text is read in 1 to 8 parts; every reading must equal the one
// on the calling thread (and that one is checked against what is expected).
struct Case {
  const char* name;
  std::string text;
  int nCode;  // of the reading on one thread
  int nLine;
};

std::string Repeat(const std::string& s, int n) {
  std::string r;
  for (int i = 0; i < n; ++i) r += s;
  return r;
}

const std::string kService =
    "<service name=\"a\" url=\"http://x/?a=1&amp;b=2\" ver=\"0001\"/>\n"
    "<binding name=\"0001\" type=\"input\">\n"
    "  <variable name=\"q\" value=\"&lt;&#20013;&gt;\"/>\n"
    "</binding>\n";

std::vector<Case> Cases() {
  const std::string body = Repeat(kService, 40);
  const std::string crlfBody = [&] {
    std::string r;
    for (char c : body) {
      if (c == '\n') r += '\r';
      r += c;
    }
    return r;
  }();
  // Lines that begin with '<' inside constructs that run across lines.
  const std::string spanning = "<!--\n<service name=\"in a comment\"/>\n<binding>\n-->\n";
  const std::string cdata = "<![CDATA[\n<x>\n<y/>\n]]>\n";
  const std::string doctype = "<!DOCTYPE widl [\n<!ENTITY e \"v\">\n<!-- > -->\n]>\n";
  const std::string text = "some text\n<not a tag?\n";
  return {
      {"plain", "<widl>\n" + body + "</widl>\n", XMLDOC_LOAD_OK, 0},
      {"crlf", "<widl>\r\n" + crlfBody + "</widl>\r\n", XMLDOC_LOAD_OK, 0},
      {"comments across lines",
       "<widl>\n" + Repeat(kService + spanning, 20) + "</widl>\n", XMLDOC_LOAD_OK, 0},
      {"sections and a doctype", doctype + "<widl>\n" + Repeat(cdata + kService, 20) + "</widl>\n",
       XMLDOC_LOAD_OK, 0},
      {"one long comment", "<widl>\n<!--\n" + body + "-->\n</widl>\n", XMLDOC_LOAD_OK, 0},
      {"a comment to the end", "<widl>\n" + body + "<!--\n" + body, XMLDOC_LOAD_MALFORMED, 162},
      {"no line breaks", Repeat("<a x=\"1\"/>", 200), XMLDOC_LOAD_OK, 0},
      {"fault late", "<widl>\n" + body + "<bad x=1/>\n" + body, XMLDOC_LOAD_MALFORMED, 162},
      {"fault early and late", "<widl>\n<bad\n" + body + "<bad x=1/>\n", XMLDOC_LOAD_MALFORMED, 3},
      {"'<' on a new line inside a value",
       "<widl>\n" + body + "<a v=\"x\n<b/>\"/>\n" + body, XMLDOC_LOAD_MALFORMED, 162},
      {"text between tags", "<widl>\n" + Repeat(kService + text, 10) + "</widl>\n",
       XMLDOC_LOAD_MALFORMED, 7},
      {"a NUL after a fault", "<widl>\n<bad\n" + body + std::string("<a/>\0\n", 6), XMLDOC_LOAD_MALFORMED,
       163},
      {"a bad reference late", "<widl>\n" + body + "<a v=\"&nope;\"/>\n", XMLDOC_LOAD_MALFORMED, 162},
  };
}

TEST(LineDocParts, EveryNumberOfPartsReadsAsOneReading) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    const Reading one = Read(c.text, 1);
    EXPECT_EQ(one.nCode, c.nCode);
    EXPECT_EQ(one.nLine, c.nLine);
    if (c.nCode == XMLDOC_LOAD_OK) {
      EXPECT_GE(one.lines.size(), 3u);
    }
    for (int nParts = 2; nParts <= 8; ++nParts) {
      SCOPED_TRACE(nParts);
      const Reading parts = Read(c.text, nParts);
      EXPECT_EQ(parts.nCode, one.nCode);
      EXPECT_EQ(parts.nLine, one.nLine);
      if (c.nCode == XMLDOC_LOAD_OK) {
        EXPECT_EQ(parts.lines, one.lines);
      }
    }
  }
}

// Documents put together at random from pieces that start lines with '<'
// in and out of tags, read in random numbers of parts.
TEST(LineDocParts, RandomDocumentsReadAsOneReading) {
  const std::vector<std::string> pieces = {
      kService,
      "<!--\n<a/>\n-->\n",
      "<![CDATA[\n<b>\n]]>\n",
      "<?pi\n<c?>\n",
      "  <d x='1'\n  y=\"2\"/>\n",
      "text\n",
      "<e>\n</e>\n",
      "\n\n",
      "<f v=\"&#x4E2D;&amp;\"/>\n",
  };
  std::mt19937 random(7);
  for (int round = 0; round < 60; ++round) {
    std::string text = "<widl>\n";
    const int n = 5 + static_cast<int>(random() % 60);
    for (int i = 0; i < n; ++i) text += pieces[random() % pieces.size()];
    if (round % 5 == 4) text.insert(random() % text.size(), 1, "<\0\""[random() % 3]);
    text += "</widl>\n";
    SCOPED_TRACE(text);
    const Reading one = Read(text, 1);
    for (int nParts = 2; nParts <= 8; nParts += 3) {
      const Reading parts = Read(text, nParts);
      ASSERT_EQ(parts.nCode, one.nCode) << nParts;
      ASSERT_EQ(parts.nLine, one.nLine) << nParts;
      if (one.nCode == XMLDOC_LOAD_OK) {
        ASSERT_EQ(parts.lines, one.lines) << nParts;
      }
    }
  }
}

}  // namespace
