// The UKDL index: the document through which the module knows what the user
// holds locally (the auth record, one entry per locally held service, the
// description of the online knowledge-base query form), together with the
// two WIDL knowledge bases it owns and the background loader of the web one.
//
// Threads. Every CUKDLDoc operation runs on the host's user-interface thread,
// the thread that owns the info window (m_hInfoWnd). The only other thread is
// the loader, which from the post of WM_LOAD_WIDLKB until its completion has
// been handled owns the web knowledge base (m_pWebKB) and touches nothing
// else. Nothing is locked; the hand-over is carried by the messages below.
//
// Results are integers: 1 for success and 0 for failure unless a declaration
// says otherwise. Nothing is logged or shown, except the not-supported
// message box of GetService. Nothing is thrown: every public operation of
// CUKDLDoc that can allocate runs through NoThrowCall (platform/nothrow.h),
// so that running out of memory gives its failure result, with the index
// entries still those of the lines; an exception of the host's own
// message-box handler passes through.
#pragma once

#include <vector>

#include "linedoc/XMLDoc.h"
#include "platform/platform.h"
#include "widl/WIDLDoc.h"
#include "tarvik/export.h"

// Posted by the opening to the loader thread: load and parse the web
// knowledge base. wParam 0, lParam 0.
constexpr UINT WM_LOAD_WIDLKB = WM_USER + 153;  // 1177
// Posted by the loader to the info window when it is done (wParam 1 when
// the web knowledge base was loaded and parsed, 0 otherwise; lParam 0), and
// by the info window's handler to the host's m_hNotifyWnd after the refresh
// (wParam 1, lParam 0).
constexpr UINT WM_WIDLKB_LOADED = WM_USER + 155;  // 1179

class CLoadWidlKBThread;

// The user's auth record, read from the index's first "auth" line. The
// library interprets none of its values.
class TARVIK_API CUKDLAuth {
 public:
  // Three empty strings, m_nReserved 0.
  CUKDLAuth();
  CUKDLAuth(const CUKDLAuth& other);
  CUKDLAuth& operator=(const CUKDLAuth& other);
  virtual ~CUKDLAuth();

  CString m_strName;
  CString m_strID;
  CString m_strDate;
  int m_nReserved;  // copied, read nowhere
};

// One index entry: a service held locally, its version and the file that
// holds its definition (its position).
class TARVIK_API CUKDLService {
 public:
  // Five empty strings.
  CUKDLService();
  CUKDLService(const CUKDLService& other);
  const CUKDLService& operator=(const CUKDLService& other);
  // Equal when all five strings are equal byte for byte.
  bool operator==(const CUKDLService& other) const;
  bool operator!=(const CUKDLService& other) const;
  virtual ~CUKDLService();

  CString m_strName;
  CString m_strExtend;
  CString m_strProvider;
  CString m_strVersion;
  CString m_strPosition;
};

// One input variable of the knowledge-base query form.
struct KBSQLVariable {
  CString strName;      // the "name" attribute
  CString strReserved;  // never set
  CString strFormName;  // the "formname" attribute
};

// A request for the online knowledge-base query form. The module builds
// none and sends none; SendSQL only takes one.
class CFORMRequest {
 public:
  CString m_strUrl;
  CString m_strMethod;
  CStringArray m_arrNames;   // form field names
  CStringArray m_arrValues;  // their values, same order
};

// Why an import from the web knowledge base did not happen
// (CUKDLDoc::GetLastImportError, CUKDLRefreshFailure::m_nReason).
enum {
  UKDL_IMPORT_OK = 0,               // imported, or nothing had to be imported
  UKDL_IMPORT_NO_KB = 1,            // there is no web or no local knowledge base document
  UKDL_IMPORT_NOT_IN_WEB = 2,       // the web knowledge base has no definition with exactly this key
  UKDL_IMPORT_REFUSED = 3,          // the local knowledge base refused it; the WIDL_EDIT_ code says why
  UKDL_IMPORT_LOCAL_NOT_SAVED = 4,  // the local knowledge base could not be saved; it and the index are as before
  UKDL_IMPORT_INDEX_NOT_SAVED = 5,  // imported and entered, but the index file could not be saved
  UKDL_IMPORT_NO_MEMORY = 6,        // memory ran out
};

// One outdated entry that the last refresh (UpdateKB) did not re-import,
// or re-imported without the index file recording it
// (UKDL_IMPORT_INDEX_NOT_SAVED: the local knowledge base and the entries in
// memory hold the import, the index file the old version).
class TARVIK_API CUKDLRefreshFailure {
 public:
  // Empty strings, UKDL_IMPORT_OK, WIDL_EDIT_OK, XMLDOC_STEP_NONE, 0.
  CUKDLRefreshFailure();

  CString m_strName;        // the entry's key
  CString m_strExtend;
  CString m_strProvider;
  CString m_strVersion;     // the version the index records
  CString m_strWebVersion;  // the version in the web knowledge base
  int m_nReason;            // UKDL_IMPORT_REFUSED, _LOCAL_NOT_SAVED, _NOT_IN_WEB, ...
  int m_nEditError;         // with UKDL_IMPORT_REFUSED: the local knowledge base's GetLastEditError
  // With UKDL_IMPORT_LOCAL_NOT_SAVED: the local knowledge base's
  // GetSaveFailStep (an XMLDOC_STEP_ code) and GetSaveFailError (the
  // system's error, 0 when none); with UKDL_IMPORT_INDEX_NOT_SAVED the
  // index's; else XMLDOC_STEP_NONE and 0.
  int m_nSaveFailStep;
  DWORD m_dwSaveFailError;
};

class TARVIK_API CUKDLDoc : public CXMLDoc {
 public:
  // All strings and both arrays empty, m_nWebKBState 1, every pointer and
  // both window handles null.
  CUKDLDoc();
  // Stops a loader that still exists, waiting for its thread to end (also
  // when posting WM_QUIT to it fails), and removes the completion it may
  // have posted from the info window's queue, so that it never reaches a
  // destroyed document; then deletes the index entries, the web knowledge
  // base, the local knowledge base, the auth record and the query-form
  // variables, in this order. Call it on the thread that owns the info
  // window: only there can the pending completion be removed.
  ~CUKDLDoc() override;

  // ---- Opening ------------------------------------------------------------
  // Opens the index m_strUKDLFile, reads its auth record and entries, and
  // loads and parses the local knowledge base m_strLocalKBFile; with
  // bWebPart also reads the query form and starts the loader of
  // m_strWebKBFile, whose completion goes to m_hInfoWnd. Runs inside a
  // CResourceContext. 1 when the index, its auth record and the local
  // knowledge base were loaded; 0 otherwise: the index could not be loaded
  // (no auth record, entries or knowledge bases then), it has no "auth"
  // line (an empty auth record, no entries, no knowledge base), or the local
  // knowledge base could not be created or loaded (auth record and entries
  // read, m_pLocalKB possibly an unloaded document, no loader). A failed or
  // missing web knowledge base does not fail the opening.
  // A second call on the same object first stops an existing loader and
  // drops its pending completion as the destructor does, releases the
  // earlier knowledge bases, auth record, entries and query form, and sets
  // m_nWebKBState back to 1; then it opens afresh.
  int InitUKDLDoc(bool bWebPart);
  // Stops the loader: posts WM_QUIT to it, waits without a time limit until
  // its thread has ended (covering a parse still running), deletes it and
  // sets m_pLoadThread to null. Does nothing without a loader. When the
  // post fails while the thread still runs, it returns at once and
  // m_pLoadThread keeps its value; when the thread had already ended, the
  // loader is deleted all the same.
  void ExitLoadWidlKBThread();
  // Replaces m_pWebKB by a new document loaded from m_strWebKBFile and
  // parsed, on the calling thread. 1 when both succeeded; 0 otherwise, with
  // m_pWebKB an unloaded or partly parsed document (or null when none could
  // be created). Refused with 0 and nothing changed while a loader exists
  // (m_pLoadThread set), since the loader fills the current m_pWebKB.
  // Leaves m_nWebKBState alone, refreshes nothing and posts nothing.
  int LoadWidlKBByDirect();

  // ---- Auth record ----------------------------------------------------------
  // Writes m_pAuth into the first "auth" line ("null" for an empty value)
  // and saves the index. 0 when there is no auth record or the save failed
  // (the file then keeps its old content); 1 when saved, and 1 without
  // writing or saving when the index has no "auth" line.
  int SaveAuth();

  // ---- Index editing (lines and entries change together; nothing is saved)
  // Enters service: replaces the first "service" line with its key (exact
  // comparison) in place, or inserts a new line before the index's last
  // line. Entries are rebuilt afterwards, so pointers to entries taken
  // before are invalid. 1 when a line was written; 0 when nothing could be
  // entered (the index has no lines, or an entry has the key but no line
  // does), with lines and entries unchanged.
  int AddService(CUKDLService service);
  // Removes the first "service" line whose name, extend and provider equal
  // pService's (its version and position play no part) and rebuilds the
  // entries; pService may be one of the document's own entries, which is
  // gone afterwards. 1 deleted, 0 no matching line (nothing changed).
  int DelService(CUKDLService* pService);
  // Removes every "service" line whose name, extend and provider equal
  // pService's and rebuilds the entries once. Returns how many lines went:
  // 0 when none matched (or pService is null), with nothing changed.
  int DelServiceAll(CUKDLService* pService);

  // ---- Lookup ---------------------------------------------------------------
  // Finds the service through the index (importing it from the web
  // knowledge base in state 0, see GetKBPos). With the position
  // m_strLocalKBFile, copies the local knowledge base's definition into
  // service and returns 1; when the local knowledge base has no definition
  // for the key, returns 0 with service unchanged and shows nothing. With
  // any other position, returns 1 with service unchanged. With no position:
  // in state 0 shows the not-supported message (string 4, provider first,
  // name second, AfxMessageBox type 0, help 0, inside a CResourceContext)
  // and returns 0; in any other state returns 0 silently.
  int GetService(const CString& strName, const CString& strExtend, const CString& strProvider,
                 CWIDLService& service);
  // The service's position: the index's (the last entry with exactly this
  // key wins); failing that, in state 0 only, m_strLocalKBFile after the
  // service was imported from the web knowledge base (local knowledge base
  // saved, then an entry with the caller's strings and the web version
  // entered and the index saved). "" when none is known, also when saving
  // the local knowledge base failed: the index is then left untouched, and
  // the local knowledge base in memory goes back to the lines and the
  // service list it held before (the list read again from those lines
  // when the import needed AddService's own search), so that no lookup
  // serves a definition its file does not hold. UpdateKB's re-imports do
  // the same.
  CString GetKBPos(const CString& strName, const CString& strExtend, const CString& strProvider);
  // Re-imports every entry whose version in the web knowledge base differs
  // from the one it records, walking the entries in order. 0 when there is
  // no web knowledge base document; 0 and nothing done while the loader
  // still owns it (a loader exists and m_nWebKBState is 1: its completion
  // has not been handled; the info window's handler sets the state before
  // it calls this, so its own call runs); else 1. The imports are made
  // together: the local knowledge base is saved once and then the index
  // once, in time linear in the entries, the web knowledge base's lines and
  // the local knowledge base's lines, plus the imports themselves. The
  // files and entries come out as a run of one import per outdated entry
  // (each saving both files) would leave them. When the local knowledge
  // base cannot be saved, it goes back to what it held and the index is
  // not touched, so no entry is re-imported; when the index cannot be
  // saved, the imports stay (as one import's do) and each is reported as
  // UKDL_IMPORT_INDEX_NOT_SAVED. Every outdated entry it could not
  // re-import, or whose import the index file does not record, is kept,
  // with the reason, until the next UpdateKB or InitUKDLDoc (see
  // GetRefreshFailure); the result stays 1 all the same.
  int UpdateKB();

  // ---- What did not happen ------------------------------------------------
  // Why the last import did not happen: set by each GetKBPos and GetService
  // (UKDL_IMPORT_OK when the index knew the service or the web knowledge
  // base was not consulted) and by each re-import of UpdateKB. With
  // UKDL_IMPORT_REFUSED, m_pLocalKB->GetLastEditError() says why the local
  // knowledge base refused the definition; with UKDL_IMPORT_LOCAL_NOT_SAVED
  // or UKDL_IMPORT_INDEX_NOT_SAVED, that document's save error does.
  int GetLastImportError() const;
  // The outdated entries the last UpdateKB did not re-import (or whose
  // import the index file does not record), in entry order: how many, and the one at i (null outside 0..count - 1; valid
  // until the next UpdateKB, InitUKDLDoc or the document's destruction).
  int GetRefreshFailureCount() const;
  const CUKDLRefreshFailure* GetRefreshFailure(int i) const;

  // ---- Data (the host writes the paths and window handles directly) -------
  CLoadWidlKBThread* m_pLoadThread;  // owned; null when no loader exists
  CString m_strUKDLFile;             // the index file
  CString m_strLocalKBFile;          // the local knowledge base; every entry's position
  CString m_strWebKBFile;            // the web knowledge base
  HWND m_hNotifyWnd;                 // the host's window told after the refresh
  // 1: the web knowledge base is not (yet) usable; 0: loaded and parsed;
  // -1: the loader reported failure. Set by the info window's handler.
  int m_nWebKBState;
  CPtrArray m_arrServices;     // CUKDLService*, owned; one per "service" line
  CUKDLAuth* m_pAuth;          // owned
  CString m_strKBUrl;          // "url" of the root
  CString m_strKBReserved;     // unused
  CString m_strKBMethod;       // "method" of the root
  CPtrArray m_arrKBVariables;  // KBSQLVariable*, owned
  CWIDLDoc* m_pWebKB;          // owned
  CWIDLDoc* m_pLocalKB;        // owned
  HWND m_hInfoWnd;             // receives the loader's completion

 private:
  friend class CUKDLDocTestAccess;

  // Makes a fresh m_pAuth (deleting the earlier one) from the first "auth"
  // line, empty when there is none. 1 when there was one, 0 otherwise.
  // When memory runs out it throws with m_pAuth as it was.
  int InitAuth();
  // Rebuilds m_arrServices from the "service" lines; always 1. The new
  // entries are complete before the old ones go: when memory runs out it
  // throws with the old entries in place (the callers undo their change of
  // the lines and let NoThrowCall report it).
  int InitKBIndex();
  // Reads the query form, replacing earlier variables. 0 when line 0 is
  // not the "ukdl" root (nothing read) or the "input" line has no closing
  // line (url and method read); else 1. When memory runs out it throws
  // with the earlier variables in place and none of the new ones kept.
  int InitKBSQL();
  // The number of "service" lines.
  int GetServiceNum() const;
  // Sends nothing; result unchanged; 1.
  int SendSQL(const CFORMRequest& request, CString& strResult);

  // Creates m_pWebKB and the loader and starts it at idle priority.
  void LoadWidlKBByThread();
  // Stops the loader whatever it takes (retrying a failed WM_QUIT while
  // the thread runs) and remembers its completion window for
  // DropStoppedCompletion.
  void StopLoadThreadForGood();
  // Deletes entries, knowledge bases, auth record and query form.
  void ReleaseAll();
  // Removes the WM_WIDLKB_LOADED messages queued for the window that the
  // last stopped loader reported to, when that window belongs to the
  // calling thread: a completion of a loader that ExitLoadWidlKBThread
  // stopped before it was handled must not reach a later opening or a
  // destroyed document.
  void DropStoppedCompletion();

  int IsServiceExisted(const CString& strName, const CString& strExtend, const CString& strProvider) const;
  // 1 replaced in place, 0 no matching line.
  int UpdateService(CUKDLService& service);
  // 1 inserted before the last line, 0 when the index has no lines.
  int NewService(CUKDLService& service);
  // Index of the first "service" line with exactly this key, or -1.
  int GetServiceLine(const CString& strName, const CString& strExtend, const CString& strProvider) const;

  CString GetLocalKBPos(const CString& strName, const CString& strExtend, const CString& strProvider);
  CString GetWebKBPos(const CString& strName, const CString& strExtend, const CString& strProvider);

  // One service to import from the web knowledge base: its key as the
  // index spells it, its definition there, and what became of it.
  struct CImportItem {
    CString strName, strExtend, strProvider;
    const CWIDLService* pWeb = nullptr;  // null: the web knowledge base has none with exactly this key
    CString strWebVersion;               // pWeb's m_strVer, read before any edit
    int nReason = UKDL_IMPORT_OK;        // a UKDL_IMPORT_ code, set by ImportAll
    int nEditError = WIDL_EDIT_OK;       // with UKDL_IMPORT_REFUSED: why
  };
  // Imports the items into the local knowledge base, saves it once, enters
  // the imported ones in the index and saves it once, and sets each item's
  // reason and m_nLastImportError (the last item's). A failed save of the
  // local knowledge base puts it back as it was and leaves the index alone.
  // Requires m_pLocalKB; the definitions must not be the local knowledge
  // base's own unless there is one item. May throw std::bad_alloc with the
  // documents as they were.
  void ImportAll(std::vector<CImportItem>& items);
  // Enters the entries in the index as AddService does, one after the
  // other, in one pass over the lines and one rebuild of the entries;
  // results[i] is AddService's result for entries[i]. Throws
  // std::bad_alloc with lines and entries as they were.
  void EnterAll(const std::vector<CUKDLService>& entries, std::vector<int>& results);
  // True when the entries are those InitKBIndex would read from the lines.
  bool EntriesMatchLines() const;
  // The refresh with one import per outdated entry, for a web knowledge
  // base that is the local one, or entries out of step with the lines.
  void UpdateKBEach();
  // Keeps a refresh failure for item, with the index version it had.
  void AddRefreshFailure(const CImportItem& item, const CString& strIndexVersion, const CString& strWebVersion);

  // The bodies of the public operations, run through NoThrowCall.
  int InitUKDLDocBody(bool bWebPart);
  int LoadWidlKBByDirectBody();
  int UpdateKBBody();
  int GetServiceBody(const CString& strName, const CString& strExtend, const CString& strProvider,
                     CWIDLService& service);
  int DelServiceAllBody(const CUKDLService& service);
  void ClearRefreshFailures();

  // The completion window of the last loader that was stopped and deleted
  // (null when none was); see DropStoppedCompletion.
  HWND m_hStoppedLoaderWnd = nullptr;
  int m_nLastImportError = UKDL_IMPORT_OK;  // see GetLastImportError
  CPtrArray m_arrRefreshFailures;           // CUKDLRefreshFailure*, owned
};
