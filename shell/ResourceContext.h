// The scoped selection of this module's resources, and their ids.
#pragma once

#include "platform/platform.h"
#include "shell/resource.h"
#include "tarvik/export.h"

// This module's handle (copied from g_extensionModule at process attach).
extern HINSTANCE g_hModule;

// Opening (construction) keeps the current resource handle of the module
// state and makes g_hModule current, so that strings and dialog templates
// are loaded from this module; closing (destruction) makes the kept handle
// current again, on every way out of the scope, exceptions included.
// Use it on the user-interface thread; it takes no lock.
class CResourceContext {
 public:
  CResourceContext() : m_hOldResource(AfxGetResourceHandle()) { AfxSetResourceHandle(g_hModule); }
  ~CResourceContext() { AfxSetResourceHandle(m_hOldResource); }
  CResourceContext(const CResourceContext&) = delete;
  CResourceContext& operator=(const CResourceContext&) = delete;

 private:
  HINSTANCE m_hOldResource;
};
