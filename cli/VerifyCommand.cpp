// verify: checks FILE against its statement FILE.sig with a public key.
#include "cli/Signing.h"

namespace tarvik_cli {

// Tests in order the argument count, the public key option and VerifyFile's result, and returns
// through Fail at the first that is not met. The statement's details in info are printed, as JSON
// or text, only after SYNC_OK.
int CmdVerify(const COptions& o) {
  if (o.args.size() != 1) return Fail(o, {EXIT_USAGE, "usage", "verify takes one FILE"});
  std::string pub;
  CFailure f;
  if (!RequiredOption(o, OptionId::PublicKey, pub, f)) return Fail(o, f);
  const std::string& file = o.args[0];
  tarvik_sync::CStatementInfo info;
  tarvik_sync::CSyncError e;
  if (tarvik_sync::VerifyFile(pub, file, 0, info, e) != tarvik_sync::SYNC_OK) return Fail(o, FailureOf(e));
  if (o.bJson) {
    CJson j;
    j.BeginObject().Key("ok").Bool(true).Key("file").Native(file);
    JsonStatement(j, info);
    j.EndObject();
    return PrintJson(j);
  }
  CText t;
  t.Native(file) << " is valid: " << StatementText(info) << "\n";
  return PrintDone(o, t);
}

}  // namespace tarvik_cli
