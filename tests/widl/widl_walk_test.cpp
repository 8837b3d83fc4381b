// The walk over a WIDL document: what it reports, in which order, and where
// the reader stops.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "widl/WIDLWalk.h"
#include "widl_test_util.h"

using widltest::CopyLimitScope;
using widltest::SetText;
using widltest::Str;

namespace {

// Writes each report as a word with line indexes: "root 0", "dup 5<3",
// "unclosed 4", "service 1", "in 1=b@2-5[3,4] read", "missing out 1=x",
// "stop 1 copy-limit 8", "end 1 read".
class Recorder : public CWIDLWalkHandler {
 public:
  explicit Recorder(bool bindingLines = false, const char* endAt = nullptr)
      : m_bindingLines(bindingLines), m_endAt(endAt ? endAt : "") {}
  std::vector<std::string> events;

  bool Root(int line) override { return Add("root " + std::to_string(line)); }
  bool WantsBindingLines() const override { return m_bindingLines; }
  void DuplicateBinding(int line, int first) override {
    Add("dup " + std::to_string(line) + "<" + std::to_string(first));
  }
  void UnclosedBinding(int line) override { Add("unclosed " + std::to_string(line)); }
  bool Service(int line) override { return Add("service " + std::to_string(line)); }
  bool Binding(int service, int role, const CString& name, const CWIDLBindingAt& at, bool read) override {
    std::string vars;
    for (int i = 0; i < at.nVariables; ++i) vars += (i ? "," : "") + std::to_string(at.pVariables[i]);
    return Add(std::string(role == WIDL_ROLE_INPUT ? "in " : "out ") + std::to_string(service) + "=" + Str(name) +
               "@" + std::to_string(at.nFirst) + "-" + std::to_string(at.nLast) + "[" + vars + "]" +
               (read ? " read" : ""));
  }
  bool MissingBinding(int service, int role, const CString& name) override {
    return Add(std::string("missing ") + (role == WIDL_ROLE_INPUT ? "in " : "out ") + std::to_string(service) + "=" +
               Str(name));
  }
  bool ReaderStop(int service, int stop, size_t limit) override {
    return Add("stop " + std::to_string(service) + (stop == WIDL_INIT_COPY_LIMIT ? " copy-limit " : " missing ") +
               std::to_string(limit));
  }
  bool ServiceEnd(int service, bool read) override {
    return Add("end " + std::to_string(service) + (read ? " read" : ""));
  }

 private:
  bool Add(const std::string& e) {
    events.push_back(e);
    return e != m_endAt;
  }
  bool m_bindingLines;
  std::string m_endAt;
};

TEST(WidlWalk, ReportsWhatTheReaderMeets) {
  struct Case {
    const char* name;
    const char* text;
    bool bindingLines;
    size_t copyLimit;  // the set limit (the share per variable line is 8)
    int result;
    std::vector<std::string> events;
  };
  const Case cases[] = {
      {"input and output, bindings after and before the service",
       "<widl><binding name='o'><variable name='r'/></binding>"    // 1 2 3
       "<service name='a' input='i' output='o'/>"                   // 4
       "<binding name='i'><variable name='x'/><variable name='y'/></binding></widl>",  // 5 6 7 8
       false, 1000, WIDL_INIT_COMPLETE,
       {"root 0", "service 4", "in 4=i@5-8[6,7] read", "out 4=o@1-3[2] read", "end 4 read"}},
      {"first binding of a name wins; a self-closed one has no variables",
       "<widl><service name='a' input='b' output='c'/><binding name='b'/>"  // 1 2
       "<binding name='b'><variable name='v'/></binding><binding name='c'></binding></widl>",  // 3 4 5 6 7
       true, 1000, WIDL_INIT_COMPLETE,
       {"root 0", "dup 3<2", "service 1", "in 1=b@2--1[] read", "out 1=c@6-7[] read", "end 1 read"}},
      {"missing binding: the reader stops, the walk goes on",
       "<widl><service name='a' input='b'/><binding name='b'><variable name='v'/></binding>"  // 1 2 3 4
       "<service name='s' input='nope' output='b'/><service name='t' output='gone'/></widl>",  // 5 6
       false, 1000, WIDL_INIT_MISSING_BINDING,
       {"root 0", "service 1", "in 1=b@2-4[3] read", "end 1 read", "service 5", "missing in 5=nope",
        "stop 5 missing 0", "out 5=b@2-4[3]", "end 5", "service 6", "missing out 6=gone", "end 6"}},
      {"copy limit: the set limit is passed, the share of the variable line is not",
       "<widl><binding name='b'><variable name='v'/></binding>"  // 1 2 3
       "<service name='a' input='b'/><service name='c' input='b' output='b'/>"  // 4 5
       "<service name='d' input='b'/></widl>",  // 6
       // 4 copies pass the set limit 3; the limit is then the larger
       // share of one variable line, 8.
       false, 3, WIDL_INIT_COMPLETE,
       {"root 0", "service 4", "in 4=b@1-3[2] read", "end 4 read", "service 5", "in 5=b@1-3[2] read",
        "out 5=b@1-3[2] read", "end 5 read", "service 6", "in 6=b@1-3[2] read", "end 6 read"}},
      {"no root: every service reported, none read",
       "<service name='a' input='b'/><binding name='b'><variable name='v'/></binding>", false, 1000,
       WIDL_INIT_NO_ROOT,
       {"root -1", "service 0", "in 0=b@1-3[2]", "end 0"}},
      {"unclosed binding lines, in document order",
       "<widl><binding name='x'><binding name='y'><variable name='v'/></binding>"  // 1 2 3 4 (4 closes y)
       "<service name='a' input='x'/></widl>",  // 5
       true, 1000, WIDL_INIT_COMPLETE,
       {"root 0", "unclosed 1", "service 5", "in 5=x@1--1[] read", "end 5 read"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CopyLimitScope scope(c.copyLimit);
    CXMLDoc doc;
    ASSERT_EQ(doc.SetXMLDoc(CString(c.text)), XMLDOC_LOAD_OK);
    Recorder r(c.bindingLines);
    EXPECT_EQ(WalkWidlDoc(doc, r), c.result);
    EXPECT_EQ(r.events, c.events);
  }
}

// Nine services naming one binding of ten variables: the share per variable
// line is 80 copies, so the ninth is where the reader stops.
TEST(WidlWalk, CopyLimitStopsBeforeTheBindingThatPassesIt) {
  CopyLimitScope scope(0);
  CXMLDoc doc;
  std::string text;
  text = "<widl><binding name='b'>";
  for (int v = 0; v < 10; ++v) text += "<variable name='v'/>";
  text += "</binding>";
  for (int i = 0; i < 9; ++i) text += "<service name='s' input='b'/>";
  text += "</widl>";
  ASSERT_EQ(doc.SetXMLDoc(CString(text.c_str())), XMLDOC_LOAD_OK);
  Recorder r;
  EXPECT_EQ(WalkWidlDoc(doc, r), WIDL_INIT_COPY_LIMIT);
  const int ninth = 12 + 1 + 8;  // root, 12 lines of the binding block, then the services
  const std::vector<std::string> tail = {"service " + std::to_string(ninth), "stop " + std::to_string(ninth) +
                                             " copy-limit 80",
                                         "in " + std::to_string(ninth) + "=b@1-12[2,3,4,5,6,7,8,9,10,11]",
                                         "end " + std::to_string(ninth)};
  ASSERT_GE(r.events.size(), tail.size());
  EXPECT_EQ(std::vector<std::string>(r.events.end() - 4, r.events.end()), tail);
}

// A handler that answers false ends the walk at once.
TEST(WidlWalk, HandlerEndsTheWalk) {
  const char* text =
      "<widl><service name='a' input='b'/><binding name='b'></binding><service name='c' input='b'/></widl>";
  struct Case {
    const char* endAt;
    std::vector<std::string> events;
  };
  const Case cases[] = {
      {"root 0", {"root 0"}},
      {"in 1=b@2-3[] read", {"root 0", "service 1", "in 1=b@2-3[] read"}},
      {"end 1 read", {"root 0", "service 1", "in 1=b@2-3[] read", "end 1 read"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.endAt);
    CXMLDoc doc;
    ASSERT_EQ(doc.SetXMLDoc(CString(text)), XMLDOC_LOAD_OK);
    Recorder r(false, c.endAt);
    EXPECT_EQ(WalkWidlDoc(doc, r), WIDL_INIT_COMPLETE);
    EXPECT_EQ(r.events, c.events);
  }
}

}  // namespace
