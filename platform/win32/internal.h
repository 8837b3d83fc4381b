// What the files of the Windows backend share. Internal to platform/win32/.
#pragma once

#include <cstddef>
#include <string>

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

// The n bytes at p, text in code page nCodePage, as UTF-16, converted as
// the system converts (bytes that are no character of it included); empty
// when n is 0 or more than an int counts.
std::wstring WideOf(UINT nCodePage, const char* p, size_t n);
// The n UTF-16 units at pw in code page nCodePage (a character it lacks as
// its default character); empty as above.
std::string NarrowOf(UINT nCodePage, const wchar_t* pw, size_t n);

}  // namespace tarvik_win32
