// The sync library's inner parts, shared by its sources and reached by its
// unit tests (which link the object library). Not installed, not exported.
#pragma once

#include <cstdint>
#include <string>

#include "platform/AtomicFile.h"
#include "sync/Sync.h"

class CWIDLDoc;

namespace tarvik_sync {

// Lowercase hex of bytes, and back (false on an odd length or a non-hex digit,
// upper case included).
std::string Hex(const std::string& strBytes);
bool Unhex(const std::string& strHex, std::string& strBytes);

// s with its ASCII letters lowered.
inline std::string AsciiLower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// s without the white space (space, tab, CR, LF, form feed) at its ends.
inline std::string TrimSpace(const std::string& s) {
  const char* const kSpace = " \t\r\n\f";
  const size_t a = s.find_first_not_of(kSpace);
  if (a == std::string::npos) return std::string();
  return s.substr(a, s.find_last_not_of(kSpace) - a + 1);
}

// Overwrites a string that held secret bytes before it is freed.
void Wipe(std::string& str);

// SHA-256 of bytes, raw (32 bytes); false when the backend fails.
bool Sha256(const std::string& strBytes, std::string& strDigest);
bool Sha256(const char* p, size_t n, std::string& strDigest);

// The system's reason for the last failed file call ("No space left on
// device", "File too large").
std::string SystemReason();

// The reason a replacement failed, in words ("cannot write the temporary
// file: No space left on device").
std::string FailText(const CAtomicFile& file);

// Writes text to path by one atomic replacement (links followed,
// read-only refused). false with error (SYNC_FILES, "write-failed", the
// path and the reason) when it fails; the old file is then whole.
bool SaveText(const std::string& path, const std::string& text, CSyncError& error);

// ---- Keys -----------------------------------------------------------------------------
struct CPublicKey {
  std::string strPoint;  // 65 bytes: 0x04, X, Y
  std::string strID;     // 16 hex digits: the first 8 bytes of SHA-256 of the point
};

struct CSecretKey {
  std::string strScalar;  // 32 bytes
  CPublicKey pub;
  CSecretKey() = default;
  CSecretKey(const CSecretKey&) = delete;
  CSecretKey& operator=(const CSecretKey&) = delete;
  ~CSecretKey() { Wipe(strScalar); }
};

std::string KeyID(const std::string& strPoint);
// The key files' text (docs/sync.md).
std::string ComposePublicKey(const CPublicKey& key);
std::string ComposeSecretKey(const CSecretKey& key);
// Reads the text; false with strWhy (a phrase) when it is not such a key.
bool ParsePublicKey(const std::string& strText, CPublicKey& key, std::string& strWhy);
bool ParseSecretKey(const std::string& strText, CSecretKey& key, std::string& strWhy);
// Reads a key file: SYNC_OK, or SYNC_FILES with error set (missing,
// unreadable, not a key of this kind).
int ReadPublicKeyFile(const std::string& strPath, CPublicKey& key, CSyncError& error);
int ReadSecretKeyFile(const std::string& strPath, CSecretKey& key, CSyncError& error);

// ---- Statements -----------------------------------------------------------------------
// Largest statement read or fetched.
constexpr size_t kMaxStatementBytes = 4096;

// Makes the statement text for info (whose strKeyID is set from the key)
// signed with key. SYNC_OK, or SYNC_NETWORK when the backend cannot sign
// ("not available in this build"), SYNC_FILES for another failure.
int ComposeStatement(const CSecretKey& key, CStatementInfo& info, std::string& strText, CSyncError& error);

// Reads a statement's fields without checking its signature; false with
// strWhy when the text is not a well-formed statement. strSigned gets the
// signed part, strSignature the 64 bytes r, s.
bool ParseStatement(const std::string& strText, CStatementInfo& info, std::string& strSigned,
                    std::string& strSignature, std::string& strWhy);

// Parses and verifies a statement with the trusted key: SYNC_OK with info;
// SYNC_REFUSED (kinds "bad-statement", "other-key", "bad-signature");
// SYNC_NETWORK when the backend cannot verify (not available). strWhere
// names the statement in the sentences.
int CheckStatement(const std::string& strText, const CPublicKey& key, const std::string& strWhere,
                   CStatementInfo& info, CSyncError& error);

// The times of a statement at nNow: SYNC_REFUSED with kind "expired" when
// nNow is past the expiry and the allowance, "signed-in-future" when it was
// signed later than nNow and the allowance, "expires-before-signed" when
// it expires no later than it was signed; SYNC_OK otherwise.
int CheckTimes(const CStatementInfo& info, int64_t nNow, const std::string& strWhere, CSyncError& error);

// The one check of a file's bytes (their count and SHA-256 as lowercase
// hex) against the statement that names them: SYNC_OK, or SYNC_REFUSED
// with kind "size-mismatch" or "hash-mismatch" and a sentence naming
// strFile.
int MatchStatement(uint64_t nSize, const std::string& strSha256, const CStatementInfo& info,
                   const std::string& strFile, CSyncError& error);

// The one "loads as a WIDL knowledge base" check: nLoad is what loading doc
// returned; parses doc (InitWidlDoc) when it loaded. SYNC_OK, or
// SYNC_REFUSED with kind "not-a-knowledge-base" and a sentence naming
// strFile (with the load's reason and line).
int CheckKnowledgeBase(CWIDLDoc& doc, int nLoad, const std::string& strFile, CSyncError& error);

// Seconds since 1970 of an HTTP date in its preferred form
// ("Sun, 06 Nov 1994 08:49:37 GMT"); false for anything else.
bool ParseHttpDate(const std::string& strText, int64_t& nTime);


// The clock, in seconds since 1970 UTC.
int64_t Now();

// Sets error and returns its result.
int Failed(CSyncError& error, int nResult, const char* pszKind, const std::string& strText);

}  // namespace tarvik_sync
