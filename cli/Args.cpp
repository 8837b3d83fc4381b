/*
 * Turns command arguments into what the commands work with: service keys in code page 936, the
 * paths of the three files and padded text for output. KeyArgs checks the count and sends each
 * argument through ConvertArg, and KeyOf gives the key back as text. PathsOf takes the paths named
 * in the options and fills the gaps from the knowledge-base folder.
 */
#include "cli/Args.h"

#include "cli/authoring/Check.h"
#include "cli/authoring/Encoding.h"
#include "cli/Output.h"
#include "cli/Terminal.h"
#include "platform/files.h"

namespace tarvik_cli {

namespace {
const char kIndexName[] = "index.ukdl";
const char kLocalName[] = "local.widl";
const char kWebName[] = "web.widl";
}  // namespace

size_t ShownWidth(const CString& s) {
  // As shown: control characters and bytes that are not code page 936 as
  // \xNN (four columns); a double-byte character takes two columns, as
  // many as its bytes.
  return EscapeInvalidCP936(ShownText(s)).size();
}

std::string Pad(const CString& s, size_t width) {
  std::string r = ShownText(s);
  // Invalid bytes stay as they are in r but count with the four columns of their \xNN form: one
  // letter and one such byte make 5, so width 8 adds 3 spaces. Longer text is never cut.
  const size_t shown = ShownWidth(s);
  if (shown < width) r.append(width - shown, ' ');
  return r;
}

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
  // Stops at the first argument that does not convert, so on false key may be partly filled.
  return ConvertArg(o.args[0], key.strName, failure) && ConvertArg(o.args[1], key.strExtend, failure) &&
         ConvertArg(o.args[2], key.strProvider, failure);
}

CString KeyOf(const CKey& k) { return KeyText(k.strName, k.strExtend, k.strProvider); }

std::string PathIn(const std::string& dir, const char* pszName) {
  return tarvik_file::JoinPath(dir, std::string(pszName));
}

bool PathExists(const std::string& path) {
  tarvik_file::FileInfo info;
  return tarvik_file::GetFileInfo(path.c_str(), &info) || info.bExists;
}

CPaths PathsOf(const COptions& o) {
  auto in = [&](const char* name) { return PathIn(o.strKB, name); };
  CPaths p;
  p.strIndex = o.strIndex.empty() ? in(kIndexName) : o.strIndex;
  p.strLocal = o.strLocal.empty() ? in(kLocalName) : o.strLocal;
  p.strWeb = o.strWeb.empty() ? in(kWebName) : o.strWeb;
  return p;
}

}  // namespace tarvik_cli
