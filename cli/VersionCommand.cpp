// version (and --version): the versions of the command, of the library and
// of the crypto and HTTP libraries the sync library was built on.
#include "cli/Commands.h"

#if !defined(_WIN32)
#include <curl/curlver.h>
#include <openssl/opensslv.h>
#endif

namespace tarvik_cli {

int CmdVersion(const COptions& o) {
  if (!o.args.empty()) return Fail(o, {EXIT_USAGE, "usage", "version takes no arguments"});
  const char* pszVersion = TARVIK_VERSION;
#if defined(_WIN32)
  const char* pszCrypto = "BCrypt (the system's)";
  const char* pszHttp = "WinHTTP (the system's)";
#else
  const char* pszCrypto = OPENSSL_VERSION_TEXT;
  const char* pszHttp = "libcurl " LIBCURL_VERSION;
#endif
  if (o.bJson) {
    CJson j;
    j.BeginObject().Key("ok").Bool(true).Key("version").Ascii(pszVersion).Key("library").Ascii(pszVersion);
    j.Key("crypto").Ascii(pszCrypto).Key("http").Ascii(pszHttp).EndObject();
    return PrintJson(j);
  }
  CText t;
  t << "tarvik " << pszVersion << "\n"
    << "library  tarvik " << pszVersion << "\n"
    << "crypto   " << pszCrypto << "\n"
    << "http     " << pszHttp << "\n";
  return PrintText(o, t);
}

}  // namespace tarvik_cli
