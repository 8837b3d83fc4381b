// Windows backend of platform/terminal.h: code pages, the console, and the
// conversions of MultiByteToWideChar and WideCharToMultiByte, asked to fail
// rather than replace what they cannot convert. The user-defined areas of
// code page 936 are converted here (platform/cp936_user_areas.h), as the
// POSIX backend converts them, whatever the system's tables hold.
#include "platform/terminal.h"

#include <climits>
#include <clocale>
#include <cstdio>
#include <cstdint>
#include <string>

#include <fcntl.h>
#include <io.h>

#include "platform/cp936_user_areas.h"
#include "platform/win32/internal.h"
#include "platform/win32api.h"

namespace tarvik_terminal {

namespace {

const UINT kCodePageAscii = 20127;
const UINT kCodePageGB18030 = 54936;

std::string g_strTerminal = "ANSI_X3.4-1968";
std::string g_strArgument = "ANSI_X3.4-1968";
// True once InitTerminal found a console: what is printed is then UTF-8,
// written to a console as wide characters and to a file or pipe in the
// console's output code page.
bool g_bConsole = false;

std::string NameOf(UINT nCodePage) {
  return nCodePage == CP_UTF8 ? std::string("UTF-8") : "CP" + std::to_string(nCodePage);
}

bool EqualNoCase(const char* a, const char* b) {
  for (;; ++a, ++b) {
    char ca = *a, cb = *b;
    if (ca >= 'a' && ca <= 'z') ca = static_cast<char>(ca - 'a' + 'A');
    if (cb >= 'a' && cb <= 'z') cb = static_cast<char>(cb - 'a' + 'A');
    if (ca != cb) return false;
    if (!ca) return true;
  }
}

// Code pages whose conversions take no flags, so that an undefined or
// unrepresentable character cannot be told from a converted one: they are
// refused.
bool TakesNoFlags(UINT n) {
  return n == 42 || n == 65000 || (n >= 50220 && n <= 50229) || (n >= 57002 && n <= 57011);
}

// The code page an encoding name stands for; 0 when none (or one that
// cannot convert without substituting).
UINT CodePageOf(const char* pszName) {
  if (!pszName) return 0;
  if (EqualNoCase(pszName, "UTF-8") || EqualNoCase(pszName, "UTF8")) return CP_UTF8;
  if (EqualNoCase(pszName, "GBK")) return 936;
  if (EqualNoCase(pszName, "ANSI_X3.4-1968") || EqualNoCase(pszName, "ASCII") || EqualNoCase(pszName, "US-ASCII"))
    return kCodePageAscii;
  if ((pszName[0] != 'C' && pszName[0] != 'c') || (pszName[1] != 'P' && pszName[1] != 'p')) return 0;
  UINT n = 0;
  const char* p = pszName + 2;
  if (!*p) return 0;
  for (; *p; ++p) {
    if (*p < '0' || *p > '9' || n > 99999) return 0;
    n = n * 10 + static_cast<UINT>(*p - '0');
  }
  // 0 to 3 are the pseudo code pages (CP_ACP, CP_OEMCP, ...), not encodings.
  if (n <= 3 || TakesNoFlags(n) || !::IsValidCodePage(n)) return 0;
  return n;
}

int MaxCharSize(UINT nCodePage) {
  if (nCodePage == CP_UTF8 || nCodePage == kCodePageGB18030) return 4;
  CPINFO info;
  if (!::GetCPInfo(nCodePage, &info) || info.MaxCharSize < 1) return 1;
  return static_cast<int>(info.MaxCharSize);
}

const UINT kCodePageGBK = 936;

// The system's decoding of n > 0 bytes, appended to w.
bool SystemDecode(UINT nCodePage, const char* p, int n, std::wstring& w) {
  const int nWide = ::MultiByteToWideChar(nCodePage, MB_ERR_INVALID_CHARS, p, n, nullptr, 0);
  if (nWide <= 0) return false;
  const size_t nAt = w.size();
  w.resize(nAt + static_cast<size_t>(nWide));
  return ::MultiByteToWideChar(nCodePage, MB_ERR_INVALID_CHARS, p, n, &w[nAt], nWide) == nWide;
}

// A private-use character, which in code page 936 only the user-defined
// areas give. The system maps some further codes there (A2AB, ...); they
// are refused, as the POSIX backend refuses them, so both agree.
bool IsPrivateUse(wchar_t c) { return c >= 0xE000 && c <= 0xF8FF; }

bool SystemDecodeGBK(const char* p, int n, std::wstring& w) {
  const size_t nAt = w.size();
  if (!SystemDecode(kCodePageGBK, p, n, w)) return false;
  for (size_t i = nAt; i < w.size(); ++i)
    if (IsPrivateUse(w[i])) return false;
  return true;
}

// Code page 936: runs between codes of the user-defined areas go to the
// system, the codes become their private-use characters.
bool DecodeGBK(const char* p, int n, std::wstring& w) {
  w.clear();
  int run = 0, i = 0;
  while (i < n) {
    const unsigned char lead = static_cast<unsigned char>(p[i]);
    if (lead < 0x81 || lead > 0xFE || i + 1 >= n) {
      ++i;
      continue;
    }
    const unsigned ch = tarvik_terminal::CP936UserAreaChar(lead, static_cast<unsigned char>(p[i + 1]));
    if (ch) {
      if (i > run && !SystemDecodeGBK(p + run, i - run, w)) return false;
      w += static_cast<wchar_t>(ch);
      run = i + 2;
    }
    i += 2;  // a lead byte and the byte after it (the system judges the pair)
  }
  return run >= n || SystemDecodeGBK(p + run, n - run, w);
}

// Decodes n > 0 bytes; false when any of them is undefined or cut short.
bool Decode(UINT nCodePage, const char* p, int n, std::wstring& w) {
  if (nCodePage == kCodePageGBK) return DecodeGBK(p, n, w);
  if (nCodePage == kCodePageAscii) {
    // Done here, so that a byte above 0x7F is refused whatever the
    // system's table for the code page would make of it.
    w.assign(static_cast<size_t>(n), L'\0');
    for (int i = 0; i < n; ++i) {
      if (static_cast<unsigned char>(p[i]) > 0x7F) return false;
      w[static_cast<size_t>(i)] = static_cast<wchar_t>(p[i]);
    }
    return true;
  }
  w.clear();
  return SystemDecode(nCodePage, p, n, w);
}

bool SystemEncode(UINT nCodePage, const std::wstring& w, std::string& s);

// Wide text to code page 936: runs between private-use characters of the
// user-defined areas go to the system, those characters become their codes.
bool EncodeGBK(const std::wstring& w, std::string& s) {
  s.clear();
  std::string piece;
  size_t run = 0;
  for (size_t i = 0; i < w.size(); ++i) {
    unsigned char lead = 0, trail = 0;
    if (!IsPrivateUse(w[i])) continue;
    if (!tarvik_terminal::CP936UserAreaCode(static_cast<unsigned>(w[i]), lead, trail)) return false;
    if (!SystemEncode(kCodePageGBK, w.substr(run, i - run), piece)) return false;
    s += piece;
    s += static_cast<char>(lead);
    s += static_cast<char>(trail);
    run = i + 1;
  }
  if (!SystemEncode(kCodePageGBK, w.substr(run), piece)) return false;
  s += piece;
  return true;
}

// Encodes wide text; false when a character has no exact form in the code
// page (the default character was used, or only a best fit exists).
bool Encode(UINT nCodePage, const std::wstring& w, std::string& s) {
  if (nCodePage == kCodePageGBK) return EncodeGBK(w, s);
  return SystemEncode(nCodePage, w, s);
}

bool SystemEncode(UINT nCodePage, const std::wstring& w, std::string& s) {
  s.clear();
  if (w.empty()) return true;
  if (w.size() > static_cast<size_t>(INT_MAX)) return false;
  if (nCodePage == kCodePageAscii) {
    for (wchar_t c : w) {
      if (c > 0x7F) return false;
      s += static_cast<char>(c);
    }
    return true;
  }
  const int nWide = static_cast<int>(w.size());
  // UTF-8 and GB18030 represent every character and accept neither
  // WC_NO_BEST_FIT_CHARS nor a used-default flag.
  const bool bUnicode = nCodePage == CP_UTF8 || nCodePage == kCodePageGB18030;
  const DWORD dwFlags = bUnicode ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
  BOOL bUsedDefault = FALSE;
  BOOL* pUsedDefault = bUnicode ? nullptr : &bUsedDefault;
  const int n = ::WideCharToMultiByte(nCodePage, dwFlags, w.data(), nWide, nullptr, 0, nullptr, pUsedDefault);
  if (n <= 0 || bUsedDefault) return false;
  s.resize(static_cast<size_t>(n));
  bUsedDefault = FALSE;
  return ::WideCharToMultiByte(nCodePage, dwFlags, w.data(), nWide, &s[0], n, nullptr, pUsedDefault) == n &&
         !bUsedDefault;
}

// The offset of the first character of the input that does not decode or
// does not encode, found one character at a time: a character is the
// shortest run of bytes that decodes.
size_t FirstBadOffset(UINT nFrom, UINT nTo, const char* p, size_t n) {
  const int nMax = MaxCharSize(nFrom);
  std::wstring w;
  std::string s;
  size_t i = 0;
  while (i < n) {
    int nLen = 0;
    for (int k = 1; k <= nMax && i + static_cast<size_t>(k) <= n; ++k) {
      if (Decode(nFrom, p + i, k, w)) {
        nLen = k;
        break;
      }
    }
    if (nLen == 0 || !Encode(nTo, w, s)) return i;
    i += static_cast<size_t>(nLen);
  }
  return n;
}

// The console behind descriptor fd, or null when it is none.
HANDLE ConsoleOf(int fd) {
  if (fd < 0) return nullptr;
  const intptr_t h = _get_osfhandle(fd);
  if (h == -1 || h == -2) return nullptr;  // not open, or not tied to a stream
  DWORD dwMode = 0;
  return ::GetConsoleMode(reinterpret_cast<HANDLE>(h), &dwMode) ? reinterpret_cast<HANDLE>(h) : nullptr;
}

// The longest start of p[0, n) of at most nMax bytes that ends between two
// characters of code page nCodePage (all of it when n <= nMax); from
// position 0, which is a character start.
size_t WholeCharacters(UINT nCodePage, const char* p, size_t n, size_t nMax) {
  if (n <= nMax) return n;
  size_t i = 0;
  if (nCodePage == CP_UTF8) {
    i = nMax;
    while (i > 0 && (static_cast<unsigned char>(p[i]) & 0xC0) == 0x80) --i;
  } else {
    while (i < nMax) {
      const size_t nLen = ::IsDBCSLeadByteEx(nCodePage, static_cast<BYTE>(p[i])) ? 2 : 1;
      if (i + nLen > nMax) break;
      i += nLen;
    }
  }
  return i > 0 ? i : nMax;
}

}  // namespace

void InitTerminal() {
  std::setlocale(LC_ALL, "");
  for (int fd : {1, 2}) {
    if (HANDLE h = ConsoleOf(fd)) {
      DWORD dwMode = 0;
      if (::GetConsoleMode(h, &dwMode)) ::SetConsoleMode(h, dwMode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
    }
  }
  const UINT nAnsi = ::GetACP();
  g_strArgument = NameOf(nAnsi);
  // With a console, what is printed is UTF-8, which holds every character
  // of code page 936 whatever the console's code page (see WriteText).
  g_bConsole = IsTerminal(1) || IsTerminal(2);
  g_strTerminal = g_bConsole ? std::string("UTF-8") : NameOf(nAnsi);
}

const char* TerminalEncoding() { return g_strTerminal.c_str(); }

const char* ArgumentEncoding() { return g_strArgument.c_str(); }

bool ConvertText(const char* pszFrom, const char* pszTo, const char* pIn, size_t nIn, CString& strOut,
                 size_t* pBadOffset) {
  strOut.Empty();
  if (pBadOffset) *pBadOffset = 0;
  const UINT nFrom = CodePageOf(pszFrom), nTo = CodePageOf(pszTo);
  if (!nFrom || !nTo || (nIn > 0 && !pIn) || nIn > static_cast<size_t>(INT_MAX)) return false;
  if (nIn == 0) return true;
  std::wstring w;
  std::string s;
  if (Decode(nFrom, pIn, static_cast<int>(nIn), w) && Encode(nTo, w, s) && s.size() <= static_cast<size_t>(INT_MAX)) {
    strOut = ToCString(s);
    return true;
  }
  if (pBadOffset) *pBadOffset = FirstBadOffset(nFrom, nTo, pIn, nIn);
  return false;
}

namespace {

bool WriteBytes(std::FILE* f, const char* p, size_t n) {
  const bool bWritten = std::fwrite(p, 1, n, f) == n;
  return std::fflush(f) == 0 && bWritten;
}

}  // namespace

bool WriteText(std::FILE* f, const char* p, size_t n) {
  if (!f || (n > 0 && !p)) return false;
  HANDLE hConsole = ConsoleOf(_fileno(f));
  if (!hConsole) {
    if (!g_bConsole || ::GetConsoleOutputCP() == CP_UTF8) return WriteBytes(f, p, n);
    // A file or pipe beside a console gets the console's code page, as a
    // program printing in it would write (a character it lacks as the
    // code page's default character).
    const std::wstring w = tarvik_win32::WideOf(CP_UTF8, p, n);
    const std::string s = tarvik_win32::NarrowOf(::GetConsoleOutputCP(), w.data(), w.size());
    return WriteBytes(f, s.data(), s.size());
  }
  if (std::fflush(f) != 0) return false;
  if (g_bConsole) {
    // The console is given wide characters: it shows every character,
    // whatever its code page. In pieces it surely takes, none ending
    // inside a surrogate pair.
    const std::wstring w = tarvik_win32::WideOf(CP_UTF8, p, n);
    const wchar_t* pw = w.data();
    size_t nLeft = w.size();
    while (nLeft > 0) {
      size_t nPiece = nLeft < 8192 ? nLeft : 8192;
      if (nPiece < nLeft && pw[nPiece - 1] >= 0xD800 && pw[nPiece - 1] <= 0xDBFF) --nPiece;
      DWORD dwWritten = 0;
      if (!::WriteConsoleW(hConsole, pw, static_cast<DWORD>(nPiece), &dwWritten, nullptr) || dwWritten == 0)
        return false;
      pw += dwWritten;
      nLeft -= dwWritten;
    }
    return true;
  }
  // Before InitTerminal: the bytes, shown in the console's code page.
  const UINT nCodePage = ::GetConsoleOutputCP();
  while (n > 0) {
    const size_t nPiece = WholeCharacters(nCodePage, p, n, 16384);
    DWORD dwWritten = 0;
    if (!::WriteFile(hConsole, p, static_cast<DWORD>(nPiece), &dwWritten, nullptr) || dwWritten == 0) return false;
    p += dwWritten;
    n -= dwWritten;
  }
  return true;
}

bool IsTerminal(int fd) { return ConsoleOf(fd) != nullptr; }

int ReadStandardInput(size_t nMax, CString& strOut) {
  strOut.Empty();
  if (_setmode(_fileno(stdin), _O_BINARY) == -1) return 0;
  char buf[65536];
  for (;;) {
    const size_t n = std::fread(buf, 1, sizeof buf, stdin);
    if (n == 0) return std::ferror(stdin) ? 0 : 1;
    if (static_cast<size_t>(strOut.GetLength()) + n > nMax) return -1;
    strOut.Append(buf, n);
  }
}

}  // namespace tarvik_terminal
