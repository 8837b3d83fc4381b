// init: a client's knowledge base folder from nothing: an empty index with
// its auth line, an empty local knowledge base and, with --public-key, the
// trusted key. Nothing that exists is replaced.
#include <cstring>

#include "cli/Signing.h"
#include "platform/AtomicFile.h"
#include "platform/files.h"

namespace tarvik_cli {

namespace {

const char kEmptyIndex[] = "<ukdl>\r\n<auth name=\"null\" id=\"null\" date=\"null\"/>\r\n</ukdl>\r\n";
const char kEmptyLocal[] = "<widl version=\"2.0\">\r\n</widl>\r\n";

// Writes text into a new file, whole or not at all, never over a name that
// exists; false with failure.
bool WriteNew(const std::string& path, const char* pszText, CFailure& failure) {
  CAtomicFile file;
  if (file.Begin(path.c_str(), CAtomicFile::kDefaultMode, CAtomicFile::kNewOnly) &&
      file.Write(pszText, std::strlen(pszText)) && file.Commit())
    return true;
  failure = {EXIT_FILES, "write-failed", "cannot create " + NativeToCP936(path) + ": " + WriteFailureReason(file)};
  return false;
}

}  // namespace

int CmdInit(const COptions& o) {
  if (o.args.size() != 1) return Fail(o, {EXIT_USAGE, "usage", "init takes one DIR, the folder to make a client of"});
  const std::string& dir = o.args[0];
  tarvik_file::FileInfo info;
  if (!tarvik_file::GetFileInfo(dir.c_str(), &info) || info.bRegular)
    return Fail(o, {EXIT_FILES, "not-a-folder", NativeToCP936(dir) + " is not a folder (make it first)"});
  struct CMade {
    std::string strPath;
    const char* pszWhat;
    bool bMade;
  };
  std::vector<CMade> files;
  std::string keyID;
  CFailure f;
  // A name that holds a folder or another thing that is no file is named,
  // and nothing is made.
  for (const char* name : {"trusted.pub", "index.ukdl", "local.widl"}) {
    const std::string path = PathIn(dir, name);
    if (tarvik_file::GetFileInfo(path.c_str(), &info) && !info.bRegular &&
        (o.Has(OptionId::PublicKey) || std::strcmp(name, "trusted.pub") != 0))
      return Fail(o, {EXIT_FILES, "not-a-file", NativeToCP936(path) + " is not a file; nothing was made"});
  }
  // The key first: a key that is not one makes nothing.
  if (o.Has(OptionId::PublicKey)) {
    const std::string to = PathIn(dir, "trusted.pub");
    const bool bExists = PathExists(to);
    if (!bExists) {
      tarvik_sync::CSyncError e;
      if (tarvik_sync::CopyPublicKeyFile(o.Value(OptionId::PublicKey), to, e, &keyID) != tarvik_sync::SYNC_OK)
        return Fail(o, FailureOf(e));
    }
    files.push_back({to, "the trusted key", !bExists});
  }
  const struct {
    const char* pszName;
    const char* pszWhat;
    const char* pszText;
  } kFiles[] = {{"index.ukdl", "an empty index", kEmptyIndex}, {"local.widl", "an empty local knowledge base", kEmptyLocal}};
  for (const auto& k : kFiles) {
    const std::string path = PathIn(dir, k.pszName);
    const bool bExists = PathExists(path);
    if (!bExists && !WriteNew(path, k.pszText, f)) return Fail(o, f);
    files.push_back({path, k.pszWhat, !bExists});
  }

  if (o.bJson) {
    CJson j;
    j.BeginObject().Key("ok").Bool(true).Key("made").BeginArray();
    for (const CMade& m : files)
      if (m.bMade) j.Native(m.strPath);
    j.EndArray().Key("kept").BeginArray();
    for (const CMade& m : files)
      if (!m.bMade) j.Native(m.strPath);
    j.EndArray().Key("key");
    if (keyID.empty()) j.Null();
    else j.Ascii(keyID.c_str());
    j.EndObject();
    return PrintJson(j);
  }
  CText t;
  for (const CMade& m : files) {
    t << (m.bMade ? "made " : "kept ");
    t.Native(m.strPath) << " (" << m.pszWhat;
    if (m.bMade && !keyID.empty() && std::string(m.pszWhat) == "the trusted key") t << ", key " << keyID;
    t << (m.bMade ? ")\n" : "; it exists already and is not replaced)\n");
  }
  if (!o.Has(OptionId::PublicKey) && !PathExists(PathIn(dir, "trusted.pub"))) {
    t << "no trusted key yet: copy the publisher's public key to ";
    t.Native(PathIn(dir, "trusted.pub")) << " (or give it to init with --public-key PK)\n";
  }
  t << "next: tarvik --kb ";
  t.Native(dir) << " sync URL\n";
  return PrintText(o, t);
}

}  // namespace tarvik_cli
