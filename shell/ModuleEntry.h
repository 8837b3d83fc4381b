// The module's entry point and its record with the host's MFC (internal).
#pragma once

#include "platform/platform.h"

#if defined(_WIN32)
#  define TARVIK_DLLMAIN_CALL WINAPI
#else
#  define TARVIK_DLLMAIN_CALL
#endif

// This module's extension-module record, filled by AfxInitExtensionModule
// at process attach.
extern AFX_EXTENSION_MODULE g_extensionModule;

// Process attach: registers the module (AfxInitExtensionModule, then a
// CDynLinkLibrary entering it into the chain of resource and class modules)
// and copies its handle into g_hModule; FALSE, so that the module does not
// load, when the registration fails. Process detach: undoes the
// registration. TRUE otherwise. On Windows the loader calls it; on POSIX the
// module's load and unload hooks do, with the handle of its registered
// resource table.
extern "C" BOOL TARVIK_DLLMAIN_CALL DllMain(HINSTANCE hInstance, DWORD dwReason, LPVOID lpReserved);
