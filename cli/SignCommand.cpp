// sign: the signed statement FILE.sig for a release of the web knowledge
// base.
#include "cli/Signing.h"

namespace tarvik_cli {


// Checks run from the argument count through the options to their values, and each returns at
// once, so SignFile is reached only with a complete set of options.
int CmdSign(const COptions& o) {
  if (o.args.size() != 1) return Fail(o, {EXIT_USAGE, "usage", "sign takes one FILE, the web knowledge base"});
  std::string secret, version;
  CFailure f;
  if (!RequiredOption(o, OptionId::SecretKey, secret, f) || !RequiredOption(o, OptionId::KBVersion, version, f)) return Fail(o, f);
  tarvik_sync::CSignOptions so;
  // On success the parsed number lands directly in so.nVersion; zero is refused because the range
  // starts at 1.
  if (!ParseWholeNumber(version, 18, 1, tarvik_sync::kMaxVersion, so.nVersion))
    return Fail(o, {EXIT_USAGE, "usage",
                    "--kb-version takes a whole number from 1 to " + std::to_string(tarvik_sync::kMaxVersion) +
                        ", not \"" + NativeToCP936(version) + "\""});
  // The two options fill different fields of so, nExpires and nValidDays. With neither given, both
  // keep the defaults of CSignOptions.
  if (o.Has(OptionId::Expires) && o.Has(OptionId::ValidDays))
    return Fail(o, {EXIT_USAGE, "usage", "give --expires or --valid-days, not both"});
  if (o.Has(OptionId::Expires) && !tarvik_sync::ParseTime(o.Value(OptionId::Expires), true, so.nExpires))
    return Fail(o, {EXIT_USAGE, "usage",
                    "--expires takes YYYY-MM-DD (the end of that day, UTC) or YYYY-MM-DDTHH:MM:SSZ, not \"" +
                        NativeToCP936(o.Value(OptionId::Expires)) + "\""});
  if (o.Has(OptionId::ValidDays)) {
    // Parsed at 64 bits and narrowed below; the bound of 3650 is what keeps the cast to int
    // lossless.
    uint64_t days = 0;
    if (!ParseWholeNumber(o.Value(OptionId::ValidDays), 18, 1, 3650, days))
      return Fail(o, {EXIT_USAGE, "usage",
                      "--valid-days takes a whole number from 1 to 3650, not \"" +
                          NativeToCP936(o.Value(OptionId::ValidDays)) + "\""});
    so.nValidDays = static_cast<int>(days);
  }
  const std::string& file = o.args[0];
  tarvik_sync::CStatementInfo info;
  tarvik_sync::CSyncError e;
  // info is filled here and feeds both reports, so neither reads the statement back.
  if (tarvik_sync::SignFile(secret, file, so, info, e) != tarvik_sync::SYNC_OK) return Fail(o, FailureOf(e));
  if (o.bJson) {
    CJson j;
    // The statement's name is composed here and again for the text below, so the two must change
    // together.
    j.BeginObject().Key("ok").Bool(true).Key("file").Native(file).Key("statement").Native(file + ".sig");
    JsonStatement(j, info);
    j.EndObject();
    return PrintJson(j);
  }
  CText t;
  t << "wrote ";
  t.Native(file + ".sig") << ": " << StatementText(info) << "\n";
  return PrintDone(o, t);
}

}  // namespace tarvik_cli
