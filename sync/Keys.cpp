// The key files: composing, reading, generating, copying a public key.
#include "linedoc/XMLDoc.h"
#include "platform/files.h"
#include "platform/nothrow.h"
#include "sync/Internal.h"
#include "sync/backend.h"

namespace tarvik_sync {

namespace {

// Writes and reads two small text formats, one for a public key and one for a secret key, which
// carries its public key along. Reading goes from the file to text, then line by line to raw
// bytes, then through a check of the curve point, and the key's ID is computed from the point and
// never stored. Writing composes the text and creates a new file, so an existing name is refused.
// Failures to read a file or create one are reported through the caller's CSyncError, while the
// parsers give only a phrase that the file readers build into a sentence. Buffers that held the
// secret are wiped on success and on failure alike.
const char kPublicHeader[] = "tarvik public key 1\n";
const char kSecretHeader[] = "tarvik secret key 1\n";
// The LF belongs to each of these constants, so matching one also fixes where its line ends; a
// file with CR LF endings already fails at its header.
const char kAlgorithmLine[] = "algorithm ecdsa-p256\n";

// The lines of a key file: its header, the algorithm, then "name hex" lines
// in the given order, each ended by LF, nothing after.
bool ReadKeyLines(const std::string& text, const char* pszHeader, const char* const* names, std::string* values,
                  size_t nNames, std::string& why) {
  const std::string header = pszHeader;
  // A text shorter than the header compares as unequal, so an empty file ends here. Once this
  // passes, at is no greater than text.size(), which the next compare needs in order not to throw.
  if (text.compare(0, header.size(), header) != 0) {
    why = std::string("it does not begin with \"") + header.substr(0, header.size() - 1) + "\"";
    return false;
  }
  size_t at = header.size();
  const std::string algorithm = kAlgorithmLine;
  if (text.compare(at, algorithm.size(), algorithm) != 0) {
    why = "its second line is not \"algorithm ecdsa-p256\"";
    return false;
  }
  at += algorithm.size();
  for (size_t i = 0; i < nNames; ++i) {
    const std::string prefix = std::string(names[i]) + " ";
    const size_t end = text.find('\n', at);
    // The prefix holds no LF, so a match means the line's end lies at or after the prefix's, and
    // the length computed below cannot wrap. For "public 04ab" the prefix takes 7 characters and
    // the LF is at offset 11, which leaves 4 digits, or 2 bytes.
    if (end == std::string::npos || text.compare(at, prefix.size(), prefix) != 0) {
      why = std::string("it has no \"") + names[i] + "\" line where one belongs";
      return false;
    }
    // Only the digits are judged here; how many bytes a value must have is for the callers to
    // check.
    if (!Unhex(text.substr(at + prefix.size(), end - at - prefix.size()), values[i])) {
      why = std::string("its \"") + names[i] + "\" line is not lowercase hex";
      return false;
    }
    at = end + 1;
  }
  if (at != text.size()) {
    why = "it has more lines than a key file holds";
    return false;
  }
  return true;
}

bool CheckPoint(const std::string& point, std::string& why) {
  // The size is tested first, so point[0] is not read from an empty value. 65 is the leading 04
  // and two coordinates of 32 bytes.
  if (point.size() != 65 || static_cast<unsigned char>(point[0]) != 4) {
    why = "its public key is not an uncompressed P-256 point (65 bytes beginning with 04)";
    return false;
  }
  if (!backend::IsValidPublicKey(point)) {
    why = "its public key is not a point of the P-256 curve";
    return false;
  }
  return true;
}

int ReadKeyText(const std::string& path, const char* role, std::string& text, CSyncError& error) {
  CString str;
  const int r = tarvik_file::ReadWholeFile(path.c_str(), 16384, str);
  if (r != tarvik_file::kReadOK) {
    return Failed(error, SYNC_FILES, "key-unreadable",
                  std::string("cannot read the ") + role + " " + path +
                      (r == tarvik_file::kReadCannotOpen ? ": it does not exist or cannot be opened"
                       : r == tarvik_file::kReadTooLarge ? ": it is too large for a key file"
                       : r == tarvik_file::kReadNotAFile ? ": it is not a file"
                                                         : ": reading failed"));
  }
  // The text may be a secret key, so the CString's buffer is zeroed before its length is set to 0.
  // The copy in text is then the caller's to wipe.
  text = ToStdString(str);
  char* p = str.GetBuffer(str.GetLength());
  for (int i = 0; i < str.GetLength(); ++i) p[i] = 0;
  str.ReleaseBuffer(0);
  return SYNC_OK;
}

// Writes text to a new file, whole or not at all, never over an existing
// name; SYNC_OK or SYNC_FILES.
int WriteNewFile(const std::string& path, const std::string& text, unsigned nMode, const char* role,
                 CSyncError& error) {
  CAtomicFile file;
  // The steps stop at the first that fails, and GetFailStep tells below which one it was.
  if (file.Begin(path.c_str(), nMode, CAtomicFile::kNewOnly) && file.Write(text.data(), text.size()) &&
      file.Commit())
    return SYNC_OK;
  if (file.GetFailStep() == CAtomicFile::kStepExists)
    return Failed(error, SYNC_FILES, "key-exists",
                  std::string("cannot create the ") + role + " " + path + ": it exists already (a key file is never overwritten)");
  const char* pszVerb = file.GetFailStep() == CAtomicFile::kStepCreate ? "cannot create the " : "cannot write the ";
  return Failed(error, SYNC_FILES, "write-failed", pszVerb + std::string(role) + " " + path + ": " + FailText(file));
}

}  // namespace

std::string KeyID(const std::string& strPoint) {
  std::string digest;
  // An empty ID means the hash failed; both parsers turn it into false.
  if (!Sha256(strPoint, digest)) return std::string();
  return Hex(digest.substr(0, 8));
}

std::string ComposePublicKey(const CPublicKey& key) {
  return std::string(kPublicHeader) + kAlgorithmLine + "public " + Hex(key.strPoint) + "\n";
}

std::string ComposeSecretKey(const CSecretKey& key) {
  // The order of the lines must stay that of kNames in ParseSecretKey, since ReadKeyLines accepts
  // no other.
  return std::string(kSecretHeader) + kAlgorithmLine + "public " + Hex(key.pub.strPoint) + "\nsecret " +
         Hex(key.strScalar) + "\n";
}

bool ParsePublicKey(const std::string& strText, CPublicKey& key, std::string& strWhy) {
  static const char* const kNames[] = {"public"};
  std::string values[1];
  if (!ReadKeyLines(strText, kPublicHeader, kNames, values, 1, strWhy)) {
    // Replaces the reader's general reason when the user has mixed up the two files.
    if (strText.compare(0, sizeof kSecretHeader - 1, kSecretHeader) == 0)
      strWhy = "it is a secret key; give the public key";
    return false;
  }
  if (!CheckPoint(values[0], strWhy)) return false;
  key.strPoint = values[0];
  key.strID = KeyID(key.strPoint);
  return !key.strID.empty();
}

bool ParseSecretKey(const std::string& strText, CSecretKey& key, std::string& strWhy) {
  static const char* const kNames[] = {"public", "secret"};
  std::string values[2];
  const bool bRead = ReadKeyLines(strText, kSecretHeader, kNames, values, 2, strWhy);
  // Both failing branches fall through to the wipe at the end, as values[1] may hold secret bytes
  // even when the point is refused.
  if (bRead && values[1].size() != 32) {
    strWhy = "its secret is not 32 bytes";
  } else if (bRead && CheckPoint(values[0], strWhy)) {
    key.pub.strPoint = values[0];
    key.pub.strID = KeyID(values[0]);
    key.strScalar = values[1];
    Wipe(values[1]);
    return !key.pub.strID.empty();
  }
  Wipe(values[1]);
  return false;
}

int ReadPublicKeyFile(const std::string& strPath, CPublicKey& key, CSyncError& error) {
  std::string text, why;
  if (ReadKeyText(strPath, "public key", text, error) != SYNC_OK) return error.nResult;
  if (!ParsePublicKey(text, key, why))
    return Failed(error, SYNC_FILES, "bad-key", "the public key " + strPath + " is not usable: " + why);
  return SYNC_OK;
}

int ReadSecretKeyFile(const std::string& strPath, CSecretKey& key, CSyncError& error) {
  std::string text, why;
  if (ReadKeyText(strPath, "secret key", text, error) != SYNC_OK) return error.nResult;
  const bool bOK = ParseSecretKey(text, key, why);
  // Comes before the result is looked at, so a refused key's text is wiped too.
  Wipe(text);
  if (!bOK) return Failed(error, SYNC_FILES, "bad-key", "the secret key " + strPath + " is not usable: " + why);
  return SYNC_OK;
}

int GenerateKeyFiles(const std::string& strSecretKeyFile, const std::string& strPublicKeyFile, CSyncError& error,
                     std::string* pstrKeyID) {
  return NoThrowCall(int{SYNC_FILES}, [&]() -> int {
    if (strSecretKeyFile.empty() || strPublicKeyFile.empty() || strSecretKeyFile == strPublicKeyFile)
      return Failed(error, SYNC_USAGE, "usage", "keygen needs two different files, the secret and the public key");
    unsigned nMode;
    // Both names are looked at before a key is made, so a taken public name is found while no
    // secret has been written. WriteNewFile still refuses a name that appears after this.
    for (const std::string* p : {&strSecretKeyFile, &strPublicKeyFile}) {
      if (tarvik_file::GetFileMode(p->c_str(), &nMode))
        return Failed(error, SYNC_FILES, "key-exists", *p + " exists already; a key file is never overwritten");
    }
    CSecretKey key;
    std::string why;
    if (!backend::GenerateKeyPair(key.strScalar, key.pub.strPoint, why))
      return Failed(error, SYNC_NETWORK, "not-available", "not available in this build: " + why);
    key.pub.strID = KeyID(key.pub.strPoint);
    std::string secretText = ComposeSecretKey(key);
    // Mode 0600 leaves reading and writing to the owner alone.
    const int r = WriteNewFile(strSecretKeyFile, secretText, 0600, "secret key", error);
    Wipe(secretText);
    if (r != SYNC_OK) return r;
    if (WriteNewFile(strPublicKeyFile, ComposePublicKey(key.pub), CAtomicFile::kDefaultMode, "public key", error) !=
        SYNC_OK) {
      // A secret without its public key would be half a pair, and its name would block the next
      // attempt. error keeps the reason the public key failed.
      tarvik_file::RemoveFile(strSecretKeyFile.c_str());
      return error.nResult;
    }
    if (pstrKeyID) *pstrKeyID = key.pub.strID;
    return SYNC_OK;
  });
}

int CopyPublicKeyFile(const std::string& strFrom, const std::string& strTo, CSyncError& error, std::string* pstrKeyID) {
  return NoThrowCall(int{SYNC_FILES}, [&]() -> int {
    CPublicKey key;
    // The key is parsed and composed anew instead of copied byte for byte, so a secret key given
    // by mistake is refused and nothing is written to strTo.
    if (ReadPublicKeyFile(strFrom, key, error) != SYNC_OK) return error.nResult;
    if (WriteNewFile(strTo, ComposePublicKey(key), CAtomicFile::kDefaultMode, "public key", error) != SYNC_OK)
      return error.nResult;
    // Set only once the new file is in place; a caller that does not want the ID passes null.
    if (pstrKeyID) *pstrKeyID = key.strID;
    return SYNC_OK;
  });
}

}  // namespace tarvik_sync
