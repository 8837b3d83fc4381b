// The shell's hidden info window (internal to the module).
#pragma once

#include "platform/platform.h"

class CTarvik;

// A modeless dialog on template IDD_INFO_DLG that receives the loader's
// completion (WM_WIDLKB_LOADED) on the thread that created it. Deleting it
// destroys its window when that still exists.
class CInfoDlg : public CDialog {
 public:
  explicit CInfoDlg(CWnd* pParent = nullptr);
  ~CInfoDlg() override;

  // Handler of WM_WIDLKB_LOADED, on the window's thread. With the shell's
  // document: sets m_nWebKBState to -1; when wParam is not 0, sets it to 0,
  // runs UpdateKB and posts WM_WIDLKB_LOADED (1, 0) to the document's
  // m_hNotifyWnd; then, in both cases, stops the loader. Without a shell or
  // with no document set, changes nothing and stops nothing. Returns 0.
  afx_msg LRESULT OnWidlKBLoaded(WPARAM wParam, LPARAM lParam);

  CTarvik* m_pShell;  // not owned; set by CTarvik::InitTarvik

 protected:
  // Does nothing: the dialog has no data to exchange.
  void DoDataExchange(CDataExchange* pDX) override;

  DECLARE_MESSAGE_MAP_FOR(CInfoDlg)
};
