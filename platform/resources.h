// Module resources: string tables and dialog templates.
//
// Windows: a module's resources are compiled into it by the resource
// compiler and found through its HINSTANCE. POSIX: a module registers a
// table of the same resources when it is loaded (kept beside the resource
// script and checked against it by the Windows tests) and gets an
// HINSTANCE for it; the unregistration happens when it is unloaded.
#pragma once

#include "platform/export.h"
#include "platform/strings.h"
#include "platform/types.h"

// One control of a dialog template.
struct TARVIK_DLGITEM {
  WORD wId;
  const char* lpszClass;  // "BUTTON", "STATIC", "EDIT", ...
  const char* lpszText;   // code page 936 bytes
  DWORD dwStyle;          // including WS_CHILD, WS_VISIBLE, WS_TABSTOP, BS_*
  short x, y, cx, cy;     // dialog units
};

// One dialog template (DIALOG / DIALOGEX resource).
struct TARVIK_DLGTEMPLATE {
  UINT nId;
  WORD wLanguage;         // MAKELANGID, e.g. 0x0804 for Chinese (Simplified, PRC)
  DWORD dwStyle;
  DWORD dwExStyle;
  short x, y, cx, cy;     // dialog units
  const char* lpszCaption;
  WORD wPointSize;
  const char* lpszFaceName;  // code page 936 bytes
  const TARVIK_DLGITEM* pItems;
  int nItems;
};

// One string of a string table.
struct TARVIK_STRINGRES {
  UINT nId;
  WORD wLanguage;
  const char* lpszText;   // code page 936 bytes
  int nLength;            // bytes, without a terminator
};

struct TARVIK_RESOURCE_TABLE {
  const TARVIK_STRINGRES* pStrings;
  int nStrings;
  const TARVIK_DLGTEMPLATE* pDialogs;
  int nDialogs;
};

// Registers a module of this process with its resources (table may be null
// for a module without any) and returns its handle; the table must outlive
// the registration. lpszName names the module for diagnostics.
TARVIK_PLATFORM_API HINSTANCE AfxRegisterModuleResources(const char* lpszName, const TARVIK_RESOURCE_TABLE* pTable);
TARVIK_PLATFORM_API void AfxUnregisterModuleResources(HINSTANCE hModule);
// The handle of the process's main program (its resource table is empty
// until the host registers one with AfxSetProgramResources).
TARVIK_PLATFORM_API HINSTANCE AfxGetProgramHandle();
TARVIK_PLATFORM_API void AfxSetProgramResources(const TARVIK_RESOURCE_TABLE* pTable);

// Reads dialog template nId of module hModule back, on both backends (on
// Windows by parsing the compiled DLGTEMPLATE). The strings in *pOut stay
// valid while the module is loaded; on Windows they point into a buffer
// of the module's own. FALSE when the module has no such template.
TARVIK_PLATFORM_API BOOL AfxGetDialogTemplate(HINSTANCE hModule, UINT nId, TARVIK_DLGTEMPLATE* pOut);
// Reads string nId of module hModule with its language; FALSE when absent.
TARVIK_PLATFORM_API BOOL AfxGetStringResource(HINSTANCE hModule, UINT nId, CString& text, WORD* pLanguage);
