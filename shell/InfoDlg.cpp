#include "shell/InfoDlg.h"

#include "shell/Tarvik.h"
#include "shell/resource.h"
#include "ukdl/UKDLDoc.h"

BEGIN_MESSAGE_MAP(CInfoDlg, CDialog)
  ON_MESSAGE(WM_WIDLKB_LOADED, OnWidlKBLoaded)
END_MESSAGE_MAP()

CInfoDlg::CInfoDlg(CWnd* pParent) : CDialog(IDD_INFO_DLG, pParent), m_pShell(nullptr) {}

CInfoDlg::~CInfoDlg() {
  // Destroyed here rather than in the base destructor, while this object is
  // still a CInfoDlg.
  if (GetSafeHwnd() != nullptr) DestroyWindow();
}

void CInfoDlg::DoDataExchange(CDataExchange* /*pDX*/) {}

LRESULT CInfoDlg::OnWidlKBLoaded(WPARAM wParam, LPARAM /*lParam*/) {
  CUKDLDoc* pDoc = m_pShell != nullptr ? m_pShell->m_pUKDLDoc : nullptr;
  if (pDoc == nullptr) return 0;

  pDoc->m_nWebKBState = -1;
  if (wParam != 0) {
    pDoc->m_nWebKBState = 0;
    pDoc->UpdateKB();
    PostMessageA(pDoc->m_hNotifyWnd, WM_WIDLKB_LOADED, 1, 0);
  }
  pDoc->ExitLoadWidlKBThread();
  return 0;
}
