// What the files of the Windows backend share. Internal to platform/win32/.
#pragma once

#include "platform/resources.h"
#include "platform/win32api.h"

namespace tarvik_win32 {

// The template nId of a module registered with a resource table (or of the
// program, when a table was set for it); null when that table lacks it or
// hModule has no table.
const TARVIK_DLGTEMPLATE* FindTableDialog(HINSTANCE hModule, UINT nId);

// True for a handle made by AfxRegisterModuleResources for a table.
bool IsTableModuleHandle(HINSTANCE hModule);

// The module of this library (tarvik_platform.dll).
HINSTANCE PlatformModule();

}  // namespace tarvik_win32
