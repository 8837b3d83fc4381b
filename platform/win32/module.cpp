// Windows backend: module handles and the default message box.
#include <string>

#include "platform/afx.h"
#include "platform/backend.h"
#include "platform/files.h"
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
int DefaultMessageBox(const char* lpszText, UINT nType) {
  std::string strCaption;
  const AFX_MODULE_STATE* pState = AfxGetModuleState();
  if (pState && pState->m_lpszCurrentAppName && *pState->m_lpszCurrentAppName) {
    strCaption = pState->m_lpszCurrentAppName;
  } else {
    char szPath[MAX_PATH];
    const DWORD n = ::GetModuleFileNameA(nullptr, szPath, MAX_PATH);
    // The file's name: a byte 0x5C that ends a two-byte character (運 is
    // DF 5C) is part of the name.
    strCaption = tarvik_file::BaseNameOf(std::string(szPath, n < MAX_PATH ? n : 0));
    const size_t nDot = strCaption.rfind('.');
    if (nDot != std::string::npos && nDot > 0) strCaption.erase(nDot);
  }
  HWND hOwner = ::GetActiveWindow();
  if (hOwner && !::IsWindowVisible(hOwner)) hOwner = nullptr;
  return ::MessageBoxA(hOwner, lpszText ? lpszText : "", strCaption.c_str(), nType);
}

}  // namespace tarvik_backend
