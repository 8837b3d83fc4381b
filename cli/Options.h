// The command line, parsed into one record that every command is given.
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "cli/Host.h"

namespace tarvik_cli {

struct COptions {
  // Options of every command.
  std::string strKB, strIndex, strLocal, strWeb;
  bool bJson = false, bShowSecrets = false, bHelp = false;
  int nWait = 60;  // seconds
  bool bWaitGiven = false;  // --wait was given
  // The end of the waiting --wait allows, counted from the start of the
  // command: for the knowledge base's lock and the web knowledge base
  // together. Set by ParseOptions.
  std::chrono::steady_clock::time_point deadline;
  // The command and its arguments, in the terminal's encoding.
  std::string strCommand;
  std::vector<std::string> args;
  // The options of the command's own (its row of the command table), by
  // name with the leading dashes: the value given, "" for a flag.
  std::map<std::string, std::string> commandOptions;

  bool Has(const char* pszOption) const { return commandOptions.count(pszOption) != 0; }
  // The value given, or "" when the option was not given.
  const std::string& Value(const char* pszOption) const;
};

// Parses argv into o. Options may stand before or after the command; "--"
// ends them. A command's own options are those its table row lists; one
// given to another command is an error. false with failure set (exit 2)
// on bad usage; the options parsed so far (--json among them) are kept.
bool ParseOptions(int argc, char** argv, COptions& o, CFailure& failure);

}  // namespace tarvik_cli
