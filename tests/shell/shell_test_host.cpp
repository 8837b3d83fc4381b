/*
 * Routes the two messages to handlers that log completions, then run the test's hook, and count
 * sentinels for DrainThrough.
 */
#include "shell_test_host.h"

#include "ukdl/UKDLDoc.h"

BEGIN_MESSAGE_MAP(CHostWnd, CWnd)
  ON_MESSAGE(WM_WIDLKB_LOADED, OnWidlKBLoaded)
  ON_MESSAGE(WM_TEST_SENTINEL, OnSentinel)
END_MESSAGE_MAP()

LRESULT CHostWnd::OnWidlKBLoaded(WPARAM wParam, LPARAM lParam) {
  m_loaded.push_back({wParam, lParam});
  if (m_onLoaded) m_onLoaded();
  return 0;
}

LRESULT CHostWnd::OnSentinel(WPARAM, LPARAM) {
  ++m_nSentinels;
  return 0;
}
