// Windows backend: module handles and the default message box.
#include <string>

#include "platform/afx.h"
#include "platform/backend.h"
#include "platform/win32/internal.h"

namespace tarvik_win32 {

HINSTANCE PlatformModule() {
  static HINSTANCE hModule = [] {
    HMODULE h = nullptr;
    ::GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                         reinterpret_cast<LPCSTR>(&PlatformModule), &h);
    return h;
  }();
  return hModule;
}

}  // namespace tarvik_win32

namespace tarvik_backend {

bool IsModuleHandle(HMODULE hModule) {
  if (!hModule) return false;
  if (tarvik_win32::IsTableModuleHandle(hModule)) return true;
  char szPath[MAX_PATH];
  return ::GetModuleFileNameA(hModule, szPath, MAX_PATH) != 0;
}

// A real message box owned by the calling thread's active window, with the
// application's name as its caption (the program's file name when the host
// has set none). A hidden active window (the module's info window can be
// one) owns no box: the user would be sent back to a window they cannot see
// when the box closes.
//
// The text is code page 936, as every text of the library is, whatever the
// system's code page: it is shown through MessageBoxW after converting it
// from 936, so that a system whose ANSI code page is another one shows the
// characters, not question marks. The host's application name is in the
// ANSI code page; the program's file name is read as wide characters.
int DefaultMessageBox(const char* lpszText, UINT nType) {
  std::wstring strCaption;
  const AFX_MODULE_STATE* pState = AfxGetModuleState();
  if (pState && pState->m_lpszCurrentAppName && *pState->m_lpszCurrentAppName) {
    const std::string strName = pState->m_lpszCurrentAppName;
    strCaption = tarvik_win32::WideOf(CP_ACP, strName.data(), strName.size());
  } else {
    // The file's name, read as wide characters: the last separator is a
    // real one (in code page 936 a byte 0x5C may end a two-byte character,
    // as in 運, DF 5C).
    wchar_t szPath[MAX_PATH];
    const DWORD n = ::GetModuleFileNameW(nullptr, szPath, MAX_PATH);
    strCaption.assign(szPath, n < MAX_PATH ? n : 0);
    const size_t nSlash = strCaption.find_last_of(L"\\/");
    if (nSlash != std::wstring::npos) strCaption.erase(0, nSlash + 1);
    const size_t nDot = strCaption.rfind(L'.');
    if (nDot != std::wstring::npos && nDot > 0) strCaption.erase(nDot);
  }
  HWND hOwner = ::GetActiveWindow();
  if (hOwner && !::IsWindowVisible(hOwner)) hOwner = nullptr;
  const std::string strText = lpszText ? lpszText : "";
  const std::wstring strWide = tarvik_win32::WideOf(936, strText.data(), strText.size());
  return ::MessageBoxW(hOwner, strWide.c_str(), strCaption.c_str(), nType);
}

}  // namespace tarvik_backend
