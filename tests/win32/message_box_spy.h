// Reads back the real message boxes the calling thread shows: a CBT hook
// sees each box as it is activated, records its text and caption, and
// presses a button.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "platform/platform.h"

class MessageBoxSpy {
 public:
  struct Box {
    std::string strText;     // the message, in the ANSI code page
    std::string strCaption;
    HWND hOwner;
  };

  // Installs the hook on the calling thread; every box is answered with
  // the button nAnswer (IDOK, IDCANCEL, ...).
  explicit MessageBoxSpy(int nAnswer = IDOK) : m_nAnswer(nAnswer) {
    s_pActive = this;
    m_hHook = ::SetWindowsHookExA(WH_CBT, &MessageBoxSpy::Hook, nullptr, ::GetCurrentThreadId());
  }
  ~MessageBoxSpy() {
    if (m_hHook) ::UnhookWindowsHookEx(m_hHook);
    s_pActive = nullptr;
  }
  MessageBoxSpy(const MessageBoxSpy&) = delete;
  MessageBoxSpy& operator=(const MessageBoxSpy&) = delete;

  bool Installed() const { return m_hHook != nullptr; }
  const std::vector<Box>& Boxes() const { return m_boxes; }

 private:
  static std::string Text(HWND h) {
    char sz[2048];
    const int n = h ? ::GetWindowTextA(h, sz, sizeof sz) : 0;
    return std::string(sz, static_cast<size_t>(n > 0 ? n : 0));
  }

  static LRESULT CALLBACK Hook(int nCode, WPARAM wParam, LPARAM lParam) {
    MessageBoxSpy* self = s_pActive;
    if (nCode == HCBT_ACTIVATE && self) {
      HWND hBox = reinterpret_cast<HWND>(wParam);
      char szClass[16] = {};
      ::GetClassNameA(hBox, szClass, sizeof szClass);
      // A message box is a dialog with the static text 0xFFFF; it may be
      // activated more than once before it closes.
      HWND hText = ::GetDlgItem(hBox, 0xFFFF);
      if (std::string(szClass) == "#32770" && hText &&
          std::find(self->m_seen.begin(), self->m_seen.end(), hBox) == self->m_seen.end()) {
        self->m_seen.push_back(hBox);
        self->m_boxes.push_back(Box{Text(hText), Text(hBox), ::GetWindow(hBox, GW_OWNER)});
        ::PostMessageA(hBox, WM_COMMAND, MAKEWPARAM(self->m_nAnswer, BN_CLICKED),
                       reinterpret_cast<LPARAM>(::GetDlgItem(hBox, self->m_nAnswer)));
      }
    }
    return ::CallNextHookEx(nullptr, nCode, wParam, lParam);
  }

  static inline MessageBoxSpy* s_pActive = nullptr;
  HHOOK m_hHook = nullptr;
  int m_nAnswer;
  std::vector<Box> m_boxes;
  std::vector<HWND> m_seen;
};
