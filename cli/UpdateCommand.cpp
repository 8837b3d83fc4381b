// update: load the web knowledge base and report what the library
// re-imported on the way.
#include "cli/Commands.h"

namespace tarvik_cli {

int CmdUpdate(const COptions& o) {
  if (!o.args.empty()) return Fail(o, {EXIT_USAGE, "usage", "update takes no arguments"});
  CHost host;
  CFailure f;
  if (!host.Open(PathsOf(o), true, f)) return Fail(o, f);
  std::vector<CChange> changes;
  if (!LoadWeb(host, o, changes, f)) return Fail(o, f);
  if (host.WebState() != 0) return Fail(o, {EXIT_FILES, "web-failed", host.WebFailureText()});
  return PrintReimported(o, host, changes, NotReimported(host));
}

}  // namespace tarvik_cli
