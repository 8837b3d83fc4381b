/*
 * Loads and parses one knowledge base on a worker thread when a thread message asks for it, then
 * posts the outcome to a window, so the requesting thread need not wait.
 */
#include "ukdl/LoadWidlKBThread.h"

#include "ukdl/UKDLDoc.h"

IMPLEMENT_DYNCREATE(CLoadWidlKBThread, CWinThread)

BEGIN_MESSAGE_MAP(CLoadWidlKBThread, CWinThread)
  ON_THREAD_MESSAGE(WM_LOAD_WIDLKB, OnLoadWidlKB)
END_MESSAGE_MAP()

CLoadWidlKBThread::CLoadWidlKBThread() : m_pKBDoc(nullptr), m_hNotifyWnd(nullptr) {
  // The owner still waits on m_hThread after the thread ends.
  m_bAutoDelete = FALSE;
}

CLoadWidlKBThread::~CLoadWidlKBThread() = default;

BOOL CLoadWidlKBThread::InitInstance() { return TRUE; }

int CLoadWidlKBThread::ExitInstance() { return CWinThread::ExitInstance(); }

void CLoadWidlKBThread::OnLoadWidlKB(WPARAM, LPARAM) {
  WPARAM nLoaded = 0;
  // Any failure leaves nLoaded at 0, and completion is still posted.
  if (m_pKBDoc != nullptr && m_pKBDoc->LoadXMLDoc(m_strKBFile) == XMLDOC_LOAD_OK) {
    nLoaded = m_pKBDoc->InitWidlDoc() != 0 ? 1 : 0;
  }
  // A null window would turn the post into a thread message to this thread.
  if (m_hNotifyWnd != nullptr) {
    PostMessageA(m_hNotifyWnd, WM_WIDLKB_LOADED, nLoaded, 0);
  }
}
