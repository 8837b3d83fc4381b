// Signed statements: composing, reading, verifying; signing and verifying
// a file.
#include "linedoc/XMLDoc.h"
#include "platform/files.h"
#include "platform/nothrow.h"
#include "sync/Internal.h"
#include "sync/backend.h"
#include "widl/WIDLDoc.h"

namespace tarvik_sync {

namespace {

// Composes, reads and checks a short text that vouches for a file by its size and SHA-256, and
// applies it to files on disk. SignFile checks its options, hashes and loads a single read of the
// file, and has ComposeStatement sign the text that Body lays out. VerifyFile goes the other way:
// ParseStatement and CheckStatement establish the signature, CheckTimes judges the dates, and only
// then is the file read and handed to MatchStatement. Failures set error and return its result
// code, except in ParseStatement, which gives a sentence for its caller to wrap.
const char kHeader[] = "tarvik signed statement 1\n";

// The fields in their order; each line is "name value\n".
enum { kSize, kSha256, kVersion, kSigned, kExpires, kKey, kFieldCount };
// Indexed by the enum above, and in the order Body writes the lines; all three must change
// together, or ParseStatement refuses what ComposeStatement writes.
const char* const kFields[kFieldCount] = {"size", "sha256", "version", "signed", "expires", "key"};

bool ParseNumber(const std::string& s, uint64_t nMax, uint64_t& n) {
  // Eighteen digits stay below 10^18, so the loop cannot overflow and nMax can wait until the end.
  // Refusing a leading zero leaves each number one spelling: "0" and "70" pass, "070" does not.
  if (s.empty() || s.size() > 18 || (s.size() > 1 && s[0] == '0')) return false;
  n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + static_cast<uint64_t>(c - '0');
  }
  return n <= nMax;
}

// Upper case is refused here because the Body comparison in ParseStatement could not catch it:
// Body copies hex texts through unchanged.
bool IsLowerHex(const std::string& s, size_t n) {
  if (s.size() != n) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// Gives the exact bytes that are signed, from the header through the line feed of the key line.
// ParseStatement rebuilds them to compare, so any change of order or spacing here makes statements
// already published unreadable.
std::string Body(const CStatementInfo& info) {
  return std::string(kHeader) + "size " + std::to_string(info.nSize) + "\nsha256 " + info.strSha256 +
         "\nversion " + std::to_string(info.nVersion) + "\nsigned " + FormatTime(info.nSigned) + "\nexpires " +
         FormatTime(info.nExpires) + "\nkey " + info.strKeyID + "\n";
}

// Reads a whole file bounded by the document size limit; SYNC_OK, or
// SYNC_FILES / SYNC_REFUSED (too large) with error set.
int ReadBounded(const std::string& path, const char* role, CString& str, CSyncError& error) {
  const int r = tarvik_file::ReadWholeFile(path.c_str(), CXMLDoc::GetMaxDocumentSize(), str);
  if (r == tarvik_file::kReadTooLarge)
    return Failed(error, SYNC_REFUSED, "too-large",
                  std::string("the ") + role + " " + path + " is larger than the library's document size limit (" +
                      std::to_string(CXMLDoc::GetMaxDocumentSize()) + " bytes)");
  if (r != tarvik_file::kReadOK)
    return Failed(error, SYNC_FILES, "unreadable",
                  std::string("cannot read the ") + role + " " + path +
                      ": " + SystemReason());
  return SYNC_OK;
}

}  // namespace

// The caller fills in size, hash, version and times beforehand; they are not range-checked here,
// and a version of 0 would be signed although ParseStatement refuses it. info.strKeyID is
// overwritten even when signing fails.
int ComposeStatement(const CSecretKey& key, CStatementInfo& info, std::string& strText, CSyncError& error) {
  // Must come before Body, since the key line is among the signed bytes.
  info.strKeyID = key.pub.strID;
  const std::string body = Body(info);
  std::string digest, sig, why;
  if (!Sha256(body, digest)) return Failed(error, SYNC_FILES, "crypto", "SHA-256 failed");
  if (!backend::SignDigest(key.strScalar, key.pub.strPoint, digest, sig, why))
    return Failed(error, SYNC_NETWORK, "not-available", "not available in this build: " + why);
  // The signature is checked before it leaves: a secret key that does not
  // belong to its public key is caught here, not on every client.
  const int v = backend::VerifyDigest(key.pub.strPoint, digest, sig, why);
  if (v != 1)
    return Failed(error, SYNC_FILES, "bad-key",
                  v < 0 ? "not available in this build: " + why
                        : std::string("the secret key does not belong to the public key it carries"));
  // The signature line stands outside the signed bytes, so it is appended only after the digest
  // was taken.
  strText = body + "signature " + Hex(sig) + "\n";
  return SYNC_OK;
}

// Checks form only: no signature is verified and no clock consulted. info changes only on success,
// but strSigned and strSignature may already be written when false is returned.
bool ParseStatement(const std::string& strText, CStatementInfo& info, std::string& strSigned,
                    std::string& strSignature, std::string& strWhy) {
  const std::string header = kHeader;
  if (strText.size() > kMaxStatementBytes) {
    strWhy = "it is longer than a statement can be";
    return false;
  }
  if (strText.compare(0, header.size(), header) != 0) {
    strWhy = "it does not begin with \"tarvik signed statement 1\"";
    // With CR LF the header's "1" is followed by CR instead of LF, so a converted file fails the
    // header test above; this replaces the misleading message with the real cause.
    if (strText.find("\r\n") != std::string::npos)
      strWhy = "its lines end with CR LF; a statement's lines end with LF alone";
    return false;
  }
  size_t at = header.size();
  // The extra slot, at index kFieldCount, holds the signature's value.
  std::string values[kFieldCount + 1];
  // Each pass consumes one line and expects one particular name, so a missing, repeated, unknown
  // or misplaced line fails where it stands.
  for (int i = 0; i <= kFieldCount; ++i) {
    const std::string prefix = std::string(i < kFieldCount ? kFields[i] : "signature") + " ";
    const size_t end = strText.find('\n', at);
    // The last line needs its line feed too. A prefix holds no line feed, so once it matches, end
    // lies at or beyond the prefix and the length computed for the value below cannot wrap around.
    if (end == std::string::npos || strText.compare(at, prefix.size(), prefix) != 0) {
      strWhy = "it has no \"" + prefix.substr(0, prefix.size() - 1) + "\" line where one belongs";
      return false;
    }
    // Here at is the start of the signature line, so the signed part ends with the key line's line
    // feed, as Body's text does.
    if (i == kFieldCount) strSigned = strText.substr(0, at);
    // For "size 120" this takes "120". An empty value gets this far and is refused by the checks
    // below.
    values[i] = strText.substr(at + prefix.size(), end - at - prefix.size());
    at = end + 1;
  }
  if (at != strText.size()) {
    strWhy = "it goes on after its signature line";
    return false;
  }
  CStatementInfo r;
  const char* bad = nullptr;
  // The chain stops at the first bad value, which is the one named. For the size, ParseNumber's 18
  // digits are a tighter limit than the maximum passed. The signature's 128 hex digits are 64
  // bytes.
  if (!ParseNumber(values[kSize], UINT64_MAX / 2, r.nSize)) bad = "size";
  else if (!IsLowerHex(values[kSha256], 64)) bad = "sha256";
  else if (!ParseNumber(values[kVersion], kMaxVersion, r.nVersion) || r.nVersion == 0) bad = "version";
  else if (!ParseTime(values[kSigned], false, r.nSigned)) bad = "signed";
  else if (!ParseTime(values[kExpires], false, r.nExpires)) bad = "expires";
  else if (!IsLowerHex(values[kKey], 16)) bad = "key";
  else if (!IsLowerHex(values[kFieldCount], 128) || !Unhex(values[kFieldCount], strSignature)) bad = "signature";
  if (bad) {
    strWhy = std::string("its \"") + bad + "\" value is not well formed";
    return false;
  }
  r.strSha256 = values[kSha256];
  r.strKeyID = values[kKey];
  // Only the form written by ComposeStatement is taken, byte for byte.
  if (Body(r) != strSigned) {
    strWhy = "it is not in the one form a statement is written in";
    return false;
  }
  info = r;
  return true;
}

// Verifies the received text with the caller's key, whatever key the statement names. The times
// are not judged, so callers follow with CheckTimes; info is set only on success.
int CheckStatement(const std::string& strText, const CPublicKey& key, const std::string& strWhere,
                   CStatementInfo& info, CSyncError& error) {
  CStatementInfo parsed;
  std::string signedPart, sig, why;
  if (!ParseStatement(strText, parsed, signedPart, sig, why))
    return Failed(error, SYNC_REFUSED, "bad-statement", strWhere + " is not a signed statement: " + why);
  std::string digest;
  if (!Sha256(signedPart, digest)) return Failed(error, SYNC_FILES, "crypto", "SHA-256 failed");
  const int v = backend::VerifyDigest(key.strPoint, digest, sig, why);
  // A negative result means the check could not be made, which is reported apart from a signature
  // found to be wrong.
  if (v < 0) return Failed(error, SYNC_NETWORK, "not-available", "not available in this build: " + why);
  if (v == 0) {
    // Nothing in the statement is proven at this point; the key it names only chooses the more
    // helpful message.
    if (parsed.strKeyID != key.strID)
      return Failed(error, SYNC_REFUSED, "other-key",
                    strWhere + " is signed by another key (key " + parsed.strKeyID + "; the trusted key is " +
                        key.strID + ")");
    return Failed(error, SYNC_REFUSED, "bad-signature",
                  strWhere + " does not verify with the trusted key " + key.strID + ": its signature is not valid");
  }
  // The signature covers the key line: a statement that verifies but names
  // another key was signed by a publisher who wrote it wrong on purpose.
  if (parsed.strKeyID != key.strID)
    return Failed(error, SYNC_REFUSED, "key-id-mismatch",
                  strWhere + " verifies with the trusted key " + key.strID + " but names the key " + parsed.strKeyID);
  info = parsed;
  return SYNC_OK;
}

int CheckTimes(const CStatementInfo& info, int64_t nNow, const std::string& strWhere, CSyncError& error) {
  // No clock allowance applies, as both times come from the same statement; equal times are
  // refused too.
  if (info.nExpires <= info.nSigned)
    return Failed(error, SYNC_REFUSED, "expires-before-signed",
                  strWhere + " expires at " + FormatTime(info.nExpires) + ", not after it was signed (" +
                      FormatTime(info.nSigned) + ")");
  // With ten minutes' allowance, a statement signed at 12:10:00 passes when it is 12:00:00 here,
  // and one signed at 12:10:01 does not.
  if (info.nSigned > nNow + kClockSkewSeconds)
    return Failed(error, SYNC_REFUSED, "signed-in-future",
                  strWhere + " was signed at " + FormatTime(info.nSigned) + ", later than now (" + FormatTime(nNow) +
                      ") and the ten minutes' allowance for clocks");
  // The allowance works the other way here: an expiry of 12:00:00 is still accepted at 12:10:00.
  if (nNow > info.nExpires + kClockSkewSeconds)
    return Failed(error, SYNC_REFUSED, "expired",
                  strWhere + " expired at " + FormatTime(info.nExpires) + " (it is now " + FormatTime(nNow) + ")");
  return SYNC_OK;
}

// strSha256 must be lower-case hex, as in the statement, because the texts are compared directly.
// CSyncRun::Run recognises the kinds "size-mismatch" and "hash-mismatch" and fetches once more on
// them, so renaming either here would end that retry.
int MatchStatement(uint64_t nSize, const std::string& strSha256, const CStatementInfo& info, const std::string& strFile,
                   CSyncError& error) {
  if (nSize != info.nSize)
    return Failed(error, SYNC_REFUSED, "size-mismatch",
                  strFile + " has " + std::to_string(nSize) + " bytes; the statement says " + std::to_string(info.nSize));
  if (strSha256 != info.strSha256)
    return Failed(error, SYNC_REFUSED, "hash-mismatch", "the SHA-256 of " + strFile + " is not the one its statement names");
  return SYNC_OK;
}

// Takes the load's result code from the caller, since SignFile loads from memory and the sync from
// a temporary file. The document must be the one that code belongs to: its error line goes into
// the message, and it is parsed here.
int CheckKnowledgeBase(CWIDLDoc& doc, int nLoad, const std::string& strFile, CSyncError& error) {
  if (nLoad != XMLDOC_LOAD_OK) {
    const char* reason = XMLDocLoadCodeText(nLoad);
    return Failed(error, SYNC_REFUSED, "not-a-knowledge-base",
                  strFile + " does not load as a knowledge base: " + (reason ? reason : "unknown reason") + " (code " +
                      std::to_string(nLoad) + ")" +
                      (doc.m_nLoadErrorLine > 0 ? " at line " + std::to_string(doc.m_nLoadErrorLine) : ""));
  }
  if (doc.InitWidlDoc() != 1)
    return Failed(error, SYNC_REFUSED, "not-a-knowledge-base", strFile + " loads but does not parse as a WIDL knowledge base");
  return SYNC_OK;
}

// Writes the statement beside the file as its last step, so a failed check leaves an existing one
// alone; the file itself is only read.
int SignFile(const std::string& strSecretKeyFile, const std::string& strFile, const CSignOptions& options,
             CStatementInfo& info, CSyncError& error) {
  return NoThrowCall(int{SYNC_FILES}, [&]() -> int {
    if (options.nVersion < 1 || options.nVersion > kMaxVersion)
      return Failed(error, SYNC_USAGE, "usage", "the version must be a whole number from 1 to " +
                                                    std::to_string(kMaxVersion));
    const int64_t nNow = options.nNow ? options.nNow : Now();
    int64_t nExpires = options.nExpires;
    // An expiry of 0 means it is derived from the days: 30 days add 2,592,000 seconds. An expiry
    // given outright bypasses the limit of 3650 days.
    if (!nExpires) {
      if (options.nValidDays < 1 || options.nValidDays > 3650)
        return Failed(error, SYNC_USAGE, "usage", "the validity must be from 1 to 3650 days");
      nExpires = nNow + int64_t{86400} * options.nValidDays;
    }
    // The same rule as in CheckTimes, applied before signing so that no statement is made that
    // clients would refuse for it.
    if (nExpires <= nNow)
      return Failed(error, SYNC_USAGE, "usage", "the expiry " + FormatTime(nExpires) + " is not after the signing time " +
                                                    FormatTime(nNow));
    CSecretKey key;
    if (ReadSecretKeyFile(strSecretKeyFile, key, error) != SYNC_OK) return error.nResult;
    // One read of the file: the bytes hashed are the bytes checked, however
    // the file changes meanwhile.
    CString bytes;
    if (ReadBounded(strFile, "file", bytes, error) != SYNC_OK) return error.nResult;
    CStatementInfo r;
    r.nSize = static_cast<uint64_t>(bytes.GetLength());
    std::string digest;
    if (!Sha256(bytes.GetString(), static_cast<size_t>(bytes.GetLength()), digest))
      return Failed(error, SYNC_FILES, "crypto", "SHA-256 failed");
    r.strSha256 = Hex(digest);
    {
      CWIDLDoc doc;
      const int nLoad = doc.SetXMLDoc(bytes);
      // Size and hash are already taken and the document is loaded, so the raw bytes need not stay
      // in memory during the parse.
      bytes.Empty();
      if (CheckKnowledgeBase(doc, nLoad, strFile, error) != SYNC_OK) {
        error.strText += "; clients would refuse it";
        return error.nResult;
      }
    }
    r.nVersion = options.nVersion;
    r.nSigned = nNow;
    r.nExpires = nExpires;
    std::string text;
    if (ComposeStatement(key, r, text, error) != SYNC_OK) return error.nResult;
    const std::string sigPath = strFile + ".sig";
    if (!SaveText(sigPath, text, error)) return error.nResult;
    info = r;
    return SYNC_OK;
  });
}

// Checks the bytes against the statement but does not load them as a knowledge base. info is set
// only when everything passed.
int VerifyFile(const std::string& strPublicKeyFile, const std::string& strFile, int64_t nNow, CStatementInfo& info,
               CSyncError& error) {
  return NoThrowCall(int{SYNC_FILES}, [&]() -> int {
    CPublicKey key;
    if (ReadPublicKeyFile(strPublicKeyFile, key, error) != SYNC_OK) return error.nResult;
    const std::string sigPath = strFile + ".sig";
    CString str;
    // The read is bounded by what a statement can be, and the outcomes are told apart below so
    // that a missing statement gets its own kind.
    const int rr = tarvik_file::ReadWholeFile(sigPath.c_str(), kMaxStatementBytes, str);
    if (rr == tarvik_file::kReadCannotOpen)
      return Failed(error, SYNC_FILES, "no-statement",
                    "cannot read the statement " + sigPath + ": " + SystemReason());
    if (rr == tarvik_file::kReadTooLarge)
      return Failed(error, SYNC_REFUSED, "bad-statement", sigPath + " is too long to be a statement");
    if (rr == tarvik_file::kReadNotAFile)
      return Failed(error, SYNC_FILES, "unreadable", "cannot read the statement " + sigPath + ": it is not a file");
    if (rr != tarvik_file::kReadOK)
      return Failed(error, SYNC_FILES, "unreadable", "cannot read the statement " + sigPath + ": " + SystemReason());
    CStatementInfo r;
    if (CheckStatement(ToStdString(str), key, "the statement " + sigPath,
                       r, error) != SYNC_OK)
      return error.nResult;
    // Comes after the signature check, so the dates judged are the signed ones. An nNow of 0 means
    // the system clock.
    if (CheckTimes(r, nNow ? nNow : Now(), "the statement " + sigPath, error) != SYNC_OK) return error.nResult;
    CString bytes;
    if (ReadBounded(strFile, "file", bytes, error) != SYNC_OK) return error.nResult;
    std::string digest;
    if (!Sha256(bytes.GetString(), static_cast<size_t>(bytes.GetLength()), digest))
      return Failed(error, SYNC_FILES, "crypto", "SHA-256 failed");
    if (MatchStatement(static_cast<uint64_t>(bytes.GetLength()), Hex(digest), r, strFile, error) != SYNC_OK)
      return error.nResult;
    info = r;
    return SYNC_OK;
  });
}

}  // namespace tarvik_sync
