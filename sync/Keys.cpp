// Hex, times and the key files.
#include <cstdio>
#include <ctime>

#include "linedoc/XMLDoc.h"
#include "platform/files.h"
#include "platform/nothrow.h"
#include "sync/Internal.h"
#include "sync/backend.h"

namespace tarvik_sync {

namespace {

// Reads, writes and generates the two text forms of a P-256 key and supplies the hex, time and
// hash helpers that go with them. A key file passes through ReadKeyText, ReadKeyLines and
// CheckPoint, and the first stage that fails sets the reason and ends the reading. Generation runs
// the other way: the backend makes the pair, the Compose functions turn it into text and
// WriteNewFile creates the files. Functions that touch files return a result code and fill a
// CSyncError on failure. The strings holding a whole secret key file are wiped after use.
const char kPublicHeader[] = "tarvik public key 1\n";
const char kSecretHeader[] = "tarvik secret key 1\n";
const char kAlgorithmLine[] = "algorithm ecdsa-p256\n";

// Uppercase digits give -1 like other foreign characters, so a byte has one spelling: 0x4F is read
// from "4f" and refused as "4F".
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, which puts the leap day last and keeps the day offsets of the
  // months the same in every year. January and February therefore belong to the year before.
  y -= m <= 2;
  // Integer division rounds toward zero, so a negative year is first moved down by 399 to get the
  // floor. This keeps yoe within 0 to 399.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // With March as month 0, (153 * month + 2) / 5 is the number of days before that month: April
  // gives 155 / 5 = 31, May 308 / 5 = 61. For m above 2 the -3 is added in unsigned arithmetic and
  // wraps to the right small number.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era of 400 years has 146097 days. For 1970-01-01 the era is 4, yoe 369 and doy 306, so doe
  // is 135080 and 584388 + 135080 - 719468 gives 0.
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// The inverse of DaysFromCivil, working with the same eras and years that begin in March.
void CivilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // The extra terms take out the leap days before dividing by 365. The last one matters on the
  // final day of an era: doe 146096 gives 145999 / 365 = 399, where 146000 would give a year 400
  // that the era does not have.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  // January and February go back to the calendar year they were taken from: day 0 arrives here
  // with yoe 369, era 4 and m 1, giving 369 + 1600 + 1 = 1970.
  y = static_cast<int64_t>(yoe) + era * 400 + (m <= 2);
}

// Takes exactly n digits, so a sign or a space fails. After a false return value may hold part of
// a number. ParseTime asks for at most four digits, which cannot overflow.
bool Digits(const std::string& s, size_t at, size_t n, unsigned& value) {
  if (at + n > s.size()) return false;
  value = 0;
  for (size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    value = value * 10 + static_cast<unsigned>(s[i] - '0');
  }
  return true;
}

// The lines of a key file: its header, the algorithm, then "name hex" lines
// in the given order, each ended by LF, nothing after.
bool ReadKeyLines(const std::string& text, const char* pszHeader, const char* const* names, std::string* values,
                  size_t nNames, std::string& why) {
  const std::string header = pszHeader;
  // compare cuts its count to what the text holds, so a file shorter than the header is simply
  // unequal.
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
    // The prefix holds no LF, so once it matches, end cannot lie before the prefix ends and the
    // length passed to substr below cannot go under zero.
    if (end == std::string::npos || text.compare(at, prefix.size(), prefix) != 0) {
      why = std::string("it has no \"") + names[i] + "\" line where one belongs";
      return false;
    }
    // Unhex takes an empty value as valid, so lengths are left to the callers: 65 bytes in
    // CheckPoint, 32 bytes for the secret in ParseSecretKey.
    if (!Unhex(text.substr(at + prefix.size(), end - at - prefix.size()), values[i])) {
      why = std::string("its \"") + names[i] + "\" line is not lowercase hex";
      return false;
    }
    at = end + 1;
  }
  // Even a single blank line after the last named one is refused.
  if (at != text.size()) {
    why = "it has more lines than a key file holds";
    return false;
  }
  return true;
}

bool CheckPoint(const std::string& point, std::string& why) {
  // The 65 bytes are the marker 04 and two coordinates of 32 bytes. The shape is tested first, so
  // the backend is asked only about strings of that form.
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
                                                         : ": reading failed"));
  }
  // The length is passed along so that a NUL byte in the file reaches the parser and is refused
  // there, where a plain C string would end early and hide what follows.
  text.assign(str.GetString(), static_cast<size_t>(str.GetLength()));
  char* p = str.GetBuffer(str.GetLength());
  for (int i = 0; i < str.GetLength(); ++i) p[i] = 0;
  str.ReleaseBuffer(0);
  return SYNC_OK;
}

// Writes text to a file created exclusively; SYNC_OK or SYNC_FILES.
int WriteNewFile(const std::string& path, const std::string& text, unsigned nMode, bool bDefaultMode,
                 const char* role, CSyncError& error) {
  const int fd = tarvik_file::CreateExclusive(path.c_str(), nMode, bDefaultMode);
  if (fd < 0) {
    return Failed(error, SYNC_FILES, "key-exists",
                  std::string("cannot create the ") + role + " " + path +
                      ": it exists already (a key file is never overwritten) or the folder is not writable");
  }
  const bool bOK = tarvik_file::WriteAll(fd, text.data(), text.size()) && tarvik_file::SyncFile(fd);
  // Closed in a statement of its own so that it also happens when writing failed. A close that
  // fails counts as a failed write.
  const bool bClosed = tarvik_file::CloseFile(fd);
  if (!bOK || !bClosed) {
    // A partial file left here would make the next attempt fail because the name exists.
    tarvik_file::RemoveFile(path.c_str());
    return Failed(error, SYNC_FILES, "write-failed", std::string("cannot write the ") + role + " " + path);
  }
  return SYNC_OK;
}

}  // namespace

std::string FolderOf(const std::string& path) {
  // Both separators count. "a/b" gives "a", "/b" gives "/" and a bare "b" gives ".", so the result
  // is never empty for SyncDirectory.
  const size_t slash = path.find_last_of("/\\");
  if (slash == std::string::npos) return ".";
  return slash == 0 ? path.substr(0, 1) : path.substr(0, slash);
}

// Returns nResult so that a caller can set the error and leave in one return statement.
int Failed(CSyncError& error, int nResult, const char* pszKind, const std::string& strText) {
  error.nResult = nResult;
  error.strKind = pszKind;
  error.strText = strText;
  return nResult;
}

std::string Hex(const std::string& strBytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string r;
  r.reserve(strBytes.size() * 2);
  // Taking the bytes as unsigned char keeps c >> 4 within 0 to 15; a negative char would index
  // before kDigits.
  for (unsigned char c : strBytes) {
    r += kDigits[c >> 4];
    r += kDigits[c & 15];
  }
  return r;
}

bool Unhex(const std::string& strHex, std::string& strBytes) {
  // An odd length cannot be whole bytes. On this and the later failure strBytes keeps its old
  // value.
  if (strHex.size() % 2) return false;
  std::string r;
  r.reserve(strHex.size() / 2);
  for (size_t i = 0; i < strHex.size(); i += 2) {
    const int hi = HexDigit(strHex[i]), lo = HexDigit(strHex[i + 1]);
    if (hi < 0 || lo < 0) return false;
    r += static_cast<char>(hi * 16 + lo);
  }
  strBytes.swap(r);
  // After the swap r holds what strBytes held before, which may be an older secret.
  Wipe(r);
  return true;
}

void Wipe(std::string& str) {
  // Writing through volatile keeps the compiler from dropping stores to a string that is about to
  // be cleared.
  volatile char* p = &str[0];
  for (size_t i = 0; i < str.size(); ++i) p[i] = 0;
  str.clear();
}

bool Sha256(const std::string& strBytes, std::string& strDigest) {
  backend::CSha256 h;
  return h.Update(strBytes.data(), strBytes.size()) && h.Final(strDigest);
}

int64_t Now() { return static_cast<int64_t>(std::time(nullptr)); }

std::string FormatTime(int64_t nTime) {
  return NoThrowCall(std::string(), [&] {
    int64_t days = nTime / 86400, secs = nTime % 86400;
    // The remainder of a negative time is negative, so a day is borrowed: -1 becomes day -1 with
    // 86399 seconds, which is 1969-12-31T23:59:59Z.
    if (secs < 0) {
      secs += 86400;
      --days;
    }
    int64_t y;
    unsigned m, d;
    CivilFromDays(days, y, m, d);
    char buf[48];
    std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02u:%02u:%02uZ", static_cast<long long>(y), m, d,
                  static_cast<unsigned>(secs / 3600), static_cast<unsigned>(secs / 60 % 60),
                  static_cast<unsigned>(secs % 60));
    return std::string(buf);
  });
}

bool ParseTime(const std::string& s, bool bDateOnly, int64_t& nTime) {
  // A date without a time means the end of that day, so an expiry given as a date covers the whole
  // day.
  unsigned y, mo, d, h = 23, mi = 59, se = 59;
  // The length is tested before s[4] and s[7] are read; the further positions are read only once
  // the size is known to be 20.
  if (!Digits(s, 0, 4, y) || s.size() < 10 || s[4] != '-' || !Digits(s, 5, 2, mo) || s[7] != '-' ||
      !Digits(s, 8, 2, d))
    return false;
  if (s.size() == 10) {
    // bDateOnly permits the short form and does not demand it: the full form is taken either way.
    if (!bDateOnly) return false;
  } else if (s.size() != 20 || s[10] != 'T' || !Digits(s, 11, 2, h) || s[13] != ':' || !Digits(s, 14, 2, mi) ||
             s[16] != ':' || !Digits(s, 17, 2, se) || s[19] != 'Z') {
    return false;
  }
  static const unsigned kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month is checked before it indexes kDays. February is allowed 29 days here and the next
  // test takes the day back in common years.
  if (y < 1970 || mo < 1 || mo > 12 || d < 1 || d > kDays[mo - 1] || h > 23 || mi > 59 || se > 59) return false;
  // 2000 is a leap year, 2100 is not.
  const bool bLeap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  if (mo == 2 && d == 29 && !bLeap) return false;
  // "1970-01-01" taken as a date gives 0 * 86400 + 82800 + 3540 + 59 = 86399.
  nTime = DaysFromCivil(y, mo, d) * 86400 + h * 3600 + mi * 60 + se;
  return true;
}

// The first 8 digest bytes give 16 hex digits, the length ParseStatement demands of a key field.
// An empty result means that hashing failed.
std::string KeyID(const std::string& strPoint) {
  std::string digest;
  if (!Sha256(strPoint, digest)) return std::string();
  return Hex(digest.substr(0, 8));
}

std::string ComposePublicKey(const CPublicKey& key) {
  return std::string(kPublicHeader) + kAlgorithmLine + "public " + Hex(key.strPoint) + "\n";
}

std::string ComposeSecretKey(const CSecretKey& key) {
  // The order of the lines must stay that of kNames in ParseSecretKey, since ReadKeyLines does not
  // search for them.
  return std::string(kSecretHeader) + kAlgorithmLine + "public " + Hex(key.pub.strPoint) + "\nsecret " +
         Hex(key.strScalar) + "\n";
}

bool ParsePublicKey(const std::string& strText, CPublicKey& key, std::string& strWhy) {
  static const char* const kNames[] = {"public"};
  std::string values[1];
  if (!ReadKeyLines(strText, kPublicHeader, kNames, values, 1, strWhy)) {
    // A secret key given in place of a public one is a likely mix-up, so it gets its own reason in
    // place of the general one about the header.
    if (strText.compare(0, sizeof kSecretHeader - 1, kSecretHeader) == 0)
      strWhy = "it is a secret key; give the public key";
    return false;
  }
  if (!CheckPoint(values[0], strWhy)) return false;
  key.strPoint = values[0];
  key.strID = KeyID(key.strPoint);
  // A key without an ID counts as unusable, although strPoint is already set by then.
  return !key.strID.empty();
}

bool ParseSecretKey(const std::string& strText, CSecretKey& key, std::string& strWhy) {
  static const char* const kNames[] = {"public", "secret"};
  std::string values[2];
  const bool bRead = ReadKeyLines(strText, kSecretHeader, kNames, values, 2, strWhy);
  // Whether the secret belongs to the public point is not tested here; ComposeStatement finds that
  // out when it signs.
  if (bRead && values[1].size() != 32) {
    strWhy = "its secret is not 32 bytes";
  } else if (bRead && CheckPoint(values[0], strWhy)) {
    key.pub.strPoint = values[0];
    key.pub.strID = KeyID(values[0]);
    key.strScalar = values[1];
    Wipe(values[1]);
    return !key.pub.strID.empty();
  }
  // A failed read can still have filled the secret: a file with one line too many is refused after
  // both values were decoded.
  Wipe(values[1]);
  return false;
}

int ReadPublicKeyFile(const std::string& strPath, CPublicKey& key, CSyncError& error) {
  std::string text, why;
  // ReadKeyText has already filled error, so its result is passed on as it stands.
  if (ReadKeyText(strPath, "public key", text, error) != SYNC_OK) return error.nResult;
  if (!ParsePublicKey(text, key, why))
    return Failed(error, SYNC_FILES, "bad-key", "the public key " + strPath + " is not usable: " + why);
  return SYNC_OK;
}

int ReadSecretKeyFile(const std::string& strPath, CSecretKey& key, CSyncError& error) {
  std::string text, why;
  if (ReadKeyText(strPath, "secret key", text, error) != SYNC_OK) return error.nResult;
  const bool bOK = ParseSecretKey(text, key, why);
  // Wiped before bOK is looked at, so that both outcomes leave no key text in this string.
  Wipe(text);
  if (!bOK) return Failed(error, SYNC_FILES, "bad-key", "the secret key " + strPath + " is not usable: " + why);
  return SYNC_OK;
}

int GenerateKeyFiles(const std::string& strSecretKeyFile, const std::string& strPublicKeyFile, CSyncError& error,
                     std::string* pstrKeyID) {
  return NoThrowCall(int{SYNC_FILES}, [&]() -> int {
    // This compares spellings. Two spellings of one file get past it, but then the exclusive
    // creation of the public key fails and the secret file is removed again.
    if (strSecretKeyFile.empty() || strPublicKeyFile.empty() || strSecretKeyFile == strPublicKeyFile)
      return Failed(error, SYNC_USAGE, "usage", "keygen needs two different files, the secret and the public key");
    unsigned nMode;
    // Asked before a pair is generated, so that an existing file is named exactly. The exclusive
    // creation in WriteNewFile still decides if a file appears in between.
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
    // Mode 0600 keeps the secret file to its owner, while the public key below gets the default
    // mode.
    const int r = WriteNewFile(strSecretKeyFile, secretText, 0600, false, "secret key", error);
    Wipe(secretText);
    if (r != SYNC_OK) return r;
    if (WriteNewFile(strPublicKeyFile, ComposePublicKey(key.pub), 0, true, "public key", error) != SYNC_OK) {
      // The two files are made together or not at all. A secret file left alone would also block
      // the next run.
      tarvik_file::RemoveFile(strSecretKeyFile.c_str());
      return error.nResult;
    }
    // WriteNewFile synced the contents; syncing the folders is for the new names in them. A
    // failure here does not undo the keys.
    tarvik_file::SyncDirectory(FolderOf(strSecretKeyFile).c_str());
    tarvik_file::SyncDirectory(FolderOf(strPublicKeyFile).c_str());
    if (pstrKeyID) *pstrKeyID = key.pub.strID;
    return SYNC_OK;
  });
}

}  // namespace tarvik_sync
