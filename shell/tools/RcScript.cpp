/*
 * Turns the text of a Windows resource script into C++ source that holds its strings and dialogs
 * as constant arrays. ReadSource acts as a small preprocessor: it follows includes and conditions,
 * cuts lines into tokens, expands macros and appends the result to one token list. Parse then
 * walks that list by recursive descent, with a single position, and fills an RcScript, which
 * EmitResourceTable prints. Reading has to be finished first, since the parser knows built-in
 * names only and relies on macros being replaced by then. The first error stops the work and is
 * kept as file, line and reason.
 */
#include "RcScript.h"

#include <cctype>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <utility>

namespace rc2table {
namespace {

// Style bits that the parser itself adds to controls and dialogs; BuiltinConstants offers the same
// values to scripts by name. kWsCaption is two bits, and one of them is kWsBorder.
constexpr uint32_t kWsPopup = 0x80000000u;
constexpr uint32_t kWsChild = 0x40000000u;
constexpr uint32_t kWsVisible = 0x10000000u;
constexpr uint32_t kWsCaption = 0x00C00000u;
constexpr uint32_t kWsBorder = 0x00800000u;
constexpr uint32_t kWsSysMenu = 0x00080000u;
constexpr uint32_t kWsTabStop = 0x00010000u;
constexpr uint32_t kDsSetFont = 0x40u;
constexpr uint32_t kBsPushButton = 0x0u;
constexpr uint32_t kBsDefPushButton = 0x1u;

// The constants a script may name without defining them (the values of the
// platform's headers).
const std::map<std::string, uint32_t>& BuiltinConstants() {
  // Built on the first call and shared afterwards. Names are looked up here after macro expansion,
  // so a #define of the same name in the script wins over this table. Some names share a bit
  // because it means different things on controls and on top-level windows: 0x00010000 is both
  // WS_TABSTOP and WS_MAXIMIZEBOX.
  static const std::map<std::string, uint32_t> table = {
      {"WS_OVERLAPPED", 0x00000000u}, {"WS_POPUP", kWsPopup}, {"WS_CHILD", kWsChild},
      {"WS_MINIMIZE", 0x20000000u}, {"WS_VISIBLE", kWsVisible}, {"WS_DISABLED", 0x08000000u},
      {"WS_CLIPSIBLINGS", 0x04000000u}, {"WS_CLIPCHILDREN", 0x02000000u}, {"WS_MAXIMIZE", 0x01000000u},
      {"WS_CAPTION", kWsCaption}, {"WS_BORDER", kWsBorder}, {"WS_DLGFRAME", 0x00400000u},
      {"WS_VSCROLL", 0x00200000u}, {"WS_HSCROLL", 0x00100000u}, {"WS_SYSMENU", kWsSysMenu},
      {"WS_THICKFRAME", 0x00040000u}, {"WS_GROUP", 0x00020000u}, {"WS_TABSTOP", kWsTabStop},
      {"WS_MINIMIZEBOX", 0x00020000u}, {"WS_MAXIMIZEBOX", 0x00010000u},
      {"WS_EX_TOPMOST", 0x00000008u}, {"WS_EX_TOOLWINDOW", 0x00000080u},
      {"DS_ABSALIGN", 0x01u}, {"DS_SYSMODAL", 0x02u}, {"DS_3DLOOK", 0x04u}, {"DS_FIXEDSYS", 0x08u},
      {"DS_NOFAILCREATE", 0x10u}, {"DS_LOCALEDIT", 0x20u}, {"DS_SETFONT", kDsSetFont},
      {"DS_MODALFRAME", 0x80u}, {"DS_NOIDLEMSG", 0x100u}, {"DS_SETFOREGROUND", 0x200u},
      {"DS_CONTROL", 0x400u}, {"DS_CENTER", 0x800u}, {"DS_CENTERMOUSE", 0x1000u},
      {"DS_CONTEXTHELP", 0x2000u}, {"DS_SHELLFONT", 0x48u},
      {"BS_PUSHBUTTON", kBsPushButton}, {"BS_DEFPUSHBUTTON", kBsDefPushButton},
      {"IDOK", 1u}, {"IDCANCEL", 2u}, {"IDABORT", 3u}, {"IDRETRY", 4u}, {"IDIGNORE", 5u},
      {"IDYES", 6u}, {"IDNO", 7u},
      {"LANG_NEUTRAL", 0x00u}, {"LANG_CHINESE", 0x04u}, {"LANG_ENGLISH", 0x09u},
      {"SUBLANG_NEUTRAL", 0x00u}, {"SUBLANG_DEFAULT", 0x01u}, {"SUBLANG_SYS_DEFAULT", 0x02u},
      {"SUBLANG_CHINESE_TRADITIONAL", 0x01u}, {"SUBLANG_CHINESE_SIMPLIFIED", 0x02u},
      {"SUBLANG_ENGLISH_US", 0x01u},
  };
  return table;
}

// StringTable and Dialog skip these words; they leave no trace in the result.
bool IsMemoryFlag(const std::string& s) {
  static const std::set<std::string> flags = {"MOVEABLE", "FIXED", "PURE", "IMPURE", "PRELOAD",
                                              "LOADONCALL", "DISCARDABLE", "SHARED", "NONSHARED"};
  return flags.count(s) != 0;
}

// First byte of a two-byte character in code page 936. The second byte can have the value of a
// backslash (0x5C), so ReadString has to recognise pairs.
bool IsLeadByte(unsigned char c) { return c >= 0x81 && c <= 0xFE; }
// The parameter is unsigned because std::isalpha and std::isalnum are undefined for negative
// values, which a plain char above 0x7F can have.
bool IsIdentStart(unsigned char c) { return std::isalpha(c) || c == '_'; }
bool IsIdentChar(unsigned char c) { return std::isalnum(c) || c == '_'; }

// One open #ifdef / #ifndef.
struct Cond {
  // Whether the current branch of this level is on; a line is read only when this holds for each
  // open level.
  bool active;
  // Set by #else, so that a second #else for the same condition is an error.
  bool elseSeen;
  // Where the condition was opened, for the error about a missing #endif.
  int line;
};

// One lexical unit with the place that errors about it report. For a token that comes out of a
// macro, that place is the use and not the #define.
struct Token {
  enum Kind { kIdent, kNumber, kString, kPunct };
  Kind kind = kPunct;
  std::string text;  // identifier, punctuation or the string's bytes
  // Set for kNumber only. Script arithmetic is done in 32 unsigned bits.
  uint32_t value = 0;
  std::string file;
  int line = 0;
};

// Keeps the trailing separator so that a file name can be appended directly: "res/app.rc" gives
// "res/", and "app.rc" gives an empty string.
std::string DirectoryOf(const std::string& path) {
  size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return std::string();
  size_t e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}

// Holds the state of one script from reading to parsing. Use a new object for each script, because
// nothing resets m_tokens or m_error. The reading and parsing methods return false after recording
// an error with Fail, and their callers pass that false straight up.
class Reader {
 public:
  // Defined with no value from the start, so a script can hide lines from this tool with #ifndef
  // TARVIK_RC2TABLE, for instance includes of system headers, which Directive rejects.
  Reader() { m_defines["TARVIK_RC2TABLE"] = {}; }

  bool ReadSource(const std::string& text, const std::string& path, int depth);
  bool Parse(RcScript* pScript);
  const std::string& Error() const { return m_error; }

 private:
  // Keeps the first message only, since the innermost method reports first and is closest to the
  // cause. The result lets a caller write return Fail(...).
  bool Fail(const std::string& file, int line, const std::string& message) {
    if (m_error.empty()) m_error = file + ":" + std::to_string(line) + ": " + message;
    return false;
  }
  bool Fail(const Token& t, const std::string& message) { return Fail(t.file, t.line, message); }
  // There is no token left to point at, so the error takes the place of the last one.
  bool FailAtEnd(const std::string& message) {
    if (m_tokens.empty()) return Fail(m_mainFile, 1, message);
    return Fail(m_tokens.back(), message + " at the end of the script");
  }

  bool Tokenize(const std::string& line, size_t from, const std::string& file, int lineNo, bool* pInComment,
                std::vector<Token>* pOut);
  bool ReadString(const std::string& line, size_t* pPos, const std::string& file, int lineNo, std::string* pOut);
  bool Directive(const std::string& body, const std::string& file, int lineNo, int depth,
                 std::vector<Cond>* pConds);
  bool Expand(const Token& t, std::set<std::string>* pActive, std::vector<Token>* pOut);

  // Token stream.
  bool AtEnd() const { return m_pos >= m_tokens.size(); }
  // Null at the end of the tokens. The pointer stays valid when m_pos moves on, because parsing
  // does not change m_tokens; several methods rely on this and keep it for a later error message.
  const Token* Peek() const { return AtEnd() ? nullptr : &m_tokens[m_pos]; }
  bool PeekIdent(const char* name) const {
    const Token* t = Peek();
    return t && t->kind == Token::kIdent && t->text == name;
  }
  bool PeekPunct(char c) const {
    const Token* t = Peek();
    return t && t->kind == Token::kPunct && t->text.size() == 1 && t->text[0] == c;
  }
  bool Expect(char c);
  bool ExpectIdent(const char* name);
  bool ExpectString(std::string* pOut);
  bool ExpectStrings(std::string* pOut);  // one or more adjacent strings, concatenated
  // Expr, Sum and Unary are the three levels of an expression: | binds weakest, then + and -, then
  // prefix signs and parentheses. So 1 | 2 + 4 is 1 | 6, which is 7.
  bool Expr(uint32_t* pValue);
  bool Sum(uint32_t* pValue);
  bool Unary(uint32_t* pValue);
  bool Short(int* pOut, const char* what);
  bool Word(unsigned* pOut, const char* what);
  bool Language(unsigned short* pLang);

  bool StringTable(unsigned short lang, RcScript* pScript);
  bool Dialog(unsigned nId, bool bEx, unsigned short lang, RcScript* pScript);
  bool Control(RcDialog* pDialog);

  // Values are stored unexpanded; Expand resolves the names inside them at each use, with the
  // definitions that hold at that point.
  std::map<std::string, std::vector<Token>> m_defines;
  std::set<std::string> m_onceFiles;
  // The whole script after macro expansion, with the tokens of an included file in the place of
  // its #include line.
  std::vector<Token> m_tokens;
  size_t m_pos = 0;
  std::string m_mainFile;
  std::string m_error;
};

// Reads one quoted string into raw bytes. On entry *pPos is at the opening quote, on success just
// behind the closing one; on failure neither *pPos nor *pOut is changed.
bool Reader::ReadString(const std::string& line, size_t* pPos, const std::string& file, int lineNo,
                        std::string* pOut) {
  size_t i = *pPos + 1;  // after the opening quote
  std::string out;
  while (true) {
    if (i >= line.size()) return Fail(file, lineNo, "string not closed on its line");
    unsigned char c = static_cast<unsigned char>(line[i]);
    // Both bytes of a pair are copied without a look at the second. Otherwise a second byte of
    // 0x5C would start an escape and spoil the character.
    if (IsLeadByte(c) && i + 1 < line.size()) {
      out += line[i];
      out += line[i + 1];
      i += 2;
      continue;
    }
    if (c == '"') {
      // A doubled quote stands for one quote in the text: "a""b" gives a"b.
      if (i + 1 < line.size() && line[i + 1] == '"') {
        out += '"';
        i += 2;
        continue;
      }
      *pPos = i + 1;
      *pOut = out;
      return true;
    }
    if (c != '\\') {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    if (i + 1 >= line.size()) return Fail(file, lineNo, "string not closed on its line");
    char e = line[i + 1];
    i += 2;
    switch (e) {
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case 'r': out += '\r'; break;
      case 'a': out += '\a'; break;
      case '\\': out += '\\'; break;
      case '"': out += '"'; break;
      case 'x': {
        unsigned v = 0;
        int n = 0;
        // Takes two digits at most, so \xC9A is the byte 0xC9 followed by the letter A.
        while (n < 2 && i < line.size() && std::isxdigit(static_cast<unsigned char>(line[i]))) {
          char h = line[i];
          v = v * 16 + static_cast<unsigned>(std::isdigit(static_cast<unsigned char>(h)) ? h - '0'
                                                                                          : (std::tolower(h) - 'a' + 10));
          ++i;
          ++n;
        }
        if (n == 0) return Fail(file, lineNo, "\\x without hexadecimal digits");
        out += static_cast<char>(v);
        break;
      }
      default:
        // One to three octal digits: \101 is 65, the letter A. Three digits can exceed a byte, as
        // \400 does with 256, hence the range check below.
        if (e >= '0' && e <= '7') {
          unsigned v = static_cast<unsigned>(e - '0');
          int n = 1;
          while (n < 3 && i < line.size() && line[i] >= '0' && line[i] <= '7') {
            v = v * 8 + static_cast<unsigned>(line[i] - '0');
            ++i;
            ++n;
          }
          if (v > 0xFF) return Fail(file, lineNo, "octal escape out of range");
          out += static_cast<char>(v);
          break;
        }
        return Fail(file, lineNo, std::string("unknown escape \\") + e);
    }
  }
}

// Appends the tokens of one line to *pOut, starting at from. *pInComment carries an open block
// comment from line to line: the caller passes the same flag again, and the next line then begins
// inside the comment. After a failure the tokens found before the error are still in *pOut.
bool Reader::Tokenize(const std::string& line, size_t from, const std::string& file, int lineNo, bool* pInComment,
                      std::vector<Token>* pOut) {
  size_t i = from;
  while (i < line.size()) {
    if (*pInComment) {
      size_t end = line.find("*/", i);
      if (end == std::string::npos) return true;
      i = end + 2;
      *pInComment = false;
      continue;
    }
    unsigned char c = static_cast<unsigned char>(line[i]);
    if (c == ' ' || c == '\t' || c == '\f' || c == '\v') {
      ++i;
      continue;
    }
    if (c == '/' && i + 1 < line.size() && line[i + 1] == '/') return true;
    if (c == '/' && i + 1 < line.size() && line[i + 1] == '*') {
      *pInComment = true;
      i += 2;
      continue;
    }
    Token t;
    t.file = file;
    t.line = lineNo;
    if (c == '"') {
      t.kind = Token::kString;
      if (!ReadString(line, &i, file, lineNo, &t.text)) return false;
    } else if (c == 'L' && i + 1 < line.size() && line[i + 1] == '"') {
      // This case has to come before identifiers, or L would become a name followed by an ordinary
      // string.
      return Fail(file, lineNo, "wide strings are not supported; write code page 936 text");
    } else if (std::isdigit(c)) {
      size_t b = i;
      unsigned long long v = 0;
      bool hex = c == '0' && i + 1 < line.size() && (line[i + 1] == 'x' || line[i + 1] == 'X');
      if (hex) {
        i += 2;
        size_t digits = i;
        while (i < line.size() && std::isxdigit(static_cast<unsigned char>(line[i]))) {
          char h = line[i];
          v = v * 16 + static_cast<unsigned>(std::isdigit(static_cast<unsigned char>(h)) ? h - '0'
                                                                                          : (std::tolower(h) - 'a' + 10));
          // Tested after each digit, so v is at most 0xFFFFFFFF before the next one and the 64-bit
          // variable cannot overflow, however long the number is.
          if (v > 0xFFFFFFFFull) return Fail(file, lineNo, "number too large");
          ++i;
        }
        if (i == digits) return Fail(file, lineNo, "0x without hexadecimal digits");
      } else {
        while (i < line.size() && std::isdigit(static_cast<unsigned char>(line[i]))) {
          v = v * 10 + static_cast<unsigned>(line[i] - '0');
          if (v > 0xFFFFFFFFull) return Fail(file, lineNo, "number too large");
          ++i;
        }
      }
      while (i < line.size() && (line[i] == 'L' || line[i] == 'l' || line[i] == 'U' || line[i] == 'u')) ++i;
      // Without this check a letter behind the number would start a new token. 12ab is an error
      // instead, reported as malformed number 12a.
      if (i < line.size() && IsIdentChar(static_cast<unsigned char>(line[i])))
        return Fail(file, lineNo, "malformed number " + line.substr(b, i - b + 1));
      t.kind = Token::kNumber;
      t.value = static_cast<uint32_t>(v);
      t.text = line.substr(b, i - b);
    } else if (IsIdentStart(c)) {
      size_t b = i;
      while (i < line.size() && IsIdentChar(static_cast<unsigned char>(line[i]))) ++i;
      t.kind = Token::kIdent;
      t.text = line.substr(b, i - b);
    } else if (c == '{' || c == '}') {
      // Braces become the words BEGIN and END, so the parser tests for one form while a script may
      // use either.
      t.kind = Token::kIdent;
      t.text = c == '{' ? "BEGIN" : "END";
      ++i;
    } else if (c == ',' || c == '|' || c == '(' || c == ')' || c == '+' || c == '-' || c == '~') {
      t.kind = Token::kPunct;
      t.text = std::string(1, static_cast<char>(c));
      ++i;
    } else {
      // Shown as a number because the byte may not be printable.
      char buf[8];
      std::snprintf(buf, sizeof buf, "0x%02X", c);
      return Fail(file, lineNo, std::string("unexpected character ") + buf);
    }
    pOut->push_back(std::move(t));
  }
  return true;
}

// Appends t to *pOut with macros replaced, depth first. *pActive holds the names being expanded on
// the current path. With #define W 5 and #define H W, the token H leads to W and then to 5.
bool Reader::Expand(const Token& t, std::set<std::string>* pActive, std::vector<Token>* pOut) {
  if (t.kind != Token::kIdent) {
    pOut->push_back(t);
    return true;
  }
  auto it = m_defines.find(t.text);
  // A name met inside its own expansion is passed on as it is, so #define A A ends instead of
  // recursing for ever.
  if (it == m_defines.end() || pActive->count(t.text)) {
    pOut->push_back(t);
    return true;
  }
  // At most 33 macros can be open at once, which bounds the recursion.
  if (pActive->size() > 32) return Fail(t, "macros nested too deeply");
  pActive->insert(t.text);
  for (const Token& v : it->second) {
    Token copy = v;
    copy.file = t.file;  // errors point at the use
    copy.line = t.line;
    if (!Expand(copy, pActive, pOut)) return false;
  }
  // The name leaves the path again, so a value that mentions it twice gets it expanded both times.
  pActive->erase(t.text);
  return true;
}

// Handles one line that began with #; body starts at the directive's name. Conditions come first
// and are tracked even in skipped text, so that each #endif closes its own level. Other directives
// take effect in active text only.
bool Reader::Directive(const std::string& body, const std::string& file, int lineNo, int depth,
                       std::vector<Cond>* pConds) {
  size_t i = 0;
  while (i < body.size() && IsIdentChar(static_cast<unsigned char>(body[i]))) ++i;
  std::string name = body.substr(0, i);
  std::string rest = body.substr(i);
  bool active = true;
  for (const Cond& c : *pConds) active = active && c.active;

  // Everything after the directive's own arguments that is a comment is dropped.
  auto args = [&](std::vector<Token>* pOut) {
    // The flag is local and is not handed on to the next line, so a block comment has to close on
    // the directive's own line.
    bool inComment = false;
    if (!Tokenize(rest, 0, file, lineNo, &inComment, pOut)) return false;
    if (inComment) return Fail(file, lineNo, "comment opened in a directive");
    return true;
  };
  auto single_name = [&](std::string* pName) {
    std::vector<Token> toks;
    if (!args(&toks)) return false;
    if (toks.size() != 1 || toks[0].kind != Token::kIdent) return Fail(file, lineNo, "#" + name + " takes one name");
    *pName = toks[0].text;
    return true;
  };

  if (name == "ifdef" || name == "ifndef") {
    bool value = false;
    // In skipped text the name is not even read; the level is pushed as inactive, just to be
    // matched by its #endif.
    if (active) {
      std::string macro;
      if (!single_name(&macro)) return false;
      // True when the name is defined and the directive is #ifdef, or when it is not defined and
      // the directive is #ifndef.
      value = (m_defines.count(macro) != 0) == (name == "ifdef");
    }
    pConds->push_back({value, false, lineNo});
    return true;
  }
  if (name == "else") {
    if (pConds->empty() || pConds->back().elseSeen) return Fail(file, lineNo, "#else without #ifdef");
    bool outer = true;
    // Looks at the levels around this one, without the last entry. If one of them is off, the
    // branch after #else is marked off as well.
    for (size_t k = 0; k + 1 < pConds->size(); ++k) outer = outer && (*pConds)[k].active;
    pConds->back().active = outer && !pConds->back().active;
    pConds->back().elseSeen = true;
    return true;
  }
  if (name == "endif") {
    if (pConds->empty()) return Fail(file, lineNo, "#endif without #ifdef");
    pConds->pop_back();
    return true;
  }
  if (name == "if" || name == "elif") {
    // #if is accepted only where its text is skipped anyway. The level still has to be pushed, or
    // its #endif would close the surrounding one.
    if (!active && name == "if") {
      pConds->push_back({false, false, lineNo});
      return true;
    }
    return Fail(file, lineNo, "#" + name + " is not supported; use #ifdef or #ifndef");
  }
  // Unknown directives and system includes go unreported in skipped text, which is what makes the
  // TARVIK_RC2TABLE guard work.
  if (!active) return true;

  if (name == "include") {
    // The name is taken as plain text and not through Tokenize, because a backslash in it is a
    // path separator and not an escape.
    std::string arg = Trim(rest);
    if (!arg.empty() && arg[0] == '<')
      return Fail(file, lineNo, "system header " + arg + " is not read; guard it with #ifndef TARVIK_RC2TABLE");
    size_t close = arg.size() > 1 && arg[0] == '"' ? arg.find('"', 1) : std::string::npos;
    if (close == std::string::npos) return Fail(file, lineNo, "#include needs a quoted file name");
    std::string inc = arg.substr(1, close - 1);
    for (char& ch : inc)
      if (ch == '\\') ch = '/';
    // A relative name starts from the directory of the including file: "../resource.h" in
    // shell/app.rc becomes shell/../resource.h.
    std::string path = (!inc.empty() && inc[0] == '/') ? inc : DirectoryOf(file) + inc;
    if (m_onceFiles.count(path)) return true;
    if (depth > 16) return Fail(file, lineNo, "includes nested too deeply");
    std::ifstream in(path, std::ios::binary);
    if (!in) return Fail(file, lineNo, "cannot open included file " + path);
    std::stringstream ss;
    ss << in.rdbuf();
    // The included tokens are appended before this returns, so they come ahead of the rest of the
    // including file, and macros defined there remain defined afterwards.
    return ReadSource(ss.str(), path, depth + 1);
  }
  if (name == "define") {
    size_t b = rest.find_first_not_of(" \t");
    if (b == std::string::npos || !IsIdentStart(static_cast<unsigned char>(rest[b])))
      return Fail(file, lineNo, "#define needs a name");
    size_t e = b;
    while (e < rest.size() && IsIdentChar(static_cast<unsigned char>(rest[e]))) ++e;
    // A parenthesis touching the name marks a parameter list; #define X (1) has a space there and
    // is an ordinary value.
    if (e < rest.size() && rest[e] == '(') return Fail(file, lineNo, "macros with parameters are not supported");
    std::string macro = rest.substr(b, e - b);
    rest = rest.substr(e);
    std::vector<Token> value;
    if (!args(&value)) return false;
    // An earlier value of the same name is replaced without an error.
    m_defines[macro] = value;
    return true;
  }
  if (name == "undef") {
    std::string macro;
    if (!single_name(&macro)) return false;
    m_defines.erase(macro);
    return true;
  }
  if (name == "pragma") {
    std::vector<Token> toks;
    if (!args(&toks)) return false;
    if (toks.size() == 1 && toks[0].kind == Token::kIdent && toks[0].text == "once") {
      m_onceFiles.insert(file);
      return true;
    }
    if (toks.size() == 4 && toks[0].kind == Token::kIdent && toks[0].text == "code_page" && toks[1].text == "(" &&
        toks[2].kind == Token::kNumber && toks[3].text == ")") {
      if (toks[2].value != 936)
        return Fail(file, lineNo, "only code page 936 is supported (the table keeps the script's bytes)");
      return true;
    }
    return Fail(file, lineNo, "unsupported #pragma");
  }
  return Fail(file, lineNo, "unsupported directive #" + name);
}

// Reads the text of one file, line by line, and is entered again through Directive for each
// include. The condition stack and the comment flag are local, so each file has to close what it
// opened.
bool Reader::ReadSource(const std::string& text, const std::string& path, int depth) {
  if (depth == 0) m_mainFile = path;
  std::vector<Cond> conds;
  bool inComment = false;
  size_t start = 0;
  int lineNo = 0;
  // With <=, a text that ends in a newline gives one more, empty line; nl is then npos and the
  // loop ends.
  while (start <= text.size()) {
    size_t nl = text.find('\n', start);
    std::string line = text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    // Files are opened in binary mode, so the \r of a Windows line end is still present.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    ++lineNo;
    // Worked out anew for each line, because the line before may have been a directive that
    // changed conds.
    bool active = true;
    for (const Cond& c : conds) active = active && c.active;
    size_t first = line.find_first_not_of(" \t");
    if (!inComment && first != std::string::npos && line[first] == '#') {
      size_t b = line.find_first_not_of(" \t", first + 1);
      if (!Directive(b == std::string::npos ? std::string() : line.substr(b), path, lineNo, depth, &conds))
        return false;
    } else if (active) {
      std::vector<Token> raw;
      if (!Tokenize(line, 0, path, lineNo, &inComment, &raw)) return false;
      for (const Token& t : raw) {
        // A fresh set for each token. Expansion happens now, with the macros defined so far, so a
        // later #define or #undef does not reach back.
        std::set<std::string> activeMacros;
        if (!Expand(t, &activeMacros, &m_tokens)) return false;
      }
    } else {
      // Skipped text: only comments are followed, so that a '#' inside one
      // is not taken for a directive.
      size_t i = 0;
      while (i < line.size()) {
        if (inComment) {
          size_t end = line.find("*/", i);
          if (end == std::string::npos) break;
          inComment = false;
          i = end + 2;
        } else {
          size_t open = line.find("/*", i);
          size_t lineComment = line.find("//", i);
          if (open == std::string::npos || (lineComment != std::string::npos && lineComment < open)) break;
          inComment = true;
          i = open + 2;
        }
      }
    }
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  if (!conds.empty()) return Fail(path, conds.back().line, "#ifdef not closed by #endif");
  if (inComment) return Fail(path, lineNo, "comment not closed");
  return true;
}

// Consumes the given punctuation or reports what stands in its place; m_pos moves on success only.
bool Reader::Expect(char c) {
  if (PeekPunct(c)) {
    ++m_pos;
    return true;
  }
  if (AtEnd()) return FailAtEnd(std::string("expected '") + c + "'");
  return Fail(*Peek(), std::string("expected '") + c + "' before '" + Peek()->text + "'");
}

bool Reader::ExpectIdent(const char* name) {
  if (PeekIdent(name)) {
    ++m_pos;
    return true;
  }
  if (AtEnd()) return FailAtEnd(std::string("expected ") + name);
  return Fail(*Peek(), std::string("expected ") + name + " before '" + Peek()->text + "'");
}

bool Reader::ExpectString(std::string* pOut) {
  const Token* t = Peek();
  if (!t) return FailAtEnd("expected a string");
  if (t->kind != Token::kString) return Fail(*t, "expected a string before '" + t->text + "'");
  *pOut = t->text;
  ++m_pos;
  return true;
}

// Adjacent literals are joined as in C, so a long text can be spread over several lines: "ab" "cd"
// gives abcd.
bool Reader::ExpectStrings(std::string* pOut) {
  if (!ExpectString(pOut)) return false;
  while (Peek() && Peek()->kind == Token::kString) {
    *pOut += Peek()->text;
    ++m_pos;
  }
  return true;
}

bool Reader::Unary(uint32_t* pValue) {
  const Token* t = Peek();
  if (!t) return FailAtEnd("expected a value");
  if (t->kind == Token::kNumber) {
    *pValue = t->value;
    ++m_pos;
    return true;
  }
  // Macros were replaced during reading, so a name that is left here is either built in or
  // unknown.
  if (t->kind == Token::kIdent) {
    auto it = BuiltinConstants().find(t->text);
    if (it == BuiltinConstants().end()) {
      if (t->text == "NOT") return Fail(*t, "NOT is not supported");
      return Fail(*t, "unknown name " + t->text);
    }
    *pValue = it->second;
    ++m_pos;
    return true;
  }
  if (PeekPunct('-') || PeekPunct('~')) {
    bool neg = PeekPunct('-');
    ++m_pos;
    // Negation wraps in 32 bits: -1 becomes 0xFFFFFFFF, which Short turns back into -1. Signs can
    // be stacked, since Unary calls itself.
    if (!Unary(pValue)) return false;
    *pValue = neg ? 0u - *pValue : ~*pValue;
    return true;
  }
  if (PeekPunct('(')) {
    ++m_pos;
    if (!Expr(pValue)) return false;
    return Expect(')');
  }
  return Fail(*t, "expected a value before '" + t->text + "'");
}

bool Reader::Sum(uint32_t* pValue) {
  if (!Unary(pValue)) return false;
  // Works from left to right: 10 - 3 - 2 is first 7, then 5.
  while (PeekPunct('+') || PeekPunct('-')) {
    bool plus = PeekPunct('+');
    ++m_pos;
    uint32_t r = 0;
    if (!Unary(&r)) return false;
    *pValue = plus ? *pValue + r : *pValue - r;
  }
  return true;
}

bool Reader::Expr(uint32_t* pValue) {
  if (!Sum(pValue)) return false;
  while (PeekPunct('|')) {
    ++m_pos;
    uint32_t r = 0;
    if (!Sum(&r)) return false;
    *pValue |= r;
  }
  return true;
}

// Reads a coordinate or size, which a dialog template stores in 16 signed bits. The text in what
// names the value in the error message.
bool Reader::Short(int* pOut, const char* what) {
  const Token* t = Peek();
  uint32_t v = 0;
  if (!Expr(&v)) return false;
  // Reads the 32 bits as a signed number: 0xFFFFFFFF is -1 and passes, while 40000 stays 40000 and
  // fails.
  int32_t s = static_cast<int32_t>(v);
  // t is not null here: Expr has succeeded, so there was a token to read.
  if (s < -32768 || s > 32767) return Fail(*t, std::string(what) + " out of range");
  *pOut = s;
  return true;
}

// Reads ids and point sizes, which are unsigned 16-bit values. A negative number fails, since -1
// arrives as 0xFFFFFFFF.
bool Reader::Word(unsigned* pOut, const char* what) {
  const Token* t = Peek();
  uint32_t v = 0;
  if (!Expr(&v)) return false;
  if (v > 0xFFFFu) return Fail(*t, std::string(what) + " out of range");
  *pOut = v;
  return true;
}

bool Reader::Language(unsigned short* pLang) {
  const Token* t = Peek();
  uint32_t primary = 0, sub = 0;
  if (!Expr(&primary) || !Expect(',') || !Expr(&sub)) return false;
  // A language id has the primary language in its low 10 bits and the sublanguage in the 6 bits
  // above. LANG_CHINESE (4) with SUBLANG_CHINESE_SIMPLIFIED (2) gives 2 << 10 | 4, which is
  // 0x0804.
  if (primary > 0x3FFu || sub > 0x3Fu) return Fail(*t, "language out of range");
  *pLang = static_cast<unsigned short>((sub << 10) | primary);
  return true;
}

// lang is a copy, so a LANGUAGE statement in the table's header holds for this table only.
bool Reader::StringTable(unsigned short lang, RcScript* pScript) {
  ++m_pos;  // STRINGTABLE
  while (true) {
    const Token* t = Peek();
    if (t && t->kind == Token::kIdent && IsMemoryFlag(t->text)) {
      ++m_pos;
    } else if (PeekIdent("LANGUAGE")) {
      ++m_pos;
      if (!Language(&lang)) return false;
    } else if (PeekIdent("CHARACTERISTICS") || PeekIdent("VERSION")) {
      ++m_pos;
      uint32_t ignored = 0;
      if (!Expr(&ignored)) return false;
    } else {
      break;
    }
  }
  if (!ExpectIdent("BEGIN")) return false;
  while (!PeekIdent("END")) {
    const Token* t = Peek();
    if (!t) return FailAtEnd("expected END");
    RcString s;
    s.wLanguage = lang;
    if (!Word(&s.nId, "string id")) return false;
    // The comma between id and text is optional.
    if (PeekPunct(',')) ++m_pos;
    if (!ExpectStrings(&s.strText)) return false;
    // The comparison covers strings of earlier tables too. The same id in another language is
    // allowed.
    for (const RcString& other : pScript->strings)
      if (other.nId == s.nId && other.wLanguage == s.wLanguage)
        return Fail(*t, "string " + std::to_string(s.nId) + " defined twice");
    pScript->strings.push_back(std::move(s));
  }
  ++m_pos;  // END
  return true;
}

// Reads one control statement and adds the control to the dialog. Dialog calls it only with a
// token present, so kw is not null.
bool Reader::Control(RcDialog* pDialog) {
  const Token* kw = Peek();
  RcControl c;
  uint32_t extra = 0, exStyle = 0;
  if (kw->text == "DEFPUSHBUTTON" || kw->text == "PUSHBUTTON") {
    ++m_pos;
    c.strClass = "BUTTON";
    // A button gives text, id, x, y, width and height, then optionally a style and an extended
    // style. DEFPUSHBUTTON "OK", IDOK, 130, 7, 50, 14 ends up with the style 0x50010001.
    if (!ExpectString(&c.strText) || !Expect(',') || !Word(&c.nId, "control id") || !Expect(',') ||
        !Short(&c.x, "x") || !Expect(',') || !Short(&c.y, "y") || !Expect(',') || !Short(&c.cx, "width") ||
        !Expect(',') || !Short(&c.cy, "height"))
      return false;
    if (PeekPunct(',')) {
      ++m_pos;
      if (!Expr(&extra)) return false;
      if (PeekPunct(',')) {
        ++m_pos;
        if (!Expr(&exStyle)) return false;
      }
    }
    // The script's own style can add bits to the default ones but cannot take any away.
    c.dwStyle = kWsChild | kWsVisible | kWsTabStop |
                (kw->text == "DEFPUSHBUTTON" ? kBsDefPushButton : kBsPushButton) | extra;
  } else if (kw->text == "CONTROL") {
    ++m_pos;
    // In this form class and style come before the coordinates, and WS_TABSTOP is not implied as
    // it is for the button statements.
    if (!ExpectString(&c.strText) || !Expect(',') || !Word(&c.nId, "control id") || !Expect(','))
      return false;
    const Token* cls = Peek();
    if (!cls) return FailAtEnd("expected a window class");
    if (cls->kind != Token::kString && cls->kind != Token::kIdent)
      return Fail(*cls, "expected a window class before '" + cls->text + "'");
    c.strClass = cls->text;
    // The six standard classes are stored in upper case however they are written, so Button
    // becomes BUTTON; other class names keep their spelling.
    std::string upper;
    for (char ch : c.strClass) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    for (const char* known : {"BUTTON", "EDIT", "STATIC", "LISTBOX", "SCROLLBAR", "COMBOBOX"})
      if (upper == known) c.strClass = upper;
    ++m_pos;
    if (!Expect(',') || !Expr(&extra) || !Expect(',') || !Short(&c.x, "x") || !Expect(',') ||
        !Short(&c.y, "y") || !Expect(',') || !Short(&c.cx, "width") || !Expect(',') || !Short(&c.cy, "height"))
      return false;
    if (PeekPunct(',')) {
      ++m_pos;
      if (!Expr(&exStyle)) return false;
    }
    c.dwStyle = kWsChild | kWsVisible | extra;
  } else {
    return Fail(*kw, "unsupported control statement " + kw->text);
  }
  // A value other than 0 is refused rather than lost silently; an explicit 0 passes.
  if (exStyle != 0) return Fail(*kw, "extended control styles are not kept in the table");
  pDialog->controls.push_back(std::move(c));
  return true;
}

// Reads a dialog: position and size, header statements in any order up to BEGIN, then controls up
// to END. The dialog is added to the script only once it is complete.
bool Reader::Dialog(unsigned nId, bool bEx, unsigned short lang, RcScript* pScript) {
  const Token* start = Peek();
  ++m_pos;  // DIALOG / DIALOGEX
  RcDialog d;
  d.nId = nId;
  d.wLanguage = lang;
  while (Peek() && Peek()->kind == Token::kIdent && IsMemoryFlag(Peek()->text)) ++m_pos;
  if (!Short(&d.x, "x") || !Expect(',') || !Short(&d.y, "y") || !Expect(',') || !Short(&d.cx, "width") ||
      !Expect(',') || !Short(&d.cy, "height"))
    return false;
  // DIALOGEX allows a help id after the size; it has to be a valid expression but is not kept.
  if (bEx && PeekPunct(',')) {
    ++m_pos;
    uint32_t helpId = 0;
    if (!Expr(&helpId)) return false;
  }
  bool hasStyle = false, hasCaption = false, hasFont = false;
  uint32_t style = 0;
  while (!PeekIdent("BEGIN")) {
    const Token* t = Peek();
    if (!t) return FailAtEnd("expected BEGIN");
    if (t->kind != Token::kIdent) return Fail(*t, "expected a dialog statement before '" + t->text + "'");
    // Moves past the keyword; t still points at it for the comparisons below.
    ++m_pos;
    if (t->text == "STYLE") {
      if (!Expr(&style)) return false;
      hasStyle = true;
    } else if (t->text == "EXSTYLE") {
      if (!Expr(&d.dwExStyle)) return false;
    } else if (t->text == "CAPTION") {
      if (!ExpectStrings(&d.strCaption)) return false;
      // An empty caption counts as well and so brings WS_CAPTION with it.
      hasCaption = true;
    } else if (t->text == "FONT") {
      unsigned points = 0;
      if (!Word(&points, "point size") || !Expect(',') || !ExpectString(&d.strFaceName)) return false;
      d.wPointSize = static_cast<unsigned short>(points);
      if (bEx) {
        // Weight, italic flag and character set: accepted, not kept.
        for (int k = 0; k < 3 && PeekPunct(','); ++k) {
          ++m_pos;
          uint32_t ignored = 0;
          if (!Expr(&ignored)) return false;
        }
      }
      hasFont = true;
    } else if (t->text == "LANGUAGE") {
      // Changes the language of this dialog alone, not of the resources that follow.
      if (!Language(&d.wLanguage)) return false;
    } else if (t->text == "CHARACTERISTICS" || t->text == "VERSION") {
      uint32_t ignored = 0;
      if (!Expr(&ignored)) return false;
    } else {
      return Fail(*t, "unsupported dialog statement " + t->text);
    }
  }
  ++m_pos;  // BEGIN
  while (!PeekIdent("END")) {
    const Token* t = Peek();
    if (!t) return FailAtEnd("expected END");
    if (t->kind != Token::kIdent) return Fail(*t, "expected a control before '" + t->text + "'");
    if (!Control(&d)) return false;
  }
  ++m_pos;  // END
  // What the resource compiler adds: the default style when none is given,
  // WS_CAPTION with a caption and DS_SETFONT with a font.
  d.dwStyle = hasStyle ? style : (kWsPopup | kWsBorder | kWsSysMenu);
  // Without STYLE the value so far is 0x80880000, and a caption makes it 0x80C80000. The bits are
  // added to a style from the script in the same way.
  if (hasCaption) d.dwStyle |= kWsCaption;
  if (hasFont) d.dwStyle |= kDsSetFont;
  // Checked at the end because a LANGUAGE statement inside the dialog may have changed the
  // language it is compared by.
  for (const RcDialog& other : pScript->dialogs)
    if (other.nId == d.nId && other.wLanguage == d.wLanguage)
      return Fail(*start, "dialog " + std::to_string(d.nId) + " defined twice");
  pScript->dialogs.push_back(std::move(d));
  return true;
}

// Goes through the resources in order. lang starts at 0, the neutral language, and each top-level
// LANGUAGE holds from there to the next one.
bool Reader::Parse(RcScript* pScript) {
  unsigned short lang = 0;
  m_pos = 0;
  while (!AtEnd()) {
    const Token* t = Peek();
    if (PeekIdent("LANGUAGE")) {
      ++m_pos;
      if (!Language(&lang)) return false;
      continue;
    }
    if (PeekIdent("STRINGTABLE")) {
      if (!StringTable(lang, pScript)) return false;
      continue;
    }
    if (t->kind == Token::kString) return Fail(*t, "resources named by strings are not supported");
    // Other resources begin with their id, which is a number by now even if the script wrote a
    // macro name.
    unsigned nId = 0;
    if (!Word(&nId, "resource id")) return false;
    const Token* type = Peek();
    if (!type) return FailAtEnd("expected a resource type");
    if (type->kind == Token::kIdent && (type->text == "DIALOG" || type->text == "DIALOGEX")) {
      if (!Dialog(nId, type->text == "DIALOGEX", lang, pScript)) return false;
      continue;
    }
    return Fail(*type, "unsupported resource type " + type->text);
  }
  return true;
}

void AppendLiteral(std::string* pOut, const std::string& bytes) {
  *pOut += '"';
  for (unsigned char c : bytes) {
    // A question mark is escaped too, so that two in a row cannot begin a trigraph.
    if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\' && c != '?') {
      *pOut += static_cast<char>(c);
    } else {
      char buf[8];
      // An octal escape ends after three digits, so a digit that follows in the text is not drawn
      // into it, as it would be with \x. The byte 0xC9 is written as \311.
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      *pOut += buf;
    }
  }
  *pOut += '"';
}

}  // namespace

bool ParseRcText(const std::string& strText, const std::string& strPath, RcScript* pScript, std::string* pError) {
  Reader reader;
  *pScript = RcScript();
  // A failure during reading leaves *pScript empty; one during parsing leaves the resources
  // completed before it. *pError is written on failure only.
  bool ok = reader.ReadSource(strText, strPath, 0) && reader.Parse(pScript);
  if (!ok) *pError = reader.Error();
  return ok;
}

bool ParseRcFile(const std::string& strPath, RcScript* pScript, std::string* pError) {
  // Binary mode hands the bytes over unchanged. If opening fails, *pScript keeps what it held.
  std::ifstream in(strPath, std::ios::binary);
  if (!in) {
    *pError = strPath + ": cannot open";
    return false;
  }
  std::stringstream ss;
  ss << in.rdbuf();
  return ParseRcText(ss.str(), strPath, pScript, pError);
}

// Prints the script as a C++ file. Control arrays come first because the dialog rows refer to
// them, followed by dialogs, strings and the table that joins them. strSymbol is inserted as
// given, so it has to be a valid C++ identifier.
std::string EmitResourceTable(const RcScript& script, const std::string& strSymbol,
                              const std::string& strSourceName) {
  std::string out;
  // Takes only the numeric parts of a row, whose length is bounded; texts of any length go through
  // AppendLiteral.
  char buf[160];
  out += "// Generated by rc2table from " + strSourceName + ". Edit the resource script, not this file.\n";
  out += "#include \"platform/resources.h\"\n\nnamespace {\n\n";
  for (size_t i = 0; i < script.dialogs.size(); ++i) {
    const RcDialog& d = script.dialogs[i];
    // C++ has no empty arrays, so a dialog without controls gets none and its row says nullptr, 0.
    // Array names use the dialog's index, which may leave gaps but agrees with the second loop.
    if (d.controls.empty()) continue;
    out += "const TARVIK_DLGITEM kItems" + std::to_string(i) + "[] = {\n";
    for (const RcControl& c : d.controls) {
      std::snprintf(buf, sizeof buf, "    {%uu, ", c.nId);
      out += buf;
      AppendLiteral(&out, c.strClass);
      out += ", ";
      AppendLiteral(&out, c.strText);
      std::snprintf(buf, sizeof buf, ", 0x%08Xu, %d, %d, %d, %d},\n", static_cast<unsigned>(c.dwStyle), c.x, c.y,
                    c.cx, c.cy);
      out += buf;
    }
    out += "};\n\n";
  }
  if (!script.dialogs.empty()) {
    out += "const TARVIK_DLGTEMPLATE kDialogs[] = {\n";
    for (size_t i = 0; i < script.dialogs.size(); ++i) {
      const RcDialog& d = script.dialogs[i];
      std::snprintf(buf, sizeof buf, "    {%uu, 0x%04X, 0x%08Xu, 0x%08Xu, %d, %d, %d, %d, ", d.nId, d.wLanguage,
                    static_cast<unsigned>(d.dwStyle), static_cast<unsigned>(d.dwExStyle), d.x, d.y, d.cx, d.cy);
      out += buf;
      AppendLiteral(&out, d.strCaption);
      std::snprintf(buf, sizeof buf, ", %u, ", d.wPointSize);
      out += buf;
      AppendLiteral(&out, d.strFaceName);
      if (d.controls.empty())
        out += ", nullptr, 0},\n";
      else
        out += ", kItems" + std::to_string(i) + ", " + std::to_string(d.controls.size()) + "},\n";
    }
    out += "};\n\n";
  }
  if (!script.strings.empty()) {
    out += "const TARVIK_STRINGRES kStrings[] = {\n";
    for (const RcString& s : script.strings) {
      std::snprintf(buf, sizeof buf, "    {%uu, 0x%04X, ", s.nId, s.wLanguage);
      out += buf;
      AppendLiteral(&out, s.strText);
      // The length counts bytes without the closing NUL: two Chinese characters in code page 936
      // give 4.
      out += ", " + std::to_string(s.strText.size()) + "},\n";
    }
    out += "};\n\n";
  }
  out += "}  // namespace\n\n";
  // A const at namespace scope is local to its file unless it is first declared extern, and other
  // files have to be able to link to the table.
  out += "extern const TARVIK_RESOURCE_TABLE " + strSymbol + ";\n";
  out += "const TARVIK_RESOURCE_TABLE " + strSymbol + " = {";
  // An empty list has no array to name, so a null pointer and a count of 0 take its place.
  out += script.strings.empty() ? "nullptr, 0, " : "kStrings, " + std::to_string(script.strings.size()) + ", ";
  out += script.dialogs.empty() ? "nullptr, 0" : "kDialogs, " + std::to_string(script.dialogs.size());
  out += "};\n";
  return out;
}

}  // namespace rc2table
