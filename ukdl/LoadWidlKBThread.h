// The background loader of the web knowledge base (internal to the module).
#pragma once

#include "platform/platform.h"
#include "widl/WIDLDoc.h"

// A worker thread with its own message queue. It handles one
// WM_LOAD_WIDLKB by loading m_strKBFile into m_pKBDoc and parsing it, posts
// one WM_WIDLKB_LOADED to m_hNotifyWnd (wParam 1 when loaded and parsed,
// else 0), then idles in its message loop until WM_QUIT. It does not delete
// itself: its owner deletes it once the thread has ended. The three members
// are filled in before the thread starts and read only by the thread.
class CLoadWidlKBThread : public CWinThread {
  DECLARE_DYNCREATE(CLoadWidlKBThread)

 public:
  CLoadWidlKBThread();
  ~CLoadWidlKBThread() override;

  // TRUE: the thread goes on to its message loop.
  BOOL InitInstance() override;
  int ExitInstance() override;

  CString m_strKBFile;   // the WIDL file to load
  CWIDLDoc* m_pKBDoc;    // the document to fill; not owned
  HWND m_hNotifyWnd;     // receives the completion

 protected:
  // Handler of WM_LOAD_WIDLKB, on the worker thread; both parameters unused.
  afx_msg void OnLoadWidlKB(WPARAM wParam, LPARAM lParam);

  DECLARE_MESSAGE_MAP_FOR(CLoadWidlKBThread)
};
