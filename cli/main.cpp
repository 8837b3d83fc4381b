// tarvik: a host of the knowledge-base library for a person at a terminal.
//
// It drives the library as a desktop application does (the shell and its
// info window, InitUKDLDoc, a message loop until the web knowledge base has
// loaded) and prints what it finds. Arguments are converted from the
// terminal's encoding to code page 936 before they reach the library, and
// everything printed back again; JSON is UTF-8. The commands are in the
// table of Commands.cpp, each in a file of its own.

#include "cli/Commands.h"
#include "cli/Terminal.h"

namespace tarvik_cli {

int Run(int argc, char** argv) {
  InitTerminal();
  COptions o;
  CFailure f;
  if (!ParseOptions(argc, argv, o, f)) return Fail(o, f);
  if (o.strCommand == "help" || o.bHelp) return CmdHelp(o);
  if (o.strCommand.empty()) {
    WriteOut(UsageText(), stderr);
    return EXIT_USAGE;
  }
  const CCommand* command = FindCommand(o.strCommand);
  if (!command)
    return Fail(o, {EXIT_USAGE, "usage", "there is no command \"" + NativeToCP936(o.strCommand) + "\" (see tarvik --help)"});
  return command->pfnRun(o);
}

}  // namespace tarvik_cli

int main(int argc, char** argv) { return tarvik_cli::Run(argc, argv); }
