// The manual page and the bash completion of the command, generated from
// the command and option tables (the build writes them with tarvik_docgen
// and installs them).
#pragma once

#include <string>

namespace tarvik_cli {

// tarvik.1, in roff: every command with its synopsis, help, options and exit
// statuses; the options of every command; every exit status.
std::string ManualPage();

// A bash completion script: commands, every command's own options and the
// options of every command, files or folders for the values that are paths.
std::string BashCompletion();

}  // namespace tarvik_cli
