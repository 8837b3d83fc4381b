// Service definition records: deep copies, assignment and exact comparison.
#include <gtest/gtest.h>

#include <functional>

#include "widl_test_util.h"

using widltest::NewVar;
using widltest::VarAt;

namespace {

// Builds bindings and services in memory and checks that copies get variables of their own while
// comparison still goes by content. Fill appends heap variables named prefix plus index to a
// binding, SampleService uses it for both bindings of a service, and the tests then alter one
// object of a pair and compare it with the other. Tables of member accessors let one loop body run
// the same checks on one string member after another. Each test makes its own objects, so no order
// between tests is needed.
void Fill(CWIDLBinding& b, int n, const char* prefix) {
  for (int i = 0; i < n; ++i) {
    CString name;
    name.Format("%s%d", prefix, i);
    b.m_arrVariables.Add(NewVar(name, "v"));
  }
}

// Two calls give records that are equal in content but hold separately allocated variables.
// Members not set here, such as m_strUrl and m_strTimeout, keep their constructed value.
CWIDLService SampleService() {
  CWIDLService s;
  s.m_strName = "svc";
  s.m_strExtend = "ext";
  s.m_strProvider = "prov";
  s.m_strVer = "0003";
  s.m_strInput = "0000";
  s.m_strOutput = "out";
  s.m_InputBinding.m_strName = "0000";
  Fill(s.m_InputBinding, 2, "in");
  s.m_OutputBinding.m_strName = "out";
  Fill(s.m_OutputBinding, 2, "out");
  return s;
}

TEST(WidlRecords, DefaultObjectsAreEmptyAndEqual) {
  CWIDLVariable v1, v2;
  CWIDLBinding b1, b2;
  CWIDLService s1, s2;
  EXPECT_TRUE(v1 == v2);
  EXPECT_FALSE(v1 != v2);
  EXPECT_TRUE(b1 == b2);
  EXPECT_TRUE(s1 == s2);
  // No reading defaults at construction.
  EXPECT_TRUE(v1.m_strType.IsEmpty());
  EXPECT_TRUE(v1.m_strUsage.IsEmpty());
  EXPECT_TRUE(s1.m_strVer.IsEmpty());
  EXPECT_EQ(s1.m_InputBinding.m_arrVariables.GetSize(), 0);
}

TEST(WidlRecords, BindingAssignmentReplacesVariablesWithCopies) {
  CWIDLBinding src, dst;
  Fill(src, 3, "s");
  // The target starts longer than the source: appending would leave 8 variables, and overwriting
  // without trimming would leave 5, so the count of 3 shows a real replacement.
  Fill(dst, 5, "d");
  dst = src;
  ASSERT_EQ(dst.m_arrVariables.GetSize(), 3);
  for (int i = 0; i < 3; ++i) {
    EXPECT_NE(VarAt(dst, i), VarAt(src, i));  // distinct objects
    EXPECT_TRUE(*VarAt(dst, i) == *VarAt(src, i));
  }
  EXPECT_TRUE(dst == src);
}

TEST(WidlRecords, SelfAssignmentKeepsTheSameObjects) {
  CWIDLBinding b;
  Fill(b, 3, "x");
  // The address is kept because equal text alone would not show whether the variable had been
  // deleted and copied again.
  const void* p0 = b.m_arrVariables.GetAt(0);
  // The alias names b itself, so operator= receives its own object as the source; clearing the
  // target first would destroy what is to be copied.
  const CWIDLBinding& alias = b;
  b = alias;
  ASSERT_EQ(b.m_arrVariables.GetSize(), 3);
  EXPECT_EQ(b.m_arrVariables.GetAt(0), p0);
  EXPECT_EQ(VarAt(b, 2)->m_strName, "x2");

  CWIDLService s = SampleService();
  const CWIDLService& sa = s;
  s = sa;
  // Compared with a fresh sample, since s against itself would be equal even after losing its
  // variables.
  EXPECT_TRUE(s == SampleService());
}

TEST(WidlRecords, CopiesNeverShareVariables) {
  const CWIDLService src = SampleService();
  CWIDLService copy(src);
  EXPECT_TRUE(copy == src);
  // The cast removes only the const that VarAt adds; the variable belongs to the non-const copy.
  const_cast<CWIDLVariable*>(VarAt(copy.m_OutputBinding, 1))->m_strValue = "changed";
  EXPECT_EQ(VarAt(src.m_OutputBinding, 1)->m_strValue, "v");
  EXPECT_TRUE(copy != src);  // one variable of the output binding differs

  CWIDLService assigned;
  assigned = src;
  const_cast<CWIDLVariable*>(VarAt(assigned.m_InputBinding, 0))->m_strName = "other";
  EXPECT_EQ(VarAt(src.m_InputBinding, 0)->m_strName, "in0");
}

TEST(WidlRecords, VariablesDifferingOnlyInCaseOfAnyMemberAreUnequal) {
  // Each accessor returns a reference, so the loop can write through it. The trace number is the
  // position in this table: 0 is m_strName, 7 is m_strNullOK. A string member added to the class
  // needs an entry here to be covered.
  const std::function<CString&(CWIDLVariable&)> members[] = {
      [](CWIDLVariable& v) -> CString& { return v.m_strName; },
      [](CWIDLVariable& v) -> CString& { return v.m_strFormName; },
      [](CWIDLVariable& v) -> CString& { return v.m_strValue; },
      [](CWIDLVariable& v) -> CString& { return v.m_strType; },
      [](CWIDLVariable& v) -> CString& { return v.m_strUsage; },
      [](CWIDLVariable& v) -> CString& { return v.m_strReference; },
      [](CWIDLVariable& v) -> CString& { return v.m_strMask; },
      [](CWIDLVariable& v) -> CString& { return v.m_strNullOK; },
  };
  int k = 0;
  for (const auto& member : members) {
    SCOPED_TRACE(k++);
    CWIDLVariable a, b;
    member(a) = "abc";
    // A comparison that ignores case would call "abc" and "aBc" equal.
    member(b) = "aBc";
    EXPECT_TRUE(a != b);
    member(b) = "abc";
    EXPECT_TRUE(a == b);
    // Only this member is set, so a copy constructor that skipped it would leave c unequal to a.
    CWIDLVariable c(a);
    EXPECT_TRUE(c == a);
  }
}

TEST(WidlRecords, BindingOrderAndCountMatter) {
  CWIDLBinding a, b;
  a.m_arrVariables.Add(NewVar("x"));
  a.m_arrVariables.Add(NewVar("y"));
  b.m_arrVariables.Add(NewVar("y"));
  b.m_arrVariables.Add(NewVar("x"));
  EXPECT_TRUE(a != b);
  CWIDLBinding c(a);
  // c repeats x and y and then goes on, so comparing only the common length would miss the
  // difference.
  c.m_arrVariables.Add(NewVar("z"));
  EXPECT_TRUE(a != c);
  CWIDLBinding d(a);
  d.m_strType = "Input";
  EXPECT_TRUE(a != d);
}

TEST(WidlRecords, ServiceComparesEveryString) {
  const std::function<CString&(CWIDLService&)> members[] = {
      [](CWIDLService& s) -> CString& { return s.m_strName; },
      [](CWIDLService& s) -> CString& { return s.m_strExtend; },
      [](CWIDLService& s) -> CString& { return s.m_strProvider; },
      [](CWIDLService& s) -> CString& { return s.m_strVer; },
      [](CWIDLService& s) -> CString& { return s.m_strUrl; },
      [](CWIDLService& s) -> CString& { return s.m_strHeader; },
      [](CWIDLService& s) -> CString& { return s.m_strMethod; },
      [](CWIDLService& s) -> CString& { return s.m_strInput; },
      [](CWIDLService& s) -> CString& { return s.m_strOutput; },
      [](CWIDLService& s) -> CString& { return s.m_strAuthUser; },
      [](CWIDLService& s) -> CString& { return s.m_strAuthPass; },
      [](CWIDLService& s) -> CString& { return s.m_strTimeout; },
      [](CWIDLService& s) -> CString& { return s.m_strRetries; },
  };
  int k = 0;
  for (const auto& member : members) {
    SCOPED_TRACE(k++);
    const CWIDLService base = SampleService();
    CWIDLService other(base);
    // Appending changes empty members as well: "svc" becomes "svc!", and the unset m_strUrl
    // becomes "!".
    member(other) += "!";
    EXPECT_TRUE(other != base);
    // Starts from a default object, so a member that assignment forgets stays without its "!" and
    // the comparison fails.
    CWIDLService back;
    back = other;
    EXPECT_TRUE(back == other);
  }
}

}  // namespace
