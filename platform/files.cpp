// Whole-file reading and mapping, over the backend's open, read and map.
#include "platform/files.h"

#include <climits>

#include "platform/FileReadBackend.h"

namespace tarvik_file {

namespace {

// Opens the file and checks its size against the limit (nMaxBytes, and
// what an int length holds). kReadOK with h open, or a failure with nothing
// open.
int OpenChecked(const char* pszPath, size_t nMaxBytes, intptr_t& h, size_t& nSize, size_t& nLimit,
                unsigned& nError) {
  nError = 0;
  if (!pszPath || !*pszPath) {
    nError = tarvik_fileread::kNoSuchFile;
    return kReadCannotOpen;
  }
  unsigned long long nFileSize = 0;
  const int r = tarvik_fileread::Open(pszPath, h, nFileSize, nError);
  if (r != kReadOK) return r;
  nLimit = nMaxBytes > static_cast<size_t>(INT_MAX) - 1 ? static_cast<size_t>(INT_MAX) - 1 : nMaxBytes;
  if (nFileSize > nLimit) {
    tarvik_fileread::Close(h);
    return kReadTooLarge;
  }
  nSize = static_cast<size_t>(nFileSize);
  return kReadOK;
}

}  // namespace

int ReadWholeFile(const char* pszPath, size_t nMaxBytes, CString& strOut, unsigned* pnError) {
  unsigned nDummy = 0;
  unsigned& nError = pnError ? *pnError : nDummy;
  intptr_t h = -1;
  size_t nSize = 0, nLimit = 0;
  const int r = OpenChecked(pszPath, nMaxBytes, h, nSize, nLimit, nError);
  if (r != kReadOK) return r;

  // Read in one piece of its size (plus one byte, to see that it did not
  // grow), then in growing pieces up to the limit if it did.
  size_t nCap = nSize + 1;
  if (nCap > nLimit + 1) nCap = nLimit + 1;
  struct Closer {
    intptr_t h;
    ~Closer() { tarvik_fileread::Close(h); }
  } closer{h};  // also when the buffer cannot be had
  strOut.Empty();
  size_t nLen = 0;
  for (;;) {
    char* p = strOut.GetBuffer(static_cast<int>(nCap));
    const long long nGot = tarvik_fileread::Read(h, p + nLen, nCap - nLen, nError);
    if (nGot < 0) {
      strOut.ReleaseBuffer(0);
      return kReadFailed;
    }
    nLen += static_cast<size_t>(nGot);
    strOut.ReleaseBuffer(static_cast<int>(nLen));
    if (nLen > nLimit) return kReadTooLarge;
    if (nLen < nCap) break;  // end of file
    nCap = nCap * 2 > nLimit + 1 ? nLimit + 1 : nCap * 2;
  }
  return kReadOK;
}

CFileView::~CFileView() { Release(); }

void CFileView::Release() {
  if (m_bMapped) tarvik_fileread::Unmap(m_pData, m_nSize);
  m_pData = "";
  m_nSize = 0;
  m_bMapped = false;
}

int MapWholeFile(const char* pszPath, size_t nMaxBytes, CFileView& view, unsigned* pnError) {
  unsigned nDummy = 0;
  unsigned& nError = pnError ? *pnError : nDummy;
  view.Release();
  intptr_t h = -1;
  size_t nSize = 0, nLimit = 0;
  const int r = OpenChecked(pszPath, nMaxBytes, h, nSize, nLimit, nError);
  if (r != kReadOK) return r;
  if (nSize == 0) {  // nothing to map
    tarvik_fileread::Close(h);
    return kReadOK;
  }
  const char* p = tarvik_fileread::Map(h, nSize, nError);
  tarvik_fileread::Close(h);
  if (!p) return kReadFailed;
  view.m_pData = p;
  view.m_nSize = nSize;
  view.m_bMapped = true;
  return kReadOK;
}

}  // namespace tarvik_file
