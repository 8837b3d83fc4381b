// The command line: the table of every option (its id, names and the kind
// of value it takes), and the parse of argv into one record that every
// command is given.
#pragma once

#include <chrono>
#include <map>
#include <cstdint>
#include <string>
#include <vector>

#include "cli/Failure.h"

namespace tarvik_cli {

// Every option, of every command or of one.
enum class OptionId {
  // Of every command.
  KB, Index, Local, Web, Json, ShowSecrets, Wait, Quiet, Help, Version,
  // Of one command or a few (their rows of the command table list them).
  Strict, Name, Id, Date, Output, Force, MaskSecrets, Unified, From, SecretKey, PublicKey, KBVersion, Expires, ValidDays, CAFile, Jobs, Pause,
};

// What an option's value is: none (a flag), or what the completion offers
// and the manual page calls it.
enum class ValueKind {
  None,    // a flag
  Text,    // any text
  File,    // a file's path
  Folder,  // a folder's path
  Number,  // a whole number
  Time,    // a date or a time
};

struct COptionRow {
  OptionId id;
  const char* pszName;   // "--kb"
  const char* pszShort;  // "-q", or nullptr
  ValueKind kind;
  const char* pszValue;  // the word shown for the value ("DIR"); nullptr for a flag
  bool bGlobal;          // an option of every command
  const char* pszHelp;   // what it does, one line or a few ('\n' between them)
};

// Every option, in the order help lists them; one row per name, so that a
// name has one kind of value whichever command it is given to.
const std::vector<COptionRow>& OptionTable();
const COptionRow& OptionRow(OptionId id);

struct COptions {
  // Options of every command.
  std::string strKB, strIndex, strLocal, strWeb;
  bool bJson = false, bShowSecrets = false, bHelp = false, bQuiet = false, bVersion = false;
  int nWait = 60;  // seconds
  bool bWaitGiven = false;  // --wait was given
  // The end of the waiting --wait allows, counted from the start of the
  // command: for the knowledge base's lock and the web knowledge base
  // together. Set by ParseOptions.
  std::chrono::steady_clock::time_point deadline;
  // The command and its arguments, in the terminal's encoding.
  std::string strCommand;
  std::vector<std::string> args;
  // The options of the command's own (its row of the command table): the
  // value given, "" for a flag.
  std::map<OptionId, std::string> commandOptions;

  bool Has(OptionId id) const { return commandOptions.count(id) != 0; }
  // The value given, or "" when the option was not given.
  const std::string& Value(OptionId id) const;
};

// Parses argv into o. Options may stand before or after the command; "--"
// ends them. A command's own options are those its table row lists; one
// given to another command is an error. A name that is neither a command
// nor an option is answered with the nearest known one ("did you mean
// --strict?"). false with failure set (exit 2) on bad usage; the options
// parsed so far (--json among them) are kept.
bool ParseOptions(int argc, char** argv, COptions& o, CFailure& failure);

// A whole number written in at most nMaxDigits decimal digits and lying in
// [nMin, nMax], as options take them; false (n undefined) for anything
// else.
bool ParseWholeNumber(const std::string& s, size_t nMaxDigits, uint64_t nMin, uint64_t nMax, uint64_t& n);

// A required option's non-empty value; false with failure set (exit 2)
// when it is missing or empty.
bool RequiredOption(const COptions& o, OptionId id, std::string& value, CFailure& failure);

// The nearest of names to s when it is near enough to be a misspelling,
// else "".
std::string NearestName(const std::string& s, const std::vector<std::string>& names);

}  // namespace tarvik_cli
