// The POSIX build's resource table (shell/ResourceTable.cpp) against what
// Tarvik.rc compiles to in Tarvik10.dll: every string and dialog template
// of the table is in the DLL with the same language, bytes and values, and
// the DLL holds no string or dialog template that the table lacks.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "platform/platform.h"
#include "tests/support/files.h"

extern const TARVIK_RESOURCE_TABLE g_tarvikResourceTable;

namespace {

BOOL CALLBACK CollectId(HMODULE, LPCSTR, LPSTR lpszName, LONG_PTR lParam) {
  if (IS_INTRESOURCE(lpszName))
    reinterpret_cast<std::set<unsigned>*>(lParam)->insert(static_cast<unsigned>(reinterpret_cast<ULONG_PTR>(lpszName)));
  return TRUE;
}

// The integer names of the module's resources of one type.
std::set<unsigned> ResourceIds(HMODULE hModule, WORD wType) {
  std::set<unsigned> ids;
  ::EnumResourceNamesA(hModule, MAKEINTRESOURCEA(wType), &CollectId, reinterpret_cast<LONG_PTR>(&ids));
  return ids;
}

class ResourceTable : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(m_hModule, nullptr) << "cannot load Tarvik10.dll"; }
  void TearDown() override {
    if (m_hModule) ::FreeLibrary(m_hModule);
  }
  HMODULE m_hModule = ::LoadLibraryA("Tarvik10.dll");
};

TEST_F(ResourceTable, StringsAreTheCompiledScriptsStrings) {
  const TARVIK_RESOURCE_TABLE& table = g_tarvikResourceTable;
  std::set<unsigned> tableIds;
  for (int i = 0; i < table.nStrings; ++i) {
    const TARVIK_STRINGRES& want = table.pStrings[i];
    tableIds.insert(want.nId);
    CString text;
    WORD wLanguage = 0;
    ASSERT_TRUE(AfxGetStringResource(m_hModule, want.nId, text, &wLanguage)) << "string " << want.nId;
    EXPECT_EQ(wLanguage, want.wLanguage) << "string " << want.nId;
    EXPECT_EQ(Str(text), std::string(want.lpszText, static_cast<size_t>(want.nLength))) << "string " << want.nId;
  }
  // Strings are stored in blocks of 16: every string of every block the DLL
  // holds must be in the table.
  std::set<unsigned> dllIds;
  for (unsigned block : ResourceIds(m_hModule, 6 /* RT_STRING */)) {
    for (unsigned id = (block - 1) * 16; id < block * 16; ++id) {
      CString text;
      if (AfxGetStringResource(m_hModule, id, text, nullptr)) dllIds.insert(id);
    }
  }
  EXPECT_EQ(dllIds, tableIds);
}

TEST_F(ResourceTable, DialogTemplatesAreTheCompiledScriptsTemplates) {
  const TARVIK_RESOURCE_TABLE& table = g_tarvikResourceTable;
  std::set<unsigned> tableIds;
  for (int i = 0; i < table.nDialogs; ++i) {
    const TARVIK_DLGTEMPLATE& want = table.pDialogs[i];
    tableIds.insert(want.nId);
    SCOPED_TRACE("dialog " + std::to_string(want.nId));
    TARVIK_DLGTEMPLATE got;
    ASSERT_TRUE(AfxGetDialogTemplate(m_hModule, want.nId, &got));
    EXPECT_EQ(got.wLanguage, want.wLanguage);
    EXPECT_EQ(got.dwStyle, want.dwStyle);
    EXPECT_EQ(got.dwExStyle, want.dwExStyle);
    EXPECT_EQ(got.x, want.x);
    EXPECT_EQ(got.y, want.y);
    EXPECT_EQ(got.cx, want.cx);
    EXPECT_EQ(got.cy, want.cy);
    EXPECT_STREQ(got.lpszCaption, want.lpszCaption);
    EXPECT_EQ(got.wPointSize, want.wPointSize);
    EXPECT_STREQ(got.lpszFaceName, want.lpszFaceName);
    ASSERT_EQ(got.nItems, want.nItems);
    for (int k = 0; k < want.nItems; ++k) {
      const TARVIK_DLGITEM& a = got.pItems[k];
      const TARVIK_DLGITEM& b = want.pItems[k];
      SCOPED_TRACE("control " + std::to_string(k));
      EXPECT_EQ(a.wId, b.wId);
      EXPECT_STREQ(a.lpszClass, b.lpszClass);
      EXPECT_STREQ(a.lpszText, b.lpszText);
      EXPECT_EQ(a.dwStyle, b.dwStyle);
      EXPECT_EQ(a.x, b.x);
      EXPECT_EQ(a.y, b.y);
      EXPECT_EQ(a.cx, b.cx);
      EXPECT_EQ(a.cy, b.cy);
    }
  }
  EXPECT_EQ(ResourceIds(m_hModule, 5 /* RT_DIALOG */), tableIds);
}

}  // namespace
