// The command table and the option table, held to what the parser, the
// help and the generated documents rely on.
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "cli/Commands.h"
#include "cli/Docs.h"
#include "tests/support/files.h"

namespace tarvik_cli {
namespace {

bool Has(const std::string& hay, const std::string& needle) { return hay.find(needle) != std::string::npos; }

TEST(CommandTable, AnOptionNameHasOneRowSoOneArityWhateverTheCommand) {
  // The parser decides whether an option takes a value before it knows the
  // command (options may stand before it), so a name has one row, and one
  // kind of value, in every command that lists it.
  std::set<std::string> names;
  std::set<OptionId> ids;
  for (const COptionRow& row : OptionTable()) {
    EXPECT_TRUE(names.insert(row.pszName).second) << row.pszName;
    if (row.pszShort) {
      EXPECT_TRUE(names.insert(row.pszShort).second) << row.pszShort;
    }
    EXPECT_TRUE(ids.insert(row.id).second) << row.pszName;
    EXPECT_EQ(row.kind == ValueKind::None, row.pszValue == nullptr) << row.pszName;
    EXPECT_EQ(std::string(row.pszName).rfind("--", 0), 0u) << row.pszName;
  }
  // Every option a command lists is one of its own, given once, and every
  // option that is no command's is an option of every command.
  std::set<OptionId> listed;
  for (const CCommand& c : CommandTable()) {
    std::set<OptionId> mine;
    for (const CCommandOption& opt : c.options) {
      EXPECT_TRUE(ids.count(opt.id)) << c.pszName;
      EXPECT_FALSE(OptionRow(opt.id).bGlobal) << c.pszName << " " << OptionRow(opt.id).pszName;
      EXPECT_TRUE(mine.insert(opt.id).second) << c.pszName << " " << OptionRow(opt.id).pszName;
      listed.insert(opt.id);
    }
    if (!c.options.empty()) {
      EXPECT_NE(c.options.front().need, Need::OrPrevious) << c.pszName;
    }
  }
  for (const COptionRow& row : OptionTable())
    EXPECT_TRUE(row.bGlobal || listed.count(row.id)) << row.pszName << " is listed by no command";
}

TEST(CommandTable, SynopsesAndHelpComeFromTheRows) {
  const std::string usage = UsageText();
  for (const CCommand& c : CommandTable()) {
    SCOPED_TRACE(c.pszName);
    const std::string synopsis = Synopsis(c);
    const std::string help = CommandHelpText(c);
    EXPECT_TRUE(Has(usage, "  " + synopsis)) << usage;
    EXPECT_TRUE(Has(help, synopsis)) << help;
    for (const CCommandOption& opt : c.options) {
      const COptionRow& row = OptionRow(opt.id);
      const std::string shown = std::string(row.pszName) + (row.pszValue ? std::string(" ") + row.pszValue : "");
      // Required options stand bare, optional ones in brackets.
      EXPECT_TRUE(Has(synopsis, opt.need == Need::Required ? " " + shown : shown + "]") ||
                  (opt.need != Need::Required && Has(synopsis, shown + " |")))
          << synopsis << " / " << shown;
      EXPECT_TRUE(Has(help, "  " + shown)) << help;
    }
    // Every status the command can return is in its help, with a meaning.
    ASSERT_FALSE(c.exits.empty());
    EXPECT_EQ(c.exits.front().nExit, EXIT_OK);
    for (const CCommandExit& e : c.exits) {
      EXPECT_TRUE(Has(help, "\n  " + std::to_string(e.nExit) + "   ")) << help;
      EXPECT_STRNE(ExitMeaning(e.nExit), "") << e.nExit;
    }
  }
  for (const COptionRow& row : OptionTable()) {
    if (row.bGlobal) {
      EXPECT_TRUE(Has(usage, row.pszName)) << row.pszName;
    }
  }
  for (const CExitStatus& e : ExitStatuses()) EXPECT_TRUE(Has(usage, "\n  " + std::to_string(e.nExit) + "   ")) << e.nExit;
  // The alternatives of sign read as such.
  EXPECT_TRUE(Has(Synopsis(*FindCommand("sign")), "[--expires DATE | --valid-days D]")) << Synopsis(*FindCommand("sign"));
}

TEST(CommandTable, MistypedNamesGetTheNearestOne) {
  struct {
    const char* typed;
    const char* nearest;
  } cases[] = {
      {"lsit", "list"}, {"chekc", "check"}, {"updte", "update"}, {"--strcit", "--strict"},
      {"--ouptut", "--output"}, {"frobnicate", ""}, {"ge", "get"}, {"x", ""},
  };
  std::vector<std::string> names;
  for (const CCommand& c : CommandTable()) names.push_back(c.pszName);
  for (const COptionRow& row : OptionTable()) names.push_back(row.pszName);
  for (const auto& k : cases) EXPECT_EQ(NearestName(k.typed, names), k.nearest) << k.typed;
}

TEST(CommandTable, TheManualPageAndTheCompletionHaveEveryCommandAndOption) {
  auto roff = [](const std::string& s) {
    std::string r;
    for (char c : s) r += c == '-' ? std::string("\\-") : std::string(1, c);
    return r;
  };
  const std::string man = ManualPage(), bash = BashCompletion();
  // The words the completion offers for the command.
  const size_t at = bash.find("local commands=\"");
  ASSERT_NE(at, std::string::npos) << bash;
  const std::string commands = bash.substr(at + 16, bash.find('"', at + 16) - at - 16);
  for (const CCommand& c : CommandTable()) {
    SCOPED_TRACE(c.pszName);
    EXPECT_TRUE(Has(man, ".SS \"" + roff(Synopsis(c)) + "\"")) << c.pszName;
    EXPECT_TRUE(Has(" " + commands + " ", std::string(" ") + c.pszName + " ")) << commands;
    // The command's own options are offered after it.
    std::string own;
    for (const CCommandOption& opt : c.options) {
      own += (own.empty() ? "" : " ") + std::string(OptionRow(opt.id).pszName);
      EXPECT_TRUE(Has(man, "\\fB" + roff(OptionRow(opt.id).pszName) + "\\fR")) << OptionRow(opt.id).pszName;
    }
    if (!own.empty()) {
      EXPECT_TRUE(Has(bash, std::string(c.pszName) + ") own=\"" + own + "\"")) << bash;
    }
    for (const CCommandExit& e : c.exits) EXPECT_TRUE(Has(man, ".TP\n" + std::to_string(e.nExit) + "\n"));
  }
  for (const COptionRow& row : OptionTable()) {
    EXPECT_TRUE(Has(man, "\\fB" + roff(row.pszName) + "\\fR")) << row.pszName;
    if (row.bGlobal) {
      EXPECT_TRUE(Has(bash, row.pszName)) << row.pszName;
    }
  }
#if defined(TARVIK_MANPAGE)
  // What the build generated and installs is this, not an older table's.
  EXPECT_EQ(ReadBytes(std::string(TARVIK_MANPAGE)), man);
  EXPECT_EQ(ReadBytes(std::string(TARVIK_COMPLETION)), bash);
#endif
}

}  // namespace
}  // namespace tarvik_cli
