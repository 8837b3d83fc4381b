// The command as a host of the library: the shell with its info window, an
// index document, a hidden window of our own that the library notifies
// after the refresh, and a message loop with a deadline.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "cli/Failure.h"
#include "platform/platform.h"
#include "shell/Tarvik.h"
#include "ukdl/UKDLDoc.h"

namespace tarvik_cli {

// The three files (paths in the terminal's encoding, as given).
struct CPaths {
  std::string strIndex, strLocal, strWeb;
};

// Why and where the WIDL reader stopped in kb (after its InitWidlDoc
// returned 0): the physical line (0 when none) and a sentence, which for the
// limit on variable copies names the limit.
void ReaderStop(const CWIDLDoc& kb, int& nLine, std::string& strText);

class CHost {
 public:
  // Installs a message-box handler that keeps the library's messages.
  CHost();
  // Stops the loader and destroys the document before the shell; restores
  // the previous message-box handler.
  ~CHost();
  CHost(const CHost&) = delete;
  CHost& operator=(const CHost&) = delete;

  // Creates the shell, its info window and our notify window, fills in the
  // document and opens it (InitUKDLDoc(bWebPart)). false with failure set
  // (the file and the reason) when any of it fails.
  bool Open(const CPaths& paths, bool bWebPart, CFailure& failure);

  // Runs the message loop until the library told our window that the web
  // knowledge base was loaded and the index refreshed, or its state left 1
  // (failure), or the deadline passed (nSeconds, --wait, is for the
  // message). Shows progress on standard error when bProgress. false with
  // failure set on a time-out (the loader may then still be running);
  // true otherwise (see WebState()).
  bool WaitForWebKB(std::chrono::steady_clock::time_point deadline, int nSeconds, bool bProgress,
                    CFailure& failure);

  // The sentence saying why the web knowledge base is not usable.
  std::string WebFailureText() const;

  CUKDLDoc* Doc() { return m_pDoc.get(); }
  const CUKDLDoc* Doc() const { return m_pDoc.get(); }
  int WebState() const { return m_pDoc ? m_pDoc->m_nWebKBState : 1; }
  // The texts the library showed in message boxes, in code page 936.
  const std::string& Messages() const { return m_strMessages; }
  const CPaths& Paths() const { return m_paths; }

 private:
  class CNotifyWnd;
  CPaths m_paths;
  std::unique_ptr<CTarvik> m_pShell;
  std::unique_ptr<CNotifyWnd> m_pNotify;
  std::unique_ptr<CUKDLDoc> m_pDoc;
  AfxMessageBoxHandler m_oldHandler;
  std::string m_strMessages;
};

}  // namespace tarvik_cli
