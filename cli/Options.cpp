#include "cli/Options.h"

#include <cstring>

#include "cli/Commands.h"
#include "cli/Output.h"

namespace tarvik_cli {

namespace {

bool ParseSeconds(const std::string& s, int& n) {
  if (s.empty() || s.size() > 6) return false;
  n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + (c - '0');
  }
  return true;
}

// a is pszName or pszName=VALUE.
bool Names(const std::string& a, const char* pszName) {
  const size_t n = std::strlen(pszName);
  return a.compare(0, n, pszName) == 0 && (a.size() == n || a[n] == '=');
}

// "A", "A and B", "A, B and C".
std::string Listed(const std::vector<std::string>& items) {
  std::string r;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) r += i + 1 == items.size() ? " and " : ", ";
    r += items[i];
  }
  return r;
}

}  // namespace

const std::string& COptions::Value(const char* pszOption) const {
  static const std::string kNone;
  auto it = commandOptions.find(pszOption);
  return it == commandOptions.end() ? kNone : it->second;
}

bool ParseOptions(int argc, char** argv, COptions& o, CFailure& f) {
  struct CValueOption {
    const char* pszName;
    std::string* pValue;
  };
  std::string wait;
  const CValueOption global[] = {{"--kb", &o.strKB},       {"--index", &o.strIndex}, {"--local", &o.strLocal},
                                 {"--web", &o.strWeb},     {"--wait", &wait}};
  bool bWait = false, bOptionsEnd = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (bOptionsEnd || a.size() < 2 || a[0] != '-') {
      if (o.strCommand.empty()) o.strCommand = a;
      else o.args.push_back(a);
      continue;
    }
    if (a == "--") { bOptionsEnd = true; continue; }
    if (a == "--json") { o.bJson = true; continue; }
    if (a == "--show-secrets") { o.bShowSecrets = true; continue; }
    if (a == "-h" || a == "--help") { o.bHelp = true; continue; }

    // An option that takes a value: of every command, or of one of them
    // (which one is checked once the command is known).
    std::string* pValue = nullptr;
    const char* pszName = nullptr;
    bool bTakesValue = true;
    for (const CValueOption& v : global) {
      if (!Names(a, v.pszName)) continue;
      pszName = v.pszName;
      pValue = v.pValue;
      if (pValue == &wait) bWait = true;
      break;
    }
    for (const CCommand& c : CommandTable()) {
      for (const CCommandOption& opt : c.options) {
        if (pszName || !Names(a, opt.pszName)) continue;
        pszName = opt.pszName;
        bTakesValue = opt.pszValue != nullptr;
        pValue = &o.commandOptions[pszName];
      }
    }
    if (!pszName) {
      f = {EXIT_USAGE, "usage", "unknown option " + NativeToCP936(a) + " (see tarvik --help)"};
      return false;
    }
    const size_t n = std::strlen(pszName);
    if (!bTakesValue) {
      if (a.size() > n) {
        f = {EXIT_USAGE, "usage", std::string(pszName) + " takes no value"};
        return false;
      }
    } else if (a.size() > n) {
      *pValue = a.substr(n + 1);
    } else if (i + 1 < argc) {
      *pValue = argv[++i];
    } else {
      f = {EXIT_USAGE, "usage", std::string(pszName) + " needs a value"};
      return false;
    }
  }
  if (bWait && !ParseSeconds(wait, o.nWait)) {
    f = {EXIT_USAGE, "usage", "--wait takes a whole number of seconds from 0 (do not wait) to 999999, not \"" +
                                  NativeToCP936(wait) + "\""};
    return false;
  }
  o.bWaitGiven = bWait;
  o.deadline = std::chrono::steady_clock::now() + std::chrono::seconds(o.nWait);

  // A command's own option given to another command.
  const CCommand* pCommand = FindCommand(o.strCommand);
  for (const auto& given : o.commandOptions) {
    bool bMine = false;
    std::vector<std::string> owners;
    for (const CCommand& c : CommandTable()) {
      for (const CCommandOption& opt : c.options) {
        if (given.first != opt.pszName) continue;
        if (&c == pCommand) bMine = true;
        owners.push_back(c.pszName);
      }
    }
    if (bMine) continue;
    if (owners.size() == 1) {
      // Name all the options of that command, as its help does.
      std::vector<std::string> names;
      for (const CCommandOption& opt : FindCommand(owners[0])->options) names.push_back(opt.pszName);
      f = {EXIT_USAGE, "usage",
           Listed(names) + (names.size() == 1 ? " belongs" : " belong") + " to the " + owners[0] + " command"};
    } else {
      f = {EXIT_USAGE, "usage", given.first + " belongs to the " + Listed(owners) + " commands"};
    }
    return false;
  }
  return true;
}

}  // namespace tarvik_cli
