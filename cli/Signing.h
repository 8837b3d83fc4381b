// What the signing and syncing commands share: the sync library's failures
// as the command's, and a statement in text and JSON.
#pragma once

#include <string>

#include "cli/Commands.h"
#include "sync/Sync.h"

namespace tarvik_cli {

// The library's failure (its sentence in the terminal's encoding) as the
// command's; the exit statuses are the same numbers.
CFailure FailureOf(const tarvik_sync::CSyncError& error);

// "version N, B bytes, SHA-256 H, signed T, expires T, key K".
std::string StatementText(const tarvik_sync::CStatementInfo& info);
// The same fields as members of the open JSON object.
void JsonStatement(CJson& j, const tarvik_sync::CStatementInfo& info);

}  // namespace tarvik_cli
