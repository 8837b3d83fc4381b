// tarvik: a host of the knowledge-base library for a person at a terminal.
//
// It drives the library as a desktop application does (the shell and its
// info window, InitUKDLDoc, a message loop until the web knowledge base has
// loaded) and prints what it finds. Arguments are converted from the
// terminal's encoding to code page 936 before they reach the library, and
// everything printed back again; JSON is UTF-8.

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "cli/Check.h"
#include "cli/Host.h"
#include "cli/Output.h"
#include "cli/Terminal.h"
#include "linedoc/XMLDoc.h"
#include "platform/platform.h"
#include "shell/Tarvik.h"
#include "ukdl/UKDLDoc.h"
#include "widl/WIDLDoc.h"

namespace tarvik_cli {
namespace {

const char kIndexName[] = "index.ukdl";
const char kLocalName[] = "local.widl";
const char kWebName[] = "web.widl";
const char kMask[] = "********";

// ---- Help ------------------------------------------------------------------------
const char kUsage[] =
    "usage: tarvik [OPTIONS] COMMAND [ARGS]\n"
    "\n"
    "Commands:\n"
    "  get NAME EXTEND PROVIDER   show a service's definition, importing it from the\n"
    "                             web knowledge base when the index does not know it\n"
    "  list [index|local|web]     list the index entries or a knowledge base's services\n"
    "  update                     load the web knowledge base and re-import the services\n"
    "                             whose version there differs\n"
    "  check [FILE...]            say what the library would trip on in the files\n"
    "  auth [--name N] [--id I] [--date D]\n"
    "                             show the auth record, or change it\n"
    "  remove NAME EXTEND PROVIDER\n"
    "                             delete a service from the index and the local knowledge base\n"
    "  help [COMMAND]             this text, or a command's\n"
    "\n"
    "Options:\n"
    "  --kb DIR          the folder holding index.ukdl, local.widl and web.widl\n"
    "                    (default: the current folder)\n"
    "  --index FILE      the UKDL index (overrides --kb for this file)\n"
    "  --local FILE      the local WIDL knowledge base\n"
    "  --web FILE        the web WIDL knowledge base\n"
    "  --json            print one JSON document (UTF-8) on standard output\n"
    "  --show-secrets    show authuser and authpass values instead of masking them\n"
    "  --wait SECONDS    how long to wait for the web knowledge base (default 60)\n"
    "  -h, --help        help; after a command, that command's help\n"
    "\n"
    "Exit status: 0 success; 1 not supported, not found, or problems found by check;\n"
    "2 bad usage or a text that does not convert; 3 a file that does not load or save.\n";

const std::map<std::string, const char*> kCommandHelp = {
    {"get",
     "usage: tarvik [OPTIONS] get NAME EXTEND PROVIDER\n"
     "\n"
     "Shows the definition of the service NAME EXTEND PROVIDER: url, header, method,\n"
     "timeout, retries, authuser and authpass (masked unless --show-secrets), and the\n"
     "variables of its input and output bindings. The web knowledge base is loaded\n"
     "first, as the application does; when the index does not know the service and the\n"
     "web knowledge base has it, it is imported into the local knowledge base and\n"
     "entered in the index (both files are saved). Loading the web knowledge base also\n"
     "refreshes indexed services whose version there differs; those are reported.\n"
     "When the service is supported nowhere, prints the library's message, exit 1.\n"
     "Keys are compared exactly; the knowledge bases hold them in lower case.\n"},
    {"list",
     "usage: tarvik [OPTIONS] list [index|local|web]\n"
     "\n"
     "index (the default): the index entries with the versions they record.\n"
     "local, web: the services the library reads from that knowledge base, with their\n"
     "versions; when reading stops early, says where and why on standard error.\n"
     "Changes nothing.\n"},
    {"update",
     "usage: tarvik [OPTIONS] update\n"
     "\n"
     "Loads the web knowledge base as the application does; the library then re-imports\n"
     "every indexed service whose version there differs from the one the index records.\n"
     "Prints which services were re-imported, with the old and the new version.\n"},
    {"check",
     "usage: tarvik [OPTIONS] check [FILE...]\n"
     "\n"
     "Checks the given files (UKDL indexes and WIDL knowledge bases, told apart by their\n"
     "root), or the three files of the knowledge base, and reports with line numbers\n"
     "what the library would trip on: files that do not load (with the reason and the\n"
     "load code), a service whose binding is missing (reading stops there, so every\n"
     "later service is lost), duplicate keys, bindings without a closing line, an index\n"
     "without an auth line, and index entries whose service is in no knowledge base.\n"
     "Exit status 1 when anything is wrong. Changes nothing.\n"},
    {"auth",
     "usage: tarvik [OPTIONS] auth [--name N] [--id I] [--date D]\n"
     "\n"
     "Without options, shows the auth record of the index. With any of --name, --id,\n"
     "--date, changes those values (the others stay) and saves the index. An empty value\n"
     "is stored as \"null\"; the text null itself cannot be stored, since it reads back\n"
     "as empty.\n"},
    {"remove",
     "usage: tarvik [OPTIONS] remove NAME EXTEND PROVIDER\n"
     "\n"
     "Deletes the service from the index and from the local knowledge base and saves\n"
     "both. Nothing is changed unless both hold it.\n"},
    {"help", "usage: tarvik help [COMMAND]\n"},
};

// ---- Options ---------------------------------------------------------------------
struct COptions {
  std::string strKB, strIndex, strLocal, strWeb;
  bool bJson = false, bShowSecrets = false, bHelp = false;
  int nWait = 60;
  std::string strCommand;
  std::vector<std::string> args;
  // auth
  bool bName = false, bID = false, bDate = false;
  std::string strName, strID, strDate;
};

// ---- Printing --------------------------------------------------------------------
bool g_bJson = false;

void WriteOut(const std::string& s, FILE* f) { WriteTerminal(f, s); }

// Prints a failure: a sentence on standard error, or a JSON document on
// standard output. Returns its exit status.
int Fail(const CFailure& failure, const std::string& strExtraJsonKey = "", const std::string& strExtraCP936 = "") {
  if (g_bJson) {
    CJson j;
    j.BeginObject().Key("ok").Bool(false).Key("error").Ascii(failure.strKind.c_str());
    j.Key("message").Str(failure.strText);
    if (!strExtraJsonKey.empty()) j.Key(strExtraJsonKey.c_str()).Str(strExtraCP936);
    j.EndObject();
    if (!j.Failed()) {
      WriteOut(j.Document() + "\n", stdout);
      return failure.nExit;
    }
    std::string esc = "{\"ok\":false,\"error\":\"" + failure.strKind + "\",\"message\":\"";
    for (char c : EscapeBytes(failure.strText)) esc += (c == '"' || c == '\\') ? std::string("\\") + c : std::string(1, c);
    WriteOut(esc + "\"}\n", stdout);
    return failure.nExit;
  }
  std::string out;
  if (!CP936ToTerminal(failure.strText, out)) out = EscapeBytes(failure.strText);
  WriteOut("tarvik: " + out + "\n", stderr);
  return failure.nExit;
}

CFailure EncodingFailure(const std::string& strCP936) {
  return {EXIT_USAGE, "encoding",
          "the output holds text that the terminal's encoding (" + TerminalCodeset() +
              ") cannot show: \"" + EscapeBytes(strCP936) +
              "\"; run with a UTF-8 locale (for example LC_ALL=C.UTF-8) or use --json"};
}

// Prints text composed in code page 936 on f, converted as a whole first.
int PrintText(const CText& text, FILE* f = stdout) {
  std::string out;
  size_t bad = 0;
  if (!CP936ToTerminal(text.Bytes(), out, &bad)) {
    const std::string& s = text.Bytes();
    size_t from = s.rfind('\n', bad);
    from = from == std::string::npos ? 0 : from + 1;
    size_t to = s.find('\n', bad);
    return Fail(EncodingFailure(s.substr(from, to == std::string::npos ? std::string::npos : to - from)));
  }
  WriteOut(out, f);
  return EXIT_OK;
}

int PrintJson(const CJson& j) {
  if (j.Failed()) {
    return Fail({EXIT_FILES, "encoding",
                 "a text of the knowledge base is not valid code page 936 and cannot be written as UTF-8: \"" +
                     EscapeBytes(j.FailedText()) + "\""});
  }
  WriteOut(j.Document() + "\n", stdout);
  return EXIT_OK;
}

// A warning or note on standard error (text mode only; JSON carries them).
void Note(const CText& text) {
  if (g_bJson) return;
  std::string out;
  if (!CP936ToTerminal(text.Bytes(), out)) out = EscapeBytes(text.Bytes());
  WriteOut(out, stderr);
}

std::string S(const CString& s) { return std::string(s.GetString(), s.GetLength()); }
CString C(const std::string& s) { return CString(s.data(), static_cast<int>(s.size())); }

// Pads a code-page-936 text to width columns (a double-byte character is
// two bytes and, in a terminal, two columns).
std::string Pad(const CString& s, size_t width) {
  std::string r = S(s);
  if (r.size() < width) r.append(width - r.size(), ' ');
  return r;
}

// ---- Arguments -------------------------------------------------------------------
struct CKey {
  CString strName, strExtend, strProvider;
};

bool ConvertArg(const std::string& arg, CString& out, CFailure& failure) {
  std::string cp;
  if (!TerminalToCP936(arg, cp)) {
    failure = {EXIT_USAGE, "encoding",
               "the argument \"" + NativeToCP936(arg) + "\" cannot be written in code page 936, the encoding " +
                   "of the knowledge base (or is not valid " + ArgumentCodeset() + ")"};
    // NativeToCP936 escapes what does not convert, so the sentence itself converts.
    return false;
  }
  out = C(cp);
  return true;
}

bool KeyArgs(const COptions& o, CKey& key, CFailure& failure) {
  if (o.args.size() != 3) {
    failure = {EXIT_USAGE, "usage", o.strCommand + " takes three arguments: NAME EXTEND PROVIDER (see tarvik " +
                                        o.strCommand + " --help)"};
    return false;
  }
  return ConvertArg(o.args[0], key.strName, failure) && ConvertArg(o.args[1], key.strExtend, failure) &&
         ConvertArg(o.args[2], key.strProvider, failure);
}

CString KeyOf(const CKey& k) { return KeyText(k.strName, k.strExtend, k.strProvider); }

CPaths PathsOf(const COptions& o) {
  std::string dir = o.strKB;
#if defined(_WIN32)
  // Always added, as on POSIX: a last byte '\\' may be the trail byte of a
  // double-byte character, and a doubled separator is harmless.
  const char* pszSeparator = "\\";
#else
  const char* pszSeparator = "/";
#endif
  auto in = [&](const char* name) { return dir.empty() ? std::string(name) : dir + pszSeparator + name; };
  CPaths p;
  p.strIndex = o.strIndex.empty() ? in(kIndexName) : o.strIndex;
  p.strLocal = o.strLocal.empty() ? in(kLocalName) : o.strLocal;
  p.strWeb = o.strWeb.empty() ? in(kWebName) : o.strWeb;
  return p;
}

// ---- Index snapshots -------------------------------------------------------------
struct CEntry {
  CString strName, strExtend, strProvider, strVersion;
};

std::vector<CEntry> Entries(const CUKDLDoc& doc) {
  std::vector<CEntry> r;
  for (int i = 0; i < doc.m_arrServices.GetSize(); ++i) {
    auto* e = static_cast<CUKDLService*>(doc.m_arrServices.GetAt(i));
    r.push_back({e->m_strName, e->m_strExtend, e->m_strProvider, e->m_strVersion});
  }
  return r;
}

bool SameKey(const CEntry& a, const CEntry& b) {
  return a.strName == b.strName && a.strExtend == b.strExtend && a.strProvider == b.strProvider;
}

const CUKDLService* FindEntry(const CUKDLDoc& doc, const CKey& k) {
  for (int i = 0; i < doc.m_arrServices.GetSize(); ++i) {
    auto* e = static_cast<CUKDLService*>(doc.m_arrServices.GetAt(i));
    if (e->m_strName == k.strName && e->m_strExtend == k.strExtend && e->m_strProvider == k.strProvider) return e;
  }
  return nullptr;
}

struct CChange {
  CEntry entry;  // with the new version
  CString strOld;
};

// The entries whose version changed from before to after; entries with the
// same key are paired in order.
std::vector<CChange> Changes(const std::vector<CEntry>& before, const std::vector<CEntry>& after) {
  std::vector<CChange> r;
  std::vector<bool> used(before.size(), false);
  for (const CEntry& a : after) {
    for (size_t i = 0; i < before.size(); ++i) {
      if (used[i] || !SameKey(before[i], a)) continue;
      used[i] = true;
      if (before[i].strVersion != a.strVersion) r.push_back({a, before[i].strVersion});
      break;
    }
  }
  return r;
}

// The service lines of the index file on disk, read afresh.
bool EntriesOnDisk(const std::string& path, std::vector<CEntry>& out) {
  CXMLDoc doc;
  if (doc.LoadXMLDoc(path.c_str()) != XMLDOC_LOAD_OK) return false;
  for (int i = 0; i < doc.m_arrLines.GetSize(); ++i) {
    auto* l = static_cast<CXMLLine*>(doc.m_arrLines.GetAt(i));
    if (!l->IsElementOK("service")) continue;
    out.push_back({l->GetAttrValue("name"), l->GetAttrValue("extend"), l->GetAttrValue("provider"),
                   l->GetAttrValue("version")});
  }
  return true;
}

// True when the index file holds what the document holds in memory, that
// is, when the library's saves of it (which it does not report) succeeded.
bool IndexSaved(const CHost& host, const CUKDLDoc& doc) {
  std::vector<CEntry> disk;
  if (!EntriesOnDisk(host.Paths().strIndex, disk)) return false;
  std::vector<CEntry> mem = Entries(doc);
  if (disk.size() != mem.size()) return false;
  for (size_t i = 0; i < disk.size(); ++i)
    if (!SameKey(disk[i], mem[i]) || disk[i].strVersion != mem[i].strVersion) return false;
  return true;
}

void JsonChanges(CJson& j, const std::vector<CChange>& changes) {
  j.BeginArray();
  for (const CChange& c : changes) {
    j.BeginObject()
        .Field("name", c.entry.strName)
        .Field("extend", c.entry.strExtend)
        .Field("provider", c.entry.strProvider)
        .Field("old", c.strOld)
        .Field("new", c.entry.strVersion)
        .EndObject();
  }
  j.EndArray();
}

void TextChanges(CText& t, const std::vector<CChange>& changes, const char* indent) {
  for (const CChange& c : changes)
    t << indent << KeyText(c.entry.strName, c.entry.strExtend, c.entry.strProvider) << "  " << c.strOld << " -> "
      << c.entry.strVersion << "\n";
}

// Waits for the web knowledge base; on success reports the refresh the
// library made on the way (on standard error in text mode).
bool LoadWeb(CHost& host, const COptions& o, std::vector<CChange>& refreshed, CFailure& failure) {
  std::vector<CEntry> before = Entries(*host.Doc());
  if (!host.WaitForWebKB(o.nWait, !o.bJson && StderrIsTerminal(), failure)) return false;
  refreshed = Changes(before, Entries(*host.Doc()));
  if (!refreshed.empty() && !IndexSaved(host, *host.Doc())) {
    failure = {EXIT_FILES, "save-failed",
               "the library refreshed services from the web knowledge base but could not save the index " +
                   NativeToCP936(host.Paths().strIndex)};
    return false;
  }
  return true;
}

// ---- get -------------------------------------------------------------------------
CString Secret(const CString& s, bool bShow) { return (bShow || s.IsEmpty()) ? s : CString(kMask); }

void JsonBinding(CJson& j, const CWIDLBinding& b) {
  j.BeginObject().Field("name", b.m_strName).Field("type", b.m_strType).Key("variables").BeginArray();
  for (int i = 0; i < b.m_arrVariables.GetSize(); ++i) {
    auto* v = static_cast<CWIDLVariable*>(b.m_arrVariables.GetAt(i));
    j.BeginObject()
        .Field("name", v->m_strName)
        .Field("formname", v->m_strFormName)
        .Field("value", v->m_strValue)
        .Field("type", v->m_strType)
        .Field("usage", v->m_strUsage)
        .Field("reference", v->m_strReference)
        .Field("mask", v->m_strMask)
        .Field("nullock", v->m_strNullOK)
        .EndObject();
  }
  j.EndArray().EndObject();
}

void TextBinding(CText& t, const char* role, const CString& ref, const CWIDLBinding& b) {
  t << "  " << role << (std::strlen(role) < 6 ? "     " : "    ");
  if (ref.IsEmpty()) {
    t << "none\n";
    return;
  }
  t << "binding " << ref;
  if (!b.m_strType.IsEmpty()) t << " (" << b.m_strType << ")";
  const int n = b.m_arrVariables.GetSize();
  t << ", " << n << (n == 1 ? " variable\n" : " variables\n");
  for (int i = 0; i < n; ++i) {
    auto* v = static_cast<CWIDLVariable*>(b.m_arrVariables.GetAt(i));
    t << "    " << Pad(v->m_strName, 12) << " formname=" << v->m_strFormName << " type=" << v->m_strType
      << " usage=" << v->m_strUsage;
    if (!v->m_strValue.IsEmpty()) t << " value=" << v->m_strValue;
    if (!v->m_strReference.IsEmpty()) t << " reference=" << v->m_strReference;
    if (!v->m_strMask.IsEmpty()) t << " mask=" << v->m_strMask;
    if (!v->m_strNullOK.IsEmpty()) t << " nullock=" << v->m_strNullOK;
    t << "\n";
  }
}

int CmdGet(const COptions& o) {
  CKey key;
  CFailure f;
  if (!KeyArgs(o, key, f)) return Fail(f);
  CHost host;
  if (!host.Open(PathsOf(o), true, f)) return Fail(f);
  CUKDLDoc& doc = *host.Doc();
  const bool bWasIndexed = FindEntry(doc, key) != nullptr;
  std::vector<CChange> refreshed;
  if (!LoadWeb(host, o, refreshed, f)) return Fail(f);
  const bool bWebOK = host.WebState() == 0;

  CWIDLService svc;
  const int r = doc.GetService(key.strName, key.strExtend, key.strProvider, svc);
  if (!r) {
    if (!host.Messages().empty()) {
      if (bWebOK && doc.m_pWebKB && doc.m_pWebKB->GetService(key.strName, key.strExtend, key.strProvider)) {
        return Fail({EXIT_FILES, "save-failed",
                     "the web knowledge base has " + S(KeyOf(key)) + ", but the local knowledge base " +
                         NativeToCP936(host.Paths().strLocal) + " could not be saved, so nothing was imported"});
      }
      if (g_bJson) return Fail({EXIT_NOT_FOUND, "not-supported", host.Messages()});
      CText t;
      t << host.Messages() << "\n";
      int rc = PrintText(t, stderr);
      return rc ? rc : EXIT_NOT_FOUND;
    }
    if (FindEntry(doc, key)) {
      return Fail({EXIT_NOT_FOUND, "no-definition",
                   S(KeyOf(key)) + " is in the index, but the local knowledge base " +
                       NativeToCP936(host.Paths().strLocal) + " holds no definition for it (see tarvik check)"});
    }
    if (!bWebOK) {
      return Fail({EXIT_FILES, "web-failed", S(KeyOf(key)) + " is not in the index, and " + host.WebFailureText()});
    }
    return Fail({EXIT_NOT_FOUND, "not-found", S(KeyOf(key)) + " is not in the index"});
  }

  const bool bImported = !bWasIndexed;
  if (bImported && !IndexSaved(host, doc)) {
    return Fail({EXIT_FILES, "save-failed",
                 S(KeyOf(key)) + " was imported into the local knowledge base, but the index " +
                     NativeToCP936(host.Paths().strIndex) +
                     " could not be saved; it will be imported again at the next request"});
  }
  const CUKDLService* entry = FindEntry(doc, key);
  const CString indexVersion = entry ? entry->m_strVersion : CString();
  const bool bShow = o.bShowSecrets;

  if (o.bJson) {
    CJson j;
    j.BeginObject().Key("ok").Bool(true).Key("source").Ascii(bImported ? "imported" : "index");
    j.Key("indexVersion").Str(indexVersion);
    j.Key("webKnowledgeBase").Ascii(bWebOK ? "loaded" : "failed");
    j.Key("service").BeginObject();
    j.Field("name", svc.m_strName).Field("extend", svc.m_strExtend).Field("provider", svc.m_strProvider);
    j.Field("version", svc.m_strVer).Field("url", svc.m_strUrl).Field("header", svc.m_strHeader);
    j.Field("method", svc.m_strMethod).Field("timeout", svc.m_strTimeout).Field("retries", svc.m_strRetries);
    j.Field("authuser", Secret(svc.m_strAuthUser, bShow)).Field("authpass", Secret(svc.m_strAuthPass, bShow));
    j.Key("input");
    if (svc.m_strInput.IsEmpty()) j.Null(); else JsonBinding(j, svc.m_InputBinding);
    j.Key("output");
    if (svc.m_strOutput.IsEmpty()) j.Null(); else JsonBinding(j, svc.m_OutputBinding);
    j.EndObject();
    j.Key("refreshed");
    JsonChanges(j, refreshed);
    j.EndObject();
    return PrintJson(j);
  }

  if (!bWebOK) {
    CText n;
    n << "tarvik: note: " << host.WebFailureText() << "; the index was used alone\n";
    Note(n);
  }
  if (!refreshed.empty()) {
    CText n;
    n << "tarvik: refreshed from the web knowledge base on loading:\n";
    TextChanges(n, refreshed, "  ");
    Note(n);
  }
  CText t;
  t << KeyOf(key) << ": ";
  if (bImported) t << "imported from the web knowledge base into ";
  else t << "found in the index, defined in ";
  t.Native(host.Paths().strLocal) << "\n";
  t << "  version   " << svc.m_strVer;
  if (indexVersion != svc.m_strVer) t << " (the index records " << indexVersion << ")";
  t << "\n";
  t << "  url       " << svc.m_strUrl << "\n";
  t << "  header    " << svc.m_strHeader << "\n";
  t << "  method    " << svc.m_strMethod << "\n";
  t << "  timeout   " << svc.m_strTimeout << "\n";
  t << "  retries   " << svc.m_strRetries << "\n";
  t << "  authuser  " << Secret(svc.m_strAuthUser, bShow) << "\n";
  t << "  authpass  " << Secret(svc.m_strAuthPass, bShow) << "\n";
  TextBinding(t, "input", svc.m_strInput, svc.m_InputBinding);
  TextBinding(t, "output", svc.m_strOutput, svc.m_OutputBinding);
  return PrintText(t);
}

// ---- list ------------------------------------------------------------------------
int PrintServices(const char* what, const std::string& path, const std::vector<CEntry>& rows) {
  if (g_bJson) {
    CJson j;
    j.BeginObject().Key("ok").Bool(true).Key("list").Ascii(what).Key("file").Native(path).Key("services").BeginArray();
    for (const CEntry& e : rows)
      j.BeginObject()
          .Field("name", e.strName)
          .Field("extend", e.strExtend)
          .Field("provider", e.strProvider)
          .Field("version", e.strVersion)
          .EndObject();
    j.EndArray().EndObject();
    return PrintJson(j);
  }
  size_t w[3] = {4, 6, 8};
  for (const CEntry& e : rows) {
    w[0] = std::max<size_t>(w[0], e.strName.GetLength());
    w[1] = std::max<size_t>(w[1], e.strExtend.GetLength());
    w[2] = std::max<size_t>(w[2], e.strProvider.GetLength());
  }
  CText t;
  t << Pad("NAME", w[0] + 2) << Pad("EXTEND", w[1] + 2) << Pad("PROVIDER", w[2] + 2) << "VERSION\n";
  for (const CEntry& e : rows)
    t << Pad(e.strName, w[0] + 2) << Pad(e.strExtend, w[1] + 2) << Pad(e.strProvider, w[2] + 2) << e.strVersion
      << "\n";
  t << rows.size() << (rows.size() == 1 ? " service in " : " services in ");
  t.Native(path) << "\n";
  return PrintText(t);
}

int CmdList(const COptions& o) {
  if (o.args.size() > 1) return Fail({EXIT_USAGE, "usage", "list takes at most one argument: index, local or web"});
  const std::string what = o.args.empty() ? "index" : o.args[0];
  const CPaths paths = PathsOf(o);
  CFailure f;
  if (what == "index") {
    CHost host;
    if (!host.Open(paths, false, f)) return Fail(f);
    return PrintServices("index", paths.strIndex, Entries(*host.Doc()));
  }
  if (what != "local" && what != "web")
    return Fail({EXIT_USAGE, "usage", "list takes index, local or web, not \"" + NativeToCP936(what) + "\""});
  const std::string& path = what == "local" ? paths.strLocal : paths.strWeb;
  const char* role = what == "local" ? "local knowledge base" : "web knowledge base";
  CWIDLDoc kb;
  if (kb.LoadXMLDoc(path.c_str()) != XMLDOC_LOAD_OK) return Fail({EXIT_FILES, "load-failed", LoadFailureText(role, path, kb)});
  if (!kb.InitWidlDoc()) {
    CProblem stop;
    CText n;
    n << "tarvik: warning: the library stops reading ";
    n.Native(path);
    if (FindReaderStop(kb, stop)) {
      if (stop.nLine > 0) n << " at line " << stop.nLine;
      n << ": " << stop.strText;
    }
    n << "\n";
    Note(n);
  }
  CStringArray names, extends, providers, versions;
  kb.GetServiceIndex(names, extends, providers, versions);
  std::vector<CEntry> rows;
  for (int i = 0; i < names.GetSize(); ++i) rows.push_back({names[i], extends[i], providers[i], versions[i]});
  return PrintServices(what.c_str(), path, rows);
}

// ---- update ----------------------------------------------------------------------
int CmdUpdate(const COptions& o) {
  if (!o.args.empty()) return Fail({EXIT_USAGE, "usage", "update takes no arguments"});
  CHost host;
  CFailure f;
  if (!host.Open(PathsOf(o), true, f)) return Fail(f);
  std::vector<CChange> changes;
  if (!LoadWeb(host, o, changes, f)) return Fail(f);
  if (host.WebState() != 0) return Fail({EXIT_FILES, "web-failed", host.WebFailureText()});
  if (o.bJson) {
    CJson j;
    j.BeginObject().Key("ok").Bool(true).Key("reimported");
    JsonChanges(j, changes);
    j.EndObject();
    return PrintJson(j);
  }
  CText t;
  if (changes.empty()) {
    t << "every indexed service is up to date with the web knowledge base\n";
  } else {
    t << "re-imported from the web knowledge base (old -> new version):\n";
    TextChanges(t, changes, "  ");
    t << changes.size() << (changes.size() == 1 ? " service re-imported\n" : " services re-imported\n");
  }
  return PrintText(t);
}

// ---- check -----------------------------------------------------------------------
struct CFileReport {
  std::string strPath;
  std::string strKind;  // "ukdl", "widl", "" when unknown or not loaded
  std::vector<CProblem> problems;
  std::vector<CKeyAt> keys;  // index entries, or the services the reader lists
  std::string strRole;       // "index", "local", "web", "" for a file given by name
};

int CmdCheck(const COptions& o) {
  std::vector<CFileReport> files;
  if (o.args.empty()) {
    CPaths p = PathsOf(o);
    files.push_back({p.strIndex, "", {}, {}, "index"});
    files.push_back({p.strLocal, "", {}, {}, "local"});
    files.push_back({p.strWeb, "", {}, {}, "web"});
  } else {
    for (const std::string& a : o.args) files.push_back({a, "", {}, {}, ""});
  }
  for (CFileReport& r : files) {
    CXMLDoc doc;
    if (doc.LoadXMLDoc(r.strPath.c_str()) != XMLDOC_LOAD_OK) {
      const char* reason = XMLDocLoadCodeText(doc.m_nLoadError);
      r.problems.push_back({doc.m_nLoadErrorLine, "load-failed",
                            std::string("the file does not load: ") + (reason ? reason : "unknown reason") +
                                " (code " + std::to_string(doc.m_nLoadError) + ")"});
      continue;
    }
    r.strKind = DocumentKind(doc);
    const std::string expected = r.strRole.empty() ? r.strKind : (r.strRole == "index" ? "ukdl" : "widl");
    if (r.strKind != expected || r.strKind.empty()) {
      r.problems.push_back({0, "wrong-kind", expected == "ukdl" ? "this is not a UKDL index (no ukdl root)"
                                             : expected == "widl" ? "this is not a WIDL knowledge base (no widl root)"
                                                                  : "this is neither a UKDL index nor a WIDL knowledge base"});
      if (r.strKind.empty()) continue;
    }
    if (r.strKind == "ukdl") CheckUkdl(doc, r.problems, &r.keys);
    else CheckWidl(doc, r.problems, &r.keys);
  }

  // Index entries against the knowledge bases that loaded.
  std::vector<const CFileReport*> kbs;
  for (const CFileReport& r : files)
    if (r.strKind == "widl") kbs.push_back(&r);
  auto listed = [](const CFileReport& kb, const CKeyAt& e) {
    for (const CKeyAt& k : kb.keys)
      if (k.strName == e.strName && k.strExtend == e.strExtend && k.strProvider == e.strProvider) return true;
    return false;
  };
  if (!kbs.empty()) {
    for (CFileReport& r : files) {
      if (r.strKind != "ukdl") continue;
      for (const CKeyAt& e : r.keys) {
        const CFileReport* local = nullptr;
        bool bAnywhere = false;
        for (const CFileReport* kb : kbs) {
          if (kb->strRole == "local") local = kb;
          if (listed(*kb, e)) bAnywhere = true;
        }
        CString key = KeyText(e.strName, e.strExtend, e.strProvider);
        if (!bAnywhere) {
          r.problems.push_back({e.nLine, "entry-nowhere",
                                "entry " + S(key) +
                                    " is in no knowledge base: a request finds it in the index but gets no definition"});
        } else if (local && !listed(*local, e)) {
          r.problems.push_back({e.nLine, "entry-not-local",
                                "entry " + S(key) +
                                    " is not in the local knowledge base: a request finds it in the index but gets "
                                    "no definition"});
        }
      }
    }
  }

  size_t total = 0;
  for (const CFileReport& r : files) total += r.problems.size();
  if (o.bJson) {
    CJson j;
    j.BeginObject().Key("ok").Bool(total == 0).Key("files").BeginArray();
    for (const CFileReport& r : files) {
      j.BeginObject().Key("file").Native(r.strPath).Key("kind");
      if (r.strKind.empty()) j.Null(); else j.Ascii(r.strKind.c_str());
      j.Key("problems").BeginArray();
      for (const CProblem& p : r.problems)
        j.BeginObject().Key("line").Int(p.nLine).Key("kind").Ascii(p.strKind.c_str()).Key("message").Str(p.strText).EndObject();
      j.EndArray().EndObject();
    }
    j.EndArray().EndObject();
    int rc = PrintJson(j);
    return rc ? rc : (total ? EXIT_NOT_FOUND : EXIT_OK);
  }
  CText t;
  for (const CFileReport& r : files) {
    for (const CProblem& p : r.problems) {
      t.Native(r.strPath);
      if (p.nLine > 0) t << ":" << p.nLine;
      t << ": " << p.strText << "\n";
    }
  }
  if (total == 0) t << "no problems found in " << files.size() << (files.size() == 1 ? " file\n" : " files\n");
  else t << total << (total == 1 ? " problem found\n" : " problems found\n");
  int rc = PrintText(t);
  return rc ? rc : (total ? EXIT_NOT_FOUND : EXIT_OK);
}

// ---- auth ------------------------------------------------------------------------
int PrintAuth(const CUKDLAuth& a, bool bChanged) {
  if (g_bJson) {
    CJson j;
    j.BeginObject().Key("ok").Bool(true).Key("changed").Bool(bChanged);
    j.Key("auth").BeginObject().Field("name", a.m_strName).Field("id", a.m_strID).Field("date", a.m_strDate).EndObject();
    j.EndObject();
    return PrintJson(j);
  }
  CText t;
  if (bChanged) t << "auth record saved\n";
  t << "name  " << a.m_strName << "\nid    " << a.m_strID << "\ndate  " << a.m_strDate << "\n";
  return PrintText(t);
}

int CmdAuth(const COptions& o) {
  if (!o.args.empty()) return Fail({EXIT_USAGE, "usage", "auth takes no arguments; use --name, --id and --date"});
  CFailure f;
  struct {
    bool bGiven;
    const std::string* pValue;
    const char* pszOption;
    CString str;
  } values[3] = {{o.bName, &o.strName, "--name", {}}, {o.bID, &o.strID, "--id", {}}, {o.bDate, &o.strDate, "--date", {}}};
  const bool bChange = o.bName || o.bID || o.bDate;
  for (auto& v : values) {
    if (!v.bGiven) continue;
    if (!ConvertArg(*v.pValue, v.str, f)) return Fail(f);
    if (v.str == "null")
      return Fail({EXIT_USAGE, "usage", std::string("the index reads the text null as an empty value, so ") +
                                            v.pszOption + " null cannot be stored; give " + v.pszOption +
                                            " \"\" for an empty value"});
  }
  CHost host;
  if (!host.Open(PathsOf(o), false, f)) return Fail(f);
  CUKDLDoc& doc = *host.Doc();
  if (!bChange) return PrintAuth(*doc.m_pAuth, false);
  if (values[0].bGiven) doc.m_pAuth->m_strName = values[0].str;
  if (values[1].bGiven) doc.m_pAuth->m_strID = values[1].str;
  if (values[2].bGiven) doc.m_pAuth->m_strDate = values[2].str;
  if (!doc.SaveAuth())
    return Fail({EXIT_FILES, "save-failed", "cannot save the index " + NativeToCP936(host.Paths().strIndex) +
                                                 "; it keeps its old auth record"});
  return PrintAuth(*doc.m_pAuth, true);
}

// ---- remove ----------------------------------------------------------------------
int CmdRemove(const COptions& o) {
  CKey key;
  CFailure f;
  if (!KeyArgs(o, key, f)) return Fail(f);
  CHost host;
  if (!host.Open(PathsOf(o), false, f)) return Fail(f);
  CUKDLDoc& doc = *host.Doc();
  const std::string index = NativeToCP936(host.Paths().strIndex), local = NativeToCP936(host.Paths().strLocal);
  if (!FindEntry(doc, key))
    return Fail({EXIT_NOT_FOUND, "not-found", S(KeyOf(key)) + " is not in the index " + index + "; nothing was changed"});
  if (!doc.m_pLocalKB->GetService(key.strName, key.strExtend, key.strProvider))
    return Fail({EXIT_NOT_FOUND, "not-found",
                 S(KeyOf(key)) + " is in the index but not in the local knowledge base " + local +
                     "; nothing was changed"});
  CUKDLService entry;
  entry.m_strName = key.strName;
  entry.m_strExtend = key.strExtend;
  entry.m_strProvider = key.strProvider;
  if (!doc.m_pLocalKB->DelService(key.strName, key.strExtend, key.strProvider) || !doc.DelService(&entry))
    return Fail({EXIT_NOT_FOUND, "not-deleted", "the library could not delete " + S(KeyOf(key)) + "; nothing was saved"});
  // The index first: a definition left behind in the local knowledge base
  // is harmless, an index entry without its definition is not.
  if (!doc.SaveXMLDoc())
    return Fail({EXIT_FILES, "save-failed", "cannot save the index " + index + "; nothing was changed"});
  if (!doc.m_pLocalKB->SaveXMLDoc())
    return Fail({EXIT_FILES, "save-failed",
                 "the index " + index + " no longer lists " + S(KeyOf(key)) + ", but the local knowledge base " + local +
                     " could not be saved and still holds its definition"});
  if (o.bJson) {
    CJson j;
    j.BeginObject().Key("ok").Bool(true).Key("removed").BeginObject();
    j.Field("name", key.strName).Field("extend", key.strExtend).Field("provider", key.strProvider);
    j.EndObject().EndObject();
    return PrintJson(j);
  }
  CText t;
  t << "removed " << KeyOf(key) << " from ";
  t.Native(host.Paths().strIndex) << " and ";
  t.Native(host.Paths().strLocal) << "\n";
  return PrintText(t);
}

// ---- Dispatch --------------------------------------------------------------------
int Help(const std::string& cmd) {
  if (cmd.empty()) {
    WriteOut(kUsage, stdout);
    return EXIT_OK;
  }
  auto it = kCommandHelp.find(cmd);
  if (it == kCommandHelp.end()) return Fail({EXIT_USAGE, "usage", "there is no command \"" + NativeToCP936(cmd) + "\""});
  WriteOut(it->second, stdout);
  return EXIT_OK;
}

bool ParseInt(const std::string& s, int& n) {
  if (s.empty() || s.size() > 6) return false;
  n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + (c - '0');
  }
  return n > 0;
}

bool Parse(int argc, char** argv, COptions& o, CFailure& f) {
  struct CValueOption {
    const char* pszName;
    std::string* pValue;
    bool* pGiven;
  };
  std::string wait;
  bool bWait = false, dummy = false;
  bool bKB = false, bIndex = false, bLocal = false, bWeb = false;
  CValueOption opts[] = {{"--kb", &o.strKB, &bKB},          {"--index", &o.strIndex, &bIndex},
                         {"--local", &o.strLocal, &bLocal}, {"--web", &o.strWeb, &bWeb},
                         {"--wait", &wait, &bWait},         {"--name", &o.strName, &o.bName},
                         {"--id", &o.strID, &o.bID},        {"--date", &o.strDate, &o.bDate}};
  (void)dummy;
  bool bOptionsEnd = false;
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
    bool bFound = false;
    for (CValueOption& v : opts) {
      const size_t n = std::strlen(v.pszName);
      if (a.compare(0, n, v.pszName) != 0 || (a.size() > n && a[n] != '=')) continue;
      bFound = true;
      if (a.size() > n) {
        *v.pValue = a.substr(n + 1);
      } else if (i + 1 < argc) {
        *v.pValue = argv[++i];
      } else {
        f = {EXIT_USAGE, "usage", std::string(v.pszName) + " needs a value"};
        return false;
      }
      *v.pGiven = true;
      break;
    }
    if (!bFound) {
      f = {EXIT_USAGE, "usage", "unknown option " + NativeToCP936(a) + " (see tarvik --help)"};
      return false;
    }
  }
  if (bWait && !ParseInt(wait, o.nWait)) {
    f = {EXIT_USAGE, "usage", "--wait takes a whole number of seconds, not \"" + NativeToCP936(wait) + "\""};
    return false;
  }
  if ((o.bName || o.bID || o.bDate) && o.strCommand != "auth") {
    f = {EXIT_USAGE, "usage", "--name, --id and --date belong to the auth command"};
    return false;
  }
  return true;
}

}  // namespace

int Run(int argc, char** argv) {
  InitTerminal();
  COptions o;
  CFailure f;
  bool bParsed = Parse(argc, argv, o, f);
  g_bJson = o.bJson;
  if (!bParsed) return Fail(f);
  if (o.strCommand == "help") return Help(o.args.empty() ? std::string() : o.args[0]);
  if (o.bHelp) return Help(o.strCommand);
  if (o.strCommand.empty()) {
    WriteOut(kUsage, stderr);
    return EXIT_USAGE;
  }
  if (o.strCommand == "get") return CmdGet(o);
  if (o.strCommand == "list") return CmdList(o);
  if (o.strCommand == "update") return CmdUpdate(o);
  if (o.strCommand == "check") return CmdCheck(o);
  if (o.strCommand == "auth") return CmdAuth(o);
  if (o.strCommand == "remove") return CmdRemove(o);
  return Fail({EXIT_USAGE, "usage", "there is no command \"" + NativeToCP936(o.strCommand) + "\" (see tarvik --help)"});
}

}  // namespace tarvik_cli

int main(int argc, char** argv) { return tarvik_cli::Run(argc, argv); }
