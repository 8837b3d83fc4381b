// The commands of tarvik: one table drives dispatch, the usage text, each
// command's help, the manual page and the shell completion. Adding a command is a file of its own holding its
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
#include "cli/Record.h"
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

int CmdVersion(const COptions& o);

// How a command takes one of its options.
enum class Need {
  Optional,
  Required,
  // Optional, and not together with the option listed before it (the
  // synopsis shows them as "[--a A | --b B]").
  OrPrevious,
};

// An option of one command (its row in the option table, Options.h).
struct CCommandOption {
  OptionId id;
  Need need;
};

// An exit status a command can return, with what it means for that
// command (nullptr: the general meaning, Failure.h).
struct CCommandExit {
  CCommandExit(int n, const char* psz = nullptr) : nExit(n), pszMeaning(psz) {}
  int nExit;
  const char* pszMeaning;
};

// What a command does with the knowledge base, for its lock.
enum class KBAccess {
  None,   // touches no file of the knowledge base (help)
  Read,   // reads it and saves nothing
  Write,  // may save
};

struct CCommand {
  const char* pszName;
  // The arguments on the usage line, e.g. "NAME EXTEND PROVIDER"; the
  // options come from the list below.
  const char* pszArgs;
  // The lines of the usage text after the synopsis, '\n' between them.
  const char* pszSummary;
  // The body of `tarvik help NAME` after its usage line; "" for none.
  const char* pszHelp;
  int (*pfnRun)(const COptions&);
  KBAccess access;
  std::vector<CCommandOption> options;
  // Every exit status the command can return, in order.
  std::vector<CCommandExit> exits;
};

// Every command, in the order the usage text lists them.
const std::vector<CCommand>& CommandTable();
// The row of the command named strName, or nullptr.
const CCommand* FindCommand(const std::string& strName);

// The failure for a name that is no command, with the nearest command's
// name when it looks mistyped (exit 2).
CFailure UnknownCommand(const std::string& strName);

// The usage text (tarvik --help), and one command's help; both generated
// from the tables.
std::string UsageText();
std::string CommandHelpText(const CCommand& command);
// "name --a A ARGS [--b B]": the command's synopsis, from its row.
std::string Synopsis(const CCommand& command);

}  // namespace tarvik_cli
