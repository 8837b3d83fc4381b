// Reading web pages for the probe: charsets through iconv, HTML through the
// gumbo HTML5 parser. Built only where both are present.
#include <gumbo.h>
#include <iconv.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "sync/Probe.h"
#include "sync/Internal.h"
#include "widl/WIDLDoc.h"

namespace tarvik_sync {

namespace {

const char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD

// in converted from the iconv charset `from` to UTF-8; a sequence that does
// not convert becomes U+FFFD. false when iconv does not know `from`.
bool ConvertToUtf8(const std::string& in, const char* from, std::string& out) {
  iconv_t cd = iconv_open("UTF-8", from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  out.clear();
  out.reserve(in.size() + in.size() / 2);
  char* src = const_cast<char*>(in.data());
  size_t nLeft = in.size();
  char buf[4096];
  while (nLeft > 0) {
    char* dst = buf;
    size_t nRoom = sizeof buf;
    const size_t r = iconv(cd, &src, &nLeft, &dst, &nRoom);
    out.append(buf, static_cast<size_t>(dst - buf));
    if (r != static_cast<size_t>(-1)) continue;
    if (errno == E2BIG) continue;
    // EILSEQ: a byte that starts no character; EINVAL: a character cut off
    // at the end. Either way one byte is given up.
    out += kReplacement;
    ++src;
    --nLeft;
  }
  char* dst = buf;
  size_t nRoom = sizeof buf;
  iconv(cd, nullptr, nullptr, &dst, &nRoom);
  out.append(buf, static_cast<size_t>(dst - buf));
  iconv_close(cd);
  return true;
}

bool IsValidUtf8(const std::string& s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const size_t n = s.size();
  for (size_t i = 0; i < n;) {
    const unsigned char c = p[i];
    size_t len = 0;
    unsigned int min = 0, cp = 0;
    if (c < 0x80) { ++i; continue; }
    if ((c & 0xE0) == 0xC0) { len = 2; cp = c & 0x1F; min = 0x80; }
    else if ((c & 0xF0) == 0xE0) { len = 3; cp = c & 0x0F; min = 0x800; }
    else if ((c & 0xF8) == 0xF0) { len = 4; cp = c & 0x07; min = 0x10000; }
    else return false;
    if (i + len > n) return false;
    for (size_t k = 1; k < len; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (p[i + k] & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

// The value of "charset=" in text (a Content-Type or a meta's content), or "".
std::string CharsetParameter(const std::string& text) {
  const std::string lower = AsciiLower(text);
  const size_t at = lower.find("charset");
  if (at == std::string::npos) return std::string();
  size_t i = at + 7;
  while (i < lower.size() && (lower[i] == ' ' || lower[i] == '\t')) ++i;
  if (i >= lower.size() || lower[i] != '=') return std::string();
  ++i;
  while (i < lower.size() && (lower[i] == ' ' || lower[i] == '\t')) ++i;
  if (i < lower.size() && (lower[i] == '"' || lower[i] == '\'')) ++i;
  size_t j = i;
  while (j < lower.size() && lower[j] != '"' && lower[j] != '\'' && lower[j] != ';' && lower[j] != ' ' &&
         lower[j] != '>' && lower[j] != '/' && lower[j] != '\t')
    ++j;
  return lower.substr(i, j - i);
}

// A charset a <meta> names among the first 1024 bytes, or "".
std::string MetaCharset(const std::string& body) {
  const std::string head = AsciiLower(body.substr(0, 1024));
  for (size_t at = head.find("<meta"); at != std::string::npos; at = head.find("<meta", at + 5)) {
    const size_t end = head.find('>', at);
    const std::string tag = head.substr(at, end == std::string::npos ? std::string::npos : end - at);
    const std::string charset = CharsetParameter(tag);
    if (!charset.empty()) return charset;
  }
  return std::string();
}

// The iconv name for a charset label, or "" when it is UTF-8.
std::string IconvName(const std::string& label) {
  if (label == "gbk" || label == "gb2312" || label == "gb_2312-80" || label == "cp936" || label == "x-gbk" ||
      label == "windows-936" || label == "gb18030" || label == "euc-cn" || label == "csgb2312")
    return "GB18030";
  if (label == "utf-8" || label == "utf8" || label == "unicode-1-1-utf-8") return std::string();
  // An ASCII-compatible label as iconv spells it; only letters, digits and
  // a few marks are passed on.
  for (char c : label)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.' || c == ':'))
      return std::string();
  return label;
}

// ---- HTML ------------------------------------------------------------------------
// The parser's memory comes from an arena that goes as a whole, so that a
// deeply nested page is never taken apart node by node (the parser's own
// teardown recurses once per level).
struct CArena {
  std::vector<void*> blocks;
  char* p = nullptr;
  size_t nLeft = 0;
  bool bFailed = false;
  ~CArena() {
    for (void* b : blocks) std::free(b);
  }
};

void* ArenaAlloc(void* user, size_t n) {
  auto* a = static_cast<CArena*>(user);
  n = (n + 15) & ~static_cast<size_t>(15);
  if (n > a->nLeft) {
    const size_t nBlock = n > (1u << 20) ? n : (1u << 20);
    void* b = std::malloc(nBlock);
    if (!b) {
      // The parser cannot take a failed allocation; give up the process's
      // way, as an allocation failure anywhere else would.
      std::abort();
    }
    try {
      a->blocks.push_back(b);
    } catch (...) {
      std::free(b);
      std::abort();
    }
    a->p = static_cast<char*>(b);
    a->nLeft = nBlock;
  }
  void* r = a->p;
  a->p += n;
  a->nLeft -= n;
  return r;
}

void ArenaFree(void*, void*) {}

// The parser checks the elements open around each tag, so a page nested
// without end costs its length times its depth. Pages are read up to the
// first tag that would open more than kMaxDepth elements at once, counted
// roughly: start tags of elements that need an end tag, less end tags.
// Comments, scripts and other text are counted as markup too: where the
// parser ends a comment depends on the element it stands in ("<!--" is
// text in a textarea, a script's "</script>" ends it), so a count that
// skipped them could be told a page is shallow that the parser nests deep.
// Counting more than the parser opens only cuts a page sooner.
const int kMaxDepth = 512;

bool IsNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

// Elements whose end tag may be left out, or that have none.
bool OpensNoLevel(const std::string& name) {
  static const char* const kNames[] = {"area", "base", "br", "col", "embed", "hr", "img", "input", "link", "meta",
                                       "param", "source", "track", "wbr", "keygen", "p", "li", "dt", "dd",
                                       "option", "optgroup", "tr", "td", "th", "thead", "tbody", "tfoot",
                                       "colgroup", "caption", "rb", "rt", "rtc", "rp", "html", "head", "body"};
  for (const char* n : kNames)
    if (name == n) return true;
  return false;
}

// The length of the start of text that stays within kMaxDepth.
size_t WithinDepth(const std::string& text) {
  int nDepth = 0;
  const size_t n = text.size();
  // The next '>' at or after a position, found once for every tag before
  // it: a page of tags that never close costs its length, not its length
  // times its tags.
  size_t nClose = 0;
  bool bCloseKnown = false;
  for (size_t i = 0; i < n; ++i) {
    if (text[i] != '<') continue;
    const bool bEnd = i + 1 < n && text[i + 1] == '/';
    size_t j = i + (bEnd ? 2 : 1);
    std::string name;
    while (j < n && IsNameChar(text[j]) && name.size() < 16) name += static_cast<char>(text[j++] | 0x20);
    if (name.empty() || OpensNoLevel(name)) continue;
    if (bEnd) {
      if (nDepth > 0) --nDepth;
      continue;
    }
    if (!bCloseKnown || (nClose != std::string::npos && nClose < j)) {
      nClose = text.find('>', j);
      bCloseKnown = true;
    }
    const size_t close = nClose;
    if (close != std::string::npos && close > 0 && text[close - 1] == '/') continue;
    if (++nDepth > kMaxDepth) return i;
  }
  return n;
}

std::string Attribute(const GumboElement& e, const char* name) {
  const GumboAttribute* a = gumbo_get_attribute(&e.attributes, name);
  return a ? std::string(a->value) : std::string();
}

}  // namespace

bool ProbeAvailable(std::string& strWhy) {
  strWhy.clear();
  return true;
}

bool ProbeTargetOf(const CWIDLService& s, CProbeTarget& t, std::string& strWhy) {
  auto conv = [&](const CString& text, std::string& out) {
    const std::string in(static_cast<const char*>(text), static_cast<size_t>(text.GetLength()));
    if (ConvertToUtf8(in, "CP936", out)) return true;
    strWhy = "this system cannot convert code page 936";
    return false;
  };
  t = CProbeTarget();
  if (!conv(s.m_strName, t.strName) || !conv(s.m_strExtend, t.strExtend) || !conv(s.m_strProvider, t.strProvider) ||
      !conv(s.m_strUrl, t.strUrl) || !conv(s.m_strHeader, t.strHeader) || !conv(s.m_strMethod, t.strMethod) ||
      !conv(s.m_strTimeout, t.strTimeout) || !conv(s.m_strRetries, t.strRetries))
    return false;
  const CPtrArray& vars = s.m_InputBinding.m_arrVariables;
  for (int i = 0; i < vars.GetSize(); ++i) {
    const auto* v = static_cast<const CWIDLVariable*>(vars[i]);
    CProbeTarget::CVariable tv;
    if (!conv(v->m_strName, tv.strName) || !conv(v->m_strFormName, tv.strFormName)) return false;
    const CString& n = v->m_strNullOK;
    tv.bOptional = !n.IsEmpty() && n != "0";
    t.variables.push_back(std::move(tv));
  }
  return true;
}

void DecodeHtmlPage(const std::string& body, const std::string& strContentType, std::string& utf8,
                    std::string& strCharset) {
  std::string label = AsciiLower(TrimSpace(CharsetParameter(strContentType)));
  size_t nSkip = 0;
  if (label.empty()) {
    if (body.compare(0, 3, "\xEF\xBB\xBF") == 0) {
      label = "utf-8";
      nSkip = 3;
    } else if (body.compare(0, 2, "\xFF\xFE") == 0) {
      label = "utf-16le";
      nSkip = 2;
    } else if (body.compare(0, 2, "\xFE\xFF") == 0) {
      label = "utf-16be";
      nSkip = 2;
    } else {
      label = MetaCharset(body);
    }
  }
  // A page that says UTF-16 in a meta is ASCII-compatible, so not UTF-16.
  if (label.empty()) label = IsValidUtf8(body) ? "utf-8" : "gb18030";
  const std::string name = IconvName(label);
  const std::string text = body.substr(nSkip);
  if (!name.empty() && ConvertToUtf8(text, name.c_str(), utf8)) {
    strCharset = label;
    return;
  }
  // UTF-8, or a charset iconv does not know: read as UTF-8, bad bytes
  // replaced by the parser.
  strCharset = name.empty() ? label : "utf-8";
  utf8 = text;
}

bool ParseHtmlForms(const std::string& utf8, std::vector<CHtmlForm>& forms, std::string& strWhy, bool* pbCut) {
  strWhy.clear();
  forms.clear();
  const size_t nRead = WithinDepth(utf8);
  if (pbCut) *pbCut = nRead < utf8.size();
  CArena arena;
  GumboOptions options = kGumboDefaultOptions;
  options.allocator = ArenaAlloc;
  options.deallocator = ArenaFree;
  options.userdata = &arena;
  options.max_errors = 0;
  GumboOutput* out = gumbo_parse_with_options(&options, utf8.data(), nRead);
  if (!out) return true;

  // One pass in document order, with a stack of our own: the forms as they
  // open, each field given to the form it stands in. Fields that name a form
  // by form="id" are given to it afterwards.
  struct CItem {
    const GumboNode* node;
    int nForm;  // the form this node stands in, or -1
  };
  std::vector<CItem> stack;
  std::vector<std::pair<std::string, CHtmlField>> byId;  // form="id" fields
  stack.push_back({out->document, -1});
  while (!stack.empty()) {
    const CItem item = stack.back();
    stack.pop_back();
    const GumboNode* node = item.node;
    int nForm = item.nForm;
    const GumboVector* children = nullptr;
    if (node->type == GUMBO_NODE_DOCUMENT) {
      children = &node->v.document.children;
    } else if (node->type == GUMBO_NODE_ELEMENT || node->type == GUMBO_NODE_TEMPLATE) {
      const GumboElement& e = node->v.element;
      children = &e.children;
      if (e.tag == GUMBO_TAG_FORM) {
        CHtmlForm f;
        const std::string method = AsciiLower(TrimSpace(Attribute(e, "method")));
        f.strMethod = method == "post" || method == "dialog" ? method : "get";
        f.strAction = Attribute(e, "action");
        f.strId = Attribute(e, "id");
        forms.push_back(std::move(f));
        nForm = static_cast<int>(forms.size()) - 1;
      } else if (e.tag == GUMBO_TAG_INPUT || e.tag == GUMBO_TAG_SELECT || e.tag == GUMBO_TAG_TEXTAREA ||
                 e.tag == GUMBO_TAG_BUTTON) {
        const GumboAttribute* name = gumbo_get_attribute(&e.attributes, "name");
        if (name && *name->value) {
          CHtmlField field;
          field.strName = name->value;
          field.strTag = e.tag == GUMBO_TAG_INPUT    ? "input"
                         : e.tag == GUMBO_TAG_SELECT ? "select"
                         : e.tag == GUMBO_TAG_BUTTON ? "button"
                                                     : "textarea";
          if (e.tag == GUMBO_TAG_INPUT || e.tag == GUMBO_TAG_BUTTON)
            field.strType = AsciiLower(TrimSpace(Attribute(e, "type")));
          const GumboAttribute* owner = gumbo_get_attribute(&e.attributes, "form");
          if (owner) byId.emplace_back(owner->value, std::move(field));
          else if (nForm >= 0) forms[static_cast<size_t>(nForm)].fields.push_back(std::move(field));
        }
      }
    }
    if (!children) continue;
    // Pushed last child first, so that they come off in document order.
    for (unsigned int i = children->length; i > 0; --i)
      stack.push_back({static_cast<const GumboNode*>(children->data[i - 1]), nForm});
  }
  for (auto& f : byId)
    for (CHtmlForm& form : forms)
      if (!form.strId.empty() && form.strId == f.first) {
        form.fields.push_back(f.second);
        break;
      }
  // The arena goes with the tree; gumbo_destroy_output is not called.
  return true;
}

}  // namespace tarvik_sync
