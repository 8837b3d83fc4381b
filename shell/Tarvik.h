// The shell: the host's handle on the module's user-interface side.
//
// A host constructs a CTarvik on its user-interface thread, points
// m_pUKDLDoc at its CUKDLDoc, calls InitTarvik and gives GetInfoWnd() to the
// document as m_hInfoWnd before InitUKDLDoc. The loader's completion then
// arrives at the info window on that thread; its handler records whether the
// web knowledge base is usable, runs the document's UpdateKB, posts
// WM_WIDLKB_LOADED (1, 0) to the document's m_hNotifyWnd when the load
// succeeded, and stops the loader.
//
// Before destroying the document, the host sets m_pUKDLDoc to null (or to
// another document); the document's destructor removes a completion still
// queued for the info window, so none reaches a destroyed document.
#pragma once

#include "platform/platform.h"
#include "tarvik/export.h"

class CUKDLDoc;
class CInfoDlg;

class TARVIK_API CTarvik {
 public:
  // The five integers 0, the two strings empty, both pointers null.
  CTarvik();
  // Copies the five integers, the two strings and m_pUKDLDoc. The copy has
  // no info window of its own (m_pInfoDlg null) until its InitTarvik.
  CTarvik(const CTarvik& other);
  // Copies the same members; the target keeps its own info window (and the
  // source keeps its). Returns the target.
  CTarvik& operator=(const CTarvik& other);
  // Destroys the info window, if any, and deletes its dialog object.
  virtual ~CTarvik();

  // Creates the hidden info window inside a CResourceContext, replacing
  // (destroying) an earlier one. Always true; when the window cannot be
  // created, m_pInfoDlg stays null and GetInfoWnd returns null. Call it on
  // the host's user-interface thread: the window belongs to the caller's
  // thread and its messages are handled by that thread's message loop.
  bool InitTarvik();
  // The info window's handle, or null when there is none.
  HWND GetInfoWnd();

  int m_nHostData1;
  int m_nHostData2;
  int m_nHostData3;
  int m_nHostData4;
  CString m_strHostData1;
  CString m_strHostData2;
  CUKDLDoc* m_pUKDLDoc;  // not owned; written by the host
  int m_nHostData5;
  CInfoDlg* m_pInfoDlg;  // owned; null until InitTarvik created a window

  // Null when the module is loaded; the module neither reads nor writes it.
  static CTarvik* m_pthis;
};
