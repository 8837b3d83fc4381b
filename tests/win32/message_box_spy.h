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
    // The message and the caption as the box shows them, read as wide
    // characters and given in code page 936 whatever the system's ANSI
    // code page ('?' for a character 936 lacks).
    std::string strText;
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
    wchar_t sz[2048];
    const int n = h ? ::GetWindowTextW(h, sz, 2048) : 0;
    if (n <= 0) return std::string();
    const int nBytes = ::WideCharToMultiByte(936, 0, sz, n, nullptr, 0, nullptr, nullptr);
    std::string s(static_cast<size_t>(nBytes > 0 ? nBytes : 0), '\0');
    if (nBytes > 0) ::WideCharToMultiByte(936, 0, sz, n, &s[0], nBytes, nullptr, nullptr);
    return s;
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
