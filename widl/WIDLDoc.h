// The WIDL knowledge base: service definition records and the WIDL document
// that reads, queries and edits them.
//
// A WIDL document is a line document whose root element is `widl`, with one
// `service` line per service, and `binding` blocks (an opening line, its
// `variable` lines, "</binding>") that hold the variables a service sends or
// receives. A service names its bindings in its "input" and "output"
// attributes; when several binding lines carry one name, the first in the
// document is the one meant.
//
// Strings are byte strings in code page 936. Exact comparisons are byte for
// byte; case-insensitive ones fold ASCII letters only, never the trail byte
// of a double-byte character.
//
// Objects of these classes are used by one thread at a time; nothing locks.
//
// Nothing is thrown out of a document's operations: each one that can
// allocate runs through NoThrowCall (platform/nothrow.h), so that memory
// running out anywhere beneath it comes back as its failure result, stated
// below with each, and leaves the document usable. The records are values
// whose copies allocate as new does.
#pragma once

#include "linedoc/XMLDoc.h"
#include "platform/platform.h"
#include "tarvik/export.h"

// ---- Records ------------------------------------------------------------------------
// Value classes. Construction leaves every string and array empty (the
// reading defaults "STRING", "NORMAL" and "0000" are applied by the reader,
// never here). Copies are deep: they never share variable objects.
// Comparisons are exact, byte for byte, letter case included.

// One form variable of a binding.
class TARVIK_API CWIDLVariable {
 public:
  CWIDLVariable();
  CWIDLVariable(const CWIDLVariable& src);
  virtual ~CWIDLVariable();
  const CWIDLVariable& operator=(const CWIDLVariable& src);
  // The reader cuts the variables of one reading from shared blocks; new
  // and delete take and give back either kind, from any thread.
  static void* operator new(size_t n);
  static void operator delete(void* p) noexcept;
  bool operator==(const CWIDLVariable& other) const;
  bool operator!=(const CWIDLVariable& other) const;

  CString m_strName;       // "name"; "username" reads as "us", "password" as "ps"
  CString m_strFormName;   // "formname"
  CString m_strValue;      // "value"
  CString m_strType;       // "type"; "STRING" when read empty
  CString m_strUsage;      // "usage"; "NORMAL" when read empty
  CString m_strReference;  // "reference"
  CString m_strMask;       // "mask"
  CString m_strNullOK;     // "nullock"
};

// A named, ordered set of variables.
class TARVIK_API CWIDLBinding {
 public:
  CWIDLBinding();
  CWIDLBinding(const CWIDLBinding& src);
  // Destroys every variable it holds.
  virtual ~CWIDLBinding();
  // Destroys the target's variables, then holds copies of the source's.
  const CWIDLBinding& operator=(const CWIDLBinding& src);
  // Equal names, types and variables, position by position.
  bool operator==(const CWIDLBinding& other) const;
  bool operator!=(const CWIDLBinding& other) const;

  CString m_strName;        // "name" of the binding line
  CString m_strType;        // "type" of the binding line
  CPtrArray m_arrVariables;  // CWIDLVariable*, in document order; owned by the binding
};

// One service definition with its input and output bindings.
// m_strName, m_strExtend and m_strProvider form the service key.
class TARVIK_API CWIDLService {
 public:
  CWIDLService();
  CWIDLService(const CWIDLService& src);
  virtual ~CWIDLService();
  const CWIDLService& operator=(const CWIDLService& src);
  bool operator==(const CWIDLService& other) const;
  bool operator!=(const CWIDLService& other) const;

  CString m_strName;      // "name", lower-cased when read
  CString m_strExtend;    // "extend", lower-cased when read
  CString m_strProvider;  // "provider", lower-cased when read
  CString m_strVer;       // "ver"; "0000" when read empty
  CString m_strUrl;       // "url"
  CString m_strHeader;    // "header"
  CString m_strMethod;    // "method", lower-cased when read
  CString m_strInput;     // "input": name of the input binding, "" = none
  CString m_strOutput;    // "output": name of the output binding, "" = none
  CString m_strAuthUser;  // "authuser"
  CString m_strAuthPass;  // "authpass"
  CString m_strTimeout;   // "timeout"
  CString m_strRetries;   // "retries"
  CWIDLBinding m_InputBinding;   // the binding named by m_strInput after reading
  CWIDLBinding m_OutputBinding;  // the binding named by m_strOutput after reading
};

// ---- The document -------------------------------------------------------------------
namespace tarvik_widl {
class ImportBatch;
}

// Why an edit of a WIDL document failed (CWIDLDoc::GetLastEditError).
enum {
  WIDL_EDIT_OK = 0,                 // the last edit succeeded
  WIDL_EDIT_NO_LINES = 1,           // the document has no lines at all
  WIDL_EDIT_NO_ROOT = 2,            // no `widl` line: not a WIDL knowledge base
  WIDL_EDIT_NO_BINDING_NUMBER = 3,  // no binding number is free (binding lines carry all of 0000 to 9998)
  WIDL_EDIT_NOT_LISTED = 4,         // DelService: no listed service has the key
  WIDL_EDIT_NO_SERVICE_LINE = 5,    // the key is listed but no service line matches it
  WIDL_EDIT_NO_SERVICE = 6,         // AddService was given a null service
  WIDL_EDIT_NO_MEMORY = 7,          // memory ran out
};
// Why CWIDLDoc::InitWidlDoc stopped before the end (CWIDLDoc::GetInitStop).
enum {
  WIDL_INIT_COMPLETE = 0,         // every service line was read
  WIDL_INIT_NO_ROOT = 1,          // there is no `widl` line
  WIDL_INIT_MISSING_BINDING = 2,  // a service line names a binding no binding line carries
  WIDL_INIT_COPY_LIMIT = 3,       // the variables copied would pass the copy limit
  WIDL_INIT_NO_MEMORY = 4,        // memory ran out
};
// A short English description of a WIDL_INIT_ code ("no widl root line", ...).
TARVIK_API const char* WIDLDocInitStopText(int nStop);

// A WIDL knowledge base. Lines come from LoadXMLDoc, NewWidlDoc or the
// editing operations; the service list m_arrServices comes from InitWidlDoc
// and is kept in step with the lines by AddService and DelService. The line
// queries (GetServiceNum, GetServiceVersion) read the lines as they are now,
// which may differ from the list until InitWidlDoc runs again.
//
// Expected use: construct, LoadXMLDoc(path) (4 = loaded), InitWidlDoc(), then
// the list queries. Editing takes the first `widl` line as the root (lines
// before it, such as an XML declaration, and lines after its closing line
// are left where they are) and writes new services in front of the root's
// closing line. No operation saves; the caller does.
class TARVIK_API CWIDLDoc : public CXMLDoc {
 public:
  // An empty document: no lines, empty root strings, no services.
  CWIDLDoc();
  CWIDLDoc(const CWIDLDoc&) = delete;
  CWIDLDoc& operator=(const CWIDLDoc&) = delete;
  // Destroys every listed service, then the lines.
  ~CWIDLDoc() override;

  // A new default-constructed CWIDLDoc, owned by the caller (null when
  // memory runs out); the creator in classCWIDLDoc.
  static CRTTIObject* CreateObject();
  // &classCWIDLDoc.
  CRTTIInfo* GetRTTIClass() const override;

  // Replaces the lines by the empty knowledge base <widl version="2.0"></widl>
  // (two lines). The service list and the root strings are left as they are.
  // Returns 1; 0 with the lines unchanged when memory runs out.
  int NewWidlDoc();

  // Rebuilds m_arrServices (destroying the services it held) and the five
  // root strings from the lines. Returns 1 when a `widl` line exists and
  // every service line was read. Returns 0 when there is no `widl` line
  // (empty list, root strings unchanged), when a service line names a
  // binding that no binding line carries, or when reading a service line
  // would bring the variables copied so far past GetVariableCopyLimit():
  // the services before that line stay listed, that one and all later ones
  // are not. Why and where it stopped is kept (GetInitStop,
  // GetInitStopLine) until the next call. Nothing is thrown: when memory
  // runs out it stops as well (WIDL_INIT_NO_MEMORY) with the services
  // before the line listed.
  int InitWidlDoc();

  // Why the last InitWidlDoc returned 0 (a WIDL_INIT_ code), or
  // WIDL_INIT_COMPLETE when it returned 1 or has not run.
  int GetInitStop() const { return m_nInitStop; }
  // Where it stopped: the index of the service line it did not read, and
  // that line's physical line in its file (1-based; 0 when the line was not
  // read from a file). -1 and 0 when it did not stop at a service line.
  int GetInitStopLineIndex() const { return m_nInitStopIndex; }
  int GetInitStopLine() const { return m_nInitStopLine; }
  // The number of variable copies the last InitWidlDoc allowed (see
  // GetMaxVariableCopies); 0 before the first.
  size_t GetVariableCopyLimit() const { return m_nCopyLimit; }

  // Each service reads its own copy of the variables of its bindings, so a
  // binding of many variables named by many services costs memory far
  // beyond the file's size. InitWidlDoc stops before the variables it has
  // copied would pass the larger of GetMaxVariableCopies() and
  // kVariableCopiesPerLine copies per variable line of the document. The
  // setting is the process's, for every document, as the largest document
  // size is (default kDefaultMaxVariableCopies).
  static constexpr size_t kDefaultMaxVariableCopies = 1000000;
  static constexpr size_t kVariableCopiesPerLine = 8;
  static size_t GetMaxVariableCopies();
  static void SetMaxVariableCopies(size_t nCopies);

  // The first listed service with exactly this key (byte for byte; services
  // read from a file have lower-case keys), or null. The pointer stays the
  // document's and is valid until the service is deleted or replaced, the
  // next InitWidlDoc, or the document's destruction.
  CWIDLService* GetService(const CString& name, const CString& extend, const CString& provider) const;

  // The number of service lines in the document now (not of the list).
  int GetServiceNum() const;

  // Appends name, extend, provider and version of each listed service, in
  // list order, to the four arrays; they are not emptied first. When memory
  // runs out it appends nothing.
  void GetServiceIndex(CStringArray& names, CStringArray& extends, CStringArray& providers,
                       CStringArray& versions) const;

  // Finds the first service line whose "name", "extend" and "provider"
  // match, ASCII case ignored. Returns 1 with its "ver" in version ("0000"
  // when empty); 0 with version unchanged when no line matches (or memory
  // runs out).
  int GetServiceVersion(const CString& name, const CString& extend, const CString& provider,
                        CString& version) const;

  // Editing. AddService and DelService run through NoThrowCall
  // (platform/nothrow.h): an allocation failure anywhere beneath them gives
  // their failure result with the document unchanged, and nothing is thrown.
  // Each sets the code GetLastEditError reads.
  //
  // Copies *service in (service is read, never changed or kept).
  // Returns 2 when it was added as a new service: its block is written in
  // front of the root's closing line (of the last line when the root has
  // none) with free binding numbers and version "0000", and the copy is
  // appended to the list. Returns 1 when a service with exactly this key
  // was listed and has been replaced: the service line the key names (the
  // first carrying exactly the key, or when there is none the first that
  // matches it ignoring ASCII case) and its input and output binding
  // blocks go, the new block takes their place with the stored version
  // plus one, and the copy takes the old list position. A new binding
  // block keeps the old one's number, except when another service line
  // names that binding ("input" or "output"): the shared block then stays
  // as it was and the new block gets a number no binding line of the
  // document carries, as it does when the old line named no existing
  // binding. No other service reads back differently. Returns -1 with the
  // document unchanged when the document has no lines or no `widl` line,
  // when no binding number is free, when the listed key has no service
  // line, or when memory ran out.
  //
  // The block holds the whole definition: the service line carries every
  // attribute InitWidlDoc reads, in its order, with the service's own
  // values except "ver", "input" and "output" (the binding numbers); then
  // the input binding block, and the output binding block when the service
  // has an output binding (m_strOutput not empty, or variables in
  // m_OutputBinding), each with its own binding number, the binding's own
  // "type", and every variable with its eight attributes. The stored copy
  // is *service with m_strVer, m_strInput, m_strOutput and the bindings'
  // m_strName set to what the block carries (and no output binding when
  // none was written). So the listed copy and the one read back from the
  // saved file agree field by field for a service as InitWidlDoc gives it,
  // such as one imported from another knowledge base; of a service made
  // otherwise the file reads back with the reader's rules applied (keys
  // and method lower-cased, empty variable type and usage as "STRING" and
  // "NORMAL", "username" and "password" renamed).
  int AddService(CWIDLService* service);

  // Deletes the listed service with exactly this key: its service line (the
  // first carrying exactly the key, else the first matching it ignoring
  // ASCII case), its input and output binding blocks, and its list entry,
  // destroying the object. A block is the first binding line named by the
  // line's "input" (or "output") through its closing line (that binding
  // line alone when it has none), counted without the service line itself
  // when that stands inside it; it stays when the attribute is empty or
  // names no binding, and when another service line names the same binding
  // ("input" or "output"). Returns 1
  // when deleted; 0 with nothing changed when the key is not listed, has no
  // service line, or memory ran out.
  int DelService(const CString& name, const CString& extend, const CString& provider);

  // Why the last AddService or DelService failed: one of the WIDL_EDIT_
  // codes below; WIDL_EDIT_OK after one that succeeded (and before any).
  int GetLastEditError() const;

  // Class-info record: "CWIDLDoc", sizeof(CWIDLDoc), CreateObject. Linked
  // into the class-info chain when the module loads, unlinked when it
  // unloads.
  static CRTTIInfo classCWIDLDoc;

  CString m_strName;      // root "name"
  CString m_strVersion;   // root "version"
  CString m_strTemplate;  // root "template"
  CString m_strBaseUrl;   // root "baseurl"
  CString m_strObjMode;   // root "objmode"
  CPtrArray m_arrServices;  // CWIDLService*, owned by the document

 private:
  int m_nInitStop = 0;        // WIDL_INIT_ code of the last InitWidlDoc
  int m_nInitStopIndex = -1;  // the service line it stopped at
  int m_nInitStopLine = 0;    // and that line's physical line
  size_t m_nCopyLimit = 0;    // the copy limit it applied

  friend class CWIDLDocTestAccess;
  friend class tarvik_widl::ImportBatch;  // AddService for many services at once
  struct ServiceReader;  // InitWidlDoc's handler of the walk (widl/WIDLWalk.h)

  int m_nLastEditError = WIDL_EDIT_OK;  // see GetLastEditError

  // Reads the service line at index line into a new service and appends it
  // to the list. 0 (nothing listed) when the line is not a service line or
  // names a binding that does not exist.
  int InitService(const int& line);
  // Appends the variables of the binding named name to binding and sets its
  // name and type. 0 with binding unchanged when no binding line has that
  // name (exactly).
  int InitBinding(const CString& name, CWIDLBinding& binding) const;
  // 1 with first = the first binding line named name (exactly) and last =
  // the line closing it (-1 when none); 0 with both unchanged otherwise.
  int GetBindingLine(const CString& name, int& first, int& last) const;
  // 1 with index = position in the list of the first service with exactly
  // this key; 0 with index = -1.
  int IsServiceExisted(const CString& name, const CString& extend, const CString& provider,
                       int& index) const;
  // 1 with line = index of the first service line matching the key (ASCII
  // case ignored); 0 with line unchanged.
  int GetServiceLine(const CString& name, const CString& extend, const CString& provider,
                     int& line) const;
  // 1 with binding = "input" of the matching service line (possibly ""); 0
  // with binding unchanged.
  int GetServiceBindingNum(const CString& name, const CString& extend, const CString& provider,
                           CString& binding) const;

  // Adds service (a copy the document takes on success) as a new service.
  // 1 on success; 0, with the document unchanged and the copy still the
  // caller's, when no binding number is free or the document has no lines
  // (the reason in m_nLastEditError).
  int NewService(CWIDLService* service);
  // Replaces the listed service with service's key by service (taken on
  // success). 1 on success; 0 with the document unchanged and the copy
  // still the caller's when the key is not listed, has no service line, or
  // needs a binding number and none is free (the reason in m_nLastEditError).
  int UpdateService(CWIDLService* service);
  // The lowest binding number ("%04d", 0000 to 9998) that no binding line
  // before the root's closing line carries (every binding line counts when
  // the root has no closing line or there is no root); "" when every one
  // is taken, however many service lines there are.
  CString GetNewBindingNum() const;
  // version read as a decimal number, plus one, as four digits: "0041" ->
  // "0042", "9999" -> "0000", "" -> "0001". A text that is not one to four
  // digits still gives four digits (the number taken modulo 10000).
  CString GetNewVersion(const CString& version) const;

  // InitWidlDoc's reading, with at = the service line being read; a
  // WIDL_INIT_ code.
  int ReadServices(int& at);
  void DestroyServices();
  // The lines of one service block, built with m_strLineContext; the caller
  // hands them to AddLine. The service line carries every attribute the
  // reader reads, with version as "ver", inputNum as "input" and outputNum
  // as "output"; the input binding block (named inputNum) follows, then,
  // when outputNum is not empty, the output binding block (named
  // outputNum). Each binding line carries "name" and the binding's own
  // "type"; each variable line the variable's eight attributes.
  void BuildServiceBlock(const CWIDLService& service, const CString& inputNum, const CString& outputNum,
                         const CString& version, CPtrArray& lines) const;
  // Sets the stored copy to what its block carries: the version and the
  // binding numbers written, and no output binding when none was written.
  static void MatchWrittenBlock(CWIDLService& service, const CString& inputNum, const CString& outputNum,
                                const CString& version);
  // Whether service has an output binding to write: one named, or one
  // holding variables (which a binding left unnamed would lose).
  static bool HasOutputBinding(const CWIDLService& service);
  // Appends to lines one binding block: binding's lines, named bindingNum.
  void AppendBindingBlock(const CWIDLBinding& binding, const CString& bindingNum, CPtrArray& lines) const;
  // What deleting or replacing the service line at index line has to know
  // of the binding it names bindingNum, found in one walk of the lines: its
  // block (first through last; first -1: none), which is the first binding
  // line of that name through its closing line (that line alone when it has
  // none), without the service line when that stands inside, and none when
  // bindingNum is empty, names no binding line, or is named by another
  // service line too ("input" or "output"); and whether another binding
  // line of that name, outside the block, stands before the service line.
  struct BlockPlace {
    int first;
    int last;
    bool otherBefore;
  };
  // The places of the line's input and output blocks (the output's none
  // when it names the input's binding: that block goes once), and the first
  // line of the outermost binding block holding the service line between
  // its opening and closing lines (-1: none).
  struct BlockPlaces {
    BlockPlace input;
    BlockPlace output;
    int enclosing;
  };
  void FindOwnBlocks(int line, const CString& inputNum, const CString& outputNum, BlockPlaces& places) const;
  // One binding's place; with enclosing, also sets *enclosing (left as it
  // is when no block holds the line).
  void FindOwnBlock(int line, const CString& bindingNum, BlockPlace& place, int* enclosing) const;
  // Frees the service line at index line and the lines of its blocks.
  void RemoveServiceLines(int line, const BlockPlaces& places);
  // UpdateService for the listed service at list position index.
  int ReplaceService(int index, CWIDLService* service);
  // The bodies of AddService and DelService, run through NoThrowCall.
  int AddServiceBody(const CWIDLService* service);
  int DelServiceBody(const CString& name, const CString& extend, const CString& provider);
  // The line closing the first `widl` line, or -1 when there is no `widl`
  // line or it has no closing line.
  int GetRootCloseLine() const;
  // The lowest wanted binding numbers ("%04d", 0000 to 9998, in increasing
  // order) that no binding line before index limit carries, into
  // nums[0..wanted); returns how many were found (fewer only when the
  // numbers run out).
  int FreeBindingNums(int limit, CString* nums, int wanted) const;
  // The service line that editing the listed key acts on: the first whose
  // "name", "extend" and "provider" equal the key byte for byte, else the
  // first matching it ignoring ASCII case. 1 with line set; 0 with line
  // unchanged when no line matches.
  int GetEditLine(const CString& name, const CString& extend, const CString& provider, int& line) const;
};
