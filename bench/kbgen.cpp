#include "bench/kbgen.h"

#include <cstdio>
#include <fstream>
#include <sstream>

namespace kbgen {
namespace {

// A small deterministic generator (splitmix64), seeded per service.
struct Rng {
  explicit Rng(unsigned long long seed) : s(seed * 0x9E3779B97F4A7C15ull + 0x632BE59BD9B4E019ull) {}
  unsigned long long Next() {
    unsigned long long z = (s += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // The result lies in 0 .. n-1. n must be positive: zero would divide by zero, and a negative
  // value would become a huge unsigned divisor.
  int Below(int n) { return static_cast<int>(Next() % static_cast<unsigned long long>(n)); }
  unsigned long long s;
};

const char* const kTopics[] = {"flight", "hotel", "weather", "train", "stock", "news", "map", "mail",
                               "bank", "ticket", "movie", "phone"};
const char* const kExtends[] = {"query", "book", "list", "detail", "cancel"};
const char* const kMethods[] = {"post", "get"};

// GBK text: 北京 上海 广州 深圳 查询 航班 酒店 天气 出发城市 到达城市 日期 用户名 密码
const char* const kGbk[] = {
    "\xB1\xB1\xBE\xA9", "\xC9\xCF\xBA\xA3", "\xB9\xE3\xD6\xDD", "\xC9\xEE\xDB\xDA",
    "\xB2\xE9\xD1\xAF", "\xBA\xBD\xB0\xE0", "\xBE\xC6\xB5\xEA", "\xCC\xEC\xC6\xF8",
    "\xB3\xF6\xB7\xA2\xB3\xC7\xCA\xD0", "\xB5\xBD\xB4\xEF\xB3\xC7\xCA\xD0", "\xC8\xD5\xC6\xDA",
    "\xD3\xC3\xBB\xA7\xC3\xFB", "\xC3\xDC\xC2\xEB"};
constexpr int kGbkCount = sizeof(kGbk) / sizeof(kGbk[0]);

const char* const kVarNames[] = {"username", "password", "from", "to", "date", "city", "keyword",
                                 "page", "lang", "sort"};

// The format must consume exactly one int. Output longer than 63 characters is cut, not written
// past the buffer.
CString Fmt(const char* format, int v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, format, v);
  return CString(buf);
}

struct VarShape {
  CString name, value, formname, usage;
};

// The variables of service i's input binding (3 to 8).
std::vector<VarShape> VariablesOf(int i) {
  Rng rng(static_cast<unsigned long long>(i) * 7919ull + 17ull);
  int count = 3 + rng.Below(6);
  std::vector<VarShape> vars;
  vars.reserve(static_cast<size_t>(count));
  for (int k = 0; k < count; ++k) {
    VarShape v;
    v.name = kVarNames[(k + i) % 10];
    v.formname = CString("f_") + v.name + Fmt("%d", k);
    int shape = rng.Below(10);
    if (shape < 5) {
      v.value = kGbk[rng.Below(kGbkCount)];
      v.value += kGbk[rng.Below(kGbkCount)];
    } else if (shape < 7) {
      v.value = Fmt("%d", rng.Below(100000));
    } else if (shape == 7) {
      v.value = CString("a<b & \"c\" ") + kGbk[rng.Below(kGbkCount)];  // escaped on write
    } else {
      v.value = "";
    }
    v.usage = rng.Below(4) == 0 ? "HIDDEN" : "NORMAL";
    vars.push_back(v);
  }
  return vars;
}

// For i = 100 the host number is 100 % 97 = 3, printed as 003, and the topic is entry 100 % 12 =
// 4, stock. KeyOf uses the same remainders, so url and key match.
CString UrlOf(int i) {
  char buf[160];
  std::snprintf(buf, sizeof buf, "http://www.p%03d.kb.test/cgi-bin/%s.cgi?id=%d&lang=zh-cn&src=kb", i % 97,
                kTopics[i % 12], i);
  return CString(buf);
}

CString HeaderOf(int i) {
  if (i % 3 == 0) return CString("Content-Type: application/x-www-form-urlencoded; charset=\"gb2312\"");
  if (i % 3 == 1) return CString("Referer: <http://www.kb.test/>");
  return CString();
}

// Pass the document that will receive the line, since the line is built with that document's
// context.
CXMLLine* NewLine(const CXMLDoc& doc, const char* element, int type) {
  CXMLLine* line = new CXMLLine(doc.m_strLineContext);
  line->SetElement(element);
  line->SetType(type);
  return line;
}

}  // namespace

// i must not be negative, or it would index outside the arrays. For i = 30, topic 30 % 12 = 6 and
// extend (30 / 12) % 5 = 2 give map.svc000030 and list. The full index in the name keeps keys
// distinct while the other parts repeat.
Key KeyOf(int i) {
  Key k;
  k.name = CString(kTopics[i % 12]) + Fmt(".svc%06d", i);
  k.extend = kExtends[(i / 12) % 5];
  k.provider = Fmt("p%03d.kb.test", i % 97);
  return k;
}

// 7 shares no factor with 10000, so versions repeat only after 10000 indexes. Index 1 gives 0010;
// index 8571 gives 60000 % 10000, so its regular version is also 0000. The product must fit an
// int.
CString VersionOf(int i) { return Fmt("%04d", (i * 7 + 3) % 10000); }

void MakeService(int i, const CString& bindingNum, bool zeroVersion, CWIDLService& out) {
  Key k = KeyOf(i);
  out.m_strName = k.name;
  out.m_strExtend = k.extend;
  out.m_strProvider = k.provider;
  out.m_strVer = zeroVersion ? CString("0000") : VersionOf(i);
  out.m_strUrl = UrlOf(i);
  out.m_strHeader = HeaderOf(i);
  out.m_strMethod = kMethods[i % 2];
  out.m_strInput = bindingNum;
  out.m_strTimeout = "";
  out.m_strRetries = "3";
  out.m_InputBinding.m_strName = bindingNum;
  out.m_InputBinding.m_strType = "input";
  for (const VarShape& s : VariablesOf(i)) {
    CWIDLVariable* v = new CWIDLVariable;
    v->m_strName = s.name;
    v->m_strValue = s.value;
    v->m_strFormName = s.formname;
    v->m_strUsage = s.usage;
    out.m_InputBinding.m_arrVariables.Add(v);
  }
}

namespace {

CXMLLine* ServiceLine(const CXMLDoc& doc, int i, const CString& bindingNum, bool zeroVersion) {
  Key k = KeyOf(i);
  CXMLLine* svc = NewLine(doc, "service", XMLLINE_CLOSED);
  svc->AddAttribute("name", k.name);
  svc->AddAttribute("extend", k.extend);
  svc->AddAttribute("provider", k.provider);
  svc->AddAttribute("ver", zeroVersion ? CString("0000") : VersionOf(i));
  svc->AddAttribute("url", UrlOf(i));
  svc->AddAttribute("header", HeaderOf(i));
  svc->AddAttribute("method", kMethods[i % 2]);
  svc->AddAttribute("input", bindingNum);
  if (zeroVersion) {  // AddService writes every attribute the reader reads
    svc->AddAttribute("output", "");
    svc->AddAttribute("authuser", "");
    svc->AddAttribute("authpass", "");
  }
  svc->AddAttribute("timeout", "");
  svc->AddAttribute("retries", "3");
  return svc;
}

// Leaves the element open. Where its closing line goes, if anywhere, is up to the caller, and that
// is what the nested and open files vary.
CXMLLine* BindingLine(const CXMLDoc& doc, const CString& bindingNum) {
  CXMLLine* binding = NewLine(doc, "binding", XMLLINE_OPEN);
  binding->AddAttribute("name", bindingNum);
  binding->AddAttribute("type", "input");
  return binding;
}

// full: every attribute the reader reads, in its order, as AddService
// writes them.
void AppendVariables(const CXMLDoc& doc, int i, CPtrArray& lines, bool full = false) {
  for (const VarShape& s : VariablesOf(i)) {
    CXMLLine* var = NewLine(doc, "variable", XMLLINE_CLOSED);
    var->AddAttribute("name", s.name);
    if (full) {
      var->AddAttribute("formname", s.formname);
      var->AddAttribute("type", "");
      var->AddAttribute("usage", s.usage);
      var->AddAttribute("reference", "");
      var->AddAttribute("value", s.value);
      var->AddAttribute("mask", "");
      var->AddAttribute("nullock", "");
    } else {
      var->AddAttribute("value", s.value);
      var->AddAttribute("formname", s.formname);
      var->AddAttribute("usage", s.usage);
    }
    lines.Add(var);
  }
}

CXMLLine* ClosingLine(const CXMLDoc& doc, const char* text) {
  CXMLLine* close = new CXMLLine(doc.m_strLineContext);
  close->SetLine(text, TRUE, -1);
  return close;
}

}  // namespace

void AppendServiceBlock(const CXMLDoc& doc, int i, const CString& bindingNum, bool zeroVersion,
                        CPtrArray& lines) {
  lines.Add(ServiceLine(doc, i, bindingNum, zeroVersion));
  lines.Add(BindingLine(doc, bindingNum));
  AppendVariables(doc, i, lines, zeroVersion);
  lines.Add(ClosingLine(doc, "</binding>"));
}

bool WriteNestedKB(const std::string& path, int n) {
  CWIDLDoc doc;
  doc.NewWidlDoc();
  CPtrArray lines;
  // Three lines per service plus at most 8 variables. For n = 2 the order is service, binding,
  // service, binding, variables, close, close.
  lines.Reserve(n * 3 + 8);
  for (int i = 0; i < n; ++i) {
    CString name = Fmt("n%06d", i);
    lines.Add(ServiceLine(doc, i, name, false));
    lines.Add(BindingLine(doc, name));
  }
  AppendVariables(doc, 0, lines);
  for (int i = 0; i < n; ++i) lines.Add(ClosingLine(doc, "</binding>"));
  // The index is that of the last line NewWidlDoc left, so the count must be read after that call.
  doc.AddLine(doc.GetLineCount() - 1, lines);
  return doc.SaveXMLDocAs(path.c_str()) != 0;
}

bool WriteOpenKB(const std::string& path, int n) {
  CWIDLDoc doc;
  doc.NewWidlDoc();
  CPtrArray lines;
  // A service line, a binding line and at most 8 variables make 10 the upper bound per service.
  lines.Reserve(n * 10);
  for (int i = 0; i < n; ++i) {
    CString name = Fmt("o%06d", i);
    lines.Add(ServiceLine(doc, i, name, false));
    lines.Add(BindingLine(doc, name));
    AppendVariables(doc, i, lines);
  }
  doc.AddLine(doc.GetLineCount() - 1, lines);
  return doc.SaveXMLDocAs(path.c_str()) != 0;
}

void BuildKB(CWIDLDoc& doc, const std::vector<int>& ids, bool zeroVersion) {
  doc.NewWidlDoc();
  CPtrArray lines;
  // A block takes 6 to 11 lines, so 9 is an estimate, not a bound.
  lines.Reserve(static_cast<int>(ids.size()) * 9);
  for (size_t k = 0; k < ids.size(); ++k)
    AppendServiceBlock(doc, ids[k], Fmt("%04d", static_cast<int>(k)), zeroVersion, lines);
  doc.AddLine(doc.GetLineCount() - 1, lines);
}

std::vector<int> Range(int n) { return Strided(n, 1); }

// Strided(4, 3) gives 0, 3, 6, 9. n must not be negative, as the cast would request an enormous
// vector.
std::vector<int> Strided(int n, int stride) {
  std::vector<int> ids(static_cast<size_t>(n));
  for (int k = 0; k < n; ++k) ids[static_cast<size_t>(k)] = k * stride;
  return ids;
}

bool WriteKB(const std::string& path, const std::vector<int>& ids) {
  CWIDLDoc doc;
  BuildKB(doc, ids);
  return doc.SaveXMLDocAs(path.c_str()) != 0;
}

bool WriteIndex(const std::string& path, const std::string& localKB, const std::vector<int>& ids) {
  // NewWidlDoc is not called here, so the root and its closing line are added by hand and the
  // lines go in at index 0.
  CXMLDoc doc;
  CPtrArray lines;
  CXMLLine* root = NewLine(doc, "ukdl", XMLLINE_OPEN);
  root->AddAttribute("url", "http://www.kb.test/cgi-bin/kbquery.cgi");
  root->AddAttribute("method", "post");
  lines.Add(root);
  CXMLLine* auth = NewLine(doc, "auth", XMLLINE_CLOSED);
  auth->AddAttribute("name", "\xD3\xC3\xBB\xA7");  // 用户
  auth->AddAttribute("id", "10001");
  auth->AddAttribute("date", "2024-05-01");
  lines.Add(auth);
  for (int i : ids) {
    Key k = KeyOf(i);
    CXMLLine* svc = NewLine(doc, "service", XMLLINE_CLOSED);
    svc->AddAttribute("name", k.name);
    svc->AddAttribute("extend", k.extend);
    svc->AddAttribute("provider", k.provider);
    svc->AddAttribute("version", VersionOf(i));
    svc->AddAttribute("position", localKB.c_str());
    lines.Add(svc);
  }
  lines.Add(NewLine(doc, "input", XMLLINE_OPEN));
  const char* const fields[][2] = {{"keyword", "kw"}, {"provider", "pv"}, {"page", "pg"}};
  for (const auto& f : fields) {
    CXMLLine* var = NewLine(doc, "variable", XMLLINE_CLOSED);
    var->AddAttribute("name", f[0]);
    var->AddAttribute("formname", f[1]);
    lines.Add(var);
  }
  CXMLLine* closeInput = new CXMLLine(doc.m_strLineContext);
  closeInput->SetLine("</input>", TRUE, -1);
  lines.Add(closeInput);
  CXMLLine* closeRoot = new CXMLLine(doc.m_strLineContext);
  closeRoot->SetLine("</ukdl>", TRUE, -1);
  lines.Add(closeRoot);
  doc.AddLine(0, lines);
  return doc.SaveXMLDocAs(path.c_str()) != 0;
}

size_t FileSize(const std::string& path) {
  // Opening at the end makes the first tellg the size. An empty file gives 0, just like one that
  // cannot be opened.
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return 0;
  return static_cast<size_t>(in.tellg());
}

// Binary mode keeps the bytes unchanged. out is untouched when the open fails; an empty file gives
// an empty string and true.
bool ReadAll(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream ss;
  ss << in.rdbuf();
  out = ss.str();
  return true;
}

}  // namespace kbgen
