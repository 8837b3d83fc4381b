// What commands make of their arguments: service keys converted to code
// page 936, the three files of the knowledge base, and small string helpers.
#pragma once

#include <string>

#include "cli/Host.h"
#include "cli/Options.h"
#include "platform/platform.h"

namespace tarvik_cli {

// A CString's bytes, and back.
inline std::string S(const CString& s) { return ToStdString(s); }
inline CString C(const std::string& s) { return ToCString(s); }

// Pads a code-page-936 text, its control characters shown as \xNN, to
// width columns (a double-byte character is two bytes and, in a terminal,
// two columns).
std::string Pad(const CString& s, size_t width);
// The columns s takes on the terminal as Pad and the output show it.
size_t ShownWidth(const CString& s);

struct CKey {
  CString strName, strExtend, strProvider;
};

// An argument in the terminal's encoding to code page 936; false with
// failure set (exit 2) when it cannot be written there.
bool ConvertArg(const std::string& arg, CString& out, CFailure& failure);

// The three arguments NAME EXTEND PROVIDER of o, converted.
bool KeyArgs(const COptions& o, CKey& key, CFailure& failure);

// "name (extend, provider)".
CString KeyOf(const CKey& k);

// The file pszName in the folder dir ("" for the current one).
std::string PathIn(const std::string& dir, const char* pszName);

// True when something stands at path, a file or not, even one this user
// may not look into (a name init and sync would not make anew).
bool PathExists(const std::string& path);

// The three files as the options name them.
CPaths PathsOf(const COptions& o);

}  // namespace tarvik_cli
