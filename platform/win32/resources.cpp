// Windows backend of platform/resources.h.
//
// A module's own resources are those the resource compiler linked into it,
// found through its real module handle. A resource table registered with
// AfxRegisterModuleResources gets a handle of its own that no real module
// has (hosts and tests use this to give a module resources at run time);
// AfxSetProgramResources puts a table in front of the program's compiled
// resources. Dialog texts are converted between UTF-16 and the ANSI code
// page as the A window functions do; string resources become code page 936,
// the code page of every text the library holds, whatever the system's.
#include "platform/resources.h"

#include <climits>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/compiler.h"
#include "platform/win32/internal.h"

namespace {

struct TableModule {
  std::string strName;
  const TARVIK_RESOURCE_TABLE* pTable;
};

// A dialog template read back from a module, with the storage its strings
// point into.
struct ParsedDialog {
  TARVIK_DLGTEMPLATE tmpl{};
  std::string strCaption;
  std::string strFace;
  std::vector<std::string> classes;
  std::vector<std::string> texts;
  std::vector<TARVIK_DLGITEM> items;
};

struct Registry {
  std::mutex mutex;
  std::map<HINSTANCE, TableModule> tables;  // handles of table modules
  const TARVIK_RESOURCE_TABLE* pProgramTable = nullptr;
  std::map<std::pair<HINSTANCE, UINT>, std::unique_ptr<ParsedDialog>> dialogs;
};

Registry& GetRegistry() {
  static Registry* p = new Registry;  // lives until the process ends
  return *p;
}


// The language of resource (type, name) in module h; LANG_NEUTRAL when the
// module does not say.
WORD ResourceLanguage(HINSTANCE h, LPCSTR lpType, LPCSTR lpName) {
  WORD wLang = 0;
  ::EnumResourceLanguagesA(
      h, lpType, lpName,
      [](HMODULE, LPCSTR, LPCSTR, WORD wLanguage, LONG_PTR lParam) -> BOOL {
        *reinterpret_cast<WORD*>(lParam) = wLanguage;
        return FALSE;  // the first is enough
      },
      reinterpret_cast<LONG_PTR>(&wLang));
  return wLang;
}

const BYTE* FindRawResource(HINSTANCE h, LPCSTR lpType, LPCSTR lpName, DWORD* pSize, WORD* pLang) {
  if (!h) return nullptr;
  HRSRC hRes = ::FindResourceA(h, lpName, lpType);
  if (!hRes) return nullptr;
  HGLOBAL hGlobal = ::LoadResource(h, hRes);
  if (!hGlobal) return nullptr;
  if (pSize) *pSize = ::SizeofResource(h, hRes);
  if (pLang) *pLang = ResourceLanguage(h, lpType, lpName);
  return static_cast<const BYTE*>(::LockResource(hGlobal));
}

// Reads the compiled template (DLGTEMPLATE or DLGTEMPLATEEX).
class TemplateReader {
 public:
  TemplateReader(const BYTE* p, DWORD n) : m_p(p), m_pEnd(p + n) {}
  bool ok() const { return m_bOk; }
  WORD Word() {
    WORD w = 0;
    Take(&w, sizeof w);
    return w;
  }
  DWORD Dword() {
    DWORD d = 0;
    Take(&d, sizeof d);
    return d;
  }
  short Short() { return static_cast<short>(Word()); }
  BYTE Byte() {
    BYTE b = 0;
    Take(&b, 1);
    return b;
  }
  // A NUL-terminated UTF-16 string, converted.
  std::string String() {
    std::wstring w;
    for (;;) {
      const WORD c = Word();
      if (!m_bOk || c == 0) break;
      w.push_back(static_cast<wchar_t>(c));
    }
    return tarvik_win32::NarrowOf(CP_ACP, w.data(), w.size());
  }
  // A string or an ordinal: 0 none, 0xFFFF then the ordinal, else a string.
  std::string StringOrOrdinal(WORD* pOrdinal) {
    *pOrdinal = 0;
    const BYTE* pSave = m_p;
    const WORD first = Word();
    if (first == 0) return std::string();
    if (first == 0xFFFF) {
      *pOrdinal = Word();
      return std::string();
    }
    m_p = pSave;
    return String();
  }
  void AlignDword(const BYTE* pBase) {
    const size_t off = static_cast<size_t>(m_p - pBase);
    Skip((4 - off % 4) % 4);
  }
  void Skip(size_t n) {
    if (static_cast<size_t>(m_pEnd - m_p) < n) {
      m_bOk = false;
      m_p = m_pEnd;
    } else {
      m_p += n;
    }
  }

 private:
  void Take(void* pOut, size_t n) {
    if (static_cast<size_t>(m_pEnd - m_p) < n) {
      m_bOk = false;
      m_p = m_pEnd;
      return;
    }
    std::memcpy(pOut, m_p, n);
    m_p += n;
  }
  const BYTE* m_p;
  const BYTE* m_pEnd;
  bool m_bOk = true;
};

const char* PredefinedClass(WORD wAtom) {
  switch (wAtom) {
    case 0x0080: return "BUTTON";
    case 0x0081: return "EDIT";
    case 0x0082: return "STATIC";
    case 0x0083: return "LISTBOX";
    case 0x0084: return "SCROLLBAR";
    case 0x0085: return "COMBOBOX";
    default: return "";
  }
}

std::unique_ptr<ParsedDialog> ParseDialog(const BYTE* pBase, DWORD nSize, UINT nId, WORD wLang) {
  auto d = std::make_unique<ParsedDialog>();
  TemplateReader r(pBase, nSize);
  const WORD w0 = r.Word();
  const WORD w1 = r.Word();
  const bool bEx = (w0 == 1 && w1 == 0xFFFF);
  TARVIK_DLGTEMPLATE& t = d->tmpl;
  t.nId = nId;
  t.wLanguage = wLang;
  WORD nItems;
  if (bEx) {
    r.Dword();  // help id
    t.dwExStyle = r.Dword();
    t.dwStyle = r.Dword();
  } else {
    t.dwStyle = static_cast<DWORD>(w0) | (static_cast<DWORD>(w1) << 16);
    t.dwExStyle = r.Dword();
  }
  nItems = r.Word();
  t.x = r.Short();
  t.y = r.Short();
  t.cx = r.Short();
  t.cy = r.Short();
  WORD wOrd;
  r.StringOrOrdinal(&wOrd);  // menu
  r.StringOrOrdinal(&wOrd);  // window class
  d->strCaption = r.String();
  if (t.dwStyle & (DS_SETFONT | DS_SHELLFONT)) {
    t.wPointSize = r.Word();
    if (bEx) {
      r.Word();  // weight
      r.Byte();  // italic
      r.Byte();  // character set
    }
    d->strFace = r.String();
  }
  d->classes.resize(nItems);
  d->texts.resize(nItems);
  d->items.resize(nItems);
  for (WORD i = 0; i < nItems && r.ok(); ++i) {
    r.AlignDword(pBase);
    TARVIK_DLGITEM& it = d->items[i];
    if (bEx) {
      r.Dword();  // help id
      r.Dword();  // extended style
      it.dwStyle = r.Dword();
    } else {
      it.dwStyle = r.Dword();
      r.Dword();  // extended style
    }
    it.x = r.Short();
    it.y = r.Short();
    it.cx = r.Short();
    it.cy = r.Short();
    it.wId = bEx ? static_cast<WORD>(r.Dword()) : r.Word();
    WORD wAtom;
    d->classes[i] = r.StringOrOrdinal(&wAtom);
    if (wAtom) d->classes[i] = PredefinedClass(wAtom);
    WORD wTextOrd;
    d->texts[i] = r.StringOrOrdinal(&wTextOrd);
    const WORD nExtra = r.Word();
    r.Skip(nExtra);
  }
  if (!r.ok()) return nullptr;
  t.lpszCaption = d->strCaption.c_str();
  t.lpszFaceName = d->strFace.c_str();
  for (WORD i = 0; i < nItems; ++i) {
    d->items[i].lpszClass = d->classes[i].c_str();
    d->items[i].lpszText = d->texts[i].c_str();
  }
  t.pItems = nItems ? d->items.data() : nullptr;
  t.nItems = nItems;
  return d;
}

const TARVIK_RESOURCE_TABLE* TableOf(HINSTANCE h) {
  Registry& reg = GetRegistry();
  std::lock_guard<std::mutex> lock(reg.mutex);
  auto it = reg.tables.find(h);
  if (it != reg.tables.end()) return it->second.pTable;
  if (h && h == ::GetModuleHandleA(nullptr)) return reg.pProgramTable;
  return nullptr;
}

bool IsTableModule(HINSTANCE h) {
  Registry& reg = GetRegistry();
  std::lock_guard<std::mutex> lock(reg.mutex);
  return reg.tables.count(h) != 0;
}

}  // namespace

namespace tarvik_win32 {

const TARVIK_DLGTEMPLATE* FindTableDialog(HINSTANCE hModule, UINT nId) {
  const TARVIK_RESOURCE_TABLE* pTable = TableOf(hModule);
  if (!pTable) return nullptr;
  for (int i = 0; i < pTable->nDialogs; ++i)
    if (pTable->pDialogs[i].nId == nId) return &pTable->pDialogs[i];
  return nullptr;
}

bool IsTableModuleHandle(HINSTANCE hModule) { return IsTableModule(hModule); }

}  // namespace tarvik_win32

HINSTANCE AfxRegisterModuleResources(const char* lpszName, const TARVIK_RESOURCE_TABLE* pTable) {
  if (!pTable) {
    // The calling module's own, compiled resources: its real handle.
    HMODULE h = nullptr;
    if (::GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                             static_cast<LPCSTR>(TARVIK_RETURN_ADDRESS()), &h))
      return h;
    return ::GetModuleHandleA(nullptr);
  }
  // A handle that no module has: the address of a byte of our own.
  HINSTANCE h = reinterpret_cast<HINSTANCE>(new char[16]);
  Registry& reg = GetRegistry();
  std::lock_guard<std::mutex> lock(reg.mutex);
  reg.tables[h] = TableModule{lpszName ? lpszName : "", pTable};
  return h;
}

void AfxUnregisterModuleResources(HINSTANCE hModule) {
  Registry& reg = GetRegistry();
  std::lock_guard<std::mutex> lock(reg.mutex);
  auto it = reg.tables.find(hModule);
  if (it == reg.tables.end()) return;
  reg.tables.erase(it);
  for (auto d = reg.dialogs.begin(); d != reg.dialogs.end();) {
    if (d->first.first == hModule) d = reg.dialogs.erase(d);
    else ++d;
  }
  delete[] reinterpret_cast<char*>(hModule);
}

HINSTANCE AfxGetProgramHandle() { return ::GetModuleHandleA(nullptr); }

void AfxSetProgramResources(const TARVIK_RESOURCE_TABLE* pTable) {
  Registry& reg = GetRegistry();
  std::lock_guard<std::mutex> lock(reg.mutex);
  reg.pProgramTable = pTable;
}

BOOL AfxGetDialogTemplate(HINSTANCE hModule, UINT nId, TARVIK_DLGTEMPLATE* pOut) {
  if (!pOut) return FALSE;
  if (const TARVIK_DLGTEMPLATE* p = tarvik_win32::FindTableDialog(hModule, nId)) {
    *pOut = *p;
    return TRUE;
  }
  if (!hModule || IsTableModule(hModule)) return FALSE;
  Registry& reg = GetRegistry();
  {
    std::lock_guard<std::mutex> lock(reg.mutex);
    auto it = reg.dialogs.find({hModule, nId});
    if (it != reg.dialogs.end()) {
      *pOut = it->second->tmpl;
      return TRUE;
    }
  }
  const LPCSTR lpName = MAKEINTRESOURCEA(nId);
  const LPCSTR lpType = reinterpret_cast<LPCSTR>(RT_DIALOG);
  DWORD nSize = 0;
  WORD wLang = 0;
  const BYTE* p = FindRawResource(hModule, lpType, lpName, &nSize, &wLang);
  if (!p) return FALSE;
  std::unique_ptr<ParsedDialog> d = ParseDialog(p, nSize, nId, wLang);
  if (!d) return FALSE;
  std::lock_guard<std::mutex> lock(reg.mutex);
  auto& slot = reg.dialogs[{hModule, nId}];
  if (!slot) slot = std::move(d);
  *pOut = slot->tmpl;
  return TRUE;
}

BOOL AfxGetStringResource(HINSTANCE hModule, UINT nId, CString& text, WORD* pLanguage) {
  if (const TARVIK_RESOURCE_TABLE* pTable = TableOf(hModule)) {
    for (int i = 0; i < pTable->nStrings; ++i) {
      const TARVIK_STRINGRES& s = pTable->pStrings[i];
      if (s.nId != nId) continue;
      text = CString(s.lpszText, s.nLength);
      if (pLanguage) *pLanguage = s.wLanguage;
      return TRUE;
    }
  }
  if (!hModule || IsTableModule(hModule)) return FALSE;
  // Strings are stored sixteen to a block: block nId / 16 + 1 holds, for
  // each of its strings, a count of UTF-16 units and the units.
  const LPCSTR lpName = MAKEINTRESOURCEA(nId / 16 + 1);
  const LPCSTR lpType = reinterpret_cast<LPCSTR>(RT_STRING);
  DWORD nSize = 0;
  WORD wLang = 0;
  const BYTE* p = FindRawResource(hModule, lpType, lpName, &nSize, &wLang);
  if (!p) return FALSE;
  const BYTE* pEnd = p + nSize;
  for (UINT i = 0; i < 16; ++i) {
    if (pEnd - p < 2) return FALSE;
    WORD nLen;
    std::memcpy(&nLen, p, 2);
    p += 2;
    if (static_cast<size_t>(pEnd - p) < size_t{nLen} * 2) return FALSE;
    if (i == nId % 16) {
      if (nLen == 0) return FALSE;
      std::wstring w(nLen, L'\0');
      std::memcpy(&w[0], p, size_t{nLen} * 2);
      const std::string s = tarvik_win32::NarrowOf(936, w.data(), nLen);
      text = ToCString(s);
      if (pLanguage) *pLanguage = wLang;
      return TRUE;
    }
    p += size_t{nLen} * 2;
  }
  return FALSE;
}

std::wstring tarvik_win32::WideOf(UINT nCodePage, const char* p, size_t n) {
  if (n == 0 || n > static_cast<size_t>(INT_MAX)) return std::wstring();
  const int nWide = ::MultiByteToWideChar(nCodePage, 0, p, static_cast<int>(n), nullptr, 0);
  std::wstring w(static_cast<size_t>(nWide > 0 ? nWide : 0), L'\0');
  if (nWide > 0) ::MultiByteToWideChar(nCodePage, 0, p, static_cast<int>(n), &w[0], nWide);
  return w;
}

std::string tarvik_win32::NarrowOf(UINT nCodePage, const wchar_t* pw, size_t n) {
  if (n == 0 || n > static_cast<size_t>(INT_MAX)) return std::string();
  const int nBytes = ::WideCharToMultiByte(nCodePage, 0, pw, static_cast<int>(n), nullptr, 0, nullptr, nullptr);
  std::string s(static_cast<size_t>(nBytes > 0 ? nBytes : 0), '\0');
  if (nBytes > 0) ::WideCharToMultiByte(nCodePage, 0, pw, static_cast<int>(n), &s[0], nBytes, nullptr, nullptr);
  return s;
}
