/*
 * Gives the knowledge-base library the surroundings of a desktop application inside a command: a
 * shell object, a hidden window for its load message and a handler that collects its message boxes
 * as text. Open creates and connects these and loads the index; WaitForWebKB then pumps messages
 * until the web part is done or time runs out, and WebFailureText says afterwards what went wrong.
 * Open must have succeeded before WaitForWebKB, which uses the window and the document without
 * testing them.
 */
#include "cli/Host.h"
#include "platform/clock.h"

#include <chrono>
#include <cstdio>

#include "cli/authoring/Check.h"
#include "cli/Output.h"
#include "cli/Terminal.h"
#include "platform/files.h"

namespace tarvik_cli {

// Our own hidden window: the library posts WM_WIDLKB_LOADED here once the
// web knowledge base has been loaded and the index refreshed.
class CHost::CNotifyWnd : public CWnd {
 public:
  // Set while messages are pumped and not cleared again, so it holds for one load per window.
  bool m_bLoaded = false;
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
    if (message == WM_WIDLKB_LOADED) {
      m_bLoaded = true;
      return 0;
    }
    return CWnd::WindowProc(message, wParam, lParam);
  }
};

void ReaderStop(const CWIDLDoc& kb, int& nLine, std::string& strText) {
  // The reader kept why and where it stopped; the document is not read again.
  CProblem stop;
  // Writes a line of 0 or less when no place is known; WebFailureText then leaves the line out.
  ReaderStopAt(kb, kb.GetInitStop(), kb.GetInitStopLineIndex(), kb.GetVariableCopyLimit(), stop);
  nLine = stop.nLine;
  strText = stop.strText;
}

CHost::CHost() {
  // The handler captures this, so the host must stay at one address while it is installed.
  // Returning IDOK lets the library go on as if the box had been confirmed.
  m_oldHandler = AfxSetMessageBoxHandler([this](const char* text, UINT, UINT) {
    if (!m_strMessages.empty()) m_strMessages += "\n";
    m_strMessages += text ? text : "";
    return IDOK;
  });
}

CHost::~CHost() {
  // The order matters: the shell lets go of the document before it is freed, and the document goes
  // before the shell and the window whose handles it holds. The handler is restored last, so a
  // message raised during teardown is still collected.
  if (m_pShell) m_pShell->m_pUKDLDoc = nullptr;
  m_pDoc.reset();
  m_pShell.reset();
  m_pNotify.reset();
  AfxSetMessageBoxHandler(m_oldHandler);
}

bool CHost::Open(const CPaths& paths, bool bWebPart, CFailure& failure) {
  m_paths = paths;
  m_pShell.reset(new CTarvik);
  m_pDoc.reset(new CUKDLDoc);
  // The shell only borrows the document, m_pDoc owns it; the pointer is set before InitTarvik
  // runs.
  m_pShell->m_pUKDLDoc = m_pDoc.get();
  m_pShell->InitTarvik();
  m_pNotify.reset(new CNotifyWnd);
  // Without the web part the test stops at bWebPart, and the notify window is not created at all.
  if (bWebPart && (!m_pShell->GetInfoWnd() || !m_pNotify->CreateMessageWindow())) {
    failure = {EXIT_FILES, "host", "cannot create the windows that receive the loader's messages"};
    return false;
  }
  CUKDLDoc& doc = *m_pDoc;
  // File names and window handles have to be in place before InitUKDLDoc, which does the loading.
  doc.m_strUKDLFile = paths.strIndex.c_str();
  doc.m_strLocalKBFile = paths.strLocal.c_str();
  doc.m_strWebKBFile = paths.strWeb.c_str();
  doc.m_hNotifyWnd = m_pNotify->GetSafeHwnd();
  doc.m_hInfoWnd = m_pShell->GetInfoWnd();
  if (doc.InitUKDLDoc(bWebPart)) return true;

  // Told apart by how far the load got: the index itself failed, the index was read but gave no
  // local knowledge base, or that knowledge base failed in turn.
  if (doc.m_nLoadError != 0) {
    failure = {EXIT_FILES, "load-failed", LoadFailureText("index", paths.strIndex, doc)};
  } else if (!doc.m_pLocalKB) {
    failure = {EXIT_FILES, "no-auth",
               "cannot open the index " + NativeToCP936(paths.strIndex) + ": it has no auth line"};
  } else {
    failure = {EXIT_FILES, "load-failed", LoadFailureText("local knowledge base", paths.strLocal, *doc.m_pLocalKB)};
  }
  return false;
}

bool CHost::WaitForWebKB(std::chrono::steady_clock::time_point deadline, int nSeconds, bool bProgress,
                         CFailure& failure) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();
  // Either sign is enough: the loader's message, or a state other than 1. Testing once before the
  // loop lets a finished load succeed even when the deadline has already passed.
  auto done = [this] { return m_pNotify->m_bLoaded || m_pDoc->m_nWebKBState != 1; };
  bool bDone = done();
  bool bShown = false;
  while (!bDone) {
    const int64_t left = std::min<int64_t>(tarvik_clock::MsLeft(deadline), 0x7FFFFFFF);
    if (left == 0) break;
    // Wake up now and then only to redraw the progress line.
    DWORD slice = static_cast<DWORD>(bProgress ? std::min<int64_t>(left, 200) : left);
    // Returns early once done holds. With 5000 ms left it waits at most 200 ms when progress is
    // shown, otherwise the full 5000.
    bDone = AfxPumpMessagesUntil(done, slice);
    if (bProgress && !bDone) {
      double secs = std::chrono::duration<double>(Clock::now() - start).count();
      char szSecs[32];
      std::snprintf(szSecs, sizeof szSecs, "%.1f", secs);
      WriteTerminal(stderr, "\rloading the web knowledge base " + m_paths.strWeb + " ... " + szSecs + " s");
      bShown = true;
    }
  }
  // Erases the progress line, but only if one was drawn, so that a quick load sends no control
  // codes.
  if (bShown) {
    WriteTerminal(stderr, "\r\033[K");
  }
  if (!bDone) {
    failure = {EXIT_FILES, "timeout",
               "the web knowledge base " + NativeToCP936(m_paths.strWeb) +
                   (nSeconds == 0 ? std::string(" had not loaded yet, and --wait 0 does not wait")
                                  : " did not finish loading within " + std::to_string(nSeconds) +
                                        (nSeconds == 1 ? " second" : " seconds"))};
    return false;
  }
  return true;
}

std::string CHost::WebFailureText() const {
  const CWIDLDoc* web = m_pDoc ? m_pDoc->m_pWebKB : nullptr;
  // Goes from no document at all, through a file that did not load, to one that loaded but that
  // the reader gave up on; only the last has a stopping place to report.
  if (!web) return "the web knowledge base " + NativeToCP936(m_paths.strWeb) + " was not loaded";
  if (web->m_nLoadError != 0) return LoadFailureText("web knowledge base", m_paths.strWeb, *web);
  if (web->GetInitStop() == WIDL_INIT_COMPLETE)
    return "the web knowledge base " + NativeToCP936(m_paths.strWeb) + " could not be read";
  int nLine = 0;
  std::string reason;
  ReaderStop(*web, nLine, reason);
  std::string text = "the library cannot read the web knowledge base " + NativeToCP936(m_paths.strWeb);
  if (nLine > 0) text += " past line " + std::to_string(nLine);
  return text + ": " + reason;
}

}  // namespace tarvik_cli
