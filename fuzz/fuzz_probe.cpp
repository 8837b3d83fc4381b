// A web page from any bytes, read as the probe reads it: its charset found
// and converted, its forms parsed and matched with a service. The first
// byte picks the Content-Type the page came with. Checks that a service
// reported changed names only formnames it has, and that the nearest form is
// one of the page's.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "sync/Probe.h"

using namespace tarvik_sync;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > (1u << 20)) return 0;
  static const char* const kTypes[] = {"", "text/html", "text/html; charset=gbk", "text/html; charset=utf-8",
                                       "text/html; charset=gb18030", "application/xhtml+xml; charset=\"GB2312\""};
  const std::string type = kTypes[data[0] % (sizeof kTypes / sizeof *kTypes)];
  const std::string body(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string utf8, charset, why;
  DecodeHtmlPage(body, type, utf8, charset);
  std::vector<CHtmlForm> forms;
  bool bCut = false;
  if (!ParseHtmlForms(utf8, forms, why, &bCut)) return 0;
  CProbeTarget t;
  t.strMethod = data[0] & 0x80 ? "get" : "post";
  t.variables = {{"us", "user", false}, {"ps", "pass", false}, {"c", "captcha", true}};
  CProbeResult r;
  MatchForms(t, forms, r);
  if (r.nForm >= static_cast<int>(forms.size())) std::abort();
  for (const std::string& m : r.missing)
    if (m != "user" && m != "pass") std::abort();
  if ((r.status == ProbeStatus::Changed) != !r.missing.empty()) std::abort();
  return 0;
}
