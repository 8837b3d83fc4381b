// POSIX backend: per-module resource tables, and the default message box.
#include <langinfo.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/backend.h"
#include "platform/resources.h"
#include "platform/terminal.h"
#include "platform/win32api.h"

namespace {

// The table is borrowed, not copied, so it must outlive the registration. A null table means a
// registered module without resources.
struct Module {
  CString name;
  const TARVIK_RESOURCE_TABLE* table = nullptr;
};

struct Modules {
  std::mutex lock;
  std::map<HINSTANCE, Module> map;
  uintptr_t next = 0x400000;  // handles look like module base addresses
  HINSTANCE program = nullptr;
};

// Never destroyed: modules unregister from static destructors.
Modules& M() {
  // The initializer runs once, even with several threads calling. The program gets 0x400000 and
  // the first registered module 0x410000; numbers only go up, so an old handle never names a newer
  // module.
  static Modules* p = [] {
    Modules* m = new Modules;
    m->program = reinterpret_cast<HINSTANCE>(m->next);
    m->next += 0x10000;
    m->map[m->program] = Module{CString("program"), nullptr};
    return m;
  }();
  return *p;
}

// Requires M().lock. Null when hModule is not registered or has no table.
const TARVIK_RESOURCE_TABLE* TableLocked(Modules& m, HINSTANCE hModule) {
  auto it = m.map.find(hModule);
  return it == m.map.end() ? nullptr : it->second.table;
}

}  // namespace

// Each call makes a new handle, even for a table registered before.
HINSTANCE AfxRegisterModuleResources(const char* lpszName, const TARVIK_RESOURCE_TABLE* pTable) {
  Modules& m = M();
  std::lock_guard<std::mutex> g(m.lock);
  HINSTANCE h = reinterpret_cast<HINSTANCE>(m.next);
  m.next += 0x10000;
  m.map[h] = Module{CString(lpszName ? lpszName : ""), pTable};
  return h;
}

void AfxUnregisterModuleResources(HINSTANCE hModule) {
  Modules& m = M();
  std::lock_guard<std::mutex> g(m.lock);
  // The program's entry stays for the life of the process; an unknown handle is ignored.
  if (hModule != m.program) m.map.erase(hModule);
}

// Needs no lock: the field is written only while M() builds the object.
HINSTANCE AfxGetProgramHandle() { return M().program; }

void AfxSetProgramResources(const TARVIK_RESOURCE_TABLE* pTable) {
  Modules& m = M();
  std::lock_guard<std::mutex> g(m.lock);
  m.map[m.program].table = pTable;
}

// The first entry with the id wins. A null pOut merely asks whether the template exists. The copy
// is shallow: its items remain in the module's table.
BOOL AfxGetDialogTemplate(HINSTANCE hModule, UINT nId, TARVIK_DLGTEMPLATE* pOut) {
  Modules& m = M();
  std::lock_guard<std::mutex> g(m.lock);
  const TARVIK_RESOURCE_TABLE* t = TableLocked(m, hModule);
  if (!t) return FALSE;
  for (int i = 0; i < t->nDialogs; ++i) {
    if (t->pDialogs[i].nId == nId) {
      if (pOut) *pOut = t->pDialogs[i];
      return TRUE;
    }
  }
  return FALSE;
}

BOOL AfxGetStringResource(HINSTANCE hModule, UINT nId, CString& text, WORD* pLanguage) {
  Modules& m = M();
  std::lock_guard<std::mutex> g(m.lock);
  const TARVIK_RESOURCE_TABLE* t = TableLocked(m, hModule);
  if (!t) return FALSE;
  for (int i = 0; i < t->nStrings; ++i) {
    const TARVIK_STRINGRES& r = t->pStrings[i];
    if (r.nId == nId) {
      // The stored length is used, so zero bytes inside the text survive. On failure neither text
      // nor language is changed.
      text = CString(r.lpszText, r.nLength);
      if (pLanguage) *pLanguage = r.wLanguage;
      return TRUE;
    }
  }
  return FALSE;
}

int LoadStringA(HINSTANCE hInstance, UINT uID, LPSTR lpBuffer, int cchBufferMax) {
  Modules& m = M();
  std::lock_guard<std::mutex> g(m.lock);
  // Looks up the module itself instead of using TableLocked, to report an unknown module and a
  // missing string with different errors. A module without a table counts as the latter.
  auto it = m.map.find(hInstance);
  if (it == m.map.end()) {
    SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
    return 0;
  }
  const TARVIK_RESOURCE_TABLE* t = it->second.table;
  for (int i = 0; t && i < t->nStrings; ++i) {
    const TARVIK_STRINGRES& r = t->pStrings[i];
    if (r.nId != uID) continue;
    if (!lpBuffer) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
    }
    if (cchBufferMax == 0) {
      // As on Win32: a read-only pointer to the resource itself.
      *reinterpret_cast<const char**>(lpBuffer) = r.lpszText;
      // No terminator is promised for this pointer; the caller must go by the returned length.
      return r.nLength;
    }
    if (cchBufferMax < 0) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
    }
    // One byte is kept for the terminator: a text of 10 bytes and a buffer of 4 give n = 3, and
    // the zero goes to index 3. A buffer of 1 gives an empty string and returns 0.
    const int n = std::min(r.nLength, cchBufferMax - 1);
    std::memcpy(lpBuffer, r.lpszText, static_cast<size_t>(n));
    lpBuffer[n] = '\0';
    return n;
  }
  SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
  if (lpBuffer && cchBufferMax > 0) lpBuffer[0] = '\0';
  return 0;
}

bool tarvik_backend::IsModuleHandle(HMODULE hModule) {
  Modules& m = M();
  std::lock_guard<std::mutex> g(m.lock);
  return m.map.count(hModule) != 0;
}

int tarvik_backend::DefaultMessageBox(const char* lpszText, UINT) {
  // The library's texts are code page 936: shown in the codeset of the C
  // run time's locale (a host that set a UTF-8 locale reads them, not
  // mojibake); as they are when that codeset cannot hold them (the C
  // locale) or is unknown.
  const char* pszText = lpszText ? lpszText : "";
  const char* pszCodeset = nl_langinfo(CODESET);
  CString shown;
  if (pszCodeset && *pszCodeset &&
      tarvik_terminal::ConvertText("CP936", pszCodeset, pszText, std::strlen(pszText), shown))
    pszText = shown.GetString();
  std::fprintf(stderr, "%s\n", pszText);
  std::fflush(stderr);
  return IDOK;
}
