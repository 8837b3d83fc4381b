// The C interface over the module: handles, statuses, UTF-8 text and owned
// records. Every exported function catches what the C++ code beneath may
// throw (only running out of memory, in practice) and turns it into a
// status, so that nothing crosses the interface.
#include "tarvik/tarvik.h"

#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "cli/authoring/Check.h"
#include "cli/authoring/Encoding.h"
#include "linedoc/XMLDoc.h"
#include "platform/FileLock.h"
#include "platform/platform.h"
#include "platform/terminal.h"
#include "shell/Tarvik.h"
#include "ukdl/UKDLDoc.h"
#include "widl/WIDLDoc.h"
#if defined(TARVIK_C_WITH_SYNC)
#  include "sync/Sync.h"
#endif

namespace {

// ---- Text -------------------------------------------------------------------------

std::string S(const CString& s) { return ToStdString(s); }

// Code page 936 to UTF-8; bytes that are no text come out as \xNN.
std::string U(const CString& s) { return tarvik_cli::ExportText(S(s)).strUTF8; }
std::string U(const std::string& s) { return tarvik_cli::ExportText(s).strUTF8; }

// s with every byte that is not part of well-formed UTF-8 written as \xNN:
// a message quoting the caller's bytes (a name, a path) is UTF-8 itself.
std::string ValidUTF8(const std::string& s) {
  static const char kHex[] = "0123456789ABCDEF";
  const unsigned char* p = reinterpret_cast<const unsigned char*>(s.data());
  std::string out;
  for (size_t i = 0; i < s.size();) {
    unsigned code = 0;
    const size_t n = tarvik_cli::Utf8Sequence(p + i, s.size() - i, &code);
    if (n == 0) {
      out += "\\x";
      out += kHex[p[i] >> 4];
      out += kHex[p[i] & 15];
      ++i;
    } else {
      out.append(s, i, n);
      i += n;
    }
  }
  return out;
}

// Text of the system (error texts), in the encoding of the process's
// locale or ANSI code page, to UTF-8.
std::string SystemToUtf8(const CString& s) {
  if (s.IsEmpty()) return std::string();
#if defined(_WIN32)
  const std::string from = "CP" + std::to_string(::GetACP());
#else
  const std::string from = "UTF-8";
#endif
  CString out;
  if (tarvik_terminal::ConvertText(from.c_str(), "UTF-8", s.GetString(), static_cast<size_t>(s.GetLength()), out))
    return S(out);
  return U(s);
}

// A failure: the status and its sentence (UTF-8).
struct Failure {
  int nStatus = TARVIK_OK;
  std::string strText;
};

// UTF-8 text from the caller to code page 936. what names the argument in
// the message ("the name").
bool In(const char* psz, const char* what, CString& out, Failure& f) {
  if (!psz) {
    f = {TARVIK_BAD_INPUT, std::string(what) + " is null"};
    return false;
  }
  std::string cp, problem;
  if (!tarvik_cli::ImportText(psz, false, cp, problem)) {
    if (problem.compare(0, 9, "the bytes") == 0)
      f = {TARVIK_BAD_INPUT, std::string(what) + " \"" + ValidUTF8(psz) + "\" is not UTF-8: " + problem};
    else
      f = {TARVIK_REFUSED, std::string(what) + " \"" + psz + "\" holds " + problem +
                               ", which code page 936 does not have"};
    return false;
  }
  out = ToCString(cp);
  return true;
}

// A path from the caller (UTF-8) as the system's file functions take it:
// the ANSI code page on Windows, the bytes as they are elsewhere.
bool InPath(const char* psz, const char* what, CString& out, Failure& f) {
  if (!psz) {
    f = {TARVIK_BAD_INPUT, std::string(what) + " is null"};
    return false;
  }
#if defined(_WIN32)
  const std::string to = "CP" + std::to_string(::GetACP());
  size_t bad = 0;
  if (!tarvik_terminal::ConvertText("UTF-8", to.c_str(), psz, std::strlen(psz), out, &bad)) {
    const std::string rest(psz + bad);
    const std::string problem = tarvik_cli::DescribeChar(rest);
    f = {problem.compare(0, 9, "the bytes") == 0 ? TARVIK_BAD_INPUT : TARVIK_REFUSED,
         std::string(what) + " \"" + psz + "\" holds " + problem + ", which the system's code page (" + to +
             ") does not have"};
    return false;
  }
#else
  out = psz;
#endif
  return true;
}

// "name (extend, provider)" in UTF-8.
std::string KeyText(const CString& name, const CString& extend, const CString& provider) {
  return U(name) + " (" + U(extend) + ", " + U(provider) + ")";
}

// ---- Owned records ----------------------------------------------------------------
// Each record handed out is the first member of a standard-layout holder
// whose other member owns the strings and arrays it points to, so that one
// free releases it all.
struct Storage {
  std::deque<std::string> strings;
  std::deque<std::vector<tarvik_variable>> variables;
  std::vector<tarvik_entry> entries;
  std::vector<tarvik_problem> problems;
  const char* Keep(std::string s) {
    strings.push_back(std::move(s));
    return strings.back().c_str();
  }
  const char* Keep936(const CString& s) { return Keep(U(s)); }
};

template <class T>
struct Holder {
  T pub;
  Storage* pStorage;
};

template <class T>
T* NewRecord(Storage*& pStorage) {
  std::unique_ptr<Storage> storage(new Storage);
  Holder<T>* h = new Holder<T>;
  std::memset(&h->pub, 0, sizeof h->pub);
  h->pStorage = storage.release();
  pStorage = h->pStorage;
  return &h->pub;
}

template <class T>
void FreeRecord(T* p) {
  if (!p) return;
  Holder<T>* h = reinterpret_cast<Holder<T>*>(p);
  delete h->pStorage;
  delete h;
}

// Frees a record being built when building it fails part way.
template <class T>
struct RecordGuard {
  T* p;
  ~RecordGuard() { FreeRecord(p); }
  T* Release() {
    T* r = p;
    p = nullptr;
    return r;
  }
};

void FillBinding(Storage& st, const CWIDLBinding& b, tarvik_binding& out) {
  out.name = st.Keep936(b.m_strName);
  out.type = st.Keep936(b.m_strType);
  st.variables.emplace_back();
  std::vector<tarvik_variable>& vars = st.variables.back();
  vars.reserve(static_cast<size_t>(b.m_arrVariables.GetSize()));
  for (int i = 0; i < b.m_arrVariables.GetSize(); ++i) {
    const auto* v = static_cast<const CWIDLVariable*>(b.m_arrVariables.GetAt(i));
    tarvik_variable r;
    r.name = st.Keep936(v->m_strName);
    r.formname = st.Keep936(v->m_strFormName);
    r.value = st.Keep936(v->m_strValue);
    r.type = st.Keep936(v->m_strType);
    r.usage = st.Keep936(v->m_strUsage);
    r.reference = st.Keep936(v->m_strReference);
    r.mask = st.Keep936(v->m_strMask);
    r.nullok = st.Keep936(v->m_strNullOK);
    vars.push_back(r);
  }
  out.count = vars.size();
  out.variables = vars.empty() ? nullptr : vars.data();
}

tarvik_service* NewService(const CWIDLService& s) {
  Storage* st = nullptr;
  RecordGuard<tarvik_service> g{NewRecord<tarvik_service>(st)};
  tarvik_service& r = *g.p;
  r.name = st->Keep936(s.m_strName);
  r.extend = st->Keep936(s.m_strExtend);
  r.provider = st->Keep936(s.m_strProvider);
  r.version = st->Keep936(s.m_strVer);
  r.url = st->Keep936(s.m_strUrl);
  r.header = st->Keep936(s.m_strHeader);
  r.method = st->Keep936(s.m_strMethod);
  r.input = st->Keep936(s.m_strInput);
  r.output = st->Keep936(s.m_strOutput);
  r.authuser = st->Keep936(s.m_strAuthUser);
  r.authpass = st->Keep936(s.m_strAuthPass);
  r.timeout = st->Keep936(s.m_strTimeout);
  r.retries = st->Keep936(s.m_strRetries);
  FillBinding(*st, s.m_InputBinding, r.input_binding);
  FillBinding(*st, s.m_OutputBinding, r.output_binding);
  return g.Release();
}

// ---- Message boxes ------------------------------------------------------------------
// The module shows its not-supported message through AfxMessageBox, whose
// handler is the process's. While a lookup runs, a handler of ours keeps
// the text of boxes shown on the lookup's thread (and shows them through
// the previous handler only when the host asked for it); boxes of other
// threads go to the previous handler. Lookups that overlap on several
// threads install and restore it one at a time.
std::recursive_mutex g_boxMutex;

class CMessageCapture {
 public:
  explicit CMessageCapture(bool bShow) : m_bShow(bShow), m_thread(::GetCurrentThreadId()), m_lock(g_boxMutex) {
    m_previous = AfxSetMessageBoxHandler([this](const char* text, UINT nType, UINT nHelp) {
      if (::GetCurrentThreadId() != m_thread) return Previous(text, nType, nHelp);
      if (!m_strText.empty()) m_strText += "\n";
      m_strText += text ? text : "";
      return m_bShow ? Previous(text, nType, nHelp) : IDOK;
    });
  }
  ~CMessageCapture() { AfxSetMessageBoxHandler(m_previous); }
  CMessageCapture(const CMessageCapture&) = delete;
  CMessageCapture& operator=(const CMessageCapture&) = delete;
  const std::string& Text() const { return m_strText; }

 private:
  int Previous(const char* text, UINT nType, UINT nHelp) {
    if (m_previous) return m_previous(text, nType, nHelp);
    // The default handler: the empty one restores it for the call.
    AfxMessageBoxHandler mine = AfxSetMessageBoxHandler(AfxMessageBoxHandler());
    const int r = AfxMessageBox(text, nType, nHelp);
    AfxSetMessageBoxHandler(mine);
    return r;
  }
  bool m_bShow;
  DWORD m_thread;
  std::lock_guard<std::recursive_mutex> m_lock;
  AfxMessageBoxHandler m_previous;
  std::string m_strText;
};

// ---- Windows of the handle ----------------------------------------------------------
class CKbWnd : public CWnd {
 public:
  explicit CKbWnd(tarvik_kb* pKb, bool bRelay) : m_pKb(pKb), m_bRelay(bRelay) {}
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

 private:
  tarvik_kb* m_pKb;
  bool m_bRelay;
};

}  // namespace

// ---- The handle ---------------------------------------------------------------------
struct tarvik_kb {
  std::string strError;
  bool bOpen = false;
  DWORD dwThread = ::GetCurrentThreadId();  // the thread that opened it
  CString strIndex, strLocal, strWeb;     // as the file functions take them
  std::string strIndexU, strLocalU, strWebU;  // as the caller gave them
  std::unique_ptr<CKbWnd> pRelay;  // the document's m_hInfoWnd: hands the loader's completion to the shell
  std::unique_ptr<CKbWnd> pSink;   // the document's m_hNotifyWnd
  std::unique_ptr<CTarvik> pShell;
  std::unique_ptr<CUKDLDoc> pDoc;
  bool bLoading = false;  // a background load not yet completed
  tarvik_loaded_fn fnDone = nullptr;
  void* pUser = nullptr;

  ~tarvik_kb() {
    // The document first (it stops the loader and drops its completion),
    // then the shell that would hand the completion to it.
    if (pShell) pShell->m_pUKDLDoc = nullptr;
    pDoc.reset();
    pShell.reset();
    pRelay.reset();
    pSink.reset();
  }

  void OnLoaded(WPARAM wParam, LPARAM lParam);
};

namespace {

// Why a document did not load: the system's reason, else the load code's
// text, then the code ("cannot open the file: No such file or directory
// (code 1)").
std::string LoadReason(const CXMLDoc& doc) {
  const CString reason = doc.GetLoadFailText();
  const char* code = XMLDocLoadCodeText(doc.m_nLoadError);
  return (!reason.IsEmpty() ? SystemToUtf8(reason) : std::string(code ? code : "unknown reason")) + " (code " +
         std::to_string(doc.m_nLoadError) + ")";
}

// The sentence for a document that did not load.
std::string LoadFailure(const char* role, const std::string& path, const CXMLDoc& doc) {
  std::string text = std::string("cannot load the ") + role + " " + path + ": " + LoadReason(doc);
  if (doc.m_nLoadErrorLine > 0) text += " at line " + std::to_string(doc.m_nLoadErrorLine);
  return text;
}

// Why InitUKDLDoc returned 0.
Failure OpenFailure(const tarvik_kb& kb) {
  const CUKDLDoc& doc = *kb.pDoc;
  if (doc.m_nLoadError != 0) return {TARVIK_FILE, LoadFailure("index", kb.strIndexU, doc)};
  if (!doc.m_pLocalKB) return {TARVIK_FILE, "cannot open the index " + kb.strIndexU + ": it has no auth line"};
  if (doc.m_pLocalKB->m_nLoadError == 0 && doc.m_pLocalKB->GetLineCount() == 0)
    return {TARVIK_NO_MEMORY, "memory ran out while opening the knowledge base"};
  return {TARVIK_FILE, LoadFailure("local knowledge base", kb.strLocalU, *doc.m_pLocalKB)};
}

// Why the web knowledge base is not usable.
std::string WebFailure(const tarvik_kb& kb) {
  const CWIDLDoc* web = kb.pDoc->m_pWebKB;
  if (!web) return "the web knowledge base " + kb.strWebU + " was not loaded";
  if (web->m_nLoadError != 0) return LoadFailure("web knowledge base", kb.strWebU, *web);
  std::string text = "the library cannot read the web knowledge base " + kb.strWebU;
  if (web->GetInitStopLine() > 0) text += " past line " + std::to_string(web->GetInitStopLine());
  return text + ": " + WIDLDocInitStopText(web->GetInitStop());
}

const char* ImportReason(int nReason) {
  switch (nReason) {
    case UKDL_IMPORT_NO_KB: return "there is no web or no local knowledge base";
    case UKDL_IMPORT_NOT_IN_WEB: return "the web knowledge base has no definition with exactly this key";
    case UKDL_IMPORT_REFUSED: return "the local knowledge base refused the definition";
    case UKDL_IMPORT_LOCAL_NOT_SAVED: return "the local knowledge base could not be saved";
    case UKDL_IMPORT_INDEX_NOT_SAVED: return "the index could not be saved";
    case UKDL_IMPORT_NO_MEMORY: return "memory ran out";
    default: return "unknown reason";
  }
}

const char* EditReason(int nEdit) {
  switch (nEdit) {
    case WIDL_EDIT_NO_LINES: return "it has no lines";
    case WIDL_EDIT_NO_ROOT: return "it has no widl root line";
    case WIDL_EDIT_NO_BINDING_NUMBER: return "no binding number is free";
    case WIDL_EDIT_NO_SERVICE_LINE: return "the service is listed but no service line matches it";
    case WIDL_EDIT_NO_MEMORY: return "memory ran out";
    default: return "unknown reason";
  }
}

int ImportStatus(int nReason) {
  switch (nReason) {
    case UKDL_IMPORT_OK: return TARVIK_OK;
    case UKDL_IMPORT_REFUSED: return TARVIK_REFUSED;
    case UKDL_IMPORT_NOT_IN_WEB: return TARVIK_NOT_FOUND;
    case UKDL_IMPORT_NO_MEMORY: return TARVIK_NO_MEMORY;
    default: return TARVIK_FILE;
  }
}

// What the last UpdateKB left undone.
Failure RefreshOutcome(const tarvik_kb& kb) {
  const CUKDLDoc& doc = *kb.pDoc;
  const int n = doc.GetRefreshFailureCount();
  if (n == 0) return {};
  const CUKDLRefreshFailure* first = doc.GetRefreshFailure(0);
  std::string text = std::to_string(n) + (n == 1 ? " outdated entry was" : " outdated entries were") +
                     " not re-imported from the web knowledge base; " +
                     KeyText(first->m_strName, first->m_strExtend, first->m_strProvider) + " (version " +
                     U(first->m_strVersion) + ", web " + U(first->m_strWebVersion) + "): " +
                     ImportReason(first->m_nReason);
  return {ImportStatus(first->m_nReason), text};
}

}  // namespace

void tarvik_kb::OnLoaded(WPARAM wParam, LPARAM lParam) {
  if (!bLoading) return;
  // The shell's handler records the state, refreshes, notifies our sink
  // and stops the loader.
  if (pShell && pShell->GetInfoWnd()) ::SendMessageA(pShell->GetInfoWnd(), WM_WIDLKB_LOADED, wParam, lParam);
  bLoading = false;
  Failure f;
  if (pDoc->m_nWebKBState != 0) f = {TARVIK_FILE, WebFailure(*this)};
  else f = RefreshOutcome(*this);
  strError = ValidUTF8(f.strText);
  if (fnDone) {
    tarvik_loaded_fn fn = fnDone;
    fnDone = nullptr;
    fn(this, f.nStatus, pUser);
  }
}

namespace {

LRESULT CKbWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_WIDLKB_LOADED) {
    if (m_bRelay) m_pKb->OnLoaded(wParam, lParam);
    return 0;
  }
  return CWnd::WindowProc(message, wParam, lParam);
}

// Runs an exported function's body: what it throws becomes a status, and
// the handle's message is the failure's (or "" on success).
template <class Body>
int Run(tarvik_kb* kb, Body&& body) noexcept {
  Failure f;
  try {
    f = body();
  } catch (const std::bad_alloc&) {
    f = {TARVIK_NO_MEMORY, "memory ran out"};
  } catch (...) {
    f = {TARVIK_FILE, "unexpected failure inside the library"};
  }
  if (kb) {
    try {
      kb->strError = ValidUTF8(f.strText);
    } catch (...) {
      kb->strError.clear();
    }
  }
  return f.nStatus;
}

bool NeedOpen(tarvik_kb* kb, Failure& f) {
  if (!kb) {
    f = {TARVIK_BAD_INPUT, "the handle is null"};
    return false;
  }
  if (!kb->bOpen) {
    f = {TARVIK_BAD_INPUT, "the knowledge base is not open"};
    return false;
  }
  if (::GetCurrentThreadId() != kb->dwThread) {
    f = {TARVIK_BAD_INPUT, "the knowledge base is used on a thread other than the one that opened it"};
    return false;
  }
  return true;
}

bool Key(const char* name, const char* extend, const char* provider, CString k[3], Failure& f) {
  return In(name, "the name", k[0], f) && In(extend, "the extend value", k[1], f) &&
         In(provider, "the provider", k[2], f);
}

const CUKDLService* FindEntry(const CUKDLDoc& doc, const CString k[3]) {
  const CUKDLService* found = nullptr;
  for (int i = 0; i < doc.m_arrServices.GetSize(); ++i) {
    const auto* e = static_cast<const CUKDLService*>(doc.m_arrServices.GetAt(i));
    if (e->m_strName == k[0] && e->m_strExtend == k[1] && e->m_strProvider == k[2]) found = e;
  }
  return found;
}

Failure StartLoad(tarvik_kb& kb, tarvik_loaded_fn fn, void* user) {
  if (kb.bLoading) return {TARVIK_BUSY, "the web knowledge base is still being loaded"};
  if (!kb.pShell->GetInfoWnd() || !kb.pRelay->GetSafeHwnd() || !kb.pSink->GetSafeHwnd())
    return {TARVIK_FILE, "cannot create the windows that receive the loader's messages"};
  CUKDLDoc& doc = *kb.pDoc;
  if (!doc.InitUKDLDoc(true)) {
    kb.bOpen = false;
    Failure f = OpenFailure(kb);
    f.strText += "; the knowledge base is closed";
    return f;
  }
  if (!doc.m_pLoadThread) return {TARVIK_FILE, "cannot start the thread that loads the web knowledge base"};
  kb.bLoading = true;
  kb.fnDone = fn;
  kb.pUser = user;
  return {};
}

Failure WaitLoad(tarvik_kb& kb, unsigned long timeout_ms) {
  // The completion's status, kept by a callback of our own.
  struct Result {
    bool bDone = false;
    int nStatus = TARVIK_OK;
  } result;
  kb.fnDone = [](tarvik_kb*, int status, void* user) {
    Result* r = static_cast<Result*>(user);
    r->bDone = true;
    r->nStatus = status;
  };
  kb.pUser = &result;
  AfxPumpMessagesUntil([&] { return !kb.bLoading; }, static_cast<DWORD>(timeout_ms));
  if (kb.bLoading) {
    // The load goes on; its completion no longer has anyone waiting.
    kb.fnDone = nullptr;
    kb.pUser = nullptr;
    return {TARVIK_TIMEOUT, "the web knowledge base " + kb.strWebU + " did not finish loading within " +
                                std::to_string(timeout_ms) + " ms; it goes on loading"};
  }
  return {result.nStatus, kb.strError};
}

void ListWidl(Storage& st, const CWIDLDoc& kb) {
  CStringArray names, extends, providers, versions;
  kb.GetServiceIndex(names, extends, providers, versions);
  st.entries.reserve(static_cast<size_t>(names.GetSize()));
  for (int i = 0; i < names.GetSize(); ++i)
    st.entries.push_back({st.Keep936(names[i]), st.Keep936(extends[i]), st.Keep936(providers[i]),
                          st.Keep936(versions[i]), st.Keep(std::string())});
}

}  // namespace

// ---- Exported functions ---------------------------------------------------------------
extern "C" {

const char* tarvik_status_text(int status) {
  switch (status) {
    case TARVIK_OK: return "ok";
    case TARVIK_NOT_FOUND: return "not found";
    case TARVIK_NOT_SUPPORTED: return "not supported";
    case TARVIK_REFUSED: return "refused";
    case TARVIK_BAD_INPUT: return "bad input";
    case TARVIK_FILE: return "file";
    case TARVIK_NO_MEMORY: return "out of memory";
    case TARVIK_TIMEOUT: return "timeout";
    case TARVIK_BUSY: return "busy";
    case TARVIK_NETWORK: return "network";
    case TARVIK_NOT_AVAILABLE: return "not available";
    default: return "unknown status";
  }
}

int tarvik_open(const char* index_path, const char* local_path, const char* web_path, tarvik_kb** kb) {
  if (!kb) return TARVIK_BAD_INPUT;
  *kb = nullptr;
  std::unique_ptr<tarvik_kb> h;
  try {
    h.reset(new tarvik_kb);
  } catch (...) {
    return TARVIK_NO_MEMORY;
  }
  const int status = Run(h.get(), [&]() -> Failure {
    Failure f;
    if (!InPath(index_path, "the index path", h->strIndex, f) ||
        !InPath(local_path, "the local knowledge base path", h->strLocal, f) ||
        !InPath(web_path, "the web knowledge base path", h->strWeb, f))
      return f;
    h->strIndexU = index_path;
    h->strLocalU = local_path;
    h->strWebU = web_path;
    h->pShell.reset(new CTarvik);
    h->pDoc.reset(new CUKDLDoc);
    h->pRelay.reset(new CKbWnd(h.get(), true));
    h->pSink.reset(new CKbWnd(h.get(), false));
    h->pShell->m_pUKDLDoc = h->pDoc.get();
    h->pShell->InitTarvik();
    h->pRelay->CreateMessageWindow();
    h->pSink->CreateMessageWindow();
    CUKDLDoc& doc = *h->pDoc;
    doc.m_strUKDLFile = h->strIndex;
    doc.m_strLocalKBFile = h->strLocal;
    doc.m_strWebKBFile = h->strWeb;
    doc.m_hInfoWnd = h->pRelay->GetSafeHwnd();
    doc.m_hNotifyWnd = h->pSink->GetSafeHwnd();
    if (!doc.InitUKDLDoc(false)) return OpenFailure(*h);
    h->bOpen = true;
    return {};
  });
  if (status == TARVIK_BAD_INPUT || status == TARVIK_NO_MEMORY) return status;
  *kb = h.release();
  return status;
}

void tarvik_close(tarvik_kb* kb) {
  // Its windows and a background load's completion live on the handle's
  // thread: freeing it from another could pull them from under a call
  // running there.
  if (!kb || ::GetCurrentThreadId() != kb->dwThread) return;
  try {
    delete kb;
  } catch (...) {
  }
}

const char* tarvik_last_error(const tarvik_kb* kb) { return kb ? kb->strError.c_str() : ""; }

int tarvik_load_web(tarvik_kb* kb, unsigned long timeout_ms) {
  return Run(kb, [&]() -> Failure {
    Failure f;
    if (!NeedOpen(kb, f)) return f;
    f = StartLoad(*kb, nullptr, nullptr);
    if (f.nStatus != TARVIK_OK) return f;
    return WaitLoad(*kb, timeout_ms);
  });
}

int tarvik_load_web_async(tarvik_kb* kb, tarvik_loaded_fn done, void* user) {
  return Run(kb, [&]() -> Failure {
    Failure f;
    if (!NeedOpen(kb, f)) return f;
    return StartLoad(*kb, done, user);
  });
}

int tarvik_run_pending(tarvik_kb* kb, unsigned long timeout_ms) {
  if (!kb || ::GetCurrentThreadId() != kb->dwThread) return TARVIK_BAD_INPUT;
  // The completion callback may call functions on kb and so set its
  // message; this call leaves that message alone.
  try {
    AfxPumpMessagesUntil([&] { return !kb->bLoading; }, static_cast<DWORD>(timeout_ms));
  } catch (const std::bad_alloc&) {
    return TARVIK_NO_MEMORY;
  } catch (...) {
    return TARVIK_FILE;
  }
  return kb->bLoading ? TARVIK_TIMEOUT : TARVIK_OK;
}

int tarvik_web_state(const tarvik_kb* kb) {
  return kb && kb->bOpen && kb->pDoc ? kb->pDoc->m_nWebKBState : 1;
}

int tarvik_refresh(tarvik_kb* kb) {
  return Run(kb, [&]() -> Failure {
    Failure f;
    if (!NeedOpen(kb, f)) return f;
    if (kb->bLoading) return {TARVIK_BUSY, "the web knowledge base is still being loaded"};
    if (kb->pDoc->m_nWebKBState != 0)
      return {TARVIK_NOT_FOUND, "the web knowledge base is not loaded: " +
                                    (kb->pDoc->m_nWebKBState < 0 ? WebFailure(*kb)
                                                                 : std::string("call tarvik_load_web first"))};
    kb->pDoc->UpdateKB();
    return RefreshOutcome(*kb);
  });
}

int tarvik_get(tarvik_kb* kb, const char* name, const char* extend, const char* provider, int flags,
               tarvik_service** service) {
  if (service) *service = nullptr;
  return Run(kb, [&]() -> Failure {
    Failure f;
    if (!NeedOpen(kb, f)) return f;
    if (!service) return {TARVIK_BAD_INPUT, "the service pointer is null"};
    CString k[3];
    if (!Key(name, extend, provider, k, f)) return f;
    CUKDLDoc& doc = *kb->pDoc;
    const bool bWasIndexed = FindEntry(doc, k) != nullptr;
    CWIDLService svc;
    int r;
    std::string shown;
    {
      CMessageCapture capture((flags & TARVIK_GET_SHOW_MESSAGE) != 0);
      r = doc.GetService(k[0], k[1], k[2], svc);
      shown = capture.Text();
    }
    const int nImport = doc.GetLastImportError();
    const std::string key = KeyText(k[0], k[1], k[2]);
    if (!r) {
      if (nImport == UKDL_IMPORT_NO_MEMORY) return {TARVIK_NO_MEMORY, "memory ran out while importing " + key};
      if (nImport != UKDL_IMPORT_OK && nImport != UKDL_IMPORT_NOT_IN_WEB) {
        std::string why = ImportReason(nImport);
        if (nImport == UKDL_IMPORT_LOCAL_NOT_SAVED && doc.m_pLocalKB)
          why += " (" + SystemToUtf8(doc.m_pLocalKB->GetSaveFailText()) + ")";
        if (nImport == UKDL_IMPORT_REFUSED && doc.m_pLocalKB)
          why += std::string(": ") + EditReason(doc.m_pLocalKB->GetLastEditError());
        return {ImportStatus(nImport),
                "the web knowledge base has " + key + ", but it was not imported: " + why + "; nothing was saved"};
      }
      if (!shown.empty()) return {TARVIK_NOT_SUPPORTED, U(shown)};
      if (FindEntry(doc, k))
        return {TARVIK_NOT_FOUND, key + " is in the index, but the local knowledge base " + kb->strLocalU +
                                      " holds no definition for it"};
      if (doc.m_nWebKBState < 0) return {TARVIK_NOT_FOUND, key + " is not in the index, and " + WebFailure(*kb)};
      if (doc.m_nWebKBState > 0)
        return {TARVIK_NOT_FOUND, key + " is not in the index, and the web knowledge base is not loaded"};
      return {TARVIK_NOT_FOUND, key + " is not in the index"};
    }
    if (!bWasIndexed && nImport == UKDL_IMPORT_INDEX_NOT_SAVED)
      return {TARVIK_FILE, key + " was imported into the local knowledge base, but the index " + kb->strIndexU +
                               " could not be saved (" + SystemToUtf8(doc.GetSaveFailText()) +
                               "); it will be imported again at the next request"};
    const CUKDLService* entry = FindEntry(doc, k);
    if (entry && entry->m_strPosition != doc.m_strLocalKBFile)
      return {TARVIK_NOT_FOUND, key + " is defined in " + U(entry->m_strPosition) +
                                    ", which is not the local knowledge base"};
    *service = NewService(svc);
    return {};
  });
}

void tarvik_service_free(tarvik_service* service) { FreeRecord(service); }

int tarvik_list(tarvik_kb* kb, int which, tarvik_entries** list) {
  if (list) *list = nullptr;
  return Run(kb, [&]() -> Failure {
    Failure f;
    if (!NeedOpen(kb, f)) return f;
    if (!list) return {TARVIK_BAD_INPUT, "the list pointer is null"};
    if (which != TARVIK_INDEX && which != TARVIK_LOCAL && which != TARVIK_WEB)
      return {TARVIK_BAD_INPUT, "tarvik_list takes TARVIK_INDEX, TARVIK_LOCAL or TARVIK_WEB, not " +
                                    std::to_string(which)};
    CUKDLDoc& doc = *kb->pDoc;
    Storage* st = nullptr;
    RecordGuard<tarvik_entries> g{NewRecord<tarvik_entries>(st)};
    if (which == TARVIK_INDEX) {
      st->entries.reserve(static_cast<size_t>(doc.m_arrServices.GetSize()));
      for (int i = 0; i < doc.m_arrServices.GetSize(); ++i) {
        const auto* e = static_cast<const CUKDLService*>(doc.m_arrServices.GetAt(i));
        st->entries.push_back({st->Keep936(e->m_strName), st->Keep936(e->m_strExtend),
                               st->Keep936(e->m_strProvider), st->Keep936(e->m_strVersion),
                               st->Keep936(e->m_strPosition)});
      }
    } else if (which == TARVIK_LOCAL) {
      ListWidl(*st, *doc.m_pLocalKB);
    } else if (kb->bLoading) {
      return {TARVIK_BUSY, "the web knowledge base is still being loaded"};
    } else if (doc.m_nWebKBState == 0 && doc.m_pWebKB) {
      ListWidl(*st, *doc.m_pWebKB);
    } else {
      CWIDLDoc web;
      if (web.LoadXMLDoc(kb->strWeb) != XMLDOC_LOAD_OK)
        return {TARVIK_FILE, LoadFailure("web knowledge base", kb->strWebU, web)};
      web.InitWidlDoc();
      ListWidl(*st, web);
    }
    g.p->count = st->entries.size();
    g.p->entries = st->entries.empty() ? nullptr : st->entries.data();
    *list = g.Release();
    return {};
  });
}

void tarvik_entries_free(tarvik_entries* list) { FreeRecord(list); }

int tarvik_remove(tarvik_kb* kb, const char* name, const char* extend, const char* provider) {
  return Run(kb, [&]() -> Failure {
    Failure f;
    if (!NeedOpen(kb, f)) return f;
    CString k[3];
    if (!Key(name, extend, provider, k, f)) return f;
    CUKDLDoc& doc = *kb->pDoc;
    CWIDLDoc& local = *doc.m_pLocalKB;
    const std::string key = KeyText(k[0], k[1], k[2]);
    if (!FindEntry(doc, k))
      return {TARVIK_NOT_FOUND, key + " is not in the index " + kb->strIndexU + "; nothing was changed"};
    if (!local.GetService(k[0], k[1], k[2]))
      return {TARVIK_NOT_FOUND, key + " is in the index but not in the local knowledge base " + kb->strLocalU +
                                    "; nothing was changed"};
    // What the files hold, to put back in memory when a save fails: the
    // handle's documents then keep matching the files, and no later save
    // (of the auth record, an import) writes the removal after all.
    const CString indexText = doc.GetXMLDoc(), localText = local.GetXMLDoc();
    std::vector<CUKDLService> entries;
    for (int i = 0; i < doc.m_arrServices.GetSize(); ++i)
      entries.push_back(*static_cast<const CUKDLService*>(doc.m_arrServices[i]));
    auto putIndexBack = [&] {
      doc.SetXMLDoc(indexText);
      for (int i = 0; i < doc.m_arrServices.GetSize(); ++i) delete static_cast<CUKDLService*>(doc.m_arrServices[i]);
      doc.m_arrServices.RemoveAll();
      for (const CUKDLService& e : entries) doc.m_arrServices.Add(new CUKDLService(e));
    };
    auto putLocalBack = [&] {
      local.SetXMLDoc(localText);
      local.InitWidlDoc();
    };
    CUKDLService entry;
    entry.m_strName = k[0];
    entry.m_strExtend = k[1];
    entry.m_strProvider = k[2];
    doc.DelServiceAll(&entry);
    int nDefinitions = 0;
    for (int n = local.m_arrServices.GetSize(); n > 0 && local.GetService(k[0], k[1], k[2]); --n) {
      if (!local.DelService(k[0], k[1], k[2])) break;
      ++nDefinitions;
    }
    if (FindEntry(doc, k) || nDefinitions == 0) {
      putIndexBack();
      putLocalBack();
      return {TARVIK_FILE, "the library could not delete " + key + " (memory may have run out); nothing was saved"};
    }
    // The index first: a definition left behind is harmless, an entry
    // without its definition is not.
    if (!doc.SaveXMLDoc()) {
      const std::string why = SystemToUtf8(doc.GetSaveFailText());
      putIndexBack();
      putLocalBack();
      return {TARVIK_FILE, "cannot save the index " + kb->strIndexU + " (" + why + "); the files were not changed"};
    }
    if (!local.SaveXMLDoc()) {
      const std::string why = SystemToUtf8(local.GetSaveFailText());
      putLocalBack();
      return {TARVIK_FILE, "the index " + kb->strIndexU + " no longer lists " + key +
                               ", but the local knowledge base " + kb->strLocalU + " could not be saved (" + why +
                               ") and still holds its definition"};
    }
    return {};
  });
}

int tarvik_get_auth(tarvik_kb* kb, tarvik_auth** auth) {
  if (auth) *auth = nullptr;
  return Run(kb, [&]() -> Failure {
    Failure f;
    if (!NeedOpen(kb, f)) return f;
    if (!auth) return {TARVIK_BAD_INPUT, "the auth pointer is null"};
    const CUKDLAuth& a = *kb->pDoc->m_pAuth;
    Storage* st = nullptr;
    RecordGuard<tarvik_auth> g{NewRecord<tarvik_auth>(st)};
    g.p->name = st->Keep936(a.m_strName);
    g.p->id = st->Keep936(a.m_strID);
    g.p->date = st->Keep936(a.m_strDate);
    *auth = g.Release();
    return {};
  });
}

void tarvik_auth_free(tarvik_auth* auth) { FreeRecord(auth); }

int tarvik_set_auth(tarvik_kb* kb, const char* name, const char* id, const char* date) {
  return Run(kb, [&]() -> Failure {
    Failure f;
    if (!NeedOpen(kb, f)) return f;
    const char* in[3] = {name, id, date};
    const char* what[3] = {"the name", "the id", "the date"};
    CString v[3];
    for (int i = 0; i < 3; ++i) {
      if (!in[i]) continue;
      if (!In(in[i], what[i], v[i], f)) return f;
      if (v[i] == "null")
        return {TARVIK_REFUSED, std::string("the index reads the text null as an empty value, so ") + what[i] +
                                    " cannot be null; give \"\" for an empty value"};
    }
    CUKDLAuth& a = *kb->pDoc->m_pAuth;
    const CUKDLAuth old = a;
    if (name) a.m_strName = v[0];
    if (id) a.m_strID = v[1];
    if (date) a.m_strDate = v[2];
    if (!kb->pDoc->SaveAuth()) {
      a = old;
      return {TARVIK_FILE, "cannot save the index " + kb->strIndexU + " (" +
                               SystemToUtf8(kb->pDoc->GetSaveFailText()) + "); it keeps its old auth record"};
    }
    return {};
  });
}

int tarvik_check(tarvik_kb* kb, const char* path, tarvik_problems** problems) {
  if (problems) *problems = nullptr;
  return Run(kb, [&]() -> Failure {
    Failure f;
    if (!problems) return {TARVIK_BAD_INPUT, "the problems pointer is null"};
    CString file;
    if (!InPath(path, "the path", file, f)) return f;
    // The library's findings are code page 936; those naming the system's
    // texts and paths are kept apart, in UTF-8.
    std::vector<tarvik_cli::CProblem> found, native;
    std::string kind;
    {
      CXMLDoc reader;
      CString bytes;
      if (reader.ReadFromFile(file, bytes) == XMLDOC_LOAD_OK) tarvik_cli::CheckEncoding(S(bytes), found);
    }
    CStringArray sides;
    if (XMLDocListSideFiles(file, sides) > 0) {
      for (int i = 0; i < sides.GetSize(); ++i)
        native.push_back({0, "side-file",
                          "an interrupted save left " + SystemToUtf8(sides[i]) + ": nothing reads it; remove it",
                          "warning"});
    }
    CXMLDoc doc;
    if (doc.LoadXMLDoc(file) != XMLDOC_LOAD_OK) {
      native.push_back({doc.m_nLoadErrorLine, "load-failed", "the file does not load: " + LoadReason(doc)});
    } else {
      kind = tarvik_cli::DocumentKind(doc);
      if (kind.empty()) {
        if (tarvik_cli::IsUpperCaseDialect(doc)) tarvik_cli::CheckFormat(doc, "widl", found);
        else found.push_back({0, "wrong-kind", "this is neither a UKDL index nor a WIDL knowledge base"});
      } else {
        if (kind == "ukdl") tarvik_cli::CheckUkdl(doc, found, nullptr);
        else tarvik_cli::CheckWidl(doc, found, nullptr);
        tarvik_cli::CheckFormat(doc, kind, found);
      }
    }
    Storage* st = nullptr;
    RecordGuard<tarvik_problems> g{NewRecord<tarvik_problems>(st)};
    g.p->kind = st->Keep(kind);
    st->problems.reserve(found.size() + native.size());
    auto add = [&](const tarvik_cli::CProblem& p, std::string text) {
      st->problems.push_back({p.nLine, st->Keep(p.strKind), st->Keep(p.strSeverity), st->Keep(std::move(text))});
      if (p.strSeverity == "error") ++g.p->errors;
      else if (p.strSeverity == "warning") ++g.p->warnings;
    };
    for (const tarvik_cli::CProblem& p : native) add(p, p.strText);
    // Bytes of the file that are no text are escaped.
    for (const tarvik_cli::CProblem& p : found) add(p, U(tarvik_cli::EscapeInvalidCP936(p.strText)));
    g.p->count = st->problems.size();
    g.p->problems = st->problems.empty() ? nullptr : st->problems.data();
    *problems = g.Release();
    return {};
  });
}

void tarvik_problems_free(tarvik_problems* problems) { FreeRecord(problems); }

int tarvik_sync_web(tarvik_kb* kb, const char* url, const char* key_path, const char* ca_path, unsigned long timeout_ms,
                tarvik_sync_report** report) {
  if (report) *report = nullptr;
  return Run(kb, [&]() -> Failure {
    Failure f;
    if (!NeedOpen(kb, f)) return f;
#if defined(TARVIK_C_WITH_SYNC)
    if (kb->bLoading) return {TARVIK_BUSY, "the web knowledge base is still being loaded"};
    if (!url) return {TARVIK_BAD_INPUT, "the url is null"};
    CString key, ca;
    if (!InPath(key_path, "the key path", key, f)) return f;
    if (ca_path && !InPath(ca_path, "the certificate file path", ca, f)) return f;
    CFileLock lock;
    if (!lock.Acquire(CFileLock::LockPathFor(kb->strIndex), TRUE, static_cast<DWORD>(timeout_ms))) {
      if (lock.GetError() == WAIT_TIMEOUT)
        return {TARVIK_FILE, "the knowledge base is locked by " + SystemToUtf8(lock.GetHolder())};
      return {TARVIK_FILE, "cannot take the knowledge base's lock (system error " +
                               std::to_string(lock.GetError()) + ")"};
    }
    tarvik_sync::CSyncOptions options;
    options.strURL = url;
    options.strWebFile = S(kb->strWeb);
    options.strPublicKeyFile = S(key);
    options.strCAFile = S(ca);
    options.nWaitMs = static_cast<int64_t>(timeout_ms);
    tarvik_sync::CSyncReport r;
    const int result = tarvik_sync::SyncWebKB(options, r);
    if (result != tarvik_sync::SYNC_OK) {
      const int status = result == tarvik_sync::SYNC_REFUSED  ? TARVIK_REFUSED
                         : result == tarvik_sync::SYNC_USAGE  ? TARVIK_BAD_INPUT
                         : result == tarvik_sync::SYNC_NETWORK ? TARVIK_NETWORK
                                                               : TARVIK_FILE;
      return {status, SystemToUtf8(CString(r.error.strText.c_str()))};
    }
    if (report) {
      Storage* st = nullptr;
      RecordGuard<tarvik_sync_report> g{NewRecord<tarvik_sync_report>(st)};
      g.p->installed = r.bInstalled ? 1 : 0;
      g.p->up_to_date = r.bUpToDate ? 1 : 0;
      g.p->version = st->Keep(r.bOffered ? std::to_string(r.offered.nVersion) : std::string());
      g.p->warning = st->Keep(r.strWarning);
      *report = g.Release();
    }
    return {};
#else
    (void)url, (void)key_path, (void)ca_path, (void)timeout_ms;
    return {TARVIK_NOT_AVAILABLE, "this build of the library has no sync"};
#endif
  });
}

void tarvik_sync_report_free(tarvik_sync_report* report) { FreeRecord(report); }

}  // extern "C"

struct tarvik_lock_t {
  CFileLock lock;
};

extern "C" {

int tarvik_lock(tarvik_kb* kb, int mode, unsigned long timeout_ms, tarvik_lock_t** lock) {
  if (lock) *lock = nullptr;
  return Run(kb, [&]() -> Failure {
    Failure f;
    if (!NeedOpen(kb, f)) return f;
    if (!lock) return {TARVIK_BAD_INPUT, "the lock pointer is null"};
    if (mode != TARVIK_LOCK_SHARED && mode != TARVIK_LOCK_EXCLUSIVE)
      return {TARVIK_BAD_INPUT, "the lock mode is TARVIK_LOCK_SHARED or TARVIK_LOCK_EXCLUSIVE, not " +
                                    std::to_string(mode)};
    std::unique_ptr<tarvik_lock_t> l(new tarvik_lock_t);
    const CString path = CFileLock::LockPathFor(kb->strIndex);
    if (!l->lock.Acquire(path, mode == TARVIK_LOCK_EXCLUSIVE, static_cast<DWORD>(timeout_ms))) {
      if (l->lock.GetError() == WAIT_TIMEOUT)
        return {TARVIK_TIMEOUT, "the knowledge base is locked by " + SystemToUtf8(l->lock.GetHolder())};
      return {TARVIK_FILE, "cannot take the lock " + SystemToUtf8(path) + " (system error " +
                               std::to_string(l->lock.GetError()) + ")"};
    }
    *lock = l.release();
    return {};
  });
}

void tarvik_unlock(tarvik_lock_t* lock) {
  try {
    delete lock;
  } catch (...) {
  }
}

}  // extern "C"
