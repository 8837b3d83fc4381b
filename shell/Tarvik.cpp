/*
 * Keeps the host's values and owns one hidden dialog, which lives from InitTarvik until the next
 * InitTarvik or the destructor. The dialog holds a pointer back to this object, so the object must
 * stay at its address while the window exists. A failed creation shows only in GetInfoWnd
 * returning null.
 */
#include "shell/Tarvik.h"

#include <new>

#include "shell/InfoDlg.h"
#include "shell/ResourceContext.h"
#include "shell/resource.h"

CTarvik* CTarvik::m_pthis = nullptr;

CTarvik::CTarvik()
    : m_nHostData1(0),
      m_nHostData2(0),
      m_nHostData3(0),
      m_nHostData4(0),
      m_pUKDLDoc(nullptr),
      m_nHostData5(0),
      m_pInfoDlg(nullptr) {}

// m_pInfoDlg starts as null because two owners would delete the same dialog twice.
CTarvik::CTarvik(const CTarvik& other)
    : m_nHostData1(other.m_nHostData1),
      m_nHostData2(other.m_nHostData2),
      m_nHostData3(other.m_nHostData3),
      m_nHostData4(other.m_nHostData4),
      m_strHostData1(other.m_strHostData1),
      m_strHostData2(other.m_strHostData2),
      m_pUKDLDoc(other.m_pUKDLDoc),
      m_nHostData5(other.m_nHostData5),
      m_pInfoDlg(nullptr) {}

// m_pInfoDlg is left alone: overwriting it would leak the target's dialog.
CTarvik& CTarvik::operator=(const CTarvik& other) {
  if (this == &other) return *this;
  m_nHostData1 = other.m_nHostData1;
  m_nHostData2 = other.m_nHostData2;
  m_nHostData3 = other.m_nHostData3;
  m_nHostData4 = other.m_nHostData4;
  m_strHostData1 = other.m_strHostData1;
  m_strHostData2 = other.m_strHostData2;
  m_pUKDLDoc = other.m_pUKDLDoc;
  m_nHostData5 = other.m_nHostData5;
  return *this;
}

CTarvik::~CTarvik() {
  if (m_pInfoDlg == nullptr) return;
  if (m_pInfoDlg->GetSafeHwnd() != nullptr) m_pInfoDlg->DestroyWindow();
  delete m_pInfoDlg;
  m_pInfoDlg = nullptr;
}

bool CTarvik::InitTarvik() {
  CResourceContext resources;

  delete m_pInfoDlg;  // destroys its window too
  m_pInfoDlg = new (std::nothrow) CInfoDlg(nullptr);
  if (m_pInfoDlg == nullptr) return true;
  // Set before Create, so the handler finds its shell from the window's first message on.
  m_pInfoDlg->m_pShell = this;

  // The template is not visible: the window is made hidden and takes
  // neither the activation nor the keyboard focus, so the host's active
  // window keeps both (and owns the module's message boxes).
  if (m_pInfoDlg->Create(IDD_INFO_DLG, nullptr)) {
    m_pInfoDlg->CenterWindow(nullptr);
    m_pInfoDlg->ShowWindow(SW_HIDE);
  } else {
    delete m_pInfoDlg;
    m_pInfoDlg = nullptr;
  }
  return true;
}

HWND CTarvik::GetInfoWnd() { return m_pInfoDlg != nullptr ? m_pInfoDlg->GetSafeHwnd() : nullptr; }
