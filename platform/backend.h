// What the portable part of the platform library and its OS backend
// (posix/ or win32/) ask of each other. Internal to the library: not
// installed, not included by anything outside platform/.
//
// Portable part (platform/*.cpp) provides:
//   - AfxRunThreadBody: the body of every CWinThread's thread;
//   - AfxFindDialogResourceHandle: where CDialog::Create finds a template;
//   - the HWND -> CWnd map (CWnd::AttachHandle, DetachHandle,
//     FromHandlePermanent).
// Each backend provides:
//   - IsModuleHandle, DefaultMessageBox below;
//   - the Win32 functions of win32api.h (POSIX) or uses the real ones;
//   - CWnd::CreateMessageWindow, CWnd::CenterWindow, CDialog::Create,
//     CWinThread::CreateThread;
//   - the module resource functions of resources.h.
// Window destruction contract: when a window with an attached CWnd is
// destroyed (by DestroyWindow, WM_CLOSE reaching DefWindowProc, ...), the
// backend sends WM_DESTROY to the CWnd's WindowProc, then calls
// DetachHandle() and PostNcDestroy() on it, in that order.
#pragma once

#include "platform/afx.h"
#include "platform/types.h"

namespace tarvik_backend {

// True when hModule is a module of this process (the program or a
// registered module).
bool IsModuleHandle(HMODULE hModule);

// The message box shown when the host installed no handler.
int DefaultMessageBox(const char* lpszText, UINT nType);

// Runs a CWinThread on its own thread: InitInstance, then Run when it
// returned TRUE (else ExitInstance); stores the result in m_nExitCode and
// deletes the object when m_bAutoDelete. Returns the exit code.
int AfxRunThreadBody(CWinThread* pThread);

// The module holding dialog template nID: the current resource handle
// first, then the modules of the chain; null when none has it.
HINSTANCE AfxFindDialogResourceHandle(UINT nID);

}  // namespace tarvik_backend
