// The sync library's readers of outside text from any bytes: the signed
// statement, the public and the secret key file, and the statement's time
// form. The first byte picks the reader; the rest is its text. Each reader
// takes only the one form its writer writes, so whatever it reads must
// write back to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "sync/Internal.h"

using namespace tarvik_sync;

namespace {

void Check(bool b) {
  if (!b) std::abort();
}

// The statement as its fields say it is written.
std::string Rewritten(const CStatementInfo& info, const std::string& signature) {
  return "tarvik signed statement 1\nsize " + std::to_string(info.nSize) + "\nsha256 " + info.strSha256 +
         "\nversion " + std::to_string(info.nVersion) + "\nsigned " + FormatTime(info.nSigned) + "\nexpires " +
         FormatTime(info.nExpires) + "\nkey " + info.strKeyID + "\nsignature " + Hex(signature) + "\n";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 8192) return 0;
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string why;
  switch (data[0] % 4) {
    case 0: {
      CStatementInfo info;
      std::string signedPart, signature;
      if (!ParseStatement(text, info, signedPart, signature, why)) {
        Check(!why.empty());
        return 0;
      }
      Check(Rewritten(info, signature) == text);
      Check(text.compare(0, signedPart.size(), signedPart) == 0);
      Check(signature.size() == 64);
      return 0;
    }
    case 1: {
      CPublicKey key;
      if (!ParsePublicKey(text, key, why)) {
        Check(!why.empty());
        return 0;
      }
      Check(ComposePublicKey(key) == text);
      Check(key.strID == KeyID(key.strPoint));
      return 0;
    }
    case 2: {
      CSecretKey key;
      if (!ParseSecretKey(text, key, why)) {
        Check(!why.empty());
        return 0;
      }
      Check(ComposeSecretKey(key) == text);
      return 0;
    }
    default: {
      int64_t t = 0;
      if (ParseTime(text, false, t)) Check(FormatTime(t) == text);
      if (ParseTime(text, true, t)) Check(text.size() == 10 || FormatTime(t) == text);
      if (ParseHttpDate(text, t)) Check(FormatTime(t).size() == 20);
      return 0;
    }
  }
}
