// The MFC subset: run-time classes with dynamic creation, message maps,
// windows, modeless dialogs, threads with message queues, module state and
// the chain of extension modules, resources and AfxMessageBox.
//
// Same interface on both backends; posix/ implements it on our own queues
// and threads, win32/ over the real Win32 API.
#pragma once

#include <functional>

#include "platform/export.h"
#include "platform/strings.h"
#include "platform/types.h"
#include "platform/win32api.h"

#ifndef afx_msg
#  define afx_msg
#endif

class CObject;
class CCmdTarget;
class CWnd;
class CWinThread;

// ---- Run-time classes ------------------------------------------------------------
struct TARVIK_PLATFORM_API CRuntimeClass {
  const char* m_lpszClassName;
  int m_nObjectSize;
  CObject* (*m_pfnCreateObject)();  // null when not dynamically creatable
  CRuntimeClass* m_pBaseClass;

  // A new object of this class, or null when the class is not creatable.
  CObject* CreateObject() const;
  BOOL IsDerivedFrom(const CRuntimeClass* pBaseClass) const;
  // The class with this name among those declared with IMPLEMENT_DYNAMIC,
  // IMPLEMENT_DYNCREATE or IMPLEMENT_RUNTIMECLASS in any loaded module, or null.
  static CRuntimeClass* FromName(const char* lpszClassName);
};

// Registers a run-time class for FromName while its module is loaded
// (the IMPLEMENT_ macros make one per class).
struct TARVIK_PLATFORM_API AFX_CLASSINIT {
  explicit AFX_CLASSINIT(CRuntimeClass* pNewClass);
  ~AFX_CLASSINIT();
  CRuntimeClass* m_pClass;
};

#define RUNTIME_CLASS(class_name) (class_name::GetThisClass())

#define DECLARE_DYNAMIC(class_name)                         \
 public:                                                    \
  [[maybe_unused]] static CRuntimeClass* GetThisClass();    \
  [[maybe_unused]] CRuntimeClass* GetRuntimeClass() const override;

#define DECLARE_DYNCREATE(class_name)                       \
  DECLARE_DYNAMIC(class_name)                               \
  [[maybe_unused]] static CObject* CreateObject();

#define TARVIK_IMPLEMENT_RUNTIMECLASS(class_name, base_class_name, pfnNew)                    \
  CRuntimeClass* class_name::GetThisClass() {                                                 \
    static CRuntimeClass rc = {#class_name, static_cast<int>(sizeof(class_name)), pfnNew,     \
                               RUNTIME_CLASS(base_class_name)};                               \
    return &rc;                                                                               \
  }                                                                                           \
  CRuntimeClass* class_name::GetRuntimeClass() const { return class_name::GetThisClass(); }  \
  static const AFX_CLASSINIT _init_##class_name(class_name::GetThisClass());

#define IMPLEMENT_DYNAMIC(class_name, base_class_name) \
  TARVIK_IMPLEMENT_RUNTIMECLASS(class_name, base_class_name, nullptr)

#define IMPLEMENT_DYNCREATE(class_name, base_class_name)                  \
  CObject* class_name::CreateObject() { return new class_name; }          \
  TARVIK_IMPLEMENT_RUNTIMECLASS(class_name, base_class_name, class_name::CreateObject)

class TARVIK_PLATFORM_API CObject {
 public:
  static CRuntimeClass* GetThisClass();
  virtual CRuntimeClass* GetRuntimeClass() const;
  virtual ~CObject();
  BOOL IsKindOf(const CRuntimeClass* pClass) const;

 protected:
  CObject() = default;
  CObject(const CObject&) = default;
  CObject& operator=(const CObject&) = default;
};

// ---- Message maps -----------------------------------------------------------------
// An entry maps one message to a handler; the handler is reached through a
// thunk that the ON_ macros generate, so no member-pointer casts are needed.
struct AFX_MSGMAP_ENTRY {
  UINT nMessage;   // 0 ends the table
  UINT nKind;      // 1 window message (ON_MESSAGE), 2 thread message (ON_THREAD_MESSAGE)
  LRESULT (*pfnThunk)(CCmdTarget* pTarget, WPARAM wParam, LPARAM lParam);
};

struct AFX_MSGMAP {
  const AFX_MSGMAP* (*pfnGetBaseMap)();
  const AFX_MSGMAP_ENTRY* lpEntries;
};

#define DECLARE_MESSAGE_MAP()                                   \
 private:                                                       \
  static const AFX_MSGMAP_ENTRY _messageEntries[];              \
 protected:                                                     \
  static const AFX_MSGMAP messageMap;                           \
  static const AFX_MSGMAP* _GetBaseMessageMap();                \
 public:                                                        \
  [[maybe_unused]] static const AFX_MSGMAP* GetThisMessageMap(); \
  [[maybe_unused]] const AFX_MSGMAP* GetMessageMap() const override;

#define BEGIN_MESSAGE_MAP(theClass, baseClass)                                              \
  const AFX_MSGMAP* theClass::_GetBaseMessageMap() { return baseClass::GetThisMessageMap(); } \
  const AFX_MSGMAP* theClass::GetThisMessageMap() { return &theClass::messageMap; }          \
  const AFX_MSGMAP* theClass::GetMessageMap() const { return &theClass::messageMap; }        \
  const AFX_MSGMAP theClass::messageMap = {&theClass::_GetBaseMessageMap,                     \
                                           &theClass::_messageEntries[0]};                    \
  const AFX_MSGMAP_ENTRY theClass::_messageEntries[] = {

// Handler: afx_msg LRESULT memberFxn(WPARAM, LPARAM); for window messages.
#define ON_MESSAGE(message, memberFxn)                                                   \
  {static_cast<UINT>(message), 1u, [](CCmdTarget* pT, WPARAM w, LPARAM l) -> LRESULT {    \
     return static_cast<ThisMessageMapClass*>(pT)->memberFxn(w, l);                      \
   }},

// Handler: afx_msg void memberFxn(WPARAM, LPARAM); for thread messages.
#define ON_THREAD_MESSAGE(message, memberFxn)                                            \
  {static_cast<UINT>(message), 2u, [](CCmdTarget* pT, WPARAM w, LPARAM l) -> LRESULT {    \
     static_cast<ThisMessageMapClass*>(pT)->memberFxn(w, l);                             \
     return 0;                                                                           \
   }},

#define END_MESSAGE_MAP() {0u, 0u, nullptr}};

// Classes with a message map also say which class they are, for the thunks:
//   class CMyWnd : public CWnd { TARVIK_MESSAGE_MAP_CLASS(CMyWnd) ... DECLARE_MESSAGE_MAP() };
// DECLARE_MESSAGE_MAP_FOR(theClass) does both.
#define DECLARE_MESSAGE_MAP_FOR(theClass) \
 protected:                               \
  typedef theClass ThisMessageMapClass;   \
  DECLARE_MESSAGE_MAP()

class TARVIK_PLATFORM_API CCmdTarget : public CObject {
 public:
  static CRuntimeClass* GetThisClass();
  CRuntimeClass* GetRuntimeClass() const override;
  ~CCmdTarget() override;
  static const AFX_MSGMAP* GetThisMessageMap();
  virtual const AFX_MSGMAP* GetMessageMap() const;
  // The first entry for nMessage of the given kind, searching this class's
  // map and then its bases' maps; null when there is none.
  const AFX_MSGMAP_ENTRY* FindMessageEntry(UINT nMessage, UINT nKind) const;

 protected:
  CCmdTarget() = default;
};

// ---- Windows ----------------------------------------------------------------------
class CDataExchange {
 public:
  BOOL m_bSaveAndValidate = FALSE;
  CWnd* m_pDlgWnd = nullptr;
};

class TARVIK_PLATFORM_API CWnd : public CCmdTarget {
 public:
  CWnd();
  CWnd(const CWnd&) = delete;
  CWnd& operator=(const CWnd&) = delete;
  // Destroys the window if it still exists.
  ~CWnd() override;
  static CRuntimeClass* GetThisClass();
  CRuntimeClass* GetRuntimeClass() const override;
  static const AFX_MSGMAP* GetThisMessageMap();
  const AFX_MSGMAP* GetMessageMap() const override;

  // Creates a hidden window of the calling thread that receives posted
  // messages (a message-only window on Windows). Its messages go to
  // WindowProc. FALSE when it cannot be created or this object already has
  // a window.
  BOOL CreateMessageWindow();

  // The window handle; null for a null CWnd pointer, as in MFC.
  HWND GetSafeHwnd() const;
  operator HWND() const { return GetSafeHwnd(); }
  // The CWnd attached to a window of this process, or null.
  static CWnd* FromHandlePermanent(HWND hWnd);

  BOOL ShowWindow(int nCmdShow);
  BOOL IsWindowVisible() const;
  // Centres the window on its owner, or on the screen when there is none.
  void CenterWindow(CWnd* pAlternateOwner = nullptr);
  // Destroys the window; its pending messages are dropped. TRUE when a
  // window was destroyed.
  virtual BOOL DestroyWindow();
  BOOL PostMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);

  // Dispatches to the message map (ON_MESSAGE entries), else to
  // DefWindowProc.
  virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
  virtual LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam);
  // Called after the window is gone; the default does nothing.
  virtual void PostNcDestroy();

  HWND m_hWnd;

  // Backend glue: attaches this object to a window made by the backend.
  void AttachHandle(HWND hWnd);
  void DetachHandle();
};

class TARVIK_PLATFORM_API CDialog : public CWnd {
 public:
  CDialog();
  explicit CDialog(UINT nIDTemplate, CWnd* pParentWnd = nullptr);
  ~CDialog() override;
  static CRuntimeClass* GetThisClass();
  CRuntimeClass* GetRuntimeClass() const override;
  static const AFX_MSGMAP* GetThisMessageMap();
  const AFX_MSGMAP* GetMessageMap() const override;

  // Creates the dialog modeless from template nIDTemplate, found through
  // the current resource handle (then the chain of modules). The window is
  // visible only when the template says WS_VISIBLE. FALSE when the template
  // is not found or the window cannot be made.
  BOOL Create(UINT nIDTemplate, CWnd* pParentWnd = nullptr);
  // Called once the window and its controls exist, before the window is
  // shown; the default calls DoDataExchange and returns TRUE.
  virtual BOOL OnInitDialog();
  virtual void DoDataExchange(CDataExchange* pDX);
  // A modeless dialog ends by hiding; the defaults hide the window and
  // leave destroying it to its owner.
  virtual void OnOK();
  virtual void OnCancel();

  UINT m_nIDHelp;
  UINT m_nIDTemplate;
  CWnd* m_pParentWnd;
};

// ---- Threads ----------------------------------------------------------------------
class TARVIK_PLATFORM_API CWinThread : public CCmdTarget {
 public:
  CWinThread();
  CWinThread(const CWinThread&) = delete;
  CWinThread& operator=(const CWinThread&) = delete;
  // Closes the thread handle. Does not stop the thread.
  ~CWinThread() override;
  static CRuntimeClass* GetThisClass();
  CRuntimeClass* GetRuntimeClass() const override;
  static const AFX_MSGMAP* GetThisMessageMap();
  const AFX_MSGMAP* GetMessageMap() const override;

  // Starts the thread (suspended with CREATE_SUSPENDED). The thread has its
  // message queue before this returns, so a message posted to it at once is
  // kept. Fills m_hThread and m_nThreadID; FALSE when the thread cannot be
  // made. The thread runs InitInstance, then Run when it returned TRUE (else
  // ExitInstance), and ends; with m_bAutoDelete it then deletes this object.
  BOOL CreateThread(DWORD dwCreateFlags = 0, UINT nStackSize = 0,
                    LPSECURITY_ATTRIBUTES lpSecurityAttrs = nullptr);
  BOOL SetThreadPriority(int nPriority);
  int GetThreadPriority();
  DWORD ResumeThread();
  BOOL PostThreadMessage(UINT message, WPARAM wParam, LPARAM lParam);

  // Runs first on the new thread; the default returns FALSE (the thread
  // then ends after ExitInstance).
  virtual BOOL InitInstance();
  // The message loop: GetMessage until WM_QUIT; thread messages go to the
  // message map (ON_THREAD_MESSAGE), window messages to DispatchMessage.
  // Returns ExitInstance().
  virtual int Run();
  virtual int ExitInstance();
  virtual BOOL PreTranslateMessage(MSG* pMsg);

  HANDLE m_hThread;
  DWORD m_nThreadID;
  BOOL m_bAutoDelete;
  CWnd* m_pMainWnd;
  MSG m_msgCur;
  int m_nExitCode;
};

// ---- Module state, extension modules, resources -----------------------------------
struct TARVIK_PLATFORM_API AFX_MODULE_STATE {
  HINSTANCE m_hCurrentInstanceHandle;
  HINSTANCE m_hCurrentResourceHandle;
  const char* m_lpszCurrentAppName;
};
// The process's module state, shared by the host and every extension module.
TARVIK_PLATFORM_API AFX_MODULE_STATE* AfxGetModuleState();
TARVIK_PLATFORM_API HINSTANCE AfxGetResourceHandle();
TARVIK_PLATFORM_API void AfxSetResourceHandle(HINSTANCE hInstResource);
TARVIK_PLATFORM_API HINSTANCE AfxGetInstanceHandle();

struct TARVIK_PLATFORM_API AFX_EXTENSION_MODULE {
  BOOL bInitialized;
  HMODULE hModule;
  HMODULE hResource;
  CRuntimeClass* pFirstSharedClass;
};
// Fills state with the module's handles; FALSE when hModule is not a
// module of this process.
TARVIK_PLATFORM_API BOOL AfxInitExtensionModule(AFX_EXTENSION_MODULE& state, HMODULE hModule);
// Removes the module's CDynLinkLibrary objects from the chain (and deletes
// them); with bAll FALSE, those of this module only.
TARVIK_PLATFORM_API void AfxTermExtensionModule(AFX_EXTENSION_MODULE& state, BOOL bAll = FALSE);

// An extension module's entry in the chain of resource and class modules.
// Constructing it links it in; AfxTermExtensionModule deletes it.
class TARVIK_PLATFORM_API CDynLinkLibrary : public CCmdTarget {
 public:
  explicit CDynLinkLibrary(AFX_EXTENSION_MODULE& state, BOOL bSystem = FALSE);
  ~CDynLinkLibrary() override;
  HMODULE m_hModule;
  HMODULE m_hResource;
  BOOL m_bSystem;
  CDynLinkLibrary* m_pNextDLL;
};
// The first module of the chain (the most recently linked), or null.
TARVIK_PLATFORM_API CDynLinkLibrary* AfxGetFirstDynLinkLibrary();
// The module handle that holds string resource nID (the current resource
// handle first, then the chain), or null.
TARVIK_PLATFORM_API HINSTANCE AfxFindStringResourceHandle(UINT nID);

// ---- Message boxes ----------------------------------------------------------------
// Shows text to the user and returns the button pressed (IDOK, ...).
// The text is code page 936. The call goes to the installed handler; on
// Windows the default handler is a real message box with the active window
// as owner, shown through MessageBoxW after converting the text from 936, so
// that it reads the same whatever the system's ANSI code page; on POSIX it
// writes the text to standard error and returns IDOK. Exceptions thrown by a handler
// pass through to the caller.
using AfxMessageBoxHandler = std::function<int(const char* lpszText, UINT nType, UINT nIDHelp)>;
TARVIK_PLATFORM_API int AfxMessageBox(LPCSTR lpszText, UINT nType = MB_OK, UINT nIDHelp = 0);
// The text is string resource nIDPrompt (found as CString::LoadString finds
// it); returns 0 and shows nothing when no module has that string.
TARVIK_PLATFORM_API int AfxMessageBox(UINT nIDPrompt, UINT nType = MB_OK, UINT nIDHelp = (UINT)-1);
// Installs a handler for the whole process (an empty one restores the
// default); returns the previous one.
TARVIK_PLATFORM_API AfxMessageBoxHandler AfxSetMessageBoxHandler(AfxMessageBoxHandler handler);

// ---- Pumping messages for hosts and tests -----------------------------------------
// Dispatches the calling thread's messages until done() returns true or
// dwTimeoutMs milliseconds have passed, waiting (never spinning) while the
// queue is empty. Returns done()'s last answer. WM_QUIT ends the pump early
// and is posted again so an outer loop sees it.
TARVIK_PLATFORM_API bool AfxPumpMessagesUntil(const std::function<bool()>& done, DWORD dwTimeoutMs);
