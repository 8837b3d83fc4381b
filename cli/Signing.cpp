/*
 * Turns the sync library's results into what commands print: an error becomes a CFailure, and a
 * statement becomes one line of text or a run of JSON members.
 */
#include "cli/Signing.h"

namespace tarvik_cli {

CFailure FailureOf(const tarvik_sync::CSyncError& error) {
  // nResult passes through unmapped as the exit status.
  return WithBuildStatus({error.nResult, error.strKind, NativeToCP936(error.strText)});
}

std::string StatementText(const tarvik_sync::CStatementInfo& info) {
  return "version " + std::to_string(info.nVersion) + ", " + std::to_string(info.nSize) + " bytes, SHA-256 " +
         info.strSha256 + ", signed " + tarvik_sync::FormatTime(info.nSigned) + ", expires " +
         tarvik_sync::FormatTime(info.nExpires) + ", key " + info.strKeyID;
}

// Begins and ends no object itself: CmdSign opens one before the call and closes it after. Times
// go through FormatTime as in StatementText, so both forms agree.
void JsonStatement(CJson& j, const tarvik_sync::CStatementInfo& info) {
  j.Key("version").Int(static_cast<long long>(info.nVersion));
  j.Key("size").Int(static_cast<long long>(info.nSize));
  j.Key("sha256").Ascii(info.strSha256.c_str());
  j.Key("signed").Ascii(tarvik_sync::FormatTime(info.nSigned).c_str());
  j.Key("expires").Ascii(tarvik_sync::FormatTime(info.nExpires).c_str());
  j.Key("key").Ascii(info.strKeyID.c_str());
}

}  // namespace tarvik_cli
