/*
 * Holds the table of commands and builds from it the usage text, the help of one command and the
 * answer to a mistyped name. The texts are put together from the table's rows, so a change to a
 * row shows in the help without further edits. CmdHelp chooses between UsageText, which goes
 * through the whole table, and CommandHelpText, which takes the one row FindCommand returns. Both
 * write the command line with Synopsis and lay out their lists with Entry. The names and help of
 * options come from OptionRow and OptionTable, so a row here holds just their ids.
 */
#include "cli/Commands.h"

namespace tarvik_cli {

// A row gives, in this order, name, arguments, summary, long help, function, access, options and
// exits. The order of the rows is the order in the usage text. A summary must not end in a
// newline, because Entry would add an indented empty line after it. A long help text must end in
// one, because CommandHelpText copies it unchanged and puts just one newline before the next
// heading.
const std::vector<CCommand>& CommandTable() {
  // Built on the first call and kept until the program ends, so references to it and pointers to
  // its rows stay valid. The access must cover the most a command may do: get shows a definition
  // but may also import one and save two files, so it has Write, while check changes nothing and
  // has Read. Among the exits a bare number takes its common meaning from ExitMeaning; a pair such
  // as {1, "they differ"} brings its own.
  static const std::vector<CCommand> kCommands = {
      {"get", "NAME EXTEND PROVIDER",
       "show a service's definition, importing it from the\n"
       "web knowledge base when the index does not know it",
       "Shows the definition of the service NAME EXTEND PROVIDER: url, header, method,\n"
       "timeout, retries, authuser and authpass (masked unless --show-secrets), and the\n"
       "variables of its input and output bindings. The web knowledge base is loaded\n"
       "first, as the application does; when the index does not know the service and the\n"
       "web knowledge base has it, it is imported into the local knowledge base and\n"
       "entered in the index (both files are saved). Loading the web knowledge base also\n"
       "refreshes indexed services whose version there differs; those are reported.\n"
       "When the service is supported nowhere, prints the library's message, exit 1.\n"
       "Keys are compared exactly; the knowledge bases hold them in lower case.\n",
       CmdGet, KBAccess::Write, {}, {0, {1, "not supported, not found, or in the index without a definition"}, 2, 3}},
      {"list", "[index|local|web]", "list the index entries or a knowledge base's services",
       "index (the default): the index entries with the versions they record.\n"
       "local, web: the services the library reads from that knowledge base, with their\n"
       "versions; when reading stops early, says where and why on standard error.\n"
       "Changes nothing.\n",
       CmdList, KBAccess::Read, {}, {0, 2, 3}},
      {"update", "",
       "load the web knowledge base and re-import the services\n"
       "whose version there differs",
       "Loads the web knowledge base as the application does; the library then re-imports\n"
       "every indexed service whose version there differs from the one the index records.\n"
       "Prints which services were re-imported, with the old and the new version.\n",
       CmdUpdate, KBAccess::Write, {}, {0, 2, {3, "a file does not load or save, an outdated service was not re-imported,\nor the web knowledge base failed or was not had in time"}}},
      {"check", "[FILE...]", "say what the library would trip on in the files",
       "Checks the given files (UKDL indexes and WIDL knowledge bases, told apart by their\n"
       "root), or the three files of the knowledge base, and reports with line numbers\n"
       "what the library would trip on: files that do not load (with the reason and the\n"
       "load code), a service whose binding is missing (reading stops there, so every\n"
       "later service is lost), duplicate keys, bindings without a closing line, an index\n"
       "without an auth line, index entries whose service is in no knowledge base;\n"
       "elements and attributes the format does not have (with the nearest known name),\n"
       "files in the upper-case WIDL dialect, which tarvik does not read; a byte-order\n"
       "mark, a declared encoding other than GBK, text that looks like UTF-8, and bytes\n"
       "that are not code page 936.\n"
       "Warnings (not errors): side files left by interrupted saves, a PASSWORD variable sent to a url that is not https, a\n"
       "stored value for a PASSWORD variable, a url whose host lies outside the provider's\n"
       "domain. Notes: bindings that several services share.\n"
       "--json gives every finding with its file, line, kind and severity. Changes nothing.\n",
       CmdCheck, KBAccess::Read, {{OptionId::Strict, Need::Optional}},
       {0, {1, "an error was found, or with --strict a warning"}, 2, 3}},
      {"auth", "", "show the auth record, or change it",
       "Without options, shows the auth record of the index. With any of --name, --id,\n"
       "--date, changes those values (the others stay) and saves the index. An empty value\n"
       "is stored as \"null\"; the text null itself cannot be stored, since it reads back\n"
       "as empty.\n",
       CmdAuth, KBAccess::Write,
       {{OptionId::Name, Need::Optional}, {OptionId::Id, Need::Optional}, {OptionId::Date, Need::Optional}},
       {0, 2, 3}},
      {"remove", "NAME EXTEND PROVIDER",
       "delete a service from the index and the local knowledge base",
       "Deletes the service from the index and from the local knowledge base and saves\n"
       "both. Nothing is changed unless both hold it.\n",
       CmdRemove, KBAccess::Write, {}, {0, {1, "not in the index or the local knowledge base, or not deleted"}, 2, 3}},
      {"export", "FILE", "a knowledge base or an index as JSON, lossless",
       "Writes the WIDL knowledge base or UKDL index FILE (told apart by its root; - reads\n"
       "standard input) as one JSON document, UTF-8, on standard output (or --output -)\n"
       "or into OUT: every line in document order, every attribute in its order, unknown\n"
       "ones included, values converted from code page 936 (bytes that do not convert are\n"
       "kept as \\xNN escapes). The format is in docs/kb-json.md. Lossless means secrets\n"
       "too: authuser, authpass and stored passwords are written in the clear, so the\n"
       "JSON goes to a terminal only with --show-secrets; --mask-secrets writes each of\n"
       "them as ******** instead (for reading and diffs: such an export does not import\n"
       "as the same file). Refuses to replace an existing OUT without --force, and never\n"
       "writes over FILE itself. With --json and --output, prints a summary as JSON.\n",
       CmdExport, KBAccess::None,
       {{OptionId::Output, Need::Optional}, {OptionId::Force, Need::Optional}, {OptionId::MaskSecrets, Need::Optional}},
       {0, 2, 3}},
      {"import", "JSON OUT", "write the document a JSON export describes",
       "Writes the document that JSON (as export writes it; - reads standard input)\n"
       "describes into OUT (- writes standard output) through the library: code page 936,\n"
       "CRLF, the library's own writer, saved atomically. Refuses\n"
       "to replace an existing OUT without --force, and refuses text that code page 936\n"
       "cannot hold, naming the field and the character (exit 2). A file the library\n"
       "wrote comes back byte for byte from export and import; any other file with the\n"
       "same lines and attributes.\n",
       CmdImport, KBAccess::None, {{OptionId::Force, Need::Optional}}, {0, 2, 3}},
      {"diff", "OLD NEW", "services added, removed and changed between two files",
       "Compares two WIDL knowledge bases (or two UKDL indexes). Services are matched by\n"
       "their key as the library's line look-ups match them (ASCII letters folded in a\n"
       "knowledge base, exactly in an index); changes are shown field by field, the\n"
       "variables of a service's bindings variable by variable, versions as \"0041 ->\n"
       "0042\". A binding that changed is shown under each service that names it.\n"
       "Root attributes, and in an index the auth line and the query form, are compared\n"
       "too; other lines are not. authuser, authpass and values of PASSWORD variables are\n"
       "masked unless --show-secrets. A knowledge base's service that changed while its\n"
       "version stayed is marked \"changed, version unchanged\": clients holding that\n"
       "version keep the old definition (tarvik bump raises it); with --strict such a\n"
       "service also fails the comparison (in JSON \"ok\": false).\n"
       "--unified shows instead the lines of the two files that differ, as the library\n"
       "writes them (one tag per line), decoded to UTF-8, as unified hunks with line\n"
       "numbers as git diff shows them, secrets masked. As a git diff tool:\n"
       "git difftool -x \"tarvik diff\"; for git diff itself, a textconv driver of\n"
       "\"tarvik export --mask-secrets\" (README).\n",
       CmdDiff, KBAccess::None, {{OptionId::Strict, Need::Optional}, {OptionId::Unified, Need::Optional}},
       {{0, "the files are the same"}, {1, "they differ"}, 2, {3, "a file does not load"}}},
      {"bump", "OLD NEW", "raise in NEW the version of each service changed since OLD",
       "Raises, in the WIDL knowledge base NEW, the ver of every service that differs\n"
       "from OLD while its version stayed the same (as diff marks them), so that clients\n"
       "holding the old version take the new definition: \"0003 -> 0004\", each listed.\n"
       "NEW is written once, atomically, through the library. Nothing to raise is exit\n"
       "0 and says so. A ver that cannot be raised (9999, or not four digits) is named\n"
       "with its line and nothing is written (exit 1). Run it before signing.\n",
       CmdBump, KBAccess::None, {}, {0, {1, "a version cannot be raised"}, 2, 3}},
      {"convert", "IN OUT", "rewrite a UTF-8 file in code page 936",
       "Reads IN, a knowledge base or index saved as UTF-8 (with or without a byte-order\n"
       "mark), and writes the same lines in code page 936 into OUT with the library's\n"
       "writer; an encoding named by an XML declaration becomes GBK. Characters that code\n"
       "page 936 lacks are listed with their line and column and nothing is written\n"
       "(exit 2); a file that is not UTF-8 is refused (exit 3). Refuses to replace an\n"
       "existing OUT without --force.\n",
       CmdConvert, KBAccess::None, {{OptionId::From, Need::Required}, {OptionId::Force, Need::Optional}},
       {0, {2, "bad usage, or characters that code page 936 lacks"}, {3, "a file does not load or save, or IN is not UTF-8"}}},
      {"keygen", "",
       "a new key pair for signing the web knowledge base",
       "Makes a new ECDSA P-256 key pair: the secret key SK, created readable by its owner\n"
       "only, and the public key PK, which clients trust (as trusted.pub in the knowledge\n"
       "base folder). Neither file may exist: a key file is never overwritten.\n",
       CmdKeygen, KBAccess::None, {{OptionId::SecretKey, Need::Required}, {OptionId::PublicKey, Need::Required}},
       {0, 2, {3, "a key file exists already or cannot be written"}, 5}},
      {"sign", "FILE",
       "write FILE.sig, the signed statement of a web knowledge base",
       "Writes FILE.sig beside FILE: the file's size and SHA-256, the version N of\n"
       "--kb-version (raise it with every release; clients refuse a version lower than\n"
       "theirs, and other bytes under their own version), the time of signing and the expiry: --expires DATE\n"
       "(YYYY-MM-DD, the end of that day in UTC, or YYYY-MM-DDTHH:MM:SSZ) or --valid-days\n"
       "D (default 30). FILE must load and parse as a WIDL knowledge base. Serve FILE and\n"
       "FILE.sig side by side. The format is in docs/sync.md.\n",
       CmdSign, KBAccess::None,
       {{OptionId::SecretKey, Need::Required},
        {OptionId::KBVersion, Need::Required},
        {OptionId::Expires, Need::Optional},
        {OptionId::ValidDays, Need::OrPrevious}},
       {0, {1, "FILE is not a knowledge base, or the key is not one"}, 2, 3, 5}},
      {"verify", "FILE", "check FILE against its statement FILE.sig",
       "Checks FILE against FILE.sig: the signature with the public key PK (the statement\n"
       "must name that key's ID, which is printed), the size and SHA-256, and the times:\n"
       "not expired, not signed in the future, not expiring before it was signed (with\n"
       "ten minutes' allowance for clocks).\n",
       CmdVerify, KBAccess::None, {{OptionId::PublicKey, Need::Required}},
       {{0, "all hold"}, {1, "not"}, 2, {3, "a file (FILE.sig or the key included) cannot be read"}, 5}},
      {"init", "DIR", "make DIR a client's knowledge base folder",
       "Makes in the folder DIR what a client needs before its first sync: an empty index\n"
       "index.ukdl (with its auth line), an empty local knowledge base local.widl and,\n"
       "with --public-key PK, a copy of the publisher's public key as trusted.pub (checked\n"
       "to be a key first). A file that exists is kept, never replaced; init says what it\n"
       "made and what it kept. Then: tarvik --kb DIR sync URL.\n",
       CmdInit, KBAccess::None, {{OptionId::PublicKey, Need::Optional}},
       {{0, "made (or all there)"}, 2, {3, "a file that cannot be read or written"}}},
      {"sync", "URL",
       "fetch, verify and install the web knowledge base, then\n"
       "refresh as update does",
       "Fetches URL.sig and, when it names a copy not installed yet, URL, into temporary\n"
       "files beside the web knowledge base (--kb DIR or --web FILE), and installs them\n"
       "only when the signature verifies with the trusted key (--public-key, default\n"
       "trusted.pub in the knowledge base folder), the size and SHA-256 match, the version\n"
       "is higher than the installed one (or the same copy: up to date), the statement\n"
       "has not expired, and the file parses as a WIDL knowledge base. Then refreshes the\n"
       "index as update does and reports it the same way. Anything refused leaves the\n"
       "installed files as they were. The statement is asked for with the validators of\n"
       "the last fetch (304: up to date). At most 5 redirects, never from https to http;\n"
       "the download is bounded by the library's document size limit and, with the\n"
       "refresh, by --wait. https uses the system's certificate authorities, or those in\n"
       "--ca-file FILE or the environment variable TARVIK_SYNC_CA_FILE (PEM). With --wait\n"
       "0 sync does not wait for the lock; its downloads and refresh keep 60 seconds.\n"
       "A statement naming the installed bytes is installed alone (a higher version, or\n"
       "the same one signed again to expire later), the file not downloaded. A file that\n"
       "does not match its statement is asked for once more past the caches. The folder\n"
       "must hold an index and a local knowledge base (tarvik init DIR makes them).\n",
       CmdSync, KBAccess::Write, {{OptionId::PublicKey, Need::Optional}, {OptionId::CAFile, Need::Optional}},
       {{0, "installed or up to date"},
        {1, "refused (signature, key, rollback, times, not a knowledge base)"},
        2,
        {3, "a local file, or the refresh after the install"},
        {4, "the network (the URL and the reason: refused, timed out, HTTP status, a file\n"
            "still not matching its statement: an upload in progress or a stale cache)"},
        5}},
      {"probe", "[FILE] [NAME EXTEND PROVIDER]",
       "check services against the live web forms they describe",
       "Looks at every service of a WIDL knowledge base (FILE, or the web knowledge base\n"
       "of --kb DIR or --web FILE), or at the one named: GETs the page at its url with its\n"
       "header (never a POST, never a stored credential: authuser, authpass, variables'\n"
       "values and the auth record stay home), reads it as HTML in the charset it\n"
       "declares, and looks for a form of the service's method (none given: get) whose\n"
       "fields hold the formname of every input variable (a variable with nullock set may\n"
       "be missing). Each service is ok; changed (the formnames missing, the nearest\n"
       "form's other fields, hidden ones such as tokens marked); no form (HTML without a\n"
       "form of that method); not HTML; or unreachable (HTTP status, time-out, network\n"
       "error). Problems are listed first. At most --jobs N requests at once (default 4),\n"
       "one at a time per host with --pause S seconds between them (default 1); the\n"
       "service's own timeout and retries apply (30 seconds and 2 when empty), redirects\n"
       "as sync follows them, 2 MB of a page read; --wait bounds the whole run. https uses\n"
       "the system's certificate authorities or --ca-file FILE (PEM).\n",
       CmdProbe, KBAccess::None,
       {{OptionId::Jobs, Need::Optional}, {OptionId::Pause, Need::Optional}, {OptionId::CAFile, Need::Optional}},
       {{0, "every service ok"},
        {1, "one changed, without a form or not HTML"},
        2,
        {3, "the file does not load, or the library stops reading it (what was read is probed)"},
        {4, "one unreachable and none changed"},
        5}},
      {"version", "", "the versions of the command and the libraries it was built with",
       "Prints the version of the command and of the library, and the crypto and HTTP libraries\n"
       "it was built with (on Windows, the system's). The same as tarvik --version.\n",
       CmdVersion, KBAccess::None, {}, {0, 2}},
      {"help", "[COMMAND]", "this text, or a command's", "", CmdHelp, KBAccess::None, {}, {0, 2}},
  };
  return kCommands;
}

// The name must match in full and in letter case: "get" is found, "Get" and "ge" are not. The row
// returned belongs to the table, so the caller must not delete it. Null means that there is no
// such command, and callers have to test for it before they use the row.
const CCommand* FindCommand(const std::string& strName) {
  for (const CCommand& c : CommandTable())
    if (strName == c.pszName) return &c;
  return nullptr;
}

// Makes the failure but prints nothing; CmdHelp hands it to Fail. The candidates are taken from
// the table at each call, so a new row can be suggested at once.
CFailure UnknownCommand(const std::string& strName) {
  std::vector<std::string> names;
  for (const CCommand& c : CommandTable()) names.push_back(c.pszName);
  const std::string nearest = NearestName(strName, names);
  // The name as typed goes through NativeToCP936, because messages are sentences in code page 936.
  // The suggestion is left out when NearestName returns an empty string. When it returns list for
  // "lst", the text reads: there is no command "lst"; did you mean list? (see tarvik --help)
  return {EXIT_USAGE, "usage",
          "there is no command \"" + NativeToCP936(strName) + "\"" +
              (nearest.empty() ? "" : "; did you mean " + nearest + "?") + " (see tarvik --help)"};
}

namespace {

// Ends with the newline after "Commands:", because UsageText appends the first entry straight to
// it.
const char kUsageHead[] =
    "usage: tarvik [OPTIONS] COMMAND [ARGS]\n"
    "\n"
    "Commands:\n";

// The column where a command's summary starts in the usage text, and an
// option's help.
const size_t kSummaryColumn = 29;
// The column counts from the start of the line, with the two leading spaces of an entry included.
// For "--kb DIR" the head takes 2 + 8 = 10 characters, so 10 spaces follow before the help text.
const size_t kOptionColumn = 20;

// "--kb DIR", "-q, --quiet".
std::string OptionWithValue(const COptionRow& row) {
  // pszShort and pszValue may be null: a row without a short name starts with the long one, and a
  // plain flag ends after its names. pszName is used untested and must be set.
  std::string s = row.pszShort ? std::string(row.pszShort) + ", " + row.pszName : std::string(row.pszName);
  if (row.pszValue) s += std::string(" ") + row.pszValue;
  return s;
}

// An entry of a list: the head at two spaces, its text from the column on
// (below a long head), each of its lines indented as far.
std::string Entry(const std::string& head, const char* pszText, size_t nColumn) {
  // As wide as the whole column, not the gap after the head: it stands at the start of a fresh
  // line, where no head takes up room.
  const std::string indent(nColumn, ' ');
  std::string line = "  " + head;
  // The + 1 keeps at least two spaces between head and text. With column 29, "get NAME EXTEND
  // PROVIDER" makes a line of 26 characters and gets 3 spaces. "remove NAME EXTEND PROVIDER" makes
  // 29, so its summary moves to the next line. A line of 28 would leave a single space and moves
  // down as well. The test also keeps nColumn - line.size() from wrapping round, since both are
  // unsigned.
  if (line.size() + 1 < nColumn) line.append(nColumn - line.size(), ' ');
  else line += "\n" + indent;
  // Copies one character at a time so that the indent can follow each newline. The two-line
  // summary of get thus has both lines starting at column 29. The text must not be null, but it
  // may be empty: then the entry is just the padded head.
  for (const char* p = pszText; *p; ++p) {
    line += *p;
    if (*p == '\n') line += indent;
  }
  return line + "\n";
}

}  // namespace

// Puts required options before the arguments and the others after them, whatever their order in
// the row. For convert this gives the name, the From option, IN OUT and then the Force option in
// brackets. The options themselves come from OptionRow, so the spelling here agrees with that in
// the option lists.
std::string Synopsis(const CCommand& c) {
  std::string s = c.pszName;
  // Required options have no brackets, which tells the reader that the command does not run
  // without them.
  for (const CCommandOption& opt : c.options)
    if (opt.need == Need::Required) s += " " + OptionWithValue(OptionRow(opt.id));
  // Rows without arguments, such as update and auth, hold an empty string here, not null; the test
  // keeps a stray space out of the line.
  if (*c.pszArgs) s += std::string(" ") + c.pszArgs;
  // Goes by index, not by element, because an optional entry has to look ahead at the alternatives
  // that follow it.
  for (size_t i = 0; i < c.options.size(); ++i) {
    const CCommandOption& opt = c.options[i];
    if (opt.need == Need::Required) continue;
    // An OrPrevious option must come right after an Optional one or after another OrPrevious.
    // Straight after a Required one it would be missing from the line, since required options do
    // not gather alternatives and this test passes over it.
    if (opt.need == Need::OrPrevious) continue;  // written with the one before it
    s += " [" + OptionWithValue(OptionRow(opt.id));
    // Joins all alternatives of one option in a single pair of brackets. For sign, Expires at i =
    // 2 opens the bracket and ValidDays at k = 3 is added after " | "; the outer loop then skips i
    // = 3. The first entry that is not OrPrevious ends the group.
    for (size_t k = i + 1; k < c.options.size() && c.options[k].need == Need::OrPrevious; ++k)
      s += " | " + OptionWithValue(OptionRow(c.options[k].id));
    s += "]";
  }
  return s;
}

// Puts three lists under one another: commands, global options and exit statuses. The newline in
// front of each later heading makes the blank line between them, since an entry already ends with
// its own newline.
std::string UsageText() {
  std::string text = kUsageHead;
  for (const CCommand& c : CommandTable()) text += Entry(Synopsis(c), c.pszSummary, kSummaryColumn);
  text += "\nOptions:\n";
  // Options that are not global are left out here, as they mean something only with certain
  // commands; CommandHelpText lists them with the command that takes them.
  for (const COptionRow& row : OptionTable())
    if (row.bGlobal) text += Entry(OptionWithValue(row), row.pszHelp, kOptionColumn);
  text += "\nExit status:\n";
  // With column 6 a one-digit status takes 2 + 1 = 3 characters and gets 3 spaces before its
  // meaning.
  for (const CExitStatus& e : ExitStatuses()) text += Entry(std::to_string(e.nExit), e.pszMeaning, 6);
  return text;
}

// Builds the text from the row alone, without looking at the arguments of the current run. The
// parts are usage line, long help, options and exit statuses; the first and last are there for
// every command, the other two only when the row has something for them.
std::string CommandHelpText(const CCommand& c) {
  std::string text = "usage: tarvik ";
  // Tells the help command by its function, not by its name. CmdHelp does compare the name "help",
  // so renaming that row means changing it there too.
  if (c.pfnRun != CmdHelp) text += "[OPTIONS] ";  // help takes none
  text += Synopsis(c) + "\n";
  // Only the help row has an empty text here. The string may be empty but not null, because its
  // first character is read.
  if (*c.pszHelp) text += std::string("\n") + c.pszHelp;
  // Lists the options of the row in table order and none of the global ones, which are in the
  // usage text. An OrPrevious option gets an entry of its own here, although Synopsis writes it
  // inside the brackets of the one before.
  if (!c.options.empty()) {
    text += "\nOptions:\n";
    for (const CCommandOption& opt : c.options)
      text += Entry(OptionWithValue(OptionRow(opt.id)), OptionRow(opt.id).pszHelp, kOptionColumn);
  }
  text += "\nExit status:\n";
  // The row's own meaning wins over the common one. For diff, 0, 1 and 3 have their own texts,
  // while the bare 2 is explained by ExitMeaning. A status that a command can return but its row
  // leaves out does not show in its help.
  for (const CCommandExit& e : c.exits)
    text += Entry(std::to_string(e.nExit), e.pszMeaning ? e.pszMeaning : ExitMeaning(e.nExit), 6);
  return text;
}

// Serves both the help command and --help after another command, so o.strCommand need not be
// "help". It reads only the options and the tables and opens no knowledge base, so help works
// without one.
int CmdHelp(const COptions& o) {
  // help NAME, NAME --help, help --help; help alone is the usage text.
  std::string name = o.strCommand;
  // An argument wins over the flag: "help get --help" shows get, "help --help" shows help itself,
  // and "help" alone leaves the name empty. Arguments after the first are not looked at, so "help
  // get list" shows get.
  if (o.strCommand == "help") name = !o.args.empty() ? o.args[0] : (o.bHelp ? "help" : "");
  if (name.empty()) {
    // The result of the write decides the exit status: when the text cannot be written, the
    // command ends with what OutputFailed returns and not with EXIT_OK.
    return WriteOut(UsageText(), stdout) ? EXIT_OK : OutputFailed();
  }
  const CCommand* c = FindCommand(name);
  // A wrong name, as in "help gte", ends here with the same kind of message as other failures. The
  // test has to stand before c is dereferenced below.
  if (!c) return Fail(o, UnknownCommand(name));
  return WriteOut(CommandHelpText(*c), stdout) ? EXIT_OK : OutputFailed();
}

}  // namespace tarvik_cli
