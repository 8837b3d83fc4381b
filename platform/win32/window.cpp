// Windows backend: message-only windows, modeless dialogs and centring.
//
// Both kinds of window reach their CWnd through the portable HWND -> CWnd
// map. A message window's procedure hands every message to WindowProc; a
// dialog's procedure hands it the messages its message map names (and
// WM_DESTROY), IDOK and IDCANCEL to OnOK and OnCancel, and leaves the rest
// to the system's dialog handling. On WM_NCDESTROY the object is detached
// and told (PostNcDestroy).
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/afx.h"
#include "platform/backend.h"
#include "platform/win32/internal.h"

namespace {

constexpr char kMessageWindowClass[] = "TarvikMessageWindow";

void FinishWindow(HWND hWnd) {
  CWnd* pWnd = CWnd::FromHandlePermanent(hWnd);
  if (!pWnd) return;
  pWnd->DetachHandle();
  pWnd->PostNcDestroy();
}

LRESULT CALLBACK MessageWindowProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    const CREATESTRUCTA* pCreate = reinterpret_cast<const CREATESTRUCTA*>(lParam);
    static_cast<CWnd*>(pCreate->lpCreateParams)->AttachHandle(hWnd);
  }
  if (message == WM_NCDESTROY) {
    const LRESULT lResult = ::DefWindowProcA(hWnd, message, wParam, lParam);
    FinishWindow(hWnd);
    return lResult;
  }
  CWnd* pWnd = CWnd::FromHandlePermanent(hWnd);
  if (!pWnd) return ::DefWindowProcA(hWnd, message, wParam, lParam);
  return pWnd->WindowProc(message, wParam, lParam);
}

// What CDialog::Create hands its dialog procedure with WM_INITDIALOG.
struct DialogCreation {
  CDialog* pDlg;
  bool bVisible;  // the template has WS_VISIBLE: the dialog is shown once made
};

INT_PTR CALLBACK DialogProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    const DialogCreation* pCreation = reinterpret_cast<const DialogCreation*>(lParam);
    pCreation->pDlg->AttachHandle(hWnd);
    const BOOL bDefaultFocus = pCreation->pDlg->OnInitDialog();
    // The system gives the focus to the first control when this returns
    // TRUE, and so makes the dialog the active window. A dialog made hidden
    // (the module's info window) must not take the activation and the
    // keyboard focus from the host's window; it gets the focus as any
    // dialog does when it is shown and activated.
    return pCreation->bVisible ? bDefaultFocus : FALSE;
  }
  if (message == WM_NCDESTROY) {
    FinishWindow(hWnd);
    return FALSE;
  }
  CDialog* pDlg = static_cast<CDialog*>(CWnd::FromHandlePermanent(hWnd));
  if (!pDlg) return FALSE;
  if (message == WM_DESTROY || pDlg->FindMessageEntry(message, 1)) {
    const LRESULT lResult = pDlg->WindowProc(message, wParam, lParam);
    if (message != WM_DESTROY) ::SetWindowLongPtrA(hWnd, DWLP_MSGRESULT, lResult);
    return TRUE;
  }
  if (message == WM_COMMAND && HIWORD(wParam) == BN_CLICKED) {
    if (LOWORD(wParam) == IDOK) {
      pDlg->OnOK();
      return TRUE;
    }
    if (LOWORD(wParam) == IDCANCEL) {
      pDlg->OnCancel();
      return TRUE;
    }
  }
  return FALSE;
}

// A DLGTEMPLATE in memory, built from a template of a resource table.
class TemplateWriter {
 public:
  void Word(WORD w) { m_bytes.push_back(static_cast<BYTE>(w)); m_bytes.push_back(static_cast<BYTE>(w >> 8)); }
  void Dword(DWORD d) { Word(static_cast<WORD>(d)); Word(static_cast<WORD>(d >> 16)); }
  void Short(short s) { Word(static_cast<WORD>(s)); }
  void String(const char* psz) {
    const size_t nLen = psz ? std::char_traits<char>::length(psz) : 0;
    for (wchar_t c : tarvik_win32::WideOf(CP_ACP, psz, nLen)) Word(static_cast<WORD>(c));
    Word(0);
  }
  void AlignDword() {
    while (m_bytes.size() % 4) m_bytes.push_back(0);
  }
  // Copied into DWORD-aligned storage, as the system requires.
  std::vector<DWORD> Finish() {
    AlignDword();
    std::vector<DWORD> out(m_bytes.size() / 4);
    std::memcpy(out.data(), m_bytes.data(), m_bytes.size());
    return out;
  }

 private:
  std::vector<BYTE> m_bytes;
};

WORD PredefinedAtom(const char* pszClass) {
  static const struct { const char* name; WORD atom; } kClasses[] = {
      {"BUTTON", 0x0080}, {"EDIT", 0x0081},      {"STATIC", 0x0082},
      {"LISTBOX", 0x0083}, {"SCROLLBAR", 0x0084}, {"COMBOBOX", 0x0085}};
  for (const auto& c : kClasses)
    if (pszClass && ::lstrcmpiA(pszClass, c.name) == 0) return c.atom;
  return 0;
}

std::vector<DWORD> BuildTemplate(const TARVIK_DLGTEMPLATE& t) {
  TemplateWriter w;
  w.Dword(t.dwStyle);
  w.Dword(t.dwExStyle);
  w.Word(static_cast<WORD>(t.nItems));
  w.Short(t.x);
  w.Short(t.y);
  w.Short(t.cx);
  w.Short(t.cy);
  w.Word(0);  // no menu
  w.Word(0);  // the dialog class
  w.String(t.lpszCaption);
  if (t.dwStyle & DS_SETFONT) {
    w.Word(t.wPointSize);
    w.String(t.lpszFaceName);
  }
  for (int i = 0; i < t.nItems; ++i) {
    const TARVIK_DLGITEM& it = t.pItems[i];
    w.AlignDword();
    w.Dword(it.dwStyle);
    w.Dword(0);
    w.Short(it.x);
    w.Short(it.y);
    w.Short(it.cx);
    w.Short(it.cy);
    w.Word(it.wId);
    if (const WORD wAtom = PredefinedAtom(it.lpszClass)) {
      w.Word(0xFFFF);
      w.Word(wAtom);
    } else {
      w.String(it.lpszClass);
    }
    w.String(it.lpszText);
    w.Word(0);  // no creation data
  }
  return w.Finish();
}

}  // namespace

BOOL CWnd::CreateMessageWindow() {
  if (m_hWnd) return FALSE;
  static std::once_flag once;
  static ATOM atom = 0;
  std::call_once(once, [] {
    WNDCLASSEXA wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &MessageWindowProc;
    wc.hInstance = tarvik_win32::PlatformModule();
    wc.lpszClassName = kMessageWindowClass;
    atom = ::RegisterClassExA(&wc);
  });
  if (!atom) return FALSE;
  HWND hWnd = ::CreateWindowExA(0, kMessageWindowClass, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                tarvik_win32::PlatformModule(), this);
  return hWnd != nullptr;
}

void CWnd::CenterWindow(CWnd* pAlternateOwner) {
  if (!m_hWnd) return;
  const bool bChild = (::GetWindowLongA(m_hWnd, GWL_STYLE) & WS_CHILD) != 0;
  HWND hCenter = pAlternateOwner ? pAlternateOwner->GetSafeHwnd()
                                 : (bChild ? ::GetParent(m_hWnd) : ::GetWindow(m_hWnd, GW_OWNER));
  RECT rcArea;
  RECT rcCenter;
  if (bChild) {
    ::GetClientRect(::GetParent(m_hWnd), &rcArea);
    if (hCenter) {
      ::GetWindowRect(hCenter, &rcCenter);
      ::MapWindowPoints(nullptr, ::GetParent(m_hWnd), reinterpret_cast<POINT*>(&rcCenter), 2);
    } else {
      rcCenter = rcArea;
    }
  } else {
    // The work area of the monitor the window (or its owner) is on; an
    // owner that is hidden or minimised does not count.
    if (hCenter && (!::IsWindowVisible(hCenter) || ::IsIconic(hCenter))) hCenter = nullptr;
    MONITORINFO mi{};
    mi.cbSize = sizeof mi;
    ::GetMonitorInfoA(::MonitorFromWindow(hCenter ? hCenter : m_hWnd, MONITOR_DEFAULTTOPRIMARY), &mi);
    rcArea = mi.rcWork;
    if (hCenter) ::GetWindowRect(hCenter, &rcCenter);
    else rcCenter = rcArea;
  }
  RECT rc;
  ::GetWindowRect(m_hWnd, &rc);
  const LONG cx = rc.right - rc.left;
  const LONG cy = rc.bottom - rc.top;
  LONG x = (rcCenter.left + rcCenter.right) / 2 - cx / 2;
  LONG y = (rcCenter.top + rcCenter.bottom) / 2 - cy / 2;
  // Keep the window inside the area where it fits.
  if (x + cx > rcArea.right) x = rcArea.right - cx;
  if (x < rcArea.left) x = rcArea.left;
  if (y + cy > rcArea.bottom) y = rcArea.bottom - cy;
  if (y < rcArea.top) y = rcArea.top;
  ::SetWindowPos(m_hWnd, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

BOOL CDialog::Create(UINT nIDTemplate, CWnd* pParentWnd) {
  if (m_hWnd) return FALSE;
  m_nIDTemplate = nIDTemplate;
  m_pParentWnd = pParentWnd;
  HINSTANCE hModule = tarvik_backend::AfxFindDialogResourceHandle(nIDTemplate);
  if (!hModule) {
    ::SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return FALSE;
  }
  HWND hParent = pParentWnd ? pParentWnd->GetSafeHwnd() : nullptr;
  // A template that cannot be read here is taken as visible: the system's
  // own focus rule then applies.
  TARVIK_DLGTEMPLATE t;
  DialogCreation creation{this, !AfxGetDialogTemplate(hModule, nIDTemplate, &t) || (t.dwStyle & WS_VISIBLE) != 0};
  HWND hWnd;
  if (const TARVIK_DLGTEMPLATE* pTable = tarvik_win32::FindTableDialog(hModule, nIDTemplate)) {
    const std::vector<DWORD> tmpl = BuildTemplate(*pTable);
    hWnd = ::CreateDialogIndirectParamA(tarvik_win32::PlatformModule(),
                                        reinterpret_cast<LPCDLGTEMPLATEA>(tmpl.data()), hParent, &DialogProc,
                                        reinterpret_cast<LPARAM>(&creation));
  } else {
    hWnd = ::CreateDialogParamA(hModule, MAKEINTRESOURCEA(nIDTemplate), hParent, &DialogProc,
                                reinterpret_cast<LPARAM>(&creation));
  }
  return hWnd != nullptr;
}
