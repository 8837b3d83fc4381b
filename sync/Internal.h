// The sync library's inner parts, shared by its sources and reached by its
// unit tests (which link the object library). Not installed, not exported.
#pragma once

#include <cstdint>
#include <string>

#include "sync/Sync.h"

namespace tarvik_sync {

// Lowercase hex of bytes, and back (false on an odd length or a non-hex digit,
// upper case included).
std::string Hex(const std::string& strBytes);
bool Unhex(const std::string& strHex, std::string& strBytes);

// Overwrites a string that held secret bytes before it is freed.
void Wipe(std::string& str);

// SHA-256 of bytes, raw (32 bytes); false when the backend fails.
bool Sha256(const std::string& strBytes, std::string& strDigest);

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

// SYNC_REFUSED with kind "expired" when nNow is past the expiry and the
// allowance; SYNC_OK otherwise.
int CheckExpiry(const CStatementInfo& info, int64_t nNow, const std::string& strWhere, CSyncError& error);

// The folder of a file path, to sync after a rename in it ("." for a bare
// name, "/" for a file at the root).
std::string FolderOf(const std::string& path);

// The clock, in seconds since 1970 UTC.
int64_t Now();

// Sets error and returns its result.
int Failed(CSyncError& error, int nResult, const char* pszKind, const std::string& strText);

}  // namespace tarvik_sync
