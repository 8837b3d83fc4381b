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
  for (const COptionSpec& spec : OptionTable()) {
    EXPECT_TRUE(names.insert(spec.pszName).second) << spec.pszName;
    if (spec.pszShort) {
      EXPECT_TRUE(names.insert(spec.pszShort).second) << spec.pszShort;
    }
    EXPECT_TRUE(ids.insert(spec.id).second) << spec.pszName;
    EXPECT_EQ(spec.kind == ValueKind::None, spec.pszValue == nullptr) << spec.pszName;
    EXPECT_EQ(std::string(spec.pszName).rfind("--", 0), 0u) << spec.pszName;
  }
  // Every option a command lists is one of its own, given once, and every
  // option that is no command's is an option of every command.
  std::set<OptionId> listed;
  for (const CCommand& c : CommandTable()) {
    std::set<OptionId> mine;
    for (const CCommandOption& opt : c.options) {
      EXPECT_TRUE(ids.count(opt.id)) << c.pszName;
      EXPECT_FALSE(OptionSpec(opt.id).bGlobal) << c.pszName << " " << OptionSpec(opt.id).pszName;
      EXPECT_TRUE(mine.insert(opt.id).second) << c.pszName << " " << OptionSpec(opt.id).pszName;
      listed.insert(opt.id);
    }
    if (!c.options.empty()) {
      EXPECT_NE(c.options.front().need, Need::OrPrevious) << c.pszName;
    }
  }
  for (const COptionSpec& spec : OptionTable())
    EXPECT_TRUE(spec.bGlobal || listed.count(spec.id)) << spec.pszName << " is listed by no command";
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
      const COptionSpec& spec = OptionSpec(opt.id);
      const std::string shown = std::string(spec.pszName) + (spec.pszValue ? std::string(" ") + spec.pszValue : "");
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
  for (const COptionSpec& spec : OptionTable()) {
    if (spec.bGlobal) {
      EXPECT_TRUE(Has(usage, spec.pszName)) << spec.pszName;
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
  for (const COptionSpec& spec : OptionTable()) names.push_back(spec.pszName);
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
      own += (own.empty() ? "" : " ") + std::string(OptionSpec(opt.id).pszName);
      EXPECT_TRUE(Has(man, "\\fB" + roff(OptionSpec(opt.id).pszName) + "\\fR")) << OptionSpec(opt.id).pszName;
    }
    if (!own.empty()) {
      EXPECT_TRUE(Has(bash, std::string(c.pszName) + ") own=\"" + own + "\"")) << bash;
    }
    for (const CCommandExit& e : c.exits) EXPECT_TRUE(Has(man, ".TP\n" + std::to_string(e.nExit) + "\n"));
  }
  for (const COptionSpec& spec : OptionTable()) {
    EXPECT_TRUE(Has(man, "\\fB" + roff(spec.pszName) + "\\fR")) << spec.pszName;
    if (spec.bGlobal) {
      EXPECT_TRUE(Has(bash, spec.pszName)) << spec.pszName;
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
