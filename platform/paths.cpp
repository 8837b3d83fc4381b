// The parts of a path (platform/files.h), the same on both systems but for
// the separators.
#include "platform/files.h"

namespace tarvik_file {

namespace {

#if defined(_WIN32)
constexpr bool kBackslashSeparates = true;
#else
constexpr bool kBackslashSeparates = false;
#endif

bool IsSeparator(char c) { return c == '/' || (kBackslashSeparates && c == '\\'); }

int Prefix(const CString& strPath) {
  return static_cast<int>(FolderPrefixLength(strPath.GetString(), static_cast<size_t>(strPath.GetLength())));
}

}  // namespace

size_t FolderPrefixLength(const char* p, size_t n) {
  if (!p) return 0;
  size_t nPrefix = 0;
  // Forwards, stepping over two-byte characters: a trail byte is found only
  // from its lead byte.
  for (size_t i = 0; i < n; ++i) {
    const unsigned char c = static_cast<unsigned char>(p[i]);
    if (kBackslashSeparates && tarvik_mbcs::IsLeadByte(c) && i + 1 < n) {
      ++i;
      continue;
    }
    if (IsSeparator(p[i])) nPrefix = i + 1;
  }
  return nPrefix;
}

CString FolderPrefixOf(const CString& strPath) {
  return strPath.Left(Prefix(strPath));
}

CString BaseNameOf(const CString& strPath) {
  return strPath.Mid(Prefix(strPath));
}

CString FolderOf(const CString& strPath) {
  const int n = Prefix(strPath);
  if (n == 0) return CString(".");
  // The root keeps its separator: "/x" is in "/", "C:\x" in "C:\".
  if (n == 1) return strPath.Left(1);
  if (kBackslashSeparates && n == 3 && strPath[1] == ':') return strPath.Left(3);
  return strPath.Left(n - 1);
}

CString JoinPath(const CString& strFolder, const CString& strName) {
  if (strFolder.IsEmpty()) return strName;
  if (Prefix(strFolder) == strFolder.GetLength()) return strFolder + strName;
  return strFolder + (kBackslashSeparates ? "\\" : "/") + strName;
}

}  // namespace tarvik_file
