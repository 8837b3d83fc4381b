// Reading a WIDL knowledge base into services, and the queries by key.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "widl_test_util.h"

using widltest::CopyLimitScope;
using widltest::ServiceAt;
using widltest::SetText;
using widltest::Str;
using widltest::VarAt;

namespace {

// GBK bytes of the fixture's Chinese texts. The trail bytes of 華 (C8 41) and
// 學 (8C 57) are the ASCII codes of 'A' and 'W'.
#define HUAXUE "\xC8\x41\x8C\x57"      // 華學
#define ZHISHIKU "\xD6\xAA\xCA\xB6\xBF\xE2"  // 知识库
#define GUANJIANZI "\xB9\xD8\xBC\xFC\xD7\xD6"  // 关键字
#define JIEGUO "\xBD\xE1\xB9\xFB"      // 结果
#define TIANQI "\xCC\xEC\xC6\xF8"      // 天气
#define WANGZHAN "\xCD\xF8\xD5\xBE"    // 网站

TEST(WidlRead, GbkFixtureFollowsTheReadingRules) {
  CWIDLDoc doc;
  ASSERT_EQ(doc.LoadXMLDoc(widltest::TestDataPath("widl/gbk_services.widl").c_str()), XMLDOC_LOAD_OK);
  ASSERT_EQ(doc.InitWidlDoc(), 1);

  EXPECT_EQ(doc.m_strName, ZHISHIKU);
  EXPECT_EQ(doc.m_strVersion, "2.0");
  EXPECT_EQ(doc.m_strTemplate, "T1");
  EXPECT_EQ(doc.m_strBaseUrl, "http://kb.example/");
  EXPECT_EQ(doc.m_strObjMode, "Shared");  // root values keep their case
  ASSERT_EQ(doc.m_arrServices.GetSize(), 2);
  EXPECT_EQ(doc.GetServiceNum(), 2);

  const CWIDLService* s = ServiceAt(doc, 0);
  // ASCII letters lowered, trail bytes of double-byte characters kept.
  EXPECT_EQ(Str(s->m_strName), std::string(HUAXUE "net"));
  EXPECT_EQ(s->m_strExtend, "search");
  EXPECT_EQ(s->m_strProvider, "webco");
  EXPECT_EQ(s->m_strMethod, "post");
  EXPECT_EQ(s->m_strVer, "0041");
  EXPECT_EQ(s->m_strUrl, "http://s.example/q?a=1&b=2");
  EXPECT_EQ(s->m_strHeader, "H: 1");
  EXPECT_EQ(s->m_strInput, "0000");
  EXPECT_EQ(s->m_strOutput, "out1");
  EXPECT_EQ(s->m_strAuthUser, "AU");
  EXPECT_EQ(s->m_strAuthPass, "AP");
  EXPECT_EQ(s->m_strTimeout, "30");
  EXPECT_EQ(s->m_strRetries, "5");

  const CWIDLBinding& in = s->m_InputBinding;
  EXPECT_EQ(in.m_strName, "0000");
  EXPECT_EQ(in.m_strType, "input");
  ASSERT_EQ(in.m_arrVariables.GetSize(), 4);  // the comment line is skipped
  const CWIDLVariable* us = VarAt(in, 0);
  EXPECT_EQ(us->m_strName, "us");
  EXPECT_EQ(us->m_strFormName, "user");
  EXPECT_EQ(us->m_strValue, "u1");
  EXPECT_EQ(us->m_strType, "STRING");
  EXPECT_EQ(us->m_strUsage, "NORMAL");
  EXPECT_EQ(us->m_strReference, "r");
  EXPECT_EQ(us->m_strMask, "m");
  EXPECT_EQ(us->m_strNullOK, "1");
  const CWIDLVariable* ps = VarAt(in, 1);
  EXPECT_EQ(ps->m_strName, "ps");
  EXPECT_EQ(ps->m_strType, "PASSWORD");
  EXPECT_EQ(ps->m_strUsage, "HIDDEN");
  EXPECT_EQ(ps->m_strNullOK, "");
  EXPECT_EQ(VarAt(in, 2)->m_strName, "UserName");  // renaming is exact
  EXPECT_EQ(VarAt(in, 3)->m_strName, GUANJIANZI);
  EXPECT_EQ(Str(VarAt(in, 3)->m_strValue), std::string(HUAXUE));

  ASSERT_EQ(s->m_OutputBinding.m_arrVariables.GetSize(), 1);
  EXPECT_EQ(s->m_OutputBinding.m_strType, "output");
  EXPECT_EQ(VarAt(s->m_OutputBinding, 0)->m_strName, JIEGUO);

  const CWIDLService* w = ServiceAt(doc, 1);
  EXPECT_EQ(w->m_strName, TIANQI);
  EXPECT_EQ(w->m_strExtend, "");
  EXPECT_EQ(w->m_strProvider, WANGZHAN);
  EXPECT_EQ(w->m_strVer, "0000");  // absent
  EXPECT_TRUE(w->m_InputBinding == CWIDLBinding());
  EXPECT_TRUE(w->m_OutputBinding == CWIDLBinding());

  // The list is exact, the lines are case-insensitive, and neither folds a
  // trail byte: 華 with its trail byte lowered is another character.
  EXPECT_EQ(doc.GetService(HUAXUE "net", "search", "webco"), s);
  EXPECT_EQ(doc.GetService(HUAXUE "Net", "Search", "WebCo"), nullptr);
  EXPECT_EQ(doc.GetService("\xC8\x61\x8C\x77net", "search", "webco"), nullptr);
  CString ver = "keep";
  EXPECT_EQ(doc.GetServiceVersion(HUAXUE "NET", "SEARCH", "WEBCO", ver), 1);
  EXPECT_EQ(ver, "0041");
  ver = "keep";
  EXPECT_EQ(doc.GetServiceVersion("\xC8\x61\x8C\x77net", "search", "webco", ver), 0);
  EXPECT_EQ(ver, "keep");
}

TEST(WidlRead, NewWidlDocIsTheEmptyKnowledgeBase) {
  CWIDLDoc doc;
  EXPECT_EQ(doc.NewWidlDoc(), 1);
  ASSERT_EQ(doc.GetLineCount(), 2);
  EXPECT_EQ(doc.GetLine(0)->GetType(), XMLLINE_OPEN);
  EXPECT_EQ(doc.GetLine(1)->GetType(), XMLLINE_CLOSE);
  EXPECT_EQ(doc.GetMatchTagLine(0), 1);
  EXPECT_EQ(doc.InitWidlDoc(), 1);
  EXPECT_EQ(doc.m_strVersion, "2.0");
  EXPECT_EQ(doc.m_strName, "");
  EXPECT_EQ(doc.m_arrServices.GetSize(), 0);
  EXPECT_EQ(doc.GetServiceNum(), 0);
}

TEST(WidlRead, NewWidlDocKeepsTheOldListUntilRead) {
  CWIDLDoc doc;
  ASSERT_TRUE(SetText(doc, "<widl name='n'><service name='a'/></widl>"));
  ASSERT_EQ(doc.InitWidlDoc(), 1);
  doc.NewWidlDoc();
  EXPECT_EQ(doc.m_arrServices.GetSize(), 1);
  EXPECT_EQ(doc.m_strName, "n");
  EXPECT_EQ(doc.GetServiceNum(), 0);
  EXPECT_EQ(doc.InitWidlDoc(), 1);
  EXPECT_EQ(doc.m_arrServices.GetSize(), 0);
}

TEST(WidlRead, NoRootLineFailsWithAnEmptyList) {
  CWIDLDoc doc;
  ASSERT_TRUE(SetText(doc, "<widl name='old'><service name='x'/></widl>"));
  ASSERT_EQ(doc.InitWidlDoc(), 1);
  ASSERT_TRUE(SetText(doc, "<kb><service name='a'/><service name='b'/></kb>"));
  EXPECT_EQ(doc.InitWidlDoc(), 0);
  EXPECT_EQ(doc.m_arrServices.GetSize(), 0);
  EXPECT_EQ(doc.m_strName, "old");  // root strings unchanged
  EXPECT_EQ(doc.GetServiceNum(), 2);
  EXPECT_EQ(doc.GetInitStop(), WIDL_INIT_NO_ROOT);
  EXPECT_EQ(doc.GetInitStopLineIndex(), -1);
}

TEST(WidlRead, MissingBindingStopsReading) {
  struct Case {
    const char* name;
    const char* text;
    int listed;
    int stopIndex;  // the line index of the service not read
  };
  const Case cases[] = {
      {"output names a missing binding",
       "<widl><service name='a'/><service name='b' output='9'/><service name='c'/></widl>", 1, 2},
      {"input differs from a binding name in case",
       "<widl><service name='a' input='Ab'/><binding name='ab'></binding><service name='c'/></widl>", 0, 1},
      {"binding after its services is found",
       "<widl><service name='a' input='x'/><service name='b' input='x'/>"
       "<binding name='x'><variable name='v'/></binding></widl>",
       2, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CWIDLDoc doc;
    ASSERT_TRUE(SetText(doc, c.text));
    const int total = doc.GetServiceNum();
    EXPECT_EQ(doc.InitWidlDoc(), c.listed == total ? 1 : 0);
    ASSERT_EQ(doc.m_arrServices.GetSize(), c.listed);
    if (c.listed > 0) {
      EXPECT_EQ(ServiceAt(doc, 0)->m_strName, "a");
    }
    EXPECT_EQ(doc.GetInitStop(), c.listed == total ? WIDL_INIT_COMPLETE : WIDL_INIT_MISSING_BINDING);
    EXPECT_EQ(doc.GetInitStopLineIndex(), c.stopIndex);
    EXPECT_EQ(doc.GetInitStopLine(), c.stopIndex < 0 ? 0 : 1);  // the text is one physical line
  }
}

// A binding of a few variables named by many services: every service copies
// them all, and reading stops at the service whose copies would pass the
// larger of the set limit and eight copies per variable line.
TEST(WidlRead, VariableCopiesStopAtTheLimit) {
  EXPECT_EQ(CWIDLDoc::GetMaxVariableCopies(), 1000000u);
  struct Case {
    size_t limit;
    int variables;
    int services;
    int listed;
  };
  const Case cases[] = {
      {0, 10, 8, 8},      // 80 copies: exactly eight per variable line
      {0, 10, 9, 8},      // the ninth would make 90 > 80
      {95, 10, 12, 9},    // the set limit is larger: 90 <= 95 < 100
      {1000, 10, 12, 12},
      // The set limit 7 is passed at the eighth copy, which the share of
      // the one variable line (8) still allows: all eight are read.
      {7, 1, 8, 8},
      {7, 1, 9, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.limit) + " / " + std::to_string(c.variables) + " / " +
                 std::to_string(c.services));
    std::string text = "<widl>\n<binding name='b' type='input'>\n";
    for (int v = 0; v < c.variables; ++v) text += "<variable name='v" + std::to_string(v) + "'/>\n";
    text += "</binding>\n";
    for (int i = 0; i < c.services; ++i) text += "<service name='s" + std::to_string(i) + "' input='b'/>\n";
    text += "</widl>\n";
    CopyLimitScope scope(c.limit);
    CWIDLDoc doc;
    ASSERT_TRUE(SetText(doc, text));
    const bool stopped = c.listed < c.services;
    EXPECT_EQ(doc.InitWidlDoc(), stopped ? 0 : 1);
    ASSERT_EQ(doc.m_arrServices.GetSize(), c.listed);
    for (int i = 0; i < c.listed; ++i) {
      ASSERT_EQ(ServiceAt(doc, i)->m_InputBinding.m_arrVariables.GetSize(), c.variables) << i;
    }
    EXPECT_EQ(doc.GetInitStop(), stopped ? WIDL_INIT_COPY_LIMIT : WIDL_INIT_COMPLETE);
    // Line 1 is the root, then the binding block, then the services.
    const int firstService = 3 + c.variables;  // its index
    EXPECT_EQ(doc.GetInitStopLineIndex(), stopped ? firstService + c.listed : -1);
    EXPECT_EQ(doc.GetInitStopLine(), stopped ? firstService + 1 + c.listed : 0);
    EXPECT_EQ(doc.GetVariableCopyLimit(), stopped ? std::max<size_t>(c.limit, 8 * c.variables) : 0u);
    // Reading again after a good read forgets the stop.
    ASSERT_TRUE(SetText(doc, "<widl><service name='x'/></widl>"));
    EXPECT_EQ(doc.InitWidlDoc(), 1);
    EXPECT_EQ(doc.GetInitStop(), WIDL_INIT_COMPLETE);
    EXPECT_EQ(doc.GetInitStopLine(), 0);
  }
}

// One binding holding ten thousand variables, named by many services: the
// default limit stops the reader long before the copies would take
// gigabytes, with the services before the stop listed.
TEST(WidlRead, OneHugeSharedBindingIsBounded) {
  std::string text = "<widl><binding name='b'>";
  for (int v = 0; v < 10000; ++v) text += "<variable name='v'/>";
  text += "</binding>";
  for (int i = 0; i < 100000; ++i) text += "<service name='s" + std::to_string(i) + "' input='b'/>";
  text += "</widl>";
  CWIDLDoc doc;
  ASSERT_TRUE(SetText(doc, text));
  EXPECT_EQ(doc.InitWidlDoc(), 0);
  EXPECT_EQ(doc.GetInitStop(), WIDL_INIT_COPY_LIMIT);
  EXPECT_EQ(doc.m_arrServices.GetSize(), 100);  // 100 x 10000 = the default 1,000,000
  EXPECT_EQ(doc.GetInitStopLineIndex(), 10003 + 100);
}

TEST(WidlRead, BindingsAreReadByTheirFirstLineAndCopiedPerService) {
  CWIDLDoc doc;
  ASSERT_TRUE(SetText(doc,
                      "<widl>"
                      "<binding name='b' type='first'><variable name='one'/><other/><variable name='two'/></binding>"
                      "<binding name='b' type='second'><variable name='three'/></binding>"
                      "<service name='s1' input='b'/><service name='s2' input='b' output='open'/>"
                      "<binding name='open' type='o'><variable name='lost'/>"
                      "</widl>"));
  ASSERT_EQ(doc.InitWidlDoc(), 1);
  ASSERT_EQ(doc.m_arrServices.GetSize(), 2);
  const CWIDLService* s1 = ServiceAt(doc, 0);
  const CWIDLService* s2 = ServiceAt(doc, 1);
  EXPECT_EQ(s1->m_InputBinding.m_strType, "first");
  ASSERT_EQ(s1->m_InputBinding.m_arrVariables.GetSize(), 2);
  EXPECT_EQ(VarAt(s1->m_InputBinding, 1)->m_strName, "two");
  EXPECT_TRUE(s1->m_InputBinding == s2->m_InputBinding);
  EXPECT_NE(VarAt(s1->m_InputBinding, 0), VarAt(s2->m_InputBinding, 0));
  const_cast<CWIDLVariable*>(VarAt(s1->m_InputBinding, 0))->m_strValue = "changed";
  EXPECT_EQ(VarAt(s2->m_InputBinding, 0)->m_strValue, "");
  // A binding without its closing line is read with no variables.
  EXPECT_EQ(s2->m_OutputBinding.m_strType, "o");
  EXPECT_EQ(s2->m_OutputBinding.m_arrVariables.GetSize(), 0);
}

TEST(WidlRead, ServiceDefaultsAndRepeatedReading) {
  CWIDLDoc doc;
  ASSERT_TRUE(SetText(doc,
                      "<widl><service name='a' ver=''/><service name='b' ver='7'/>"
                      "<service name='A' method='GET' ver='0100'/></widl>"));
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(doc.InitWidlDoc(), 1);
    ASSERT_EQ(doc.m_arrServices.GetSize(), 3);
    EXPECT_EQ(ServiceAt(doc, 0)->m_strVer, "0000");
    EXPECT_EQ(ServiceAt(doc, 1)->m_strVer, "7");
    EXPECT_EQ(ServiceAt(doc, 2)->m_strName, "a");
    EXPECT_EQ(ServiceAt(doc, 2)->m_strMethod, "get");
  }
  // Two services with one key: the list queries find the first.
  EXPECT_EQ(doc.GetService("a", "", ""), ServiceAt(doc, 0));
  int index = 99;
  EXPECT_EQ(CWIDLDocTestAccess::IsServiceExisted(doc, "a", "", "", index), 1);
  EXPECT_EQ(index, 0);
  EXPECT_EQ(CWIDLDocTestAccess::IsServiceExisted(doc, "A", "", "", index), 0);
  EXPECT_EQ(index, -1);
}

TEST(WidlRead, ServiceIndexAppends) {
  CWIDLDoc doc;
  ASSERT_TRUE(SetText(doc, "<widl><service name='N1' extend='E' provider='P' ver='0002'/><service name='n2'/></widl>"));
  ASSERT_EQ(doc.InitWidlDoc(), 1);
  CStringArray names, extends, providers, versions;
  for (CStringArray* a : {&names, &extends, &providers, &versions}) {
    a->Add("x");
    a->Add("y");
  }
  doc.GetServiceIndex(names, extends, providers, versions);
  ASSERT_EQ(names.GetSize(), 4);
  ASSERT_EQ(versions.GetSize(), 4);
  EXPECT_EQ(names[1], "y");
  EXPECT_EQ(names[2], "n1");
  EXPECT_EQ(extends[2], "e");
  EXPECT_EQ(providers[2], "p");
  EXPECT_EQ(versions[2], "0002");
  EXPECT_EQ(names[3], "n2");
  EXPECT_EQ(versions[3], "0000");
}

TEST(WidlRead, LineQueriesReadTheLinesAsTheyStand) {
  CWIDLDoc doc;
  ASSERT_TRUE(SetText(doc,
                      "<widl><service name='Mail' extend='X' provider='P' input='0007' ver='0003'/>"
                      "<service name='mail' extend='x' provider='p' ver='0009'/>"
                      "<service name='bare'/></widl>"));
  int line = -5;
  EXPECT_EQ(CWIDLDocTestAccess::GetServiceLine(doc, "MAIL", "x", "P", line), 1);
  EXPECT_EQ(line, 1);
  CString num = "keep";
  EXPECT_EQ(CWIDLDocTestAccess::GetServiceBindingNum(doc, "mail", "X", "p", num), 1);
  EXPECT_EQ(num, "0007");  // no binding line carries it; the value is still given
  EXPECT_EQ(CWIDLDocTestAccess::GetServiceBindingNum(doc, "bare", "", "", num), 1);
  EXPECT_EQ(num, "");
  num = "keep";
  line = -5;
  EXPECT_EQ(CWIDLDocTestAccess::GetServiceBindingNum(doc, "none", "", "", num), 0);
  EXPECT_EQ(CWIDLDocTestAccess::GetServiceLine(doc, "mail", "x", "", line), 0);
  EXPECT_EQ(num, "keep");
  EXPECT_EQ(line, -5);
  int first = -5, last = -5;
  EXPECT_EQ(CWIDLDocTestAccess::GetBindingLine(doc, "0007", first, last), 0);
  EXPECT_EQ(first, -5);
  EXPECT_EQ(last, -5);
  CString ver;
  EXPECT_EQ(doc.GetServiceVersion("bare", "", "", ver), 1);
  EXPECT_EQ(ver, "0000");
  // The count follows the lines, not the list.
  EXPECT_EQ(doc.GetServiceNum(), 3);
  EXPECT_EQ(doc.m_arrServices.GetSize(), 0);
}

TEST(WidlRead, InitServiceRefusesOtherLines) {
  CWIDLDoc doc;
  ASSERT_TRUE(SetText(doc, "<widl><binding name='b'></binding><service name='s' input='b'/></widl>"));
  EXPECT_EQ(CWIDLDocTestAccess::InitService(doc, 1), 0);
  EXPECT_EQ(CWIDLDocTestAccess::InitService(doc, 99), 0);
  EXPECT_EQ(CWIDLDocTestAccess::InitService(doc, 3), 1);
  EXPECT_EQ(doc.m_arrServices.GetSize(), 1);
  CWIDLBinding b;
  b.m_strName = "keep";
  EXPECT_EQ(CWIDLDocTestAccess::InitBinding(doc, "B", b), 0);
  EXPECT_EQ(b.m_strName, "keep");
}

// One binding table for the whole call gives what a scan per binding gives,
// on a document large enough that a scan per binding would be felt.
TEST(WidlRead, LargeDocumentReadsEveryService) {
  const int n = 20000;
  std::string text = "<widl name='big'>";
  for (int i = 0; i < n; ++i) {
    const std::string num = std::to_string(i);
    text += "<service name='S" + num + "' input='b" + num + "' output='shared'/>";
    text += "<binding name='b" + num + "' type='input'><variable name='v" + num + "'/></binding>";
  }
  text += "<binding name='shared' type='output'><variable name='r'/></binding>";
  text += "<binding name='b0' type='duplicate'></binding></widl>";
  CWIDLDoc doc;
  ASSERT_TRUE(SetText(doc, text));
  ASSERT_EQ(doc.InitWidlDoc(), 1);
  ASSERT_EQ(doc.m_arrServices.GetSize(), n);
  for (int i : {0, 1, n / 2, n - 1}) {
    SCOPED_TRACE(i);
    const CWIDLService* s = ServiceAt(doc, i);
    const std::string num = std::to_string(i);
    EXPECT_EQ(Str(s->m_strName), "s" + num);
    EXPECT_EQ(s->m_InputBinding.m_strType, "input");
    ASSERT_EQ(s->m_InputBinding.m_arrVariables.GetSize(), 1);
    EXPECT_EQ(Str(VarAt(s->m_InputBinding, 0)->m_strName), "v" + num);
    ASSERT_EQ(s->m_OutputBinding.m_arrVariables.GetSize(), 1);
  }
  CWIDLBinding literal;
  ASSERT_EQ(CWIDLDocTestAccess::InitBinding(doc, "b0", literal), 1);
  EXPECT_TRUE(literal == ServiceAt(doc, 0)->m_InputBinding);
}

// The variables a reading makes share memory blocks; each record still goes
// on its own: services taken from a document outlive it, and their variables
// are deleted one by one, on another thread, replaced by copies.
TEST(WidlRead, ReadRecordsOutliveTheirDocumentAndEachVariableGoesOnItsOwn) {
  const int n = 3000;  // variables enough to fill several blocks
  std::string text = "<widl name='big'>";
  for (int i = 0; i < n; ++i) {
    const std::string num = std::to_string(i);
    text += "<service name='S" + num + "' input='b" + num + "'/><binding name='b" + num +
            "' type='input'><variable name='a" + num + "'/><variable name='b" + num + "'/></binding>";
  }
  text += "</widl>";
  auto doc = std::make_unique<CWIDLDoc>();
  ASSERT_TRUE(SetText(*doc, text));
  ASSERT_EQ(doc->InitWidlDoc(), 1);
  ASSERT_EQ(doc->m_arrServices.GetSize(), n);
  std::vector<CWIDLService*> services;
  for (int i = 0; i < n; ++i) services.push_back(static_cast<CWIDLService*>(doc->m_arrServices[i]));
  doc->m_arrServices.RemoveAll();
  doc.reset();

  std::thread([&] {
    for (int i = 0; i < n; ++i) {
      CPtrArray& vars = services[static_cast<size_t>(i)]->m_InputBinding.m_arrVariables;
      delete static_cast<CWIDLVariable*>(vars[0]);
      vars.RemoveAt(0);
      if (i % 2 == 0) vars.Add(new CWIDLVariable(*static_cast<CWIDLVariable*>(vars[0])));
    }
  }).join();
  for (int i = 0; i < n; ++i) {
    SCOPED_TRACE(i);
    const CWIDLBinding& b = services[static_cast<size_t>(i)]->m_InputBinding;
    ASSERT_EQ(b.m_arrVariables.GetSize(), i % 2 == 0 ? 2 : 1);
    for (int k = 0; k < b.m_arrVariables.GetSize(); ++k)
      EXPECT_EQ(Str(VarAt(b, k)->m_strName), "b" + std::to_string(i));
    delete services[static_cast<size_t>(i)];
  }
}

}  // namespace

namespace {

// A line with the attributes given as name/value pairs, repeats included.
CXMLLine* LineWith(const CWIDLDoc& doc, const char* element, int type,
                   std::initializer_list<std::pair<const char*, const char*>> attributes) {
  CXMLLine* line = new CXMLLine(doc.m_strLineContext);
  line->SetElement(element);
  line->SetType(type);
  for (const auto& a : attributes) line->AddAttribute(a.first, a.second);
  return line;
}

TEST(WidlRead, FirstOfARepeatedAttributeIsRead) {
  CWIDLDoc doc;
  doc.NewWidlDoc();
  CPtrArray lines;
  lines.Add(LineWith(doc, "service", XMLLINE_CLOSED,
                     {{"Name", "x"}, {"name", "First"}, {"name", "second"}, {"ver", ""}, {"ver", "0007"},
                      {"input", "b"}, {"input", "nowhere"}, {"method", "GET"}, {"method", "put"}}));
  lines.Add(LineWith(doc, "binding", XMLLINE_OPEN, {{"type", "t1"}, {"name", "b"}, {"type", "t2"}}));
  lines.Add(LineWith(doc, "variable", XMLLINE_CLOSED,
                     {{"name", "username"}, {"name", "other"}, {"type", ""}, {"type", "INT"}, {"nullock", "1"},
                      {"usage", "U"}, {"usage", ""}, {"mask", "m"}, {"extra", "e"}}));
  CXMLLine* close = new CXMLLine(doc.m_strLineContext);
  close->SetLine("</binding>", TRUE, -1);
  lines.Add(close);
  ASSERT_EQ(doc.AddLine(1, lines), 1);

  ASSERT_EQ(doc.InitWidlDoc(), 1);
  ASSERT_EQ(doc.m_arrServices.GetSize(), 1);
  const CWIDLService* s = ServiceAt(doc, 0);
  EXPECT_EQ(Str(s->m_strName), "first");
  EXPECT_EQ(Str(s->m_strVer), "0000") << "the first ver is empty";
  EXPECT_EQ(Str(s->m_strInput), "b");
  EXPECT_EQ(Str(s->m_strMethod), "get");
  EXPECT_EQ(Str(s->m_InputBinding.m_strName), "b");
  EXPECT_EQ(Str(s->m_InputBinding.m_strType), "t1");
  ASSERT_EQ(s->m_InputBinding.m_arrVariables.GetSize(), 1);
  const CWIDLVariable* v = VarAt(s->m_InputBinding, 0);
  EXPECT_EQ(Str(v->m_strName), "us");
  EXPECT_EQ(Str(v->m_strType), "STRING") << "the first type is empty";
  EXPECT_EQ(Str(v->m_strUsage), "U");
  EXPECT_EQ(Str(v->m_strNullOK), "1");
  EXPECT_EQ(Str(v->m_strMask), "m");
  EXPECT_EQ(Str(v->m_strFormName), "");
  // The line queries agree with what the reader took.
  CString ver = "unset";
  ASSERT_EQ(doc.GetServiceVersion("FIRST", "", "", ver), 1);
  EXPECT_EQ(Str(ver), "0000");
  EXPECT_EQ(doc.GetServiceVersion("second", "", "", ver), 0);
}

}  // namespace

namespace {

TEST(WidlRead, BindingsAnywhereAreFoundAsByTheLineScan) {
  // Bindings right after their service, far after it, before it, named
  // twice, and one name used by two services.
  CWIDLDoc doc;
  ASSERT_TRUE(SetText(doc,
                      "<widl>"
                      "<binding name='early' type='e1'><variable name='a'/></binding>"
                      "<service name='s1' input='next' output='far'/>"
                      "<binding name='next' type='n1'><variable name='b'/></binding>"
                      "<service name='s2' input='early' output='twice'/>"
                      "<binding name='other' type='o1'></binding>"
                      "<binding name='twice' type='t1'><variable name='c'/></binding>"
                      "<service name='s3' input='twice'/>"
                      "<binding name='twice' type='t2'><variable name='d'/></binding>"
                      "<binding name='far' type='f1'><variable name='e'/><variable name='f'/></binding>"
                      "</widl>"));
  ASSERT_EQ(doc.InitWidlDoc(), 1);
  ASSERT_EQ(doc.m_arrServices.GetSize(), 3);
  struct Want {
    const char* inType;
    int inVars;
    const char* outType;
    int outVars;
  };
  const Want want[] = {{"n1", 1, "f1", 2}, {"e1", 1, "t1", 1}, {"t1", 1, "", 0}};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const CWIDLService* s = ServiceAt(doc, i);
    EXPECT_EQ(Str(s->m_InputBinding.m_strType), want[i].inType);
    EXPECT_EQ(s->m_InputBinding.m_arrVariables.GetSize(), want[i].inVars);
    EXPECT_EQ(Str(s->m_OutputBinding.m_strType), want[i].outType);
    EXPECT_EQ(s->m_OutputBinding.m_arrVariables.GetSize(), want[i].outVars);
  }
  // Each service has its own copy of the binding they share.
  EXPECT_NE(VarAt(ServiceAt(doc, 1)->m_OutputBinding, 0), VarAt(ServiceAt(doc, 2)->m_InputBinding, 0));
}

}  // namespace

namespace {

// Bindings without their closing line, nested, self-closed, named twice and
// stray closing lines: each binding is read up to the line that closes it
// counting nested bindings, as the scan per binding reads it.
TEST(WidlRead, UnclosedAndNestedBindingsReadAsByTheLineScan) {
  const int n = 600;
  std::string text = "<widl>";
  for (int i = 0; i < n; ++i) {
    const std::string k = std::to_string(i);
    const std::string service = "<service name='s" + k + "' input='b" + k + "'/>";
    const std::string open = "<binding name='b" + k + "' type='t" + std::to_string(i % 6) + "'>";
    const std::string v = "<variable name='v" + k + "'/>";
    switch (i % 6) {
      case 0:
        text += service + open + v + "<variable name='w" + k + "'/></binding>";
        break;
      case 1:  // never closed
        text += service + open + v;
        break;
      case 2:
        text += service + "<binding name='b" + k + "' type='t2'/>";
        break;
      case 3:  // before its service
        text += open + v + "</binding>" + service;
        break;
      case 4:  // the name twice, the second nested in the first, the first left open
        text += service + open + v + "<binding name='b" + k + "' type='inner'><variable name='w" + k +
                "'/></binding>";
        break;
      case 5:  // a stray closing line (it closes the first binding of case 4), then a nested block
        text += service + "</binding>" + open + v + "<binding name='x" + k + "'><variable name='x" + k +
                "'/><other/></binding><variable name='z" + k + "'/></binding>";
        break;
    }
  }
  text += "</widl>";
  CWIDLDoc doc;
  ASSERT_TRUE(SetText(doc, text));
  ASSERT_EQ(doc.InitWidlDoc(), 1);
  ASSERT_EQ(doc.m_arrServices.GetSize(), n);
  const std::vector<std::vector<std::string>> want = {
      {"v", "w"}, {}, {}, {"v"}, {"v", "w"}, {"v", "x", "z"}};
  for (int i = 0; i < n; ++i) {
    SCOPED_TRACE(i);
    const CWIDLBinding& in = ServiceAt(doc, i)->m_InputBinding;
    CWIDLBinding literal;
    ASSERT_EQ(CWIDLDocTestAccess::InitBinding(doc, ("b" + std::to_string(i)).c_str(), literal), 1);
    EXPECT_TRUE(in == literal);
    EXPECT_EQ(Str(in.m_strType), "t" + std::to_string(i % 6));
    const std::vector<std::string>& names = want[static_cast<size_t>(i % 6)];
    ASSERT_EQ(in.m_arrVariables.GetSize(), static_cast<int>(names.size()));
    for (size_t k = 0; k < names.size(); ++k) {
      EXPECT_EQ(Str(VarAt(in, static_cast<int>(k))->m_strName), names[k] + std::to_string(i));
    }
  }
}

// Bindings each opened inside the one before and half as many closing
// lines at the end, which close the inner half: each reads as the scan per
// binding reads it (up to its own closing line, nested variables included;
// the outer half, left open, with none).
TEST(WidlRead, DeeplyNestedBindingsReadAsByTheLineScan) {
  const int n = 400;
  std::string text = "<widl>";
  for (int i = 0; i < n; ++i) {
    const std::string k = std::to_string(i);
    text += "<service name='s" + k + "' input='b" + k + "'/><binding name='b" + k + "'><variable name='v" + k + "'/>";
  }
  for (int i = 0; i < n / 2; ++i) text += "</binding>";
  text += "</widl>";
  CWIDLDoc doc;
  ASSERT_TRUE(SetText(doc, text));
  ASSERT_EQ(doc.InitWidlDoc(), 1);
  ASSERT_EQ(doc.m_arrServices.GetSize(), n);
  for (int i = 0; i < n; ++i) {
    SCOPED_TRACE(i);
    const CWIDLBinding& in = ServiceAt(doc, i)->m_InputBinding;
    CWIDLBinding literal;
    ASSERT_EQ(CWIDLDocTestAccess::InitBinding(doc, ("b" + std::to_string(i)).c_str(), literal), 1);
    EXPECT_TRUE(in == literal);
    ASSERT_EQ(in.m_arrVariables.GetSize(), i < n / 2 ? 0 : n - i);
  }
}

// Many bindings without their closing line, each read with no variables;
// the closed ones among them keep theirs.
TEST(WidlRead, ManyUnclosedBindingsAreRead) {
  const int n = 30000;
  std::string text = "<widl>";
  for (int i = 0; i < n; ++i) {
    const std::string k = std::to_string(i);
    text += "<service name='s" + k + "' input='b" + k + "'/><binding name='b" + k + "'><variable name='v" + k + "'/>";
    if (i % 1000 == 999) text += "</binding>";
  }
  text += "</widl>";
  CWIDLDoc doc;
  ASSERT_TRUE(SetText(doc, text));
  ASSERT_EQ(doc.InitWidlDoc(), 1);
  ASSERT_EQ(doc.m_arrServices.GetSize(), n);
  for (int i = 0; i < n; ++i) {
    const CWIDLBinding& in = ServiceAt(doc, i)->m_InputBinding;
    ASSERT_EQ(Str(in.m_strName), "b" + std::to_string(i)) << i;
    ASSERT_EQ(in.m_arrVariables.GetSize(), i % 1000 == 999 ? 1 : 0) << i;
  }
}

}  // namespace
