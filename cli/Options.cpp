/*
 * Turns argv into a COptions record in two passes: the loop in ParseOptions looks each option up
 * in the static table and stores its value, then the checks after it judge the whole line. The
 * order matters, because whether an option suits the command can be told only once the command is
 * known, and it may stand after its options. The table drives the lookup, the error texts and the
 * spelling suggestions alike, so a new option needs a row there, and a case in the switch if it
 * has its own field. Failures come back as a CFailure with the usage exit code; nothing is printed
 * here.
 */
#include "cli/Options.h"

#include <cstring>

#include "cli/authoring/Check.h"
#include "cli/Commands.h"
#include "cli/Output.h"

namespace tarvik_cli {

namespace {

// n is left alone on failure, so the caller's default stands. Leading zeros count towards the six
// digits: "000060" is 60, "0000060" is refused.
bool ParseSeconds(const std::string& s, int& n) {
  uint64_t v = 0;
  if (!ParseWholeNumber(s, 6, 0, 999999, v)) return false;
  n = static_cast<int>(v);
  return true;
}

// a is pszName or pszName=VALUE.
bool Names(const std::string& a, const char* pszName) {
  const size_t n = std::strlen(pszName);
  // The character after the name decides: for "--kb" (n = 4), "--kb=x" has '=' at position 4 and
  // matches, while "--kb-version" has '-' there and does not. Reading a[n] is in range because an
  // equal prefix and a different size mean a is longer.
  return a.compare(0, n, pszName) == 0 && (a.size() == n || a[n] == '=');
}

// "A", "A and B", "A, B and C".
std::string Listed(const std::vector<std::string>& items) {
  std::string r;
  for (size_t i = 0; i < items.size(); ++i) {
    // With three items, i = 1 puts ", " before the second and i = 2 puts " and " before the last.
    if (i > 0) r += i + 1 == items.size() ? " and " : ", ";
    r += items[i];
  }
  return r;
}

// The row of the option a names (--name, --name=VALUE, -q), or nullptr.
const COptionRow* Lookup(const std::string& a) {
  // A short name must be the whole argument, so "-q=1" and flags run together such as "-qh" are
  // not found. The pointer returned stays valid because the table is static.
  for (const COptionRow& row : OptionTable()) {
    if (Names(a, row.pszName)) return &row;
    if (row.pszShort && a == row.pszShort) return &row;
  }
  return nullptr;
}

std::string UnknownOptionText(const std::string& a) {
  // Cuts off "=VALUE", so that the value neither spoils the comparison nor appears in the message.
  const std::string name = a.substr(0, a.find('='));
  std::vector<std::string> names;
  for (const COptionRow& row : OptionTable()) names.push_back(row.pszName);
  const std::string nearest = NearestName(name, names);
  return "unknown option " + NativeToCP936(name) + (nearest.empty() ? "" : "; did you mean " + nearest + "?") +
         " (see tarvik --help)";
}

}  // namespace

bool ParseWholeNumber(const std::string& s, size_t nMaxDigits, uint64_t nMin, uint64_t nMax, uint64_t& n) {
  // The cap of 19 digits holds whatever the caller asks for: nineteen nines still fit in 64
  // unsigned bits, so the multiplication below cannot overflow. Signs and spaces fail the digit
  // test.
  if (s.empty() || s.size() > nMaxDigits || s.size() > 19) return false;
  n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + static_cast<uint64_t>(c - '0');
  }
  return n >= nMin && n <= nMax;
}

const std::vector<COptionRow>& OptionTable() {
  using V = ValueKind;
  // Built on the first call and kept for the rest of the program, which is why callers may hold
  // references and pointers to its rows.
  static const std::vector<COptionRow> kOptions = {
      {OptionId::KB, "--kb", nullptr, V::Folder, "DIR", true,
       "the folder holding index.ukdl, local.widl and web.widl\n(default: the current folder)"},
      {OptionId::Index, "--index", nullptr, V::File, "FILE", true, "the UKDL index (overrides --kb for this file)"},
      {OptionId::Local, "--local", nullptr, V::File, "FILE", true, "the local WIDL knowledge base"},
      {OptionId::Web, "--web", nullptr, V::File, "FILE", true, "the web WIDL knowledge base"},
      {OptionId::Json, "--json", nullptr, V::None, nullptr, true, "print one JSON document (UTF-8) on standard output"},
      {OptionId::ShowSecrets, "--show-secrets", nullptr, V::None, nullptr, true,
       "show authuser, authpass and PASSWORD variables' values\ninstead of masking them"},
      {OptionId::Wait, "--wait", nullptr, V::Number, "SECONDS", true,
       "how long the whole command may wait: for the lock, the web\nknowledge base, a sync's downloads (default "
       "60; 0 to 999999,\n0: try once, do not wait)"},
      {OptionId::Quiet, "--quiet", "-q", V::None, nullptr, true,
       "nothing on standard output but what was asked for, no\nprogress; warnings and errors still on standard error"},
      {OptionId::Help, "--help", "-h", V::None, nullptr, true, "help; after a command, that command's help"},
      {OptionId::Version, "--version", nullptr, V::None, nullptr, true,
       "the version of the command, of the library and of the\ncrypto and HTTP libraries it was built with"},
      {OptionId::Strict, "--strict", nullptr, V::None, nullptr, false,
       "check: warnings fail too; diff: so does a service changed\nunder an unchanged version"},
      {OptionId::Name, "--name", nullptr, V::Text, "N", false, "the auth record's name"},
      {OptionId::Id, "--id", nullptr, V::Text, "I", false, "the auth record's id"},
      {OptionId::Date, "--date", nullptr, V::Text, "D", false, "the auth record's date"},
      {OptionId::Output, "--output", nullptr, V::File, "OUT", false, "write into OUT instead of standard output"},
      {OptionId::Force, "--force", nullptr, V::None, nullptr, false, "replace an existing OUT"},
      {OptionId::MaskSecrets, "--mask-secrets", nullptr, V::None, nullptr, false,
       "write every stored secret as ******** (authuser, authpass, PASSWORD values)"},
      {OptionId::Unified, "--unified", nullptr, V::None, nullptr, false,
       "the lines that differ as unified hunks with line numbers, secrets masked"},
      {OptionId::From, "--from", nullptr, V::Text, "ENCODING", false, "the encoding of IN: utf-8"},
      {OptionId::SecretKey, "--secret-key", nullptr, V::File, "SK", false, "the publisher's secret key file"},
      {OptionId::PublicKey, "--public-key", nullptr, V::File, "PK", false, "the public key file"},
      {OptionId::KBVersion, "--kb-version", nullptr, V::Number, "N", false,
       "the version the statement gives the knowledge base"},
      {OptionId::Expires, "--expires", nullptr, V::Time, "DATE", false,
       "the expiry: YYYY-MM-DD or YYYY-MM-DDTHH:MM:SSZ (UTC)"},
      {OptionId::ValidDays, "--valid-days", nullptr, V::Number, "D", false, "the expiry, in days from now"},
      {OptionId::CAFile, "--ca-file", nullptr, V::File, "FILE", false, "the certificate authorities to trust (PEM)"},
      {OptionId::Jobs, "--jobs", nullptr, V::Number, "N", false, "at most N requests at once (default 4)"},
      {OptionId::Pause, "--pause", nullptr, V::Number, "S", false,
       "seconds between two requests to one host (default 1)"},
  };
  return kOptions;
}

const COptionRow& OptionRow(OptionId id) {
  for (const COptionRow& row : OptionTable())
    if (row.id == id) return row;
  return OptionTable().front();  // every id has its row (the tests hold the table to it)
}

const std::string& COptions::Value(OptionId id) const {
  // Static, so that a reference to it can be returned. A flag that was given also yields "", so
  // Has() is what tells given from not given.
  static const std::string kNone;
  auto it = commandOptions.find(id);
  return it == commandOptions.end() ? kNone : it->second;
}

std::string NearestName(const std::string& s, const std::vector<std::string>& names) {
  // One edit, or two in names of five letters or more (dashes aside).
  auto bare = [](const std::string& n) { return n.substr(n.find_first_not_of('-') == std::string::npos ? 0 : n.find_first_not_of('-')); };
  const std::string word = bare(s);
  std::string best;
  // One more than the largest distance accepted. The strict comparison below lets the earliest of
  // equally near names win.
  size_t bestDistance = 3;
  for (const std::string& n : names) {
    const size_t d = NameDistance(word, bare(n));
    if (d < bestDistance) {
      bestDistance = d;
      best = n;
    }
  }
  if (best.empty()) return "";
  // "exprs" is two edits from "expires" and both have five letters or more, so it is suggested;
  // "xy" is two edits from "kb", but in names that short this means nothing, so the answer is "".
  if (bestDistance <= 1 || (word.size() >= 5 && bare(best).size() >= 5)) return best;
  return "";
}

bool ParseOptions(int argc, char** argv, COptions& o, CFailure& f) {
  std::string wait;
  bool bWait = false, bOptionsEnd = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // A lone "-" and an empty string count as plain words, and so does everything after "--". The
    // first plain word becomes the command, the later ones its arguments.
    if (bOptionsEnd || a.size() < 2 || a[0] != '-') {
      if (o.strCommand.empty()) o.strCommand = a;
      else o.args.push_back(a);
      continue;
    }
    if (a == "--") { bOptionsEnd = true; continue; }
    const COptionRow* row = Lookup(a);
    if (!row) {
      f = {EXIT_USAGE, "usage", UnknownOptionText(a)};
      return false;
    }
    const bool bShort = row->pszShort && a == row->pszShort;
    const size_t n = std::strlen(row->pszName);
    std::string value;
    if (row->kind == ValueKind::None) {
      if (!bShort && a.size() > n) {
        f = {EXIT_USAGE, "usage", std::string(row->pszName) + " takes no value"};
        return false;
      }
    } else if (!bShort && a.size() > n) {
      // Skips the '=': in "--wait=5", n is 6 and the value starts at 7. "--index=" gives an empty
      // value, which is accepted at this point.
      value = a.substr(n + 1);
    } else if (i + 1 < argc) {
      // The next argument is taken whatever it looks like, so in "--output --force" the word
      // "--force" is the value. Advancing i keeps it from being parsed again.
      value = argv[++i];
    } else {
      f = {EXIT_USAGE, "usage", std::string(row->pszName) + " needs a value"};
      return false;
    }
    switch (row->id) {
      case OptionId::KB: o.strKB = value; break;
      case OptionId::Index: o.strIndex = value; break;
      case OptionId::Local: o.strLocal = value; break;
      case OptionId::Web: o.strWeb = value; break;
      case OptionId::Json: o.bJson = true; break;
      case OptionId::ShowSecrets: o.bShowSecrets = true; break;
      // Kept as text until the loop ends, so the last --wait counts and a --json standing after a
      // bad number is already set when the failure is reported.
      case OptionId::Wait: wait = value; bWait = true; break;
      case OptionId::Quiet: o.bQuiet = true; break;
      case OptionId::Help: o.bHelp = true; break;
      case OptionId::Version: o.bVersion = true; break;
      // A flag is stored with an empty value, so its presence in the map is what marks it as
      // given. A repeated option replaces its earlier value.
      default: o.commandOptions[row->id] = value; break;
    }
  }
  if (bWait && !ParseSeconds(wait, o.nWait)) {
    f = {EXIT_USAGE, "usage", "--wait takes a whole number of seconds from 0 (do not wait) to 999999, not \"" +
                                  NativeToCP936(wait) + "\""};
    return false;
  }
  o.bWaitGiven = bWait;
  // Set without --wait too, from the default of 60 seconds; with 0 the deadline is the present
  // moment. The steady clock is not moved by changes to the system time.
  o.deadline = std::chrono::steady_clock::now() + std::chrono::seconds(o.nWait);

  // With no command at all the checks below still run, so a command's own option standing alone is
  // refused.
  const CCommand* pCommand = FindCommand(o.strCommand);
  // An unknown command is answered as such, before its options.
  if (!pCommand && !o.strCommand.empty()) return true;
  // --help wins over --version. As --version is a flag, the 3 in "sign --version 3" would be taken
  // as an argument, hence the hint for sign.
  if (o.bVersion && pCommand && pCommand->pfnRun != CmdVersion && !o.bHelp) {
    f = {EXIT_USAGE, "usage",
         "--version stands alone (tarvik --version)" +
             std::string(o.strCommand == "sign" ? "; sign takes the knowledge base's version as --kb-version N" : "")};
    return false;
  }
  // A command's own option given to another command.
  for (const auto& given : o.commandOptions) {
    bool bMine = false;
    std::vector<std::string> owners;
    for (const CCommand& c : CommandTable()) {
      for (const CCommandOption& opt : c.options) {
        if (given.first != opt.id) continue;
        // Compares addresses, which relies on FindCommand returning a pointer into CommandTable().
        // The owners are collected even so, for the message.
        if (&c == pCommand) bMine = true;
        owners.push_back(c.pszName);
      }
    }
    if (bMine) continue;
    const char* pszName = OptionRow(given.first).pszName;
    if (owners.size() == 1) {
      // Name all the options of that command, as its help does.
      std::vector<std::string> names;
      // The owner's name was just read from the command table, so the lookup is expected to
      // succeed and its result is used directly.
      for (const CCommandOption& opt : FindCommand(owners[0])->options) names.push_back(OptionRow(opt.id).pszName);
      f = {EXIT_USAGE, "usage",
           Listed(names) + (names.size() == 1 ? " belongs" : " belong") + " to the " + owners[0] + " command"};
    } else {
      f = {EXIT_USAGE, "usage", std::string(pszName) + " belongs to the " + Listed(owners) + " commands"};
    }
    return false;
  }
  return true;
}

bool RequiredOption(const COptions& o, OptionId id, std::string& value, CFailure& failure) {
  // Assigned before the test, so on failure value is "" and not what the caller had in it.
  // "--secret-key=" is given but empty, and is refused like a missing option.
  value = o.Value(id);
  if (o.Has(id) && !value.empty()) return true;
  failure = {EXIT_USAGE, "usage",
             o.strCommand + " needs " + OptionRow(id).pszName + " (see tarvik " + o.strCommand + " --help)"};
  return false;
}

}  // namespace tarvik_cli
