// The line-document library: an XML document held as an ordered array of
// lines, one tag per line.
//
// Reading tokenises the markup: every start tag, empty-element tag and end
// tag becomes one CXMLLine; an XML declaration, comment, processing
// instruction, CDATA section or doctype becomes one raw-text line kept
// verbatim; white space between tags is dropped. Attribute values are
// decoded on read (the five predefined entities and numeric references)
// and escaped on write, so every value survives a save and a load. Bytes
// are kept in the host's code page; no DTD is read and no other entity is
// expanded. Structure is not checked (an element without its closing line
// loads), markup is (see XMLDOC_LOAD_MALFORMED).
//
// The file as written: one physical line per CXMLLine, each ended by "\r\n";
// "<name a=\"v\">", "<name a=\"v\"/>", "</name>", or a raw line's text as it
// stands. Values are in double quotes with '&', '<', '>' and '"' written as
// &amp; &lt; &gt; &quot; and every byte below 0x20 as a decimal reference
// ("&#9;"), so no value breaks a line; other bytes (GBK included) are
// written as they are. A file the library wrote loads and saves again byte
// for byte.
//
// As read: either quote kind, any white space layout, several tags on one
// physical line or one tag over several. Text between tags (rare in these
// files) becomes a raw line of its own, trimmed of the white space around
// it and kept verbatim. In values, the five predefined entities and decimal
// or hexadecimal character references are decoded; a reference beyond ASCII
// becomes the character's code-page-936 bytes (values are held in that code
// page), and is written back as those bytes. Malformed: a '&' that starts
// none of these; a reference to 0, to a surrogate, beyond Unicode, or to a
// character that code page 936 does not hold; a '<' inside a value; a '<'
// never closed; an unterminated value; a NUL byte anywhere. An empty file,
// or one of white space only, is a document without lines.
//
// Names of elements and attributes, and line contexts, are held once per
// process (for its lifetime); lines point to them.
//
// A document and its lines are used by one thread at a time; different
// documents may be used on different threads at once.
#pragma once

#include "linedoc/export.h"
#include "platform/AtomicFile.h"
#include "platform/platform.h"

class CRTTIObject;
namespace tarvik_linedoc {
struct LineImpl;
struct LineAccess;
}  // namespace tarvik_linedoc

// ---- Class-info records -------------------------------------------------------
// A record per class in one chain headed by CRTTIObject::classCRTTIObject.
// The chain may close on itself (a record's next may be the head).
struct TARVIK_LINEDOC_API CRTTIInfo {
  char m_szClassName[1024];
  int m_nObjectSize;
  CRTTIObject* (*m_pfnCreateObject)();
  CRTTIInfo* m_pBaseClass;
  CRTTIInfo* m_pNextClass;
};

class TARVIK_LINEDOC_API CRTTIObject {
 public:
  CRTTIObject() = default;
  virtual ~CRTTIObject();
  virtual CRTTIInfo* GetRTTIClass() const;

  static CRTTIInfo classCRTTIObject;
  // The last record of the chain: walking from the head, the first record
  // whose next is null or the head.
  static CRTTIInfo* GetLastRTTIClass();
  // The record with this name, walking from the head; null when absent.
  static CRTTIInfo* FindRTTIClass(const char* lpszClassName);
};

// ---- Lines --------------------------------------------------------------------------
// Line types.
enum {
  XMLLINE_CLOSED = 0,   // <a .../>: element closed in itself
  XMLLINE_OPEN = 1,     // <a ...>: opening tag
  XMLLINE_CLOSE = 2,    // </a>: closing tag
  XMLLINE_RAW = 3,      // declaration, comment, PI, CDATA, doctype: kept verbatim
};

class TARVIK_LINEDOC_API CXMLLine {
 public:
  // Every line is constructed with its document's line context.
  explicit CXMLLine(const CString& strContext = CString());
  CXMLLine(const CXMLLine&);
  CXMLLine& operator=(const CXMLLine&);
  virtual ~CXMLLine();

  void SetElement(const CString& strName);
  const CString& GetElement() const;
  // XMLLINE_CLOSED, XMLLINE_OPEN, XMLLINE_CLOSE or XMLLINE_RAW.
  void SetType(int nType);
  int GetType() const;

  // Appends an attribute (order is kept; a name may repeat, the first wins
  // on lookup).
  void AddAttribute(const CString& strName, const CString& strValue);
  // Sets the value of the first attribute with this name, appending it
  // when absent. Returns TRUE.
  BOOL SetAttrValue(const CString& strName, const CString& strValue);
  // The value of the first attribute with this name; "" when absent.
  CString GetAttrValue(const CString& strName) const;
  // Pointer to the value, or null when absent; valid until the line changes.
  const CString* FindAttrValue(const char* lpszName) const;
  int GetAttrCount() const;
  const CString& GetAttrName(int i) const;
  const CString& GetAttrValueAt(int i) const;

  // TRUE for an opening or self-closed line of element strName (exact).
  BOOL IsElementOK(const CString& strName) const;

  // Replaces the line by text. The text is parsed as one tag when it is one
  // ("</binding>" becomes a closing line of binding, "<a x='1'/>" a
  // self-closed line), whatever bRaw says, and kept verbatim as a raw line
  // otherwise. nPos is reserved (-1). Returns TRUE; FALSE, with the line
  // unchanged, for text that is malformed markup (a '<' never closed, an
  // unterminated value, a NUL byte...), which would make the document's
  // file unreadable.
  BOOL SetLine(const CString& strText, BOOL bRaw, int nPos);
  // The line as it is written to a file (without a line break).
  CString GetLine() const;
  // Raw text of a XMLLINE_RAW line.
  const CString& GetRawText() const;

  // The physical line (1-based) of the file where the tag started; 0 for a
  // line that was not read from a file.
  int GetSourceLine() const;
  void SetSourceLine(int n);

  const CString& GetContext() const;

  // Lines are allocated by the library's own operators: a line the reader
  // makes shares one block with its attributes, taken from larger blocks
  // shared by the lines of a load. Create lines with new, free them with
  // delete, as any object.
  static void* operator new(size_t n);
  static void operator delete(void* p) noexcept;

 private:
  friend class CXMLDoc;
  friend struct tarvik_linedoc::LineAccess;
  explicit CXMLLine(tarvik_linedoc::LineImpl* pImpl) noexcept : m_pImpl(pImpl) {}
  tarvik_linedoc::LineImpl* m_pImpl;  // one block: the line and its attributes
};

// ---- Load results -----------------------------------------------------------------
enum {
  XMLDOC_LOAD_CANNOT_OPEN = 1,  // the file does not exist or cannot be opened
  XMLDOC_LOAD_CANNOT_READ = 2,  // reading failed part way
  XMLDOC_LOAD_MALFORMED = 3,    // markup that cannot be tokenised
  XMLDOC_LOAD_OK = 4,           // loaded
  XMLDOC_LOAD_TOO_LARGE = 5,    // larger than CXMLDoc::GetMaxDocumentSize()
};
// A short English description of a load code ("malformed markup", ...).
TARVIK_LINEDOC_API const char* XMLDocLoadCodeText(int nCode);

// ---- Failing steps -------------------------------------------------------------------
// The step at which a load or a save failed, kept on the document beside the
// system's error (see CXMLDoc::GetSaveFailStep). Each has a short word that
// stays as it is, for tools to print and match (XMLDocStepName).
enum {
  XMLDOC_STEP_NONE = 0,          // ""             nothing failed
  XMLDOC_STEP_NO_NAME = 1,       // "no-name"      the document has no file to save to
  XMLDOC_STEP_CONTENT = 2,       // "content"      a NUL byte in a name or value, or Encrypt/Decrypt failed
  XMLDOC_STEP_MEMORY = 3,        // "memory"       memory ran out
  XMLDOC_STEP_LINK = 4,          // "link"         a symbolic link that cannot be followed (a loop)
  XMLDOC_STEP_NOT_A_FILE = 5,    // "not-a-file"   a folder, FIFO, device or socket, not a regular file
  XMLDOC_STEP_READ_ONLY = 6,     // "read-only"    the file is read-only (see SaveXMLDoc)
  XMLDOC_STEP_OPEN = 7,          // "open"         the file cannot be opened
  XMLDOC_STEP_READ = 8,          // "read"         reading failed part way
  XMLDOC_STEP_CREATE = 9,        // "create"       the temporary file cannot be created
  XMLDOC_STEP_WRITE = 10,        // "write"        writing the temporary file failed (disk full, too large)
  XMLDOC_STEP_FLUSH = 11,        // "flush"
  XMLDOC_STEP_SYNC = 12,         // "sync"         the temporary file cannot be synced to the device
  XMLDOC_STEP_CLOSE = 13,        // "close"
  XMLDOC_STEP_RENAME = 14,       // "rename"       the temporary file cannot replace the file
  XMLDOC_STEP_SYNC_FOLDER = 15,  // "sync-folder"  the replacement cannot be made durable (undone)
};
// The step's word ("write"); "" for XMLDOC_STEP_NONE, "unknown" otherwise.
TARVIK_LINEDOC_API const char* XMLDocStepName(int nStep);

// ---- Side files left by saves ------------------------------------------------------
// A save is a replacement by CAtomicFile (platform/AtomicFile.h): it writes
// "<file>.~<pid>-<n>.tmp" and, for a moment, "<file>.~<pid>-<n>.old" beside
// the file (beside the target when the file is a symbolic link), as every
// file the system writes does. A save that is killed midway leaves them.
// The next save of the file removes the .tmp files of processes that are no
// longer running, and their .old files while the file itself exists (an
// .old file is then a second name of an older version).
//
// Lists the side files of strPath whose process is no longer running, as
// full paths, in arrPaths (appended). Returns their count, or -1 when the
// folder cannot be read. Any thread.
TARVIK_LINEDOC_API int XMLDocListSideFiles(const CString& strPath, CStringArray& arrPaths);

// ---- Reading on several threads --------------------------------------------------
// LoadXMLDoc and SetXMLDoc read a document of several MiB in parts, one per
// processor (at most 8, and at least 1 MiB a part), on threads of their own
// that end before the call returns; the lines, their physical lines and the
// first fault are those of a reading on one thread. Sets the most threads a
// reading may use, for the whole process and from any thread: 1 reads on the
// calling thread only, 0 (the default) or less one per processor.
TARVIK_LINEDOC_API void XMLDocSetReadThreads(int nThreads);

// ---- File writing seam --------------------------------------------------------------
// Saving goes through the seam of every replacement (CAtomicFileSystem in
// platform/AtomicFile.h, which lists the steps and what a failure at each
// undoes), so that tests can make any step fail. Each function returns true
// on success; on failure it leaves the system's error where
// tarvik_file::LastError() reads it, and the document keeps that error with
// the failing step.
using CXMLFileSystem = CAtomicFileSystem;

// ---- Documents ------------------------------------------------------------------------
// No operation of a document or a line throws: an allocation failure is that
// operation's failure result (0, -1, FALSE, a load code other than
// XMLDOC_LOAD_OK, or an empty string for the functions that return text),
// with the document or line unchanged. Constructing lines and documents is
// the caller's allocation and throws as new does.
class TARVIK_LINEDOC_API CXMLDoc : public CRTTIObject {
 public:
  CXMLDoc();
  CXMLDoc(const CXMLDoc&) = delete;
  CXMLDoc& operator=(const CXMLDoc&) = delete;
  // Frees every line.
  ~CXMLDoc() override;
  CRTTIInfo* GetRTTIClass() const override;

  // Reads the file into lines. Returns XMLDOC_LOAD_OK (4) and remembers the
  // path for SaveXMLDoc; any other code on failure, with the document
  // unchanged and the code and the physical line kept in m_nLoadError and
  // m_nLoadErrorLine, the failing step and system error in
  // GetLoadFailStep/GetLoadFailError (all cleared by the next successful
  // load). The file is opened without waiting and read only when it is a
  // regular file (on Windows a disk file): a folder, FIFO or device gives
  // XMLDOC_LOAD_CANNOT_OPEN with the step XMLDOC_STEP_NOT_A_FILE. A symbolic
  // link is followed.
  virtual int LoadXMLDoc(const CString& strPath);
  // Writes the lines back to the file last loaded (or given to
  // SaveXMLDocAs), atomically: a temporary file in the same folder, created
  // exclusively with the old file's permission bits, flushed and synced,
  // renamed over the old one, the folder synced (a CAtomicFile).
  // Non-zero on success; 0 on any failure, with the old file whole and no
  // temporary file left. Also 0, writing nothing, when there is no file name
  // or a name or value holds a NUL byte (no document can carry one). The
  // lines are never changed.
  //
  // On POSIX a file reached through a symbolic link is saved where the link
  // leads (the temporary file beside the target); the link stays. A file that is
  // read-only (no write permission for this user, no write bit at all, a
  // read-only file system; on Windows the read-only attribute) is refused,
  // and so is a name that is not a regular file: 0, file untouched. Side
  // files left by killed saves of the file are removed first (see
  // XMLDocListSideFiles). After any failure GetSaveFailStep and
  // GetSaveFailError say where and why; a successful save clears them.
  // Hosts should ignore SIGXFSZ, so that a file past the size limit fails
  // the write (step "write", EFBIG) instead of killing the process.
  virtual int SaveXMLDoc();
  // Replaces the content by an empty document (no lines); returns 1. The
  // file name is kept.
  virtual int NewXMLDoc();
  // Replaces the content by the lines of text (same rules as loading);
  // XMLDOC_LOAD_OK, or a failure code with the document unchanged and the
  // code and line kept as for LoadXMLDoc.
  virtual int SetXMLDoc(const CString& strText);
  // The document as text: one line per line, each ended by "\r\n".
  virtual CString GetXMLDoc() const;
  // A flag kept for callers; the library never saves on its own.
  virtual BOOL GetAutoSaveFlag() const;
  virtual void SetAutoSaveFlag(BOOL bAutoSave);
  // Whole-file read and atomic write (the primitives of Load and Save).
  // ReadFromFile: XMLDOC_LOAD_OK, or XMLDOC_LOAD_CANNOT_OPEN, _CANNOT_READ,
  // _TOO_LARGE (checked before reading); strText is undefined after a
  // failure. SaveToFile: 1, or 0 as SaveXMLDoc.
  virtual int ReadFromFile(const CString& strPath, CString& strText);
  virtual int SaveToFile(const CString& strPath, const CString& strText);
  // Stored documents carry no version of their own: both return 1.
  virtual int PreUpdateVersion();
  virtual int AfterUpdateVersion();
  // Stored documents are not encrypted; both return 1 and leave the text.
  virtual int Encrypt(CString& strText);
  virtual int Decrypt(CString& strText);

  // Saves to strPath and, on success, makes it the document's file.
  int SaveXMLDocAs(const CString& strPath);

  // First index at or after nFrom of an opening or self-closed strTag
  // line; -1 when none (or nFrom outside the document).
  int GetTagLine(int nFrom, const CString& strTag) const;
  // Index of the line closing the element opened at nLine, counting nested
  // elements of the same name; -1 when there is none or nLine is not an
  // opening line. Scans forward from nLine only as far as the match.
  int GetMatchTagLine(int nLine) const;
  // Insert before nAt (0..count). The document owns the lines; the array
  // form inserts in order (skipping null pointers) and empties the caller's
  // array. Returns 1, or 0 with nothing changed (and nothing owned) when
  // nAt is outside or pLine is null. A line must not be in a document
  // already. Inserting one line at a time in the middle moves the lines
  // after it: build an array and insert it once.
  int AddLine(int nAt, CXMLLine* pLine);
  int AddLine(int nAt, CPtrArray& arrLines);
  // Removes and frees lines; later lines move up. Returns 1, or 0 with
  // nothing changed when the range is outside the document.
  int DelLine(int nLine);
  int DelLine(int nAt, int nCount);
  CXMLLine* GetLine(int nLine) const;  // null outside
  int GetLineCount() const { return m_arrLines.GetSize(); }

  // Why the last load failed: its step (XMLDOC_STEP_OPEN, _NOT_A_FILE,
  // _READ, _CONTENT, _MEMORY; XMLDOC_STEP_NONE for malformed markup and a
  // file too large, which m_nLoadError says) and the system's error (errno
  // on POSIX, GetLastError on Windows; 0 when none). Cleared by a good load.
  int GetLoadFailStep() const { return m_nLoadFailStep; }
  DWORD GetLoadFailError() const { return m_dwLoadFailError; }
  // The last failed load for people: "cannot open the file: not a regular
  // file", "cannot open the file: No such file or directory"; "" when the
  // last load succeeded.
  CString GetLoadFailText() const;
  // Where and why the last save failed: a XMLDOC_STEP_ code and the system's
  // error (0 when none, as for read-only or not-a-file). Both are cleared by
  // a successful save.
  int GetSaveFailStep() const { return m_nSaveFailStep; }
  DWORD GetSaveFailError() const { return m_dwSaveFailError; }
  // The last failed save for people: "cannot write the temporary file: File
  // too large", "the file is read-only"; "" after a successful save.
  CString GetSaveFailText() const;

  // Largest file LoadXMLDoc reads, in bytes (default 512 MiB).
  static size_t GetMaxDocumentSize();
  static void SetMaxDocumentSize(size_t nBytes);

  static CRTTIInfo classCXMLDoc;

  CPtrArray m_arrLines;        // CXMLLine*, owned
  CString m_strLineContext;    // given to every new line
  CString m_strFileName;       // the document's file
  int m_nLoadError;            // code of the last failed load, 0 after a good one
  int m_nLoadErrorLine;        // its physical line (1-based), 0 when not known
  BOOL m_bAutoSave;

 private:
  void SetLoadFail(int nCode, int nLine, int nStep, DWORD dwError);
  // The load code of a whole-file read's result, with the step and error
  // kept for GetLoadFailStep and GetLoadFailError.
  int ReadResult(int nRead, unsigned nError);
  // SetXMLDoc of the n bytes at p.
  int SetText(const char* p, size_t n);
  // True when this document's ReadFromFile, Decrypt and SetXMLDoc are the
  // library's own: a load may then parse the file where it lies.
  bool ReadsFileAsIs();
  int m_nLoadFailStep;
  DWORD m_dwLoadFailError;
  int m_nSaveFailStep;
  DWORD m_dwSaveFailError;
};
