// What the shell tests share: a host window of the test's own, files in a
// temporary folder, and the texts the module must show.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "platform/platform.h"

// Long enough for a loaded machine under a sanitizer; a test that passes
// never waits for it.
constexpr DWORD kDeadlineMs = 30000;

// Posted by the tests after another message to learn, in queue order, that
// the earlier one has been dispatched.
constexpr UINT WM_TEST_SENTINEL = WM_USER + 300;

// The not-supported message of the module (string 4), in GBK:
// "Quenfel尚不支持%s上的%s服务，请更新本地知识库。或者发送电子邮件到support@tarvik.example，我们将尽快支持该服务。"
#define TARVIK_TEST_NOT_SUPPORTED_HEAD \
  "Quenfel\xC9\xD0\xB2\xBB\xD6\xA7\xB3\xD6"  // Quenfel尚不支持
#define TARVIK_TEST_NOT_SUPPORTED_MIDDLE \
  "\xC9\xCF\xB5\xC4"  // 上的
#define TARVIK_TEST_NOT_SUPPORTED_TAIL                                                                \
  "\xB7\xFE\xCE\xF1\xA3\xAC\xC7\xEB\xB8\xFC\xD0\xC2\xB1\xBE\xB5\xD8\xD6\xAA\xCA\xB6\xBF\xE2\xA1\xA3" \
  "\xBB\xF2\xD5\xDF\xB7\xA2\xCB\xCD\xB5\xE7\xD7\xD3\xD3\xCA\xBC\xFE\xB5\xBD"                         \
  "support@tarvik.example"                                                                           \
  "\xA3\xAC\xCE\xD2\xC3\xC7\xBD\xAB\xBE\xA1\xBF\xEC\xD6\xA7\xB3\xD6\xB8\xC3\xB7\xFE\xCE\xF1\xA1\xA3"
// 服务，请更新本地知识库。 或者发送电子邮件到 ... ，我们将尽快支持该服务。
inline const char kNotSupportedFormat[] =
    TARVIK_TEST_NOT_SUPPORTED_HEAD "%s" TARVIK_TEST_NOT_SUPPORTED_MIDDLE "%s" TARVIK_TEST_NOT_SUPPORTED_TAIL;

// The message as shown for this provider and service name.
inline std::string NotSupportedText(const std::string& provider, const std::string& name) {
  return TARVIK_TEST_NOT_SUPPORTED_HEAD + provider + TARVIK_TEST_NOT_SUPPORTED_MIDDLE + name +
         TARVIK_TEST_NOT_SUPPORTED_TAIL;
}

// A hidden window of the host, owned by the thread that creates it, that
// records the WM_WIDLKB_LOADED it receives.
class CHostWnd : public CWnd {
 public:
  struct Received {
    WPARAM wParam;
    LPARAM lParam;
  };
  std::vector<Received> m_loaded;  // WM_WIDLKB_LOADED, in order
  int m_nSentinels = 0;
  std::function<void()> m_onLoaded;  // run inside the handler, if set

  afx_msg LRESULT OnWidlKBLoaded(WPARAM wParam, LPARAM lParam);
  afx_msg LRESULT OnSentinel(WPARAM wParam, LPARAM lParam);

  DECLARE_MESSAGE_MAP_FOR(CHostWnd)
};

// Posts the sentinel to the host window and pumps until it arrives, so that
// every message queued before it has been dispatched (a message that those
// handlers post comes after it: drain again to see it). False at the
// deadline.
inline bool DrainThrough(CHostWnd& host) {
  const int before = host.m_nSentinels;
  if (!host.PostMessage(WM_TEST_SENTINEL, 0, 0)) return false;
  return AfxPumpMessagesUntil([&] { return host.m_nSentinels > before; }, kDeadlineMs);
}

