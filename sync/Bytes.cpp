// Bytes: hex, wiping, SHA-256; failures with the system's reason, and the
// atomic save of a small text file.
#include "platform/AtomicFile.h"
#include "platform/files.h"
#include "sync/Internal.h"
#include "sync/backend.h"

namespace tarvik_sync {

namespace {

// Only lower-case digits are accepted, the ones Hex writes; "A" to "F" give -1, so Unhex refuses
// upper-case text.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

// Hands nResult straight back, so a caller can fill the error and return its code in one
// statement.
int Failed(CSyncError& error, int nResult, const char* pszKind, const std::string& strText) {
  error.nResult = nResult;
  error.strKind = pszKind;
  error.strText = strText;
  return nResult;
}

// Reads the last error at the moment of the call, so it belongs directly after the failing
// operation.
std::string SystemReason() {
  const CString why = tarvik_file::ErrorText(tarvik_file::LastError());
  return ToStdString(why);
}

std::string FailText(const CAtomicFile& file) {
  const CString why = file.GetFailText();
  return ToStdString(why);
}

// The chain stops at the first step that fails, and file is still alive then for FailText to ask.
bool SaveText(const std::string& path, const std::string& text, CSyncError& error) {
  CAtomicFile file;
  if (file.Begin(path.c_str()) && file.Write(text.data(), text.size()) && file.Commit()) return true;
  Failed(error, SYNC_FILES, "write-failed", "cannot write " + path + ": " + FailText(file));
  return false;
}

std::string Hex(const std::string& strBytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string r;
  r.reserve(strBytes.size() * 2);
  // The unsigned type keeps bytes from 0x80 up from turning negative, which would index before
  // kDigits; 0xAF gives 10 and 15, "af".
  for (unsigned char c : strBytes) {
    r += kDigits[c >> 4];
    r += kDigits[c & 15];
  }
  return r;
}

// On false strBytes keeps its old value; empty input succeeds with empty output.
bool Unhex(const std::string& strHex, std::string& strBytes) {
  if (strHex.size() % 2) return false;
  std::string r;
  r.reserve(strHex.size() / 2);
  for (size_t i = 0; i < strHex.size(); i += 2) {
    const int hi = HexDigit(strHex[i]), lo = HexDigit(strHex[i + 1]);
    if (hi < 0 || lo < 0) return false;
    r += static_cast<char>(hi * 16 + lo);
  }
  // After the swap r holds the caller's former bytes, and those are what gets wiped.
  strBytes.swap(r);
  Wipe(r);
  return true;
}

// The volatile writes keep the compiler from dropping stores to memory that is about to be given
// up. Zeroing comes before clear, which would set the size to 0 and leave the loop nothing to do.
void Wipe(std::string& str) {
  volatile char* p = &str[0];
  for (size_t i = 0; i < str.size(); ++i) p[i] = 0;
  str.clear();
}

bool Sha256(const std::string& strBytes, std::string& strDigest) {
  backend::CSha256 h;
  return h.Update(strBytes.data(), strBytes.size()) && h.Final(strDigest);
}

bool Sha256(const char* p, size_t n, std::string& strDigest) {
  backend::CSha256 h;
  return h.Update(p, n) && h.Final(strDigest);
}

}  // namespace tarvik_sync
