// Module state, the chain of extension modules and resource lookup through
// it; the same on both backends.
#include <mutex>
#include <vector>

#include "platform/afx.h"
#include "platform/backend.h"
#include "platform/resources.h"

namespace {

// Guards the resource handle and the chain. Recursive: a CDynLinkLibrary
// destructor unlinks itself while AfxTermExtensionModule walks the chain.
std::recursive_mutex& ModuleLock() {
  // The mutex is allocated once and never freed, so code that runs while static objects are being
  // destroyed can still lock it.
  static std::recursive_mutex* p = new std::recursive_mutex;
  return *p;
}

// Head of a singly linked list, newest library first. Objects enter it in their constructor and
// leave it in their destructor.
CDynLinkLibrary* g_pFirstDLL = nullptr;

AFX_MODULE_STATE& State() {
  // Built on the first call, which the language lets only one thread perform; both handles start
  // out as the program's own.
  static AFX_MODULE_STATE* p = [] {
    AFX_MODULE_STATE* s = new AFX_MODULE_STATE;
    s->m_hCurrentInstanceHandle = AfxGetProgramHandle();
    s->m_hCurrentResourceHandle = s->m_hCurrentInstanceHandle;
    s->m_lpszCurrentAppName = nullptr;
    return s;
  }();
  return *p;
}

}  // namespace

AFX_MODULE_STATE* AfxGetModuleState() { return &State(); }

HINSTANCE AfxGetResourceHandle() {
  AFX_MODULE_STATE& s = State();
  std::lock_guard<std::recursive_mutex> g(ModuleLock());
  return s.m_hCurrentResourceHandle;
}

void AfxSetResourceHandle(HINSTANCE hInstResource) {
  AFX_MODULE_STATE& s = State();
  std::lock_guard<std::recursive_mutex> g(ModuleLock());
  s.m_hCurrentResourceHandle = hInstResource;
}

HINSTANCE AfxGetInstanceHandle() { return State().m_hCurrentInstanceHandle; }

BOOL AfxInitExtensionModule(AFX_EXTENSION_MODULE& state, HMODULE hModule) {
  // A refused handle leaves state exactly as it was.
  if (!hModule || !tarvik_backend::IsModuleHandle(hModule)) return FALSE;
  state.hModule = hModule;
  state.hResource = hModule;
  state.pFirstSharedClass = nullptr;
  state.bInitialized = TRUE;
  return TRUE;
}

void AfxTermExtensionModule(AFX_EXTENSION_MODULE& state, BOOL bAll) {
  // Matches are gathered first and deleted afterwards: each destructor unlinks and frees its node,
  // so deleting inside the walk would lose the m_pNextDLL read next. The objects must therefore
  // have been created with new.
  std::vector<CDynLinkLibrary*> doomed;
  {
    std::lock_guard<std::recursive_mutex> g(ModuleLock());
    for (CDynLinkLibrary* p = g_pFirstDLL; p; p = p->m_pNextDLL) {
      if (bAll || p->m_hModule == state.hModule) doomed.push_back(p);
    }
  }
  for (CDynLinkLibrary* p : doomed) delete p;
  if (!bAll) state.bInitialized = FALSE;
}

CDynLinkLibrary::CDynLinkLibrary(AFX_EXTENSION_MODULE& state, BOOL bSystem)
    : m_hModule(state.hModule), m_hResource(state.hResource), m_bSystem(bSystem), m_pNextDLL(nullptr) {
  std::lock_guard<std::recursive_mutex> g(ModuleLock());
  // Pushing at the front makes later libraries come first in a search: after A and then B are
  // created, the chain reads B, A.
  m_pNextDLL = g_pFirstDLL;
  g_pFirstDLL = this;
}

CDynLinkLibrary::~CDynLinkLibrary() {
  std::lock_guard<std::recursive_mutex> g(ModuleLock());
  // pp points at the link leading to a node, not at the node, so removing the head needs no
  // separate case.
  for (CDynLinkLibrary** pp = &g_pFirstDLL; *pp; pp = &(*pp)->m_pNextDLL) {
    if (*pp == this) {
      *pp = m_pNextDLL;
      break;
    }
  }
  m_pNextDLL = nullptr;
}

CDynLinkLibrary* AfxGetFirstDynLinkLibrary() {
  std::lock_guard<std::recursive_mutex> g(ModuleLock());
  return g_pFirstDLL;
}

namespace {

// The current resource handle, then the chain's resource modules, in that
// order; the first for which has(h) holds, or null.
template <typename Has>
HINSTANCE FindResourceModule(Has has) {
  // The handles are copied under the lock and has(h) runs after it is released, so a slow lookup
  // does not hold up other threads. Null handles are skipped.
  std::vector<HINSTANCE> order;
  {
    std::lock_guard<std::recursive_mutex> g(ModuleLock());
    order.push_back(State().m_hCurrentResourceHandle);
    for (CDynLinkLibrary* p = g_pFirstDLL; p; p = p->m_pNextDLL) order.push_back(p->m_hResource);
  }
  for (HINSTANCE h : order) {
    if (h && has(h)) return h;
  }
  return nullptr;
}

}  // namespace

HINSTANCE AfxFindStringResourceHandle(UINT nID) {
  return FindResourceModule([nID](HINSTANCE h) {
    CString s;
    return AfxGetStringResource(h, nID, s, nullptr) != FALSE;
  });
}

HINSTANCE tarvik_backend::AfxFindDialogResourceHandle(UINT nID) {
  return FindResourceModule([nID](HINSTANCE h) {
    TARVIK_DLGTEMPLATE t;
    return AfxGetDialogTemplate(h, nID, &t) != FALSE;
  });
}

BOOL CString::LoadString(UINT nID) {
  HINSTANCE h = AfxFindStringResourceHandle(nID);
  if (!h) return FALSE;
  // Loaded into a local first, so a failed lookup leaves this string unchanged.
  CString text;
  if (!AfxGetStringResource(h, nID, text, nullptr)) return FALSE;
  *this = std::move(text);
  return TRUE;
}
