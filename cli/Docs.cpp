/*
 * Renders the command and option tables as two texts, a roff manual page and a bash completion
 * script. Each is built by walking CommandTable() and OptionTable() and appending to one string,
 * so a new table row reaches both without a change here. What is written out as literals does not
 * follow the tables: the FILES section, and the help and list cases of the completion. The helpers
 * at the top hold the roff escaping and the layout that several sections share; nothing is kept
 * between calls.
 */
#include "cli/Docs.h"

#include "cli/Commands.h"

namespace tarvik_cli {

namespace {

// Text for roff: backslashes and dashes escaped, lines joined into one
// paragraph (roff fills it), a line never starting with a control
// character.
std::string Roff(const std::string& s) {
  std::string r;
  for (char c : s) {
    // Backslash and dash are handled in the same pass, since a second pass would escape the
    // backslashes added by the first. "--json" becomes "\-\-json".
    if (c == '\\') r += "\\e";
    else if (c == '-') r += "\\-";
    else if (c == '\n') r += ' ';
    else r += c;
  }
  while (!r.empty() && r.back() == ' ') r.pop_back();
  // Newlines are spaces by now, so only the first character of the whole text can open a line. \&
  // prints nothing: ".x" becomes "\&.x" and is shown as ".x" instead of being run as a request.
  if (!r.empty() && (r[0] == '.' || r[0] == '\'')) r = "\\&" + r;
  return r;
}

// The tag of an option's entry, names in bold and the value in italics: -o, --output and FILE give
// "\fB\-o\fR, \fB\-\-output\fR \fIFILE\fR". A null pszShort or pszValue drops its part.
std::string OptionHead(const COptionRow& row) {
  std::string s = row.pszShort ? std::string("\\fB") + Roff(row.pszShort) + "\\fR, " : std::string();
  s += "\\fB" + Roff(row.pszName) + "\\fR";
  if (row.pszValue) s += std::string(" \\fI") + row.pszValue + "\\fR";
  return s;
}

// Each entry takes three lines, because .TP makes the next line the tag and indents what follows.
// A command's own meaning wins; a null one falls back to the general text from ExitMeaning.
std::string ExitLines(const std::vector<CCommandExit>& exits) {
  std::string s;
  for (const CCommandExit& e : exits)
    s += ".TP\n" + std::to_string(e.nExit) + "\n" + Roff(e.pszMeaning ? e.pszMeaning : ExitMeaning(e.nExit)) + "\n";
  return s;
}

bool IsPath(ValueKind k) { return k == ValueKind::File || k == ValueKind::Folder; }

// The names of the options in the list, space-separated.
std::string Names(const std::vector<const COptionRow*>& rows) {
  // The long name comes before the short one, as in "--output -o"; the result is used as a word
  // list for compgen -W.
  std::string s;
  for (const COptionRow* row : rows) {
    if (!s.empty()) s += ' ';
    s += row->pszName;
    if (row->pszShort) s += std::string(" ") + row->pszShort;
  }
  return s;
}

}  // namespace

std::string ManualPage() {
  std::string m;
  // TARVIK_VERSION is joined to its neighbours by the compiler, so it must be a string literal.
  m += ".TH TARVIK 1 \"\" \"tarvik " TARVIK_VERSION "\" \"User Commands\"\n";
  m += ".SH NAME\ntarvik \\- the knowledge base of web\\-service definitions at the command line\n";
  m += ".SH SYNOPSIS\n.B tarvik\n[\\fIOPTIONS\\fR] \\fICOMMAND\\fR [\\fIARGS\\fR]\n";
  m += ".SH DESCRIPTION\n"
       "tarvik uses the knowledge\\-base library as a desktop application does and prints what it finds, as "
       "text for a person or, with \\fB\\-\\-json\\fR, as one JSON document.\n";
  m += ".SH COMMANDS\n";
  for (const CCommand& c : CommandTable()) {
    m += ".SS \"" + Roff(Synopsis(c)) + "\"\n";
    m += Roff(c.pszSummary) + ".\n";
    // pszHelp is dereferenced without a null test: a command with no further help needs an empty
    // string in its row.
    if (*c.pszHelp) m += ".PP\n" + Roff(c.pszHelp) + "\n";
    if (!c.options.empty()) {
      // .RS must be matched by .RE, or every later command would be indented one step deeper.
      m += ".PP\nOptions:\n.RS\n";
      for (const CCommandOption& opt : c.options)
        m += ".TP\n" + OptionHead(OptionRow(opt.id)) + "\n" + Roff(OptionRow(opt.id).pszHelp) + "\n";
      m += ".RE\n";
    }
    m += ".PP\nExit status:\n.RS\n" + ExitLines(c.exits) + ".RE\n";
  }
  m += ".SH OPTIONS\nOptions of every command; they may stand before or after the command.\n";
  for (const COptionRow& row : OptionTable())
    if (row.bGlobal) m += ".TP\n" + OptionHead(row) + "\n" + Roff(row.pszHelp) + "\n";
  m += ".SH \"EXIT STATUS\"\n";
  std::vector<CCommandExit> all;
  for (const CExitStatus& e : ExitStatuses()) all.emplace_back(e.nExit);
  m += ExitLines(all);
  m += ".SH FILES\n.TP\n.I index.ukdl\nthe UKDL index\n.TP\n.I local.widl\nthe local WIDL knowledge base\n"
       ".TP\n.I web.widl\nthe web WIDL knowledge base\n.TP\n.I index.ukdl.lock\n"
       "the knowledge base's lock, beside the index; it stays\n";
  return m;
}

// Collects pointers to table rows, which relies on OptionTable() and OptionRow() handing out rows
// that outlive this call. A row that takes a value lands in exactly one of files, folders and
// values; global is filled independently of that.
std::string BashCompletion() {
  std::vector<const COptionRow*> global, files, folders, values;
  for (const COptionRow& row : OptionTable()) {
    if (row.bGlobal) global.push_back(&row);
    if (row.kind == ValueKind::File) files.push_back(&row);
    if (row.kind == ValueKind::Folder) folders.push_back(&row);
    if (row.kind != ValueKind::None && !IsPath(row.kind)) values.push_back(&row);
  }
  std::vector<const COptionRow*> withValue = files;
  withValue.insert(withValue.end(), folders.begin(), folders.end());
  withValue.insert(withValue.end(), values.begin(), values.end());
  auto alternatives = [](const std::vector<const COptionRow*>& rows) {
    std::string s;
    for (const COptionRow* row : rows) s += (s.empty() ? "" : "|") + std::string(row->pszName);
    // A case arm with no pattern is a syntax error in bash, so an empty list still has to yield a
    // word.
    return s.empty() ? std::string("--") : s;
  };
  std::string commands;
  for (const CCommand& c : CommandTable()) commands += (commands.empty() ? "" : " ") + std::string(c.pszName);

  std::string b;
  b += "# bash completion for tarvik, generated from its command table.\n";
  b += "_tarvik() {\n";
  b += "  local cur=\"${COMP_WORDS[COMP_CWORD]}\" prev=\"${COMP_WORDS[COMP_CWORD-1]}\"\n";
  b += "  local commands=\"" + commands + "\"\n";
  b += "  local global=\"" + Names(global) + "\"\n";
  b += "  # The command: the first word that is neither an option nor an option's value.\n";
  b += "  local i cmd=\"\"\n";
  b += "  for ((i = 1; i < COMP_CWORD; i++)); do\n";
  b += "    case \"${COMP_WORDS[i]}\" in\n";
  // This arm must stand before -*, which would match the same words. Its i++ adds to the loop's
  // own, so with an option --opt that takes a value, "tarvik --opt v get" skips v and finds get as
  // the command.
  b += "      " + alternatives(withValue) + ") ((i++)) ;;\n";
  b += "      -*) ;;\n";
  b += "      *) cmd=\"${COMP_WORDS[i]}\"; break ;;\n";
  b += "    esac\n";
  b += "  done\n";
  b += "  case \"$prev\" in\n";
  b += "    " + alternatives(files) + ") COMPREPLY=($(compgen -f -- \"$cur\")); return ;;\n";
  b += "    " + alternatives(folders) + ") COMPREPLY=($(compgen -d -- \"$cur\")); return ;;\n";
  // Returning an empty COMPREPLY keeps such a value from falling through to the file name
  // completion at the end.
  b += "    " + alternatives(values) + ") COMPREPLY=(); return ;;\n";
  b += "  esac\n";
  b += "  if [[ \"$cur\" == -* ]]; then\n";
  b += "    local own=\"\"\n";
  b += "    case \"$cmd\" in\n";
  for (const CCommand& c : CommandTable()) {
    // A command without options of its own needs no arm: own stays empty and the global options
    // are offered alone.
    if (c.options.empty()) continue;
    std::vector<const COptionRow*> own;
    for (const CCommandOption& opt : c.options) own.push_back(&OptionRow(opt.id));
    b += std::string("      ") + c.pszName + ") own=\"" + Names(own) + "\" ;;\n";
  }
  b += "    esac\n";
  b += "    COMPREPLY=($(compgen -W \"$global $own\" -- \"$cur\"))\n";
  b += "    return\n";
  b += "  fi\n";
  b += "  case \"$cmd\" in\n";
  // An empty cmd means that no command has been typed before the cursor, so command names are
  // offered, as they are after help.
  b += "    \"\"|help) COMPREPLY=($(compgen -W \"$commands\" -- \"$cur\")) ;;\n";
  b += "    list) COMPREPLY=($(compgen -W \"index local web\" -- \"$cur\")) ;;\n";
  b += "    *) COMPREPLY=($(compgen -f -- \"$cur\")) ;;\n";
  b += "  esac\n";
  b += "}\n";
  b += "complete -F _tarvik tarvik\n";
  return b;
}

}  // namespace tarvik_cli
