// keygen: a new key pair for signing the web knowledge base.
#include "cli/Signing.h"

namespace tarvik_cli {

// Both paths must be known before a key is made. The secret key's option is tested first, so when
// both are missing f names --secret-key; an option given with an empty value counts as missing.
int CmdKeygen(const COptions& o) {
  if (!o.args.empty()) return Fail(o, {EXIT_USAGE, "usage", "keygen takes no arguments"});
  std::string secret, pub, id;
  CFailure f;
  if (!RequiredOption(o, OptionId::SecretKey, secret, f) || !RequiredOption(o, OptionId::PublicKey, pub, f)) return Fail(o, f);
  tarvik_sync::CSyncError e;
  // The paths are passed on as typed; id receives the key's identifier, which both forms of the
  // report below repeat.
  if (tarvik_sync::GenerateKeyFiles(secret, pub, e, &id) != tarvik_sync::SYNC_OK) return Fail(o, FailureOf(e));
  if (o.bJson) {
    CJson j;
    j.BeginObject().Key("ok").Bool(true).Key("secret_key").Native(secret).Key("public_key").Native(pub);
    j.Key("key").Ascii(id.c_str()).EndObject();
    return PrintJson(j);
  }
  CText t;
  t << "wrote the secret key ";
  t.Native(secret) << " (readable by its owner only; keep it off the web server) and the public key ";
  t.Native(pub) << " (key " << id << "; give it to the clients as trusted.pub)\n";
  return PrintDone(o, t);
}

}  // namespace tarvik_cli
