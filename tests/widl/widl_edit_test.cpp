// Editing a WIDL document: adding, replacing and deleting services, binding
// numbers and versions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "widl_test_util.h"

using widltest::Lines;
using widltest::NewVar;
using widltest::ServiceAt;
using widltest::SetText;
using widltest::Str;
using widltest::VarAt;
using Access = CWIDLDocTestAccess;
using LineList = std::vector<std::string>;

namespace {

// Builds the caller's side of the edit tests: a service whose attributes are filled apart from the
// output, with one input variable that kUsLine spells out. Extend and provider default to e and p,
// the values ServiceLine hard-codes, so a service made with others can't be compared through that
// helper.
CWIDLService MakeService(const char* name, const char* extend = "e", const char* provider = "p") {
  CWIDLService s;
  s.m_strName = name;
  s.m_strExtend = extend;
  s.m_strProvider = provider;
  // The version is a marker. A new service is written with 0000 and a replacement with the
  // successor of the stored version, so 0777 or 0778 in the lines would show that the caller's
  // version had leaked into the document.
  s.m_strVer = "0777";
  s.m_strUrl = "http://x/";
  s.m_strHeader = "h";
  s.m_strMethod = "post";
  // The caller's binding name is a marker too: the document must write a four-digit number in its
  // place, both in the service line and in the binding line.
  s.m_strInput = "in-name";
  s.m_strAuthUser = "au";
  s.m_strAuthPass = "ap";
  s.m_strTimeout = "60";
  s.m_strRetries = "9";
  s.m_InputBinding.m_strName = "in-name";
  s.m_InputBinding.m_strType = "input";
  s.m_InputBinding.m_arrVariables.Add(NewVar("us", "val", "form", "usage"));
  return s;
}

// MakeService with an output binding and variables that use every member.
CWIDLService MakeServiceWithOutput(const char* name, const char* extend = "e", const char* provider = "p") {
  CWIDLService s = MakeService(name, extend, provider);
  // VarAt hands out a const pointer, but the variable belongs to the local service s, which is not
  // const, so the cast is allowed and changes s alone.
  CWIDLVariable* in = const_cast<CWIDLVariable*>(VarAt(s.m_InputBinding, 0));
  in->m_strType = "PASSWORD";
  in->m_strReference = "ref";
  in->m_strMask = "*";
  in->m_strNullOK = "1";
  s.m_strOutput = "out-name";
  s.m_OutputBinding.m_strName = "out-name";
  s.m_OutputBinding.m_strType = "output";
  s.m_OutputBinding.m_arrVariables.Add(NewVar("result", "", "res", "NORMAL"));
  const_cast<CWIDLVariable*>(VarAt(s.m_OutputBinding, 0))->m_strType = "TEXT";
  return s;
}

// Spells the service line expected for a MakeService service. The parameters are the parts that
// vary: the name, the version and the binding numbers. ServiceLine("mail", "0042", "0005") holds
// "ver=0042" and "input=0005", and ends its output attribute empty, since MakeService sets no
// output.
std::string ServiceLine(const std::string& name, const std::string& ver, const std::string& num,
                        const std::string& out = "") {
  return "service/0 name=" + name + " extend=e provider=p ver=" + ver +
         " url=http://x/ header=h method=post input=" + num + " output=" + out +
         " authuser=au authpass=ap timeout=60 retries=9";
}

// The variable line of MakeService's one input variable.
const char kUsLine[] = "variable/0 name=us formname=form type= usage=usage reference= value=val mask= nullock=";

// The block carries the whole definition: every attribute the reader reads,
// the service's own values, an output block of its own.
TEST(WidlEdit, FirstServiceGivesTheExactBlock) {
  CWIDLDoc doc;
  doc.NewWidlDoc();
  ASSERT_EQ(doc.InitWidlDoc(), 1);
  const CWIDLService caller = MakeServiceWithOutput("mail");
  CWIDLService arg(caller);
  // The result tells which way the edit went: 2 for a service added as new, 1 for one that took
  // the place of a listed service with the same key, -1 for a refusal.
  ASSERT_EQ(doc.AddService(&arg), 2);
  EXPECT_TRUE(arg == caller);  // read, never changed

  // In this text form the number after the slash gives the kind of line: 0 is an element complete
  // in itself, 1 an opening tag and 2 a closing tag. The input block takes the first free number,
  // 0000, and the output block the next, 0001.
  const LineList expected = {
      "widl/1 version=2.0",
      "service/0 name=mail extend=e provider=p ver=0000 url=http://x/ header=h method=post input=0000 output=0001"
      " authuser=au authpass=ap timeout=60 retries=9",
      "binding/1 name=0000 type=input",
      "variable/0 name=us formname=form type=PASSWORD usage=usage reference=ref value=val mask=* nullock=1",
      "binding/2",
      "binding/1 name=0001 type=output",
      "variable/0 name=result formname=res type=TEXT usage=NORMAL reference= value= mask= nullock=",
      "binding/2",
      "widl/2",
  };
  EXPECT_EQ(Lines(doc), expected);
  EXPECT_EQ(doc.GetMatchTagLine(2), 4);  // the raw "</binding>" closes the block at once
  EXPECT_EQ(doc.GetMatchTagLine(5), 7);

  ASSERT_EQ(doc.m_arrServices.GetSize(), 1);
  const CWIDLService* stored = ServiceAt(doc, 0);
  // The list must hold an object of its own. arg is a local of the test, so an entry pointing at
  // it would dangle once the caller's service is gone.
  EXPECT_NE(stored, &arg);
  // The list entry has to agree with the lines, not with the caller. Starting from the caller's
  // service, the version and the two pairs of binding names are the fields the document replaces;
  // a difference anywhere else fails the comparison.
  CWIDLService want(caller);  // what the block says
  want.m_strVer = "0000";
  want.m_strInput = want.m_InputBinding.m_strName = "0000";
  want.m_strOutput = want.m_OutputBinding.m_strName = "0001";
  EXPECT_TRUE(*stored == want);
}

// A service without variables still gets an input block, an opening and a closing line under
// number 0000, while an empty output name gives an empty attribute and no second block. The edit
// runs straight after NewWidlDoc, with no InitWidlDoc between them.
TEST(WidlEdit, ServiceWithoutVariablesGivesThreeLines) {
  CWIDLDoc doc;
  doc.NewWidlDoc();
  CWIDLService s;
  s.m_strName = "bare";
  ASSERT_EQ(doc.AddService(&s), 2);
  const LineList expected = {
      "widl/1 version=2.0",
      "service/0 name=bare extend= provider= ver=0000 url= header= method= input=0000 output= authuser= authpass= "
      "timeout= retries=",
      "binding/1 name=0000 type=",
      "binding/2",
      "widl/2",
  };
  EXPECT_EQ(Lines(doc), expected);
}

// Traces the allocation: a takes 0000 and b takes 0001, deleting a frees 0000, c takes that again,
// and d finds 0000 and 0001 in use and gets 0002. A counter that just went up would give c 0002.
TEST(WidlEdit, BindingNumbersAreTheLowestFree) {
  CWIDLDoc doc;
  doc.NewWidlDoc();
  CWIDLService a = MakeService("a"), b = MakeService("b"), c = MakeService("c"), d = MakeService("d");
  ASSERT_EQ(doc.AddService(&a), 2);
  ASSERT_EQ(doc.AddService(&b), 2);
  CString num;
  ASSERT_EQ(Access::GetServiceBindingNum(doc, "b", "e", "p", num), 1);
  EXPECT_EQ(num, "0001");
  ASSERT_EQ(doc.DelService("a", "e", "p"), 1);
  ASSERT_EQ(doc.AddService(&c), 2);
  ASSERT_EQ(Access::GetServiceBindingNum(doc, "c", "e", "p", num), 1);
  EXPECT_EQ(num, "0000");
  ASSERT_EQ(doc.AddService(&d), 2);
  ASSERT_EQ(Access::GetServiceBindingNum(doc, "d", "e", "p", num), 1);
  EXPECT_EQ(num, "0002");
  // New services go last, in the lines and in the list.
  ASSERT_EQ(doc.m_arrServices.GetSize(), 3);
  // A reused number says nothing about position. c holds 0000, lower than b's 0001, and still
  // stands after b, because the order follows the additions.
  EXPECT_EQ(ServiceAt(doc, 0)->m_strName, "b");
  EXPECT_EQ(ServiceAt(doc, 2)->m_strName, "d");
  int line = -1;
  ASSERT_EQ(Access::GetServiceLine(doc, "d", "e", "p", line), 1);
  // Counts back from the end: the root's closing line is last, and d's block in front of it has
  // four lines (service, opening binding, variable, closing binding). With three such blocks the
  // document has 14 lines, so d starts at 14 - 1 - 4 = 9.
  EXPECT_EQ(line, doc.GetLineCount() - 1 - 4);
}

// A replacement keeps the place in lines and list and keeps the binding number, here 0005 although
// 0001 is free. What changes is the content and the version, which goes up from the stored one and
// not from the caller's.
TEST(WidlEdit, ReplacementTakesTheOldPlaceWithTheNextVersion) {
  struct Case {
    const char* stored;
    const char* next;
  };
  // The version counts modulo 10000 and stays four digits wide: 9999 goes round to 0000, 0999
  // carries into 1000, and an empty version counts as zero and so gives 0001.
  const Case cases[] = {{"0041", "0042"}, {"9999", "0000"}, {"", "0001"}, {"0999", "1000"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    CWIDLDoc doc;
    // The replaced service stands between two others, one with a block and one without, so a block
    // written or removed a line too far would show in a neighbour.
    ASSERT_TRUE(SetText(doc, std::string("<widl>"
                                         "<service name='first' input='0000'/>"
                                         "<binding name='0000' type='input'></binding>"
                                         "<service name='mail' extend='e' provider='p' ver='") +
                                 c.stored +
                                 "' input='0005'/>"
                                 "<binding name='0005' type='input'><variable name='old'/></binding>"
                                 "<service name='last'/></widl>"));
    ASSERT_EQ(doc.InitWidlDoc(), 1);
    CWIDLService repl = MakeService("mail");
    ASSERT_EQ(doc.AddService(&repl), 1);
    // The new version goes into the document's copy. The caller's object keeps 0777, so it can be
    // passed to AddService again.
    EXPECT_EQ(repl.m_strVer, "0777");

    const LineList expected = {
        "widl/1",
        "service/0 name=first input=0000",
        "binding/1 name=0000 type=input",
        "binding/2",
        ServiceLine("mail", c.next, "0005"),
        "binding/1 name=0005 type=input",
        kUsLine,
        "binding/2",
        "service/0 name=last",
        "widl/2",
    };
    EXPECT_EQ(Lines(doc), expected);
    ASSERT_EQ(doc.m_arrServices.GetSize(), 3);
    EXPECT_EQ(ServiceAt(doc, 1)->m_strName, "mail");
    EXPECT_EQ(ServiceAt(doc, 1)->m_strVer, c.next);
    EXPECT_EQ(ServiceAt(doc, 1)->m_strInput, "0005");  // the copy names the binding its block carries
    EXPECT_EQ(ServiceAt(doc, 2)->m_strName, "last");
  }
}

// Services added by a caller keep the case of their key, so mail and Mail are two entries and both
// additions return 2. MAIL equals neither of them exactly, and the deletion returns 0 instead of
// picking one.
TEST(WidlEdit, KeysDifferingInCaseAreDifferentServices) {
  CWIDLDoc doc;
  doc.NewWidlDoc();
  CWIDLService lower = MakeService("mail"), upper = MakeService("Mail");
  ASSERT_EQ(doc.AddService(&lower), 2);
  ASSERT_EQ(doc.AddService(&upper), 2);
  EXPECT_EQ(doc.m_arrServices.GetSize(), 2);
  EXPECT_EQ(doc.GetServiceNum(), 2);
  EXPECT_EQ(doc.DelService("MAIL", "e", "p"), 0);
}

// The attributes extend and provider are absent here and read as empty strings, so the listed key
// is a with two empty parts. Both calls miss on the name alone, and a miss must leave lines and
// list as they were.
TEST(WidlEdit, DeletingAnUnlistedKeyChangesNothing) {
  CWIDLDoc doc;
  ASSERT_TRUE(SetText(doc, "<widl><service name='a' input='0000'/><binding name='0000'></binding>"
                           "<service name='b'/></widl>"));
  ASSERT_EQ(doc.InitWidlDoc(), 1);
  const LineList before = Lines(doc);
  EXPECT_EQ(doc.DelService("x", "", ""), 0);
  EXPECT_EQ(doc.DelService("A", "", ""), 0);  // the list compares exactly
  EXPECT_EQ(Lines(doc), before);
  EXPECT_EQ(doc.m_arrServices.GetSize(), 2);
}

// A listed service must always leave the list and the lines together,
// whatever its binding looks like.
TEST(WidlEdit, DeleteRemovesLineEntryAndWhatBindingExists) {
  struct Case {
    const char* name;
    const char* text;
    const char* deleteFirst;  // a service deleted before
    LineList after;
    const char* lines = nullptr;  // the lines the edit meets, when not those read
  };
  // Two cases need a second look. A service with an empty input does not own a binding whose name
  // is empty, so that block stays. A binding without its closing line has no known end, so just
  // its opening line goes, and the variable and the service after it remain.
  const Case cases[] = {
      {"empty input",
       "<widl><service name='s' input=''/><binding name='' type='t'></binding><service name='k'/></widl>", nullptr,
       {"widl/1", "binding/1 name= type=t", "binding/2", "service/0 name=k", "widl/2"}},
      {"input names no binding",
       "<widl><service name='s' input='0003'/><binding name='0003'></binding><service name='k'/></widl>", nullptr,
       {"widl/1", "service/0 name=k", "widl/2"}, "<widl><service name='s' input='0003'/><service name='k'/></widl>"},
      {"binding shared with a service deleted before",
       "<widl><service name='j' input='0003'/><service name='s' input='0003'/><binding name='0003'></binding>"
       "<service name='k'/></widl>",
       "j", {"widl/1", "service/0 name=k", "widl/2"}},
      {"binding without its closing line",
       "<widl><service name='s' input='0001'/><binding name='0001'><variable name='v'/>"
       "<service name='k'/></widl>",
       nullptr, {"widl/1", "variable/0 name=v", "service/0 name=k", "widl/2"}},
      {"binding before the service",
       "<widl><binding name='0001'><variable name='v'/></binding><service name='s' input='0001'/>"
       "<service name='k'/></widl>",
       nullptr, {"widl/1", "service/0 name=k", "widl/2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CWIDLDoc doc;
    ASSERT_TRUE(SetText(doc, c.text));
    ASSERT_EQ(doc.InitWidlDoc(), 1);
    // SetText exchanges the lines, while the list is filled by InitWidlDoc. Leaving out a second
    // InitWidlDoc gives a list that names binding 0003 and lines that no longer have it.
    if (c.lines) {
      ASSERT_TRUE(SetText(doc, c.lines));  // the list stays as read
    }
    // Deleting j first must leave binding 0003, because s still names it. The deletion of s then
    // finds no other user and takes the block along.
    if (c.deleteFirst) {
      ASSERT_EQ(doc.DelService(c.deleteFirst, "", ""), 1);
    }
    // Whatever the case did before, s and k are what is left at this point, so the deletion below
    // has to bring the list down to k alone.
    ASSERT_EQ(doc.m_arrServices.GetSize(), 2);
    EXPECT_EQ(doc.DelService("s", "", ""), 1);
    EXPECT_EQ(Lines(doc), c.after);
    ASSERT_EQ(doc.m_arrServices.GetSize(), 1);
    EXPECT_EQ(ServiceAt(doc, 0)->m_strName, "k");
  }
}

// A replacement can keep its number just when a binding line carries it. In both cases none does,
// so the service gets the lowest number free in the lines, 0001, since 0000 is in use.
TEST(WidlEdit, ReplacingAServiceWithoutBindingAllocatesANumber) {
  struct Case {
    const char* name;
    const char* text;
    const char* lines;  // the lines the edit meets (the list is read from text)
    LineList after;
  };
  const std::string var = kUsLine;
  // In the second case the lines name input 0007, but no binding has that name, so the number is
  // not kept: 0000 is taken, and 0001 is written. The version still follows the stored one, 0003
  // to 0004, while the first case has no version and starts at 0001.
  const Case cases[] = {
      {"empty input",
       "<widl><service name='s' extend='e' provider='p'/><binding name='0000'></binding>"
       "<service name='k' extend='e' provider='p' input='0000'/></widl>",
       nullptr,
       {"widl/1", ServiceLine("s", "0001", "0001"), "binding/1 name=0001 type=input", var, "binding/2",
        "binding/1 name=0000", "binding/2", "service/0 name=k extend=e provider=p input=0000", "widl/2"}},
      {"input names no binding",
       "<widl><service name='s' extend='e' provider='p' input='0000' ver='0003'/>"
       "<service name='k' extend='e' provider='p' input='0000'/><binding name='0000'></binding></widl>",
       "<widl><service name='s' extend='e' provider='p' input='0007' ver='0003'/>"
       "<service name='k' extend='e' provider='p' input='0000'/><binding name='0000'></binding></widl>",
       {"widl/1", ServiceLine("s", "0004", "0001"), "binding/1 name=0001 type=input", var, "binding/2",
        "service/0 name=k extend=e provider=p input=0000", "binding/1 name=0000", "binding/2", "widl/2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CWIDLDoc doc;
    ASSERT_TRUE(SetText(doc, c.text));
    ASSERT_EQ(doc.InitWidlDoc(), 1);
    if (c.lines) {
      ASSERT_TRUE(SetText(doc, c.lines));
    }
    // Taken before the edit, because a replacement must swap an entry in place: a count that grew
    // would mean the old entry was left in the list as well.
    const int listed = doc.m_arrServices.GetSize();
    CWIDLService s = MakeService("s");
    ASSERT_EQ(doc.AddService(&s), 1);
    EXPECT_EQ(Lines(doc), c.after);
    ASSERT_EQ(doc.m_arrServices.GetSize(), listed);
    EXPECT_EQ(ServiceAt(doc, 0)->m_strName, "s");
    // Read again, the document lists what was written.
    ASSERT_EQ(doc.InitWidlDoc(), 1);
    ASSERT_EQ(doc.m_arrServices.GetSize(), listed);
    // Binding 0000 has no variables, so a count of one shows that s reads its own new block and
    // not the one k uses.
    ASSERT_EQ(ServiceAt(doc, 0)->m_InputBinding.m_arrVariables.GetSize(), 1);
  }
}

// The old block stands in front of the service line, so the edit has to remove lines on both sides
// of the place where it writes. The number 0000 is kept, and the new block follows the service
// line, which is the layout every written service gets here.
TEST(WidlEdit, ReplacingAServiceWhoseBindingStandsBefore) {
  CWIDLDoc doc;
  ASSERT_TRUE(SetText(doc, "<widl><binding name='0000'><variable name='v'/></binding>"
                           "<service name='s' extend='e' provider='p' input='0000' ver='0004'/></widl>"));
  ASSERT_EQ(doc.InitWidlDoc(), 1);
  CWIDLService s = MakeService("s");
  ASSERT_EQ(doc.AddService(&s), 1);
  const LineList expected = {
      "widl/1",
      ServiceLine("s", "0005", "0000"),
      "binding/1 name=0000 type=input",
      kUsLine,
      "binding/2",
      "widl/2",
  };
  EXPECT_EQ(Lines(doc), expected);
  EXPECT_EQ(doc.m_arrServices.GetSize(), 1);
}

TEST(WidlEdit, ReplacementOfAnyBlockSizeRewritesOnlyItsOwnLines) {
  // The middle one of three services, its block of one variable replaced by
  // blocks of none, one and three.
  const std::string text =
      "<widl>"
      "<service name='a' extend='e' provider='p' input='0000'/><binding name='0000'><variable name='x'/></binding>"
      "<service name='s' extend='e' provider='p' input='0001' ver='0009'/>"
      "<binding name='0001'><variable name='old'/></binding>"
      "<service name='z' extend='e' provider='p' input='0002'/><binding name='0002'><variable name='y'/></binding>"
      "</widl>";
  // The new block has three lines plus one for each variable, against four for the old one. None,
  // one and three variables make the document shorter, equal and longer, which moves the lines of
  // z up, not at all and down.
  for (int vars : {0, 1, 3}) {
    SCOPED_TRACE(vars);
    CWIDLDoc doc;
    ASSERT_TRUE(SetText(doc, text));
    ASSERT_EQ(doc.InitWidlDoc(), 1);
    const LineList before = Lines(doc);
    // The addresses of the neighbouring entries are kept to show that a replacement exchanges one
    // list entry and doesn't rebuild the others. Code that holds a pointer to another service can
    // rely on this across the edit.
    const CWIDLService* first = ServiceAt(doc, 0);
    const CWIDLService* last = ServiceAt(doc, 2);
    CWIDLService s = MakeService("s");
    // An empty binding drops the variable us and also the type, which is why the expected binding
    // line ends in an empty type attribute. The service still says in-name as its input, and the
    // document writes 0001 for it.
    s.m_InputBinding = CWIDLBinding();
    LineList block = {ServiceLine("s", "0010", "0001"), "binding/1 name=0001 type="};
    for (int i = 0; i < vars; ++i) {
      const std::string name = "v" + std::to_string(i);
      s.m_InputBinding.m_arrVariables.Add(NewVar(name.c_str(), "val", "form", "u"));
      block.push_back("variable/0 name=" + name + " formname=form type= usage=u reference= value=val mask= nullock=");
    }
    block.push_back("binding/2");
    ASSERT_EQ(doc.AddService(&s), 1);

    // The old lines are numbered from the root: index 0 is the root, 1 to 4 are a's block, 5 to 8
    // are the block of s, and 9 to the end are z's block and the closing line. The expected text
    // joins the first five and those from 9 on around the new block.
    LineList expected(before.begin(), before.begin() + 5);
    expected.insert(expected.end(), block.begin(), block.end());
    expected.insert(expected.end(), before.begin() + 9, before.end());
    EXPECT_EQ(Lines(doc), expected);
    ASSERT_EQ(doc.m_arrServices.GetSize(), 3);
    EXPECT_EQ(ServiceAt(doc, 0), first);
    EXPECT_EQ(ServiceAt(doc, 2), last);
    EXPECT_EQ(Str(ServiceAt(doc, 1)->m_strVer), "0010");
    ASSERT_EQ(doc.InitWidlDoc(), 1);
    EXPECT_EQ(ServiceAt(doc, 1)->m_InputBinding.m_arrVariables.GetSize(), vars);
  }
}

// A refusal must be complete: the result is -1, the reason can be asked for afterwards, and
// neither lines nor list have changed. The cases put the obstacle at different points, from a
// document without lines to one in which the numbers have run out.
TEST(WidlEdit, RefusedAdditionsLeaveTheDocumentAlone) {
  struct Case {
    const char* name;
    std::string text;  // empty: a document without lines
    int error;
  };
  // Binding lines carrying every number 0000 to 9998, with one service.
  std::string full = "<widl><service name='a' input='0000'/>";
  // The loop ends at 9998, the last number that is given out. 9999 stays out of the text, and the
  // addition must still be refused, so the upper limit itself is tested.
  for (int i = 0; i < 9999; ++i) {
    char num[8];
    std::snprintf(num, sizeof num, "%04d", i);
    full += std::string("<binding name='") + num + "'></binding>";
  }
  full += "</widl>";
  // The last case holds a service line with the very key that is added. Without a check for the
  // root it would look like an ordinary replacement, so the root has to be looked for before a
  // line is touched.
  const Case cases[] = {
      {"every number taken", full, WIDL_EDIT_NO_BINDING_NUMBER},
      {"no lines", "", WIDL_EDIT_NO_LINES},
      // Files that are no knowledge base: writing a service into them would
      // spoil them, and it could never be read back.
      {"a text file", "just some words", WIDL_EDIT_NO_ROOT},
      {"another kind of XML", "<?xml version='1.0'?><ukdl><auth name='n'/></ukdl>", WIDL_EDIT_NO_ROOT},
      {"services without a root", "<service name='new' extend='e' provider='p' input='0000'/><binding name='0000'/>",
       WIDL_EDIT_NO_ROOT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CWIDLDoc doc;
    if (!c.text.empty()) {
      ASSERT_TRUE(SetText(doc, c.text));
    }
    // The result is not checked, because several of these texts have no root or no lines at all.
    // The call is there so that the list matches whatever the lines give.
    doc.InitWidlDoc();
    // The allocator reports that nothing is free with an empty string. AddService has to test for
    // it, or it would write a block whose binding has an empty name.
    if (c.error == WIDL_EDIT_NO_BINDING_NUMBER) {
      EXPECT_EQ(Access::GetNewBindingNum(doc), "");
    }
    const LineList before = Lines(doc);
    const int listed = doc.m_arrServices.GetSize();
    CWIDLService s = MakeService("new");
    EXPECT_EQ(doc.AddService(&s), -1);
    EXPECT_EQ(doc.GetLastEditError(), c.error);
    EXPECT_EQ(Lines(doc), before);
    EXPECT_EQ(doc.m_arrServices.GetSize(), listed);
  }
}

// The error belongs to the latest edit, not to the document's history, so a success sets it back
// to WIDL_EDIT_OK. Each check follows its call directly, since the next edit overwrites the value.
TEST(WidlEdit, LastEditErrorFollowsEachEdit) {
  CWIDLDoc doc;
  EXPECT_EQ(doc.GetLastEditError(), WIDL_EDIT_OK);
  // The document has no lines yet, so two reasons apply at once. The missing service must be
  // reported in preference to the missing lines.
  EXPECT_EQ(doc.AddService(nullptr), -1);
  EXPECT_EQ(doc.GetLastEditError(), WIDL_EDIT_NO_SERVICE);
  doc.NewWidlDoc();
  CWIDLService s = MakeService("s");
  EXPECT_EQ(doc.AddService(&s), 2);
  EXPECT_EQ(doc.GetLastEditError(), WIDL_EDIT_OK);
  EXPECT_EQ(doc.DelService("x", "e", "p"), 0);
  EXPECT_EQ(doc.GetLastEditError(), WIDL_EDIT_NOT_LISTED);
  EXPECT_EQ(doc.DelService("s", "e", "p"), 1);
  EXPECT_EQ(doc.GetLastEditError(), WIDL_EDIT_OK);
}

// Deleting or replacing one service changes no other: a binding another
// service line names stays as it is, and a service line standing inside its
// own block takes just that block with it.
TEST(WidlEdit, EditsLeaveEveryOtherServiceAsItReads) {
  struct Case {
    const char* name;
    const char* text;  // the edited service is s (extend e, provider p)
  };
  const Case cases[] = {
      {"input shared, block after the edited line",
       "<widl><service name='s' extend='e' provider='p' input='0001'/>"
       "<binding name='0001'><variable name='shared'/></binding>"
       "<service name='t' input='0001'/><service name='k' input='0002'/>"
       "<binding name='0002'><variable name='kv'/></binding></widl>"},
      {"input shared, block in front of both",
       "<widl><binding name='0001'><variable name='shared'/></binding>"
       "<service name='t' input='0001'/><service name='s' extend='e' provider='p' input='0001'/>"
       "<service name='k'/></widl>"},
      {"named as another service's output",
       "<widl><service name='s' extend='e' provider='p' input='0001'/>"
       "<binding name='0001'><variable name='shared'/></binding>"
       "<service name='t' input='0002' output='0001'/><binding name='0002'><variable name='tv'/></binding></widl>"},
      {"service line inside its own block",
       "<widl><service name='a' input='0000'/><binding name='0000'><variable name='av'/></binding>"
       "<binding name='0001'><service name='s' extend='e' provider='p' input='0001'/><variable name='old'/>"
       "</binding><service name='k' input='0002'/><binding name='0002'><variable name='kv'/></binding></widl>"},
      {"service line inside a block it shares",
       "<widl><binding name='0001'><service name='s' extend='e' provider='p' input='0001'/>"
       "<variable name='shared'/></binding><service name='t' input='0001'/></widl>"},
      {"another service line inside the edited service's block",
       "<widl><service name='s' extend='e' provider='p' input='0001' output='0002'/>"
       "<binding name='0001'><variable name='in'/><service name='t' input='0003'/></binding>"
       "<binding name='0002'><service name='u'/><variable name='out'/></binding>"
       "<binding name='0003'><variable name='tv'/></binding></widl>"},
      {"another binding of the name in front of the edited line",
       "<widl><binding name='0001'><variable name='mine'/></binding>"
       "<binding name='0001'><variable name='second'/></binding><service name='t' input='0003'/>"
       "<binding name='0003'><variable name='tv'/></binding>"
       "<service name='s' extend='e' provider='p' input='0001'/><service name='k'/></widl>"},
  };
  // Each text is edited twice, once by deletion and once by replacement, on a document read
  // afresh. The two edits must respect the same limits, because both of them remove an old block.
  for (const Case& c : cases) {
    for (const bool replace : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (replace ? ", replaced" : ", deleted"));
      CWIDLDoc doc;
      ASSERT_TRUE(SetText(doc, c.text));
      ASSERT_EQ(doc.InitWidlDoc(), 1);
      // Holds copies and not pointers: the list is edited and then read again, and the comparison
      // needs the services as they were before both steps.
      std::vector<CWIDLService> others;
      for (int i = 0; i < doc.m_arrServices.GetSize(); ++i) {
        if (ServiceAt(doc, i)->m_strName != "s") others.push_back(*ServiceAt(doc, i));
      }
      if (replace) {
        CWIDLService s = MakeService("s");
        ASSERT_EQ(doc.AddService(&s), 1);
      } else {
        ASSERT_EQ(doc.DelService("s", "e", "p"), 1);
      }
      EXPECT_EQ(doc.GetLastEditError(), WIDL_EDIT_OK);

      // Read back from the lines as a later load would.
      ASSERT_EQ(doc.InitWidlDoc(), 1);
      std::vector<CWIDLService> othersAfter;
      // Stays null when s is not found after the second reading, which is what a deletion must
      // give and what a replacement must not.
      const CWIDLService* edited = nullptr;
      for (int i = 0; i < doc.m_arrServices.GetSize(); ++i) {
        if (ServiceAt(doc, i)->m_strName == "s") {
          edited = ServiceAt(doc, i);
        } else {
          othersAfter.push_back(*ServiceAt(doc, i));
        }
      }
      ASSERT_EQ(othersAfter.size(), others.size());
      // Compares by position, which also checks that the order of the other services is unchanged.
      // The size check before it keeps the index inside both vectors.
      for (size_t i = 0; i < others.size(); ++i) {
        SCOPED_TRACE(Str(others[i].m_strName));
        EXPECT_TRUE(othersAfter[i] == others[i]);
      }
      if (replace) {
        ASSERT_NE(edited, nullptr);
        ASSERT_EQ(edited->m_InputBinding.m_arrVariables.GetSize(), 1);
        // The single variable us shows that s reads its new block. With two bindings named 0001,
        // or with 0001 shared, a badly chosen number would let s read mine, second or shared
        // instead.
        EXPECT_EQ(VarAt(edited->m_InputBinding, 0)->m_strName, "us");
      } else {
        EXPECT_EQ(edited, nullptr);
      }
    }
  }
}

// The service line stands between the opening and closing line of the binding it names, so the
// block encloses the line being edited. Deleting takes four lines, the opening line, the service,
// the variable and the closing line, and must count the service line once.
TEST(WidlEdit, ServiceInsideItsBlockTakesExactlyThatBlock) {
  const char* text =
      "<widl><binding name='0001'><service name='s' extend='e' provider='p' input='0001' ver='0002'/>"
      "<variable name='old'/></binding><service name='k'/></widl>";
  CWIDLDoc doc;
  ASSERT_TRUE(SetText(doc, text));
  ASSERT_EQ(doc.InitWidlDoc(), 1);
  ASSERT_EQ(doc.DelService("s", "e", "p"), 1);
  EXPECT_EQ(Lines(doc), (LineList{"widl/1", "service/0 name=k", "widl/2"}));

  // The same document is used again, so both calls are needed: SetText brings the lines back, and
  // InitWidlDoc puts s back into the list, from which the deletion has removed it.
  ASSERT_TRUE(SetText(doc, text));
  ASSERT_EQ(doc.InitWidlDoc(), 1);
  CWIDLService s = MakeService("s");
  ASSERT_EQ(doc.AddService(&s), 1);
  // The replacement ends up as a normal block directly under the root, no longer nested. It keeps
  // 0001, since the enclosing binding is gone, and counts its version from 0002 to 0003.
  EXPECT_EQ(Lines(doc), (LineList{"widl/1", ServiceLine("s", "0003", "0001"), "binding/1 name=0001 type=input",
                                  kUsLine, "binding/2",
                                  "service/0 name=k", "widl/2"}));
}

// Keeping 0000 would either overwrite the variables that t reads or leave two bindings with one
// name. So s moves to the free number 0001, its new block goes where its line stood, and the
// shared block follows unchanged.
TEST(WidlEdit, ReplacingAServiceWithASharedBindingKeepsTheBlock) {
  CWIDLDoc doc;
  ASSERT_TRUE(SetText(doc, "<widl><service name='s' extend='e' provider='p' input='0000' ver='0001'/>"
                           "<binding name='0000'><variable name='shared'/></binding>"
                           "<service name='t' input='0000'/></widl>"));
  ASSERT_EQ(doc.InitWidlDoc(), 1);
  CWIDLService s = MakeService("s");
  ASSERT_EQ(doc.AddService(&s), 1);
  EXPECT_EQ(Lines(doc), (LineList{"widl/1", ServiceLine("s", "0002", "0001"), "binding/1 name=0001 type=input",
                                  kUsLine, "binding/2",
                                  "binding/1 name=0000", "variable/0 name=shared", "binding/2",
                                  "service/0 name=t input=0000", "widl/2"}));
  // Deleting it again leaves the shared block to the other service.
  ASSERT_EQ(doc.DelService("s", "e", "p"), 1);
  EXPECT_EQ(Lines(doc), (LineList{"widl/1", "binding/1 name=0000", "variable/0 name=shared", "binding/2",
                                  "service/0 name=t input=0000", "widl/2"}));
}

// An edit needs both the list entry and its line. When the line is missing, AddService refuses
// with -1, while UpdateService and DelService return 0, and the list keeps its entry for s instead
// of dropping half of the pair.
TEST(WidlEdit, ReplacementRefusedWhenListAndLinesDisagree) {
  CWIDLDoc doc;
  ASSERT_TRUE(SetText(doc, "<widl><service name='s' extend='e' provider='p'/></widl>"));
  ASSERT_EQ(doc.InitWidlDoc(), 1);
  ASSERT_TRUE(SetText(doc, "<widl><service name='other'/></widl>"));  // the list still holds s
  const LineList before = Lines(doc);
  CWIDLService s = MakeService("s");
  EXPECT_EQ(doc.AddService(&s), -1);
  EXPECT_EQ(Access::UpdateService(doc, &s), 0);
  EXPECT_EQ(doc.DelService("s", "e", "p"), 0);
  EXPECT_EQ(Lines(doc), before);
  EXPECT_EQ(doc.m_arrServices.GetSize(), 1);
}

// The allocation must give what the literal walk gives: for each candidate
// 0000 to 9998 in turn, every binding line before the closing line of the
// first `widl` line, or every binding line when the root has no closing
// line.
CString LiteralNewBindingNum(const CWIDLDoc& doc) {
  // GetTagLine gives a negative index when there is no such line. A missing root and a root
  // without a closing line then both lead to the line count, a bound that lets in every binding
  // line.
  const int widl = doc.GetTagLine(0, "widl");
  int root = widl < 0 ? -1 : doc.GetMatchTagLine(widl);
  if (root < 0) root = doc.GetLineCount();
  for (int i = 0; i < 9999; ++i) {
    CString candidate;
    // Candidates are compared as text of exactly four digits, so bindings named 1 or 00001 do not
    // take 0001.
    candidate.Format("%04d", i);
    bool taken = false;
    // Starts the next search one line further, or the same binding would be found again without
    // end. A binding at or behind the closing root line ends the walk and does not count as taken.
    for (int p = doc.GetTagLine(0, "binding"); p >= 0 && p < root; p = doc.GetTagLine(p + 1, "binding")) {
      if (doc.GetLine(p)->GetAttrValue("name") == candidate) {
        taken = true;
        break;
      }
    }
    if (!taken) return candidate;
  }
  // An empty string stands for no free number, the same answer that GetNewBindingNum gives, so the
  // two can be compared directly in that case as well.
  return CString();
}

TEST(WidlEdit, BindingNumberAllocationMatchesTheLiteralWalk) {
  struct Case {
    const char* text;
    const char* expected;
  };
  // Numbers are matched by text and by place. In the fourth text, 0000 is taken inside the root
  // while 0001 stands behind it, so 0001 is free. In the last one 0000, 0001 and 0003 are in use,
  // and the gap at 0002 is filled before 0004.
  const Case cases[] = {
      {"<widl></widl>", "0000"},
      {"<widl><service/><service/><service/><binding name='0000'></binding><binding name='0002'/></widl>", "0001"},
      {"<widl><service/><service/><binding name='1'/><binding name='00001'/><binding name='abcd'/>"
       "<binding name=' 000'/></widl>",
       "0000"},
      {"<widl><service/><binding name='0000'/></widl><binding name='0001'/>", "0001"},
      {"<widl><service/><binding name='0000'/>", "0001"},  // no closing root line: every binding line counts
      {"<?xml version='1.0'?><widl><service/><binding name='0000'/></widl>", "0001"},
      {"<!-- kb --><widl><service/><service/><binding name='0001'/></widl><binding name='0000'/>", "0000"},
      {"<service/><binding name='0000'/>", "0001"},  // no root at all
      // More binding lines than service lines (output blocks): still the lowest free.
      {"<widl><service/><binding name='0001'/><binding name='0000'/></widl>", "0002"},
      {"<widl><service/><service/><binding name='0003'/><binding name='0000'/><binding name='0001'/></widl>", "0002"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    CWIDLDoc doc;
    ASSERT_TRUE(SetText(doc, c.text));
    EXPECT_EQ(Access::GetNewBindingNum(doc), c.expected);
    // The fixed value checks the allocator, and the literal walk checks both. A change to the rule
    // has to be made in the walk and in the expected values, or one of the two lines fails.
    EXPECT_EQ(Access::GetNewBindingNum(doc), LiteralNewBindingNum(doc));
  }
}

TEST(WidlEdit, NextVersionIsAlwaysFourDigits) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case good[] = {{"0000", "0001"}, {"0041", "0042"}, {"0999", "1000"}, {"9999", "0000"},
                       {"5", "0006"},    {"", "0001"},     {"12", "0013"}};
  // One document without lines serves all cases, since the version to count from is passed in and
  // nothing has to be looked up.
  CWIDLDoc doc;
  for (const Case& c : good) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(Access::GetNewVersion(doc, c.in), c.out);
  }
  // Odd versions must still give four digits. Longer numbers are raised and then cut to their last
  // four: 12345 becomes 12346 and gives 2346, 99999 becomes 100000 and gives 0000. Where no result
  // is named, as for letters or a number too large to hold, just the shape is checked.
  const Case odd[] = {{"12345", "2346"}, {"99999", "0000"}, {"00041", "0042"}, {"-1", nullptr},
                      {"abc", nullptr},  {"\xC8\x41", nullptr}, {"99999999999999999999999", nullptr}};
  for (const Case& c : odd) {
    SCOPED_TRACE(c.in);
    const CString v = Access::GetNewVersion(doc, c.in);
    // An assertion and not an expectation, because the loop after it reads the positions 0 to 3.
    ASSERT_EQ(v.GetLength(), 4);
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(v[i] >= '0' && v[i] <= '9');
    if (c.out) {
      EXPECT_EQ(v, c.out);
    }
  }
}

TEST(WidlEdit, EditedDocumentSavedAndReadAgainListsWhatWasWritten) {
  TempDir dir;
  const std::string path = dir.File("local.widl");

  CWIDLDoc doc;
  doc.NewWidlDoc();
  // The second byte of each character, 0x41 and 0x57, is also the ASCII code of a capital letter.
  // Code that lower-cases keys byte by byte would turn this name into other characters, which the
  // comparison after loading would show.
  CWIDLService a = MakeService("\xC8\x41\x8C\x57");  // 華學
  CWIDLService b = MakeService("b");
  CWIDLService c = MakeService("c");
  ASSERT_EQ(doc.AddService(&a), 2);
  ASSERT_EQ(doc.AddService(&b), 2);
  ASSERT_EQ(doc.AddService(&c), 2);
  ASSERT_EQ(doc.DelService("b", "e", "p"), 1);
  // The variable is added between the deletion and the new addition, so reading back two variables
  // for b shows that nothing of its first block survived.
  b.m_InputBinding.m_arrVariables.Add(NewVar("second", "2", "f2", "u2"));
  ASSERT_EQ(doc.AddService(&b), 2);
  // Replacing a raises its version to 0001 and leaves it in front. b was deleted and added again,
  // so it comes last and starts anew at 0000, which makes the order a, c, b.
  ASSERT_EQ(doc.AddService(&a), 1);
  ASSERT_NE(doc.SaveXMLDocAs(path.c_str()), 0);

  CWIDLDoc again;
  ASSERT_EQ(again.LoadXMLDoc(path.c_str()), XMLDOC_LOAD_OK);
  ASSERT_EQ(again.InitWidlDoc(), 1);
  ASSERT_EQ(again.m_arrServices.GetSize(), doc.m_arrServices.GetSize());
  for (int i = 0; i < doc.m_arrServices.GetSize(); ++i) {
    SCOPED_TRACE(i);
    const CWIDLService* written = ServiceAt(doc, i);
    const CWIDLService* read = ServiceAt(again, i);
    EXPECT_EQ(Str(read->m_strName), Str(written->m_strName));
    EXPECT_EQ(read->m_strVer, written->m_strVer);
    EXPECT_EQ(read->m_strTimeout, "60");
    EXPECT_EQ(read->m_strRetries, "9");
    EXPECT_EQ(read->m_strInput, written->m_strInput);
    EXPECT_EQ(read->m_strOutput, "");
    EXPECT_EQ(read->m_strAuthUser, "au");
    EXPECT_EQ(read->m_strAuthPass, "ap");
    EXPECT_EQ(read->m_InputBinding.m_strType, "input");
    ASSERT_EQ(read->m_InputBinding.m_arrVariables.GetSize(), written->m_InputBinding.m_arrVariables.GetSize());
    for (int k = 0; k < read->m_InputBinding.m_arrVariables.GetSize(); ++k) {
      const CWIDLVariable* rv = VarAt(read->m_InputBinding, k);
      const CWIDLVariable* wv = VarAt(written->m_InputBinding, k);
      EXPECT_EQ(rv->m_strName, wv->m_strName);
      EXPECT_EQ(rv->m_strValue, wv->m_strValue);
      EXPECT_EQ(rv->m_strFormName, wv->m_strFormName);
      EXPECT_EQ(rv->m_strUsage, wv->m_strUsage);
      // The type is not compared with the written service: NewVar leaves it empty, and the reader
      // gives an empty type as STRING. The document in memory and the one read again differ in
      // this one member.
      EXPECT_EQ(rv->m_strType, "STRING");
    }
  }
  EXPECT_EQ(Str(ServiceAt(again, 0)->m_strName), "\xC8\x41\x8C\x57");
  EXPECT_EQ(ServiceAt(again, 0)->m_strVer, "0001");
  EXPECT_EQ(ServiceAt(again, 1)->m_strName, "c");
  EXPECT_EQ(ServiceAt(again, 2)->m_strName, "b");
  CString num;
  ASSERT_EQ(Access::GetServiceBindingNum(again, "b", "e", "p", num), 1);
  EXPECT_EQ(num, "0001");  // reused after the deletion
}

// A knowledge base that opens with an XML declaration (as the fixture
// does): binding numbers are those free inside the root, so a new service
// reads its own variables and deleting it takes only its own block.
TEST(WidlEdit, AdditionToAKnowledgeBaseWithADeclaration) {
  namespace fs = std::filesystem;
  CWIDLDoc doc;
  ASSERT_EQ(doc.LoadXMLDoc(widltest::TestDataPath("widl/gbk_services.widl").c_str()), XMLDOC_LOAD_OK);
  ASSERT_EQ(doc.GetLine(0)->GetType(), XMLLINE_RAW);
  ASSERT_EQ(doc.InitWidlDoc(), 1);
  ASSERT_EQ(doc.m_arrServices.GetSize(), 2);
  const CWIDLService firstBefore(*ServiceAt(doc, 0));
  ASSERT_EQ(Str(firstBefore.m_strInput), "0000");
  const LineList original = Lines(doc);

  CWIDLService added = MakeService("new");
  ASSERT_EQ(doc.AddService(&added), 2);
  CString num;
  ASSERT_EQ(Access::GetServiceBindingNum(doc, "new", "e", "p", num), 1);
  EXPECT_EQ(num, "0001");
  LineList expected = original;
  // In this fixture the root's closing line is the last one, so the four new lines go directly in
  // front of it.
  expected.insert(expected.end() - 1, {ServiceLine("new", "0000", "0001"), "binding/1 name=0001 type=input",
                                       kUsLine, "binding/2"});
  EXPECT_EQ(Lines(doc), expected);

  // Declared outside the block so that it outlives the temporary folder. The checks after the
  // block work on the loaded lines and need the file no longer.
  CWIDLDoc again;
  {
    TempDir dir;
    const std::string path = dir.File("local.widl");
    ASSERT_NE(doc.SaveXMLDocAs(path.c_str()), 0);
    ASSERT_EQ(again.LoadXMLDoc(path.c_str()), XMLDOC_LOAD_OK);
  }
  ASSERT_EQ(again.InitWidlDoc(), 1);
  ASSERT_EQ(again.m_arrServices.GetSize(), 3);
  EXPECT_TRUE(*ServiceAt(again, 0) == firstBefore);
  const CWIDLBinding& in = ServiceAt(again, 2)->m_InputBinding;
  ASSERT_EQ(in.m_arrVariables.GetSize(), 1);
  EXPECT_EQ(VarAt(in, 0)->m_strName, "us");

  ASSERT_EQ(again.DelService("new", "e", "p"), 1);
  // Adding, saving, loading and deleting must give the original line for line, so neither the save
  // nor the edit may rewrite anything else in the knowledge base.
  EXPECT_EQ(Lines(again), original);
  ASSERT_EQ(again.InitWidlDoc(), 1);
  EXPECT_TRUE(*ServiceAt(again, 0) == firstBefore);
}

// Where a new block goes when the root is not the first line, has lines
// after it, or has no closing line; the binding number is one that no
// binding line the new block could be mistaken for carries.
TEST(WidlEdit, NewBlockGoesInFrontOfTheRootsClosingLine) {
  struct Case {
    const char* name;
    const char* text;
    int at;           // index of the new service line
    const char* num;  // its binding number
  };
  const Case cases[] = {
      {"declaration first, comment after the root",
       "<?xml version='1.0'?><widl><service name='a' input='0000'/><binding name='0000'></binding></widl>"
       "<!-- end -->",
       5, "0001"},
      {"text after the root", "<widl></widl>trailing", 1, "0000"},
      {"root without its closing line", "<widl><service name='a' input='0000'/><binding name='0000'/><service/>", 3,
       "0001"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CWIDLDoc doc;
    ASSERT_TRUE(SetText(doc, c.text));
    // The result is left unchecked because the second text has no services to list. The additions
    // below must work whether or not something was read.
    doc.InitWidlDoc();
    LineList expected = Lines(doc);
    CWIDLService s;
    s.m_strName = "n";
    ASSERT_EQ(doc.AddService(&s), 2);
    const std::string num = c.num;
    expected.insert(expected.begin() + c.at,
                    {"service/0 name=n extend= provider= ver=0000 url= header= method= input=" + num +
                         " output= authuser= authpass= timeout= retries=",
                     "binding/1 name=" + num + " type=", "binding/2"});
    EXPECT_EQ(Lines(doc), expected);
  }
}

// Keys that differ only in letter case: each edit acts on the line of the
// listed key itself, and on a line differing in case only when none is
// exactly that key (a line written with capitals, listed lower-cased).
TEST(WidlEdit, EditsActOnTheLineOfTheListedKey) {
  CWIDLDoc doc;
  doc.NewWidlDoc();
  CWIDLService lower = MakeService("abc"), upper = MakeService("ABC");
  // The second variable tells the two blocks apart, so an edit that hit the line of abc by mistake
  // would show in the text and not just in the name.
  upper.m_InputBinding.m_arrVariables.Add(NewVar("second"));
  ASSERT_EQ(doc.AddService(&lower), 2);
  ASSERT_EQ(doc.AddService(&upper), 2);
  // The same key again is a replacement, so ABC keeps binding 0001 and goes to version 0001. abc
  // stands in front and would be found first by a search that ignores case; it must stay at
  // version 0000.
  ASSERT_EQ(doc.AddService(&upper), 1);
  const std::string us = kUsLine;
  const LineList upperBlock = {ServiceLine("ABC", "0001", "0001"), "binding/1 name=0001 type=input", us,
                               "variable/0 name=second formname= type= usage= reference= value= mask= nullock=", "binding/2"};
  LineList expected = {"widl/1 version=2.0", ServiceLine("abc", "0000", "0000"), "binding/1 name=0000 type=input", us,
                       "binding/2"};
  expected.insert(expected.end(), upperBlock.begin(), upperBlock.end());
  expected.push_back("widl/2");
  EXPECT_EQ(Lines(doc), expected);
  ASSERT_EQ(doc.m_arrServices.GetSize(), 2);
  EXPECT_EQ(ServiceAt(doc, 0)->m_strName, "abc");
  EXPECT_EQ(ServiceAt(doc, 1)->m_strName, "ABC");
  EXPECT_EQ(ServiceAt(doc, 1)->m_strVer, "0001");

  ASSERT_EQ(doc.DelService("abc", "e", "p"), 1);
  expected = {"widl/1 version=2.0"};
  expected.insert(expected.end(), upperBlock.begin(), upperBlock.end());
  expected.push_back("widl/2");
  EXPECT_EQ(Lines(doc), expected);
  ASSERT_EQ(doc.m_arrServices.GetSize(), 1);
  EXPECT_EQ(ServiceAt(doc, 0)->m_strName, "ABC");

  // A line with capitals is edited through its lower-cased list entry.
  CWIDLDoc read;
  // Reading lists the key as mail, e, p while the line says Mail, E, P. No line has exactly that
  // key, so the one that differs in case is edited. The new line is written with the caller's
  // lower-case key, and its version follows 0003.
  ASSERT_TRUE(SetText(read, "<widl><service name='Mail' extend='E' provider='P' ver='0003' input='0000'/>"
                            "<binding name='0000'></binding><service name='k'/></widl>"));
  ASSERT_EQ(read.InitWidlDoc(), 1);
  CWIDLService mail = MakeService("mail");
  ASSERT_EQ(read.AddService(&mail), 1);
  EXPECT_EQ(Lines(read), (LineList{"widl/1", ServiceLine("mail", "0004", "0000"), "binding/1 name=0000 type=input",
                                   us, "binding/2", "service/0 name=k", "widl/2"}));
  ASSERT_TRUE(SetText(read, "<widl><service name='Mail' extend='E' provider='P' input='0000'/>"
                            "<binding name='0000'></binding><service name='k'/></widl>"));
  ASSERT_EQ(read.InitWidlDoc(), 1);
  ASSERT_EQ(read.DelService("mail", "e", "p"), 1);
  EXPECT_EQ(Lines(read), (LineList{"widl/1", "service/0 name=k", "widl/2"}));
}

}  // namespace

namespace {

// Every field and variable of read equals def's, except the version and the
// names by which the service names its bindings (the local binding numbers).
void ExpectSameDefinition(const CWIDLService& read, const CWIDLService& def) {
  EXPECT_EQ(Str(read.m_strName), Str(def.m_strName));
  EXPECT_EQ(Str(read.m_strExtend), Str(def.m_strExtend));
  EXPECT_EQ(Str(read.m_strProvider), Str(def.m_strProvider));
  EXPECT_EQ(Str(read.m_strUrl), Str(def.m_strUrl));
  EXPECT_EQ(Str(read.m_strHeader), Str(def.m_strHeader));
  EXPECT_EQ(Str(read.m_strMethod), Str(def.m_strMethod));
  EXPECT_EQ(Str(read.m_strAuthUser), Str(def.m_strAuthUser));
  EXPECT_EQ(Str(read.m_strAuthPass), Str(def.m_strAuthPass));
  EXPECT_EQ(Str(read.m_strTimeout), Str(def.m_strTimeout));
  EXPECT_EQ(Str(read.m_strRetries), Str(def.m_strRetries));
  // The output name is a local number and differs from the definition by design. What must agree
  // is whether there is an output at all, so the two are compared just for being empty.
  EXPECT_EQ(read.m_strOutput.IsEmpty(), def.m_strOutput.IsEmpty());
  // Pairs the read binding with the defined one, input first and then output, so one loop checks
  // both by the same rules.
  const CWIDLBinding* pairs[2][2] = {{&read.m_InputBinding, &def.m_InputBinding},
                                     {&read.m_OutputBinding, &def.m_OutputBinding}};
  for (const auto& p : pairs) {
    EXPECT_EQ(Str(p[0]->m_strType), Str(p[1]->m_strType));
    // Stops here when the counts differ, because the loop reads both arrays with the same index.
    // In a helper an assertion leaves just the helper, and the calling test goes on with its next
    // check.
    ASSERT_EQ(p[0]->m_arrVariables.GetSize(), p[1]->m_arrVariables.GetSize());
    for (int k = 0; k < p[0]->m_arrVariables.GetSize(); ++k) {
      SCOPED_TRACE(k);
      EXPECT_TRUE(*VarAt(*p[0], k) == *VarAt(*p[1], k));
    }
  }
}

// A web knowledge base whose services share bindings: an input read by two
// services, one service's output another's input, one binding as both
// input and output of a service, and a binding standing before its users.
const char kSharedWeb[] =
    "<widl name='w'>"
    "<binding name='b0' type='header'><variable name='early' formname='e' reference='r'/></binding>"
    "<service name='a' extend='x' provider='p' ver='0004' url='u' method='post' input='b1' output='b2'"
    " authuser='au' authpass='ap' timeout='5' retries='1'/>"
    "<service name='b' extend='x' provider='p' ver='0002' input='b1' output='b1' timeout='7'/>"
    "<binding name='b1' type='input'><variable name='username' formname='u' usage='NORMAL'/>"
    "<variable name='password' formname='pw' usage='PASSWORD' mask='*' nullock='0'/></binding>"
    "<binding name='b2' type='output'><variable name='msg' formname='m' type='TEXT' nullock='1'/></binding>"
    "<service name='c' extend='x' provider='p' input='b2' output='b0' retries='4'/>"
    "</widl>";

// Imports every service of the web document web into a copy of the local
// document (text, or an empty knowledge base), saves, loads the file again
// and checks each service against its web definition and its listed copy.
void ExpectImportsReadBackWhole(CWIDLDoc& web, const std::string& localText) {
  TempDir dir;
  const std::string path = dir.File("local.widl");
  CWIDLDoc local;
  if (localText.empty()) {
    ASSERT_EQ(local.NewWidlDoc(), 1);
  } else {
    ASSERT_TRUE(SetText(local, localText));
  }
  ASSERT_EQ(local.InitWidlDoc(), 1);
  // Without services both loops below would run zero times, and the test would pass having checked
  // nothing.
  ASSERT_GT(web.m_arrServices.GetSize(), 0);
  for (int i = 0; i < web.m_arrServices.GetSize(); ++i) {
    // AddService takes a pointer that is not const, but it reads the service and leaves it alone,
    // so the web document can serve as the reference for the checks after the import.
    CWIDLService* def = const_cast<CWIDLService*>(ServiceAt(web, i));
    // Both 1 and 2 are fine here: a local knowledge base may hold the service already, and then
    // the import replaces it.
    ASSERT_NE(local.AddService(def), -1);
  }
  ASSERT_NE(local.SaveXMLDocAs(path.c_str()), 0);
  CWIDLDoc again;
  ASSERT_EQ(again.LoadXMLDoc(path.c_str()), XMLDOC_LOAD_OK);
  ASSERT_EQ(again.InitWidlDoc(), 1);
  for (int i = 0; i < web.m_arrServices.GetSize(); ++i) {
    const CWIDLService& def = *ServiceAt(web, i);
    SCOPED_TRACE(Str(def.m_strName));
    // Looks services up by key and not by position, since a replaced service keeps its local place
    // and the order of the two documents may differ.
    const CWIDLService* read = again.GetService(def.m_strName, def.m_strExtend, def.m_strProvider);
    const CWIDLService* listed = local.GetService(def.m_strName, def.m_strExtend, def.m_strProvider);
    ASSERT_NE(read, nullptr);
    ASSERT_NE(listed, nullptr);
    ExpectSameDefinition(*read, def);
    EXPECT_TRUE(*read == *listed);  // the list and the file agree, field by field
    // Binding numbers of its own, one per binding.
    EXPECT_EQ(read->m_strInput.GetLength(), 4);
    // Holds even when the web definition uses one binding for both, as service b in kSharedWeb
    // does with b1. Imported into an empty document after a, which takes 0000 and 0001, b gets two
    // blocks of its own, 0002 and 0003, with the same variables.
    EXPECT_NE(read->m_strInput, read->m_strOutput);
  }
}

TEST(WidlEdit, ImportedServicesReadBackAsTheirWebDefinitions) {
  struct Case {
    const char* name;
    std::string web;    // a file under tests/data, or a text
    bool file;
    std::string local;  // a file, or "" for an empty knowledge base
  };
  const Case cases[] = {
      {"example web knowledge base into the example local one", "../../examples/kb/web.widl", true,
       "../../examples/kb/local.widl"},
      {"example local knowledge base into an empty one", "../../examples/kb/local.widl", true, ""},
      {"example web knowledge base into an empty one", "../../examples/kb/web.widl", true, ""},
      {"shared bindings", kSharedWeb, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CWIDLDoc web;
    if (c.file) {
      ASSERT_EQ(web.LoadXMLDoc(widltest::TestDataPath(c.web).c_str()), XMLDOC_LOAD_OK);
    } else {
      ASSERT_TRUE(SetText(web, c.web));
    }
    ASSERT_EQ(web.InitWidlDoc(), 1);
    std::string local;
    // The local file is read as bytes and goes through SetText, so the import works on a copy and
    // the example file stays as it is.
    if (!c.local.empty()) local = ReadBytes(widltest::TestDataPath(c.local));
    ExpectImportsReadBackWhole(web, local);
  }
}

// Deleting or replacing a service with an output block: its own blocks go,
// a block another service line names stays, and one binding named both
// ways by the service goes once.
TEST(WidlEdit, OutputBlocksGoWithTheirServiceUnlessShared) {
  const std::string t = "service/0 name=t input=0009";
  const std::string tBlock[] = {"binding/1 name=0009", "variable/0 name=tv", "binding/2"};
  struct Case {
    const char* name;
    const char* text;  // the edited service is s (extend e, provider p)
    LineList afterDelete;
  };
  // The four cases lead to the same lines. Whether the output block follows the service, stands in
  // front of it, or is also its input, it goes; where t reads it as 0009, it stays because t still
  // needs it.
  const Case cases[] = {
      {"own output block",
       "<widl><service name='s' extend='e' provider='p' input='0000' output='0001'/>"
       "<binding name='0000'><variable name='in'/></binding><binding name='0001'><variable name='out'/></binding>"
       "<service name='t' input='0009'/><binding name='0009'><variable name='tv'/></binding></widl>",
       {"widl/1", t, tBlock[0], tBlock[1], tBlock[2], "widl/2"}},
      {"output block before the service line",
       "<widl><binding name='0001'><variable name='out'/></binding>"
       "<service name='s' extend='e' provider='p' input='0000' output='0001'/>"
       "<binding name='0000'><variable name='in'/></binding>"
       "<service name='t' input='0009'/><binding name='0009'><variable name='tv'/></binding></widl>",
       {"widl/1", t, tBlock[0], tBlock[1], tBlock[2], "widl/2"}},
      {"output read by another service as its input",
       "<widl><service name='s' extend='e' provider='p' input='0000' output='0009'/>"
       "<binding name='0000'><variable name='in'/></binding>"
       "<service name='t' input='0009'/><binding name='0009'><variable name='tv'/></binding></widl>",
       {"widl/1", t, tBlock[0], tBlock[1], tBlock[2], "widl/2"}},
      {"one binding as input and output",
       "<widl><service name='s' extend='e' provider='p' input='0000' output='0000'/>"
       "<binding name='0000'><variable name='both'/></binding>"
       "<service name='t' input='0009'/><binding name='0009'><variable name='tv'/></binding></widl>",
       {"widl/1", t, tBlock[0], tBlock[1], tBlock[2], "widl/2"}},
  };
  for (const Case& c : cases) {
    for (const bool withOutput : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (withOutput ? ", replaced by one with output" : ", replaced by one without"));
      CWIDLDoc doc;
      ASSERT_TRUE(SetText(doc, c.text));
      ASSERT_EQ(doc.InitWidlDoc(), 1);
      ASSERT_NE(doc.GetService("t", "", ""), nullptr);
      // A copy, because the replacement and the second reading both change the list that
      // GetService looks in.
      const CWIDLService tRead = *doc.GetService("t", "", "");

      // A second document in which the old s is simply deleted. It is checked against the fixed
      // lines first and then serves as the reference for the end of the test.
      CWIDLDoc deleted;
      ASSERT_TRUE(SetText(deleted, c.text));
      ASSERT_EQ(deleted.InitWidlDoc(), 1);
      ASSERT_EQ(deleted.DelService("s", "e", "p"), 1);
      EXPECT_EQ(Lines(deleted), c.afterDelete);

      CWIDLService s = withOutput ? MakeServiceWithOutput("s") : MakeService("s");
      // As the reader gives a service, so that it reads back as it is.
      if (!withOutput) const_cast<CWIDLVariable*>(VarAt(s.m_InputBinding, 0))->m_strType = "STRING";
      ASSERT_EQ(doc.AddService(&s), 1);
      // Copied before InitWidlDoc reads the list anew, so the entry made by the edit can be
      // compared with the one read back from the lines.
      CWIDLService stored(*doc.GetService("s", "e", "p"));
      ASSERT_EQ(doc.InitWidlDoc(), 1);
      const CWIDLService* sRead = doc.GetService("s", "e", "p");
      ASSERT_NE(sRead, nullptr);
      EXPECT_TRUE(*sRead == stored);
      ExpectSameDefinition(*sRead, s);
      const CWIDLService* tAfter = doc.GetService("t", "", "");
      ASSERT_NE(tAfter, nullptr);
      EXPECT_TRUE(*tAfter == tRead);
      // Nothing of the old definition is left behind: deleting the new one
      // gives what deleting the old one gave.
      ASSERT_EQ(doc.DelService("s", "e", "p"), 1);
      // Replacing and then deleting must equal deleting at once. An old output block that the
      // replacement had left behind, or a shared block that it took, would make the two documents
      // differ.
      EXPECT_EQ(Lines(doc), Lines(deleted));
    }
  }
}

// The binding numbers run out at 9998 however many output blocks hold them.
TEST(WidlEdit, BindingNumbersRunOutOnlyWhenNoneIsLeft) {
  // Binding lines for every number but those in free, a service s holding
  // 0000 as its input.
  auto text = [](std::vector<int> free) {
    std::string t = "<widl><service name='s' extend='e' provider='p' input='0000'/>";
    for (int i = 0; i < 9999; ++i) {
      // Leaves out the numbers asked for, so the others from 0000 to 9998 are taken. s is written
      // in front of them and names 0000, which has its binding line unless 0 is among the free
      // ones.
      if (std::find(free.begin(), free.end(), i) != free.end()) continue;
      char num[8];
      std::snprintf(num, sizeof num, "%04d", i);
      t += std::string("<binding name='") + num + "'></binding>";
    }
    return t + "</widl>";
  };
  struct Case {
    const char* name;
    std::vector<int> free;
    bool replace;      // replace s, else add a new service
    bool withOutput;
    int result;
    const char* input;   // the binding numbers written
    const char* output;
  };
  // A new service with output needs two numbers, so one free number is not enough. With 0017 and
  // 9998 free, the input takes the lower one. A replacement keeps 0000 for its input and needs a
  // free number just for an output, which is why 4321 alone is enough there.
  const Case cases[] = {
      {"one free, new service without output", {9998}, false, false, 2, "9998", ""},
      {"one free, new service with output", {9998}, false, true, -1, nullptr, nullptr},
      {"two free, new service with output", {17, 9998}, false, true, 2, "0017", "9998"},
      {"none free, replacement keeps its number", {}, true, false, 1, "0000", ""},
      {"none free, replacement needs one for its output", {}, true, true, -1, nullptr, nullptr},
      {"one free, replacement with output", {4321}, true, true, 1, "0000", "4321"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CWIDLDoc doc;
    ASSERT_TRUE(SetText(doc, text(c.free)));
    ASSERT_EQ(doc.InitWidlDoc(), 1);
    const LineList before = Lines(doc);
    CWIDLService s = c.withOutput ? MakeServiceWithOutput(c.replace ? "s" : "new")
                                  : MakeService(c.replace ? "s" : "new");
    EXPECT_EQ(doc.AddService(&s), c.result);
    if (c.result == -1) {
      EXPECT_EQ(doc.GetLastEditError(), WIDL_EDIT_NO_BINDING_NUMBER);
      // With one number free, the input could be served and the output not. Both numbers must be
      // settled before the first line is written, or the refusal would leave half a service
      // behind.
      EXPECT_EQ(Lines(doc), before);
      // A refused case names no expected numbers, so the checks below have nothing to compare
      // with.
      continue;
    }
    const CWIDLService* stored = doc.GetService(s.m_strName, "e", "p");
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(stored->m_strInput, c.input);
    EXPECT_EQ(stored->m_strOutput, c.output);
  }
}

}  // namespace
