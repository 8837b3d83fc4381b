// The commands of tarvik: one table drives dispatch, the usage text and
// each command's help. Adding a command is a file of its own holding its
// entry function (declared below) and one row in the table (Commands.cpp),
// plus its line in CMakeLists.txt.
//
// Each command file finds what commands share through the headers included
// here: the options record, printing of results, notes and failures
// (Report.h), key arguments and paths (Args.h), index snapshots and the
// refresh the library makes on loading the web knowledge base (Refresh.h),
// and the library host (Host.h).
#pragma once

#include <string>
#include <vector>

#include "cli/Args.h"
#include "cli/Host.h"
#include "cli/Options.h"
#include "cli/Output.h"
#include "cli/Refresh.h"
#include "cli/Report.h"

namespace tarvik_cli {

// Entry functions: they get the parsed options and return the exit status.
int CmdGet(const COptions& o);
int CmdList(const COptions& o);
int CmdUpdate(const COptions& o);
int CmdCheck(const COptions& o);
int CmdAuth(const COptions& o);
int CmdRemove(const COptions& o);
int CmdExport(const COptions& o);
int CmdImport(const COptions& o);
int CmdDiff(const COptions& o);
int CmdBump(const COptions& o);
int CmdConvert(const COptions& o);
int CmdKeygen(const COptions& o);
int CmdSign(const COptions& o);
int CmdVerify(const COptions& o);
int CmdSync(const COptions& o);
int CmdInit(const COptions& o);
int CmdProbe(const COptions& o);
int CmdHelp(const COptions& o);

// An option of one command: "--name" and the word shown for its value in
// help (nullptr for an option that takes no value).
struct CCommandOption {
  const char* pszName;
  const char* pszValue;
};

// What a command does with the knowledge base, for its lock.
enum class KBAccess {
  None,   // touches no file of the knowledge base (help)
  Read,   // reads it and saves nothing
  Write,  // may save
};

struct CCommand {
  const char* pszName;
  // What follows the name on the usage line, e.g. "NAME EXTEND PROVIDER".
  const char* pszSynopsis;
  // The lines of the usage text after the synopsis, '\n' between them.
  const char* pszSummary;
  // The body of `tarvik help NAME` after its usage line; "" for none.
  const char* pszHelp;
  int (*pfnRun)(const COptions&);
  KBAccess access;
  std::vector<CCommandOption> options;
};

// Every command, in the order the usage text lists them.
const std::vector<CCommand>& CommandTable();
// The row of the command named strName, or nullptr.
const CCommand* FindCommand(const std::string& strName);

// The usage text (tarvik --help), and one command's help; both generated
// from the table.
std::string UsageText();
std::string CommandHelpText(const CCommand& command);

}  // namespace tarvik_cli
