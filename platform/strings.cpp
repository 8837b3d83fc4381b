// CString, the pointer and string arrays, and the code-page-936 helpers.
#include "platform/strings.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <new>

// ---- Multibyte helpers --------------------------------------------------------------
namespace {

// The range covers ASCII letters, so a byte's value alone never shows that it is a trail byte:
// 0x41 is 'A' on its own but half of a character after a lead byte. That is why the code below
// walks text with CharCursor.
inline bool IsTrailByte(unsigned char c) { return c >= 0x40 && c <= 0xFE; }

// Walks a byte string character by character: Next() tells whether the byte
// at the cursor belongs to a single-byte character (a candidate for case
// folding) and advances past it.
struct CharCursor {
  // Set by a lead byte and cleared by the next call, so Single must see the bytes one by one, in
  // order, from the start of a character.
  bool inTrail = false;
  // True when byte c is a single-byte character; `next` is the byte after
  // it (or -1 at the end), needed to tell a lead byte from a lone high byte.
  bool Single(unsigned char c, int next) {
    // With 0xC4 as a lead byte, the pair C4 41 gives false twice: the first call sets inTrail, the
    // second clears it without looking at the byte.
    if (inTrail) {
      inTrail = false;
      return false;
    }
    if (tarvik_mbcs::IsLeadByte(c) && next >= 0 && IsTrailByte(static_cast<unsigned char>(next))) {
      inTrail = true;
      return false;
    }
    // A lead byte at the end of the text, or before a byte that cannot be a trail byte, also ends
    // up here and counts as a character of its own.
    return true;
  }
};

// Only ASCII letters change, whatever the locale; high bytes come back as they are, so a lone high
// byte survives folding.
inline unsigned char FoldLower(unsigned char c) { return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 32) : c; }
inline unsigned char FoldUpper(unsigned char c) { return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - 32) : c; }

template <unsigned char (*Fold)(unsigned char)>
void FoldInPlace(char* s, size_t n) {
  CharCursor cur;
  for (size_t i = 0; i < n; ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    // The cast keeps a high byte from turning negative and being mistaken for the -1 that marks
    // the end.
    const int next = i + 1 < n ? static_cast<unsigned char>(s[i + 1]) : -1;
    if (cur.Single(c, next)) s[i] = static_cast<char>(Fold(c));
  }
}

}  // namespace

namespace tarvik_mbcs {

// Bytes are ordered as unsigned values and a prefix sorts before the longer text, so "ab" against
// "abc" gives -1. The lengths are explicit, so NUL bytes inside the text take part.
int Compare(const char* a, size_t na, const char* b, size_t nb) {
  const size_t n = std::min(na, nb);
  // With one side empty, memcmp is not called and only the lengths decide.
  if (n != 0) {
    const int r = std::memcmp(a, b, n);
    if (r != 0) return r < 0 ? -1 : 1;
  }
  if (na == nb) return 0;
  return na < nb ? -1 : 1;
}

// Each text has its own cursor, because character boundaries may differ between them. Only
// single-byte letters are folded: "A" equals "a", but C4 41 and C4 61 are two different characters
// and compare as -1.
int CompareNoCase(const char* a, size_t na, const char* b, size_t nb) {
  CharCursor ca, cb;
  const size_t n = std::min(na, nb);
  for (size_t i = 0; i < n; ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]);
    unsigned char y = static_cast<unsigned char>(b[i]);
    if (ca.Single(x, i + 1 < na ? static_cast<unsigned char>(a[i + 1]) : -1)) x = FoldLower(x);
    if (cb.Single(y, i + 1 < nb ? static_cast<unsigned char>(b[i + 1]) : -1)) y = FoldLower(y);
    if (x != y) return x < y ? -1 : 1;
  }
  if (na == nb) return 0;
  return na < nb ? -1 : 1;
}

void Lower(char* s, size_t n) { FoldInPlace<FoldLower>(s, n); }
void Upper(char* s, size_t n) { FoldInPlace<FoldUpper>(s, n); }

}  // namespace tarvik_mbcs

#if !defined(_WIN32)
// On Windows the run time has them (see strings.h).
int _mbscmp(const unsigned char* a, const unsigned char* b) {
  // A null pointer counts as an empty string, so null and "" compare equal.
  const char* x = reinterpret_cast<const char*>(a ? a : reinterpret_cast<const unsigned char*>(""));
  const char* y = reinterpret_cast<const char*>(b ? b : reinterpret_cast<const unsigned char*>(""));
  return tarvik_mbcs::Compare(x, std::strlen(x), y, std::strlen(y));
}

int _mbsicmp(const unsigned char* a, const unsigned char* b) {
  const char* x = reinterpret_cast<const char*>(a ? a : reinterpret_cast<const unsigned char*>(""));
  const char* y = reinterpret_cast<const char*>(b ? b : reinterpret_cast<const unsigned char*>(""));
  return tarvik_mbcs::CompareNoCase(x, std::strlen(x), y, std::strlen(y));
}

unsigned char* _mbslwr(unsigned char* s) {
  // Folding happens in the caller's buffer up to its NUL and never changes the length; null is
  // handed back untouched.
  if (s) tarvik_mbcs::Lower(reinterpret_cast<char*>(s), std::strlen(reinterpret_cast<char*>(s)));
  return s;
}

unsigned char* _mbsupr(unsigned char* s) {
  if (s) tarvik_mbcs::Upper(reinterpret_cast<char*>(s), std::strlen(reinterpret_cast<char*>(s)));
  return s;
}
#endif

// ---- CString: storage ----------------------------------------------------------------
uint32_t CString::CheckedLength(size_t n) {
  // Throwing before the cast keeps an oversized length from being cut down to a wrong 32-bit
  // value.
  if (n > kMaxLength) throw std::bad_alloc();
  return static_cast<uint32_t>(n);
}

CString::CString(const char* psz) {
  // The storage form has to be valid before any text is assigned, because the assigning and
  // growing code asks whether the old buffer is inline or on the heap.
  InitEmpty();
  if (psz) Assign(psz, std::strlen(psz));
}

CString::CString(char ch, int nRepeat) {
  InitEmpty();
  // A zero or negative count leaves the string empty.
  if (nRepeat > 0) {
    Grow(static_cast<size_t>(nRepeat));
    std::memset(Data(), ch, static_cast<size_t>(nRepeat));
    SetLength(static_cast<size_t>(nRepeat));
  }
}

// The block holds kHeader bytes with the capacity at their front, then nCap characters and room
// for a NUL. The caller gets a pointer past the header and must write the text and the NUL itself.
// The capacity is narrowed without a check, so callers bound it by kMaxLength first.
char* CString::NewBuffer(size_t nCap) {
  char* pBlock = new char[kHeader + nCap + 1];
  const uint32_t c32 = static_cast<uint32_t>(nCap);
  std::memcpy(pBlock, &c32, sizeof c32);
  return pBlock + kHeader;
}

// Steps back over the header to the address that new[] returned. This is valid only in the heap
// form, so callers test IsInline first, and they must follow it with InitEmpty or SetHeap, since
// the object still refers to the freed block.
void CString::FreeBuffer() noexcept { delete[] (HeapData() - kHeader); }

CString& CString::operator=(const char* psz) {
  if (psz) Assign(psz, std::strlen(psz));
  else Empty();
  return *this;
}

CString& CString::operator=(char ch) {
  Assign(&ch, 1);
  return *this;
}

// Gives a heap buffer back instead of keeping its capacity for later use.
void CString::Empty() {
  if (!IsInline()) FreeBuffer();
  InitEmpty();
}

void CString::AssignLonger(const char* p, size_t n) {
  // Called only for its exception; the result is not needed.
  CheckedLength(n);
  // Allocating before anything is released means that a failed allocation leaves the old text
  // intact. The new capacity is exactly n, with no spare room.
  char* pNew = NewBuffer(n);
  std::memcpy(pNew, p, n);  // p may point into the old buffer
  pNew[n] = '\0';
  if (!IsInline()) FreeBuffer();
  SetHeap(pNew, n);
}

// Raises the capacity and keeps the text and its length. It never shrinks, so a request that
// already fits costs nothing.
void CString::Grow(size_t nNeeded) {
  const size_t nOldCap = Capacity();
  if (nNeeded <= nOldCap) return;
  CheckedLength(nNeeded);
  // Doubling keeps repeated small appends from copying the text each time: at capacity 100, a need
  // of 101 gives 200 and a need of 500 gives 500. The cap cannot fall below nNeeded, which was
  // checked just before.
  const size_t nCap = std::min(std::max(nNeeded, nOldCap * 2), kMaxLength);
  const size_t nLen = Length();
  char* pNew = NewBuffer(nCap);
  // The extra byte is the terminating NUL.
  std::memcpy(pNew, Data(), nLen + 1);
  if (!IsInline()) FreeBuffer();
  SetHeap(pNew, nLen);
}

void CString::Append(const char* p, size_t n) {
  // Returning here lets callers pass a null p with length 0, as the operator+ overloads do for a
  // null C string.
  if (n == 0) return;
  const size_t nLen = Length();
  // Written as a subtraction so that the sum cannot overflow before it is checked.
  if (n > kMaxLength - nLen) throw std::bad_alloc();
  const size_t nNew = nLen + n;
  const size_t nOldCap = Capacity();
  if (nNew <= nOldCap) {
    // The source may lie in this same string, so the ranges may overlap.
    std::memmove(Data() + nLen, p, n);
    SetLength(nNew);
  } else {
    // Copy from p before the old buffer (which p may point into) is freed.
    const size_t nCap = std::min(std::max(nNew, nOldCap * 2), kMaxLength);
    // The growth rule is that of Grow, but Grow itself would free the old buffer before p is read.
    char* pNew = NewBuffer(nCap);
    std::memcpy(pNew, Data(), nLen);
    std::memcpy(pNew + nLen, p, n);
    pNew[nNew] = '\0';
    if (!IsInline()) FreeBuffer();
    SetHeap(pNew, nNew);
  }
}

void CString::Reserve(size_t n) { Grow(n); }

// The NUL's place of a 15-byte buffer held inline is the byte that tells
// the form, and the caller may write over it: such a buffer is on the heap.
char* CString::GetBuffer(int nMinBufLength) {
  // A request for exactly kInline characters fits the inline form, so the Grow below would do
  // nothing; asking for one more forces the move to the heap.
  if (nMinBufLength >= static_cast<int>(kInline) && IsInline()) Grow(kInline + 1);
  if (nMinBufLength > 0) Grow(static_cast<size_t>(nMinBufLength));
  // The recorded length is still the old one. After writing, the caller has to call ReleaseBuffer
  // to make it match the text.
  return Data();
}

void CString::ReleaseBuffer(int nNewLength) {
  const size_t nCap = Capacity();
  size_t n;
  if (nNewLength < 0) {
    // The search stops at the capacity, so a buffer filled to the brim without a NUL is not read
    // past its end.
    n = strnlen(Data(), nCap);
  } else {
    // A length beyond the buffer is cut to the capacity rather than trusted.
    n = std::min(static_cast<size_t>(nNewLength), nCap);
  }
  SetLength(n);
}

char* CString::GetBufferSetLength(int nNewLength) {
  // A negative length counts as 0 and empties the string.
  const size_t n = nNewLength > 0 ? static_cast<size_t>(nNewLength) : 0;
  if (n >= kInline && IsInline()) Grow(kInline + 1);  // as in GetBuffer
  Grow(n);
  // The length is set at once, so no ReleaseBuffer is needed. Bytes beyond the old text hold no
  // defined value until the caller writes them.
  SetLength(n);
  return Data();
}

// ---- CString: operations --------------------------------------------------------------
int CString::Compare(const char* psz) const {
  if (!psz) psz = "";
  return tarvik_mbcs::Compare(Data(), Length(), psz, std::strlen(psz));
}

int CString::CompareNoCase(const char* psz) const {
  if (!psz) psz = "";
  return tarvik_mbcs::CompareNoCase(Data(), Length(), psz, std::strlen(psz));
}

int CString::Compare(const CString& s) const { return tarvik_mbcs::Compare(Data(), Length(), s.Data(), s.Length()); }

int CString::CompareNoCase(const CString& s) const {
  return tarvik_mbcs::CompareNoCase(Data(), Length(), s.Data(), s.Length());
}

// The whole length serves as a count that is large enough; the other overload cuts it to what
// remains.
CString CString::Mid(int nFirst) const { return Mid(nFirst, GetLength()); }

// Positions and counts are bytes, not characters, so a cut may fall inside a double-byte
// character. Out-of-range values are clamped: on 5 bytes, Mid(3, 10) yields the last 2, and Mid(5,
// 1) is empty.
CString CString::Mid(int nFirst, int nCount) const {
  const int nLen = GetLength();
  if (nFirst < 0) nFirst = 0;
  if (nCount < 0) nCount = 0;
  if (nFirst >= nLen) return CString();
  // Comparing with the remainder avoids nFirst + nCount, which could overflow an int.
  if (nCount > nLen - nFirst) nCount = nLen - nFirst;
  return CString(Data() + nFirst, nCount);
}

CString CString::Left(int nCount) const { return Mid(0, nCount); }

CString CString::Right(int nCount) const {
  const int nLen = GetLength();
  if (nCount < 0) nCount = 0;
  if (nCount > nLen) nCount = nLen;
  // After the clamping the start offset cannot be negative; a count above the length returns the
  // whole string.
  return CString(Data() + (nLen - nCount), nCount);
}


namespace {

// A byte below 0x40 is neither a lead nor a trail byte: it is a character
// of its own, and the byte after it starts a character. Searching can
// therefore resume its walk over the characters at the last such byte
// before nFrom instead of at the start of the string.
size_t WalkStart(const char* s, size_t nFrom) {
  // For the bytes 20 C4 41 and nFrom 2 the walk goes back to offset 1, just after the 20, so the
  // caller sees C4 first and knows 41 as its trail byte. Without any byte below 0x40 it goes back
  // to 0.
  size_t j = nFrom;
  while (j > 0 && static_cast<unsigned char>(s[j - 1]) >= 0x40) --j;
  return j;
}

}  // namespace

int CString::Find(char ch, int nStart) const {
  const char* d = Data();
  const size_t len = Length();
  if (nStart < 0) nStart = 0;
  const size_t from = static_cast<size_t>(nStart);
  if (from >= len) return -1;
  if (static_cast<unsigned char>(ch) < 0x40) {
    // Such a byte is never a trail byte.
    const void* p = std::memchr(d + from, ch, len - from);
    // The pointer found is turned back into an offset from the start of the string, not from
    // nStart.
    return p ? static_cast<int>(static_cast<const char*>(p) - d) : -1;
  }
  // Matches only at character starts: the trail byte of a double-byte
  // character may equal an ASCII letter.
  CharCursor cur;
  // The walk may begin before the requested position, only to learn the character boundaries; the
  // test i >= from drops matches found on the way.
  for (size_t i = WalkStart(d, from); i < len; ++i) {
    // Has to be read before Single, which changes inTrail for the next byte.
    const bool start = !cur.inTrail;
    cur.Single(static_cast<unsigned char>(d[i]), i + 1 < len ? static_cast<unsigned char>(d[i + 1]) : -1);
    if (start && i >= from && d[i] == ch) return static_cast<int>(i);
  }
  return -1;
}

int CString::Find(const char* pszSub, int nStart) const {
  const char* d = Data();
  const size_t len = Length();
  if (!pszSub) return -1;
  if (nStart < 0) nStart = 0;
  const size_t from = static_cast<size_t>(nStart);
  const size_t nSub = std::strlen(pszSub);
  // Unlike the search for a character, a start equal to the length is allowed, so that an empty
  // pszSub is found at the very end.
  if (from > len) return -1;
  if (nSub == 0) return nStart;
  CharCursor cur;
  // Adding nSub on the left keeps a pszSub longer than the text from wrapping around, and keeps
  // memcmp within the text.
  for (size_t i = WalkStart(d, from); i + nSub <= len; ++i) {
    const bool start = !cur.inTrail;
    cur.Single(static_cast<unsigned char>(d[i]), i + 1 < len ? static_cast<unsigned char>(d[i + 1]) : -1);
    if (start && i >= from && d[i] == pszSub[0] && std::memcmp(d + i, pszSub, nSub) == 0)
      return static_cast<int>(i);
  }
  return -1;
}

// Walks forward and remembers the last match, because going backward a byte could not be told
// apart as a trail byte.
int CString::ReverseFind(char ch) const {
  const char* d = Data();
  const size_t len = Length();
  int found = -1;
  CharCursor cur;
  for (size_t i = 0; i < len; ++i) {
    const bool start = !cur.inTrail;
    cur.Single(static_cast<unsigned char>(d[i]), i + 1 < len ? static_cast<unsigned char>(d[i + 1]) : -1);
    if (start && d[i] == ch) found = static_cast<int>(i);
  }
  return found;
}

// Folding keeps the length, so the buffer is changed in place and no length needs setting.
void CString::MakeLower() { tarvik_mbcs::Lower(Data(), Length()); }
void CString::MakeUpper() { tarvik_mbcs::Upper(Data(), Length()); }

namespace {
// A fixed set, so the result does not depend on the locale as isspace does. A double-byte space is
// not in it and is not trimmed.
inline bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }
}  // namespace

void CString::TrimLeft() {
  char* d = Data();
  const size_t len = Length();
  size_t i = 0;
  while (i < len && IsSpace(d[i])) ++i;
  if (i == 0) return;
  // The two ranges overlap whenever more text remains than was trimmed, hence memmove.
  std::memmove(d, d + i, len - i);
  SetLength(len - i);
}

void CString::TrimRight() {
  // White space bytes are never trail bytes (those are 0x40..0xFE).
  const char* d = Data();
  size_t n = Length();
  while (n > 0 && IsSpace(d[n - 1])) --n;
  SetLength(n);
}

CString operator+(const CString& a, const CString& b) {
  CString r;
  // One reservation for both parts spares the appends a second allocation; a total above
  // kMaxLength throws here.
  r.Reserve(a.Length() + b.Length());
  r.Append(a.Data(), a.Length());
  r.Append(b.Data(), b.Length());
  return r;
}

CString operator+(const CString& a, const char* b) {
  // A null pointer adds nothing, since Append returns on length 0 before touching it.
  const size_t nb = b ? std::strlen(b) : 0;
  CString r;
  r.Reserve(a.Length() + nb);
  r.Append(a.Data(), a.Length());
  r.Append(b, nb);
  return r;
}

CString operator+(const char* a, const CString& b) {
  const size_t na = a ? std::strlen(a) : 0;
  CString r;
  r.Reserve(na + b.Length());
  r.Append(a, na);
  r.Append(b.Data(), b.Length());
  return r;
}

CString operator+(const CString& a, char b) {
  CString r;
  r.Reserve(a.Length() + 1);
  r.Append(a.Data(), a.Length());
  r.Append(&b, 1);
  return r;
}

bool operator==(const CString& a, const CString& b) {
  // The lengths are compared first, so memcmp stays within both texts and NUL bytes inside them
  // count.
  return a.GetLength() == b.GetLength() && std::memcmp(a.GetString(), b.GetString(), static_cast<size_t>(a.GetLength())) == 0;
}

bool operator==(const CString& a, const char* b) {
  if (!b) b = "";
  const size_t nb = std::strlen(b);
  // A string with a NUL inside never equals a C string, whose length ends at its first NUL.
  return static_cast<size_t>(a.GetLength()) == nb && std::memcmp(a.GetString(), b, nb) == 0;
}

// Uses the same bytes and length that operator== compares, so equal strings hash alike. Blocks are
// read in the machine's byte order, so the values are not portable between machines.
size_t CStringHash::operator()(const CString& s) const noexcept {
  // 64-bit multiply-and-mix over 8-byte blocks.
  const unsigned char* p = reinterpret_cast<const unsigned char*>(s.GetString());
  size_t n = static_cast<size_t>(s.GetLength());
  // The length goes into the seed because the tail is filled up with zeros: "a" and "a" followed
  // by a NUL byte give the same tail and differ only here.
  uint64_t h = 0x9E3779B97F4A7C15ull ^ (n * 0xC2B2AE3D27D4EB4Full);
  while (n >= 8) {
    uint64_t k;
    // Copying avoids an unaligned read, as p need not be a multiple of 8.
    std::memcpy(&k, p, 8);
    k *= 0x87C37B91114253D5ull;
    k ^= k >> 31;
    h = (h ^ k) * 0x4CF5AD432745937Full;
    p += 8;
    n -= 8;
  }
  uint64_t k = 0;
  // The remaining 0 to 7 bytes are packed lowest first: "abc" gives 0x636261. This step also runs
  // with no bytes left, with k as 0.
  for (size_t i = 0; i < n; ++i) k |= static_cast<uint64_t>(p[i]) << (8 * i);
  h = (h ^ (k * 0x87C37B91114253D5ull)) * 0x4CF5AD432745937Full;
  // Multiplication carries only toward the high bits; the shifts bring them back down, so that the
  // low bits depend on the whole text.
  h ^= h >> 29;
  h *= 0xBF58476D1CE4E5B9ull;
  h ^= h >> 32;
  return static_cast<size_t>(h);
}

// ---- CString::Format ------------------------------------------------------------------
namespace {

struct Conversion {
  bool left = false, plus = false, space = false, zero = false, alt = false;
  // -1 means not given, for the width and the precision alike; a precision of 0 is a real value
  // and prints differently.
  int width = -1;
  int precision = -1;
  int lengthBits = 32;  // integer width the conversion names: h 16, hh 8, l as long, ll/I64 64
  bool lengthGiven = false;
  char conv = 0;
};

void Pad(CString& out, size_t n, char c) {
  for (size_t i = 0; i < n; ++i) out += c;
}

// The width is a minimum: longer text is appended whole. Left alignment wins over zeros, and
// callers pass allowZero as false for text.
void AppendField(CString& out, const char* p, size_t n, const Conversion& sp, bool allowZero) {
  const size_t w = sp.width > 0 ? static_cast<size_t>(sp.width) : 0;
  if (n >= w) {
    out.Append(p, n);
    return;
  }
  const size_t pad = w - n;
  if (sp.left) {
    out.Append(p, n);
    Pad(out, pad, ' ');
  } else if (sp.zero && allowZero) {
    // Zeros go after a sign or 0x prefix.
    size_t pre = 0;
    // "-42" with width 6 becomes "-00042", and "0x1f" with width 8 becomes "0x00001f".
    if (n > 0 && (p[0] == '-' || p[0] == '+' || p[0] == ' ')) pre = 1;
    if (n >= pre + 2 && p[pre] == '0' && (p[pre + 1] == 'x' || p[pre + 1] == 'X')) pre += 2;
    out.Append(p, pre);
    Pad(out, pad, '0');
    out.Append(p + pre, n - pre);
  } else {
    Pad(out, pad, ' ');
    out.Append(p, n);
  }
}

// printf of one numeric conversion with the flags and precision (width is
// applied by AppendField so it never limits the buffer).
void AppendNumber(CString& out, const Conversion& sp, const char* lenmod, int conv, ...) {
  // Even a ten-digit precision with every flag and "ll" stays well below this size.
  char fmt[32];
  size_t k = 0;
  fmt[k++] = '%';
  if (sp.plus) fmt[k++] = '+';
  if (sp.space) fmt[k++] = ' ';
  if (sp.alt) fmt[k++] = '#';
  if (sp.precision >= 0) {
    k += static_cast<size_t>(std::snprintf(fmt + k, sizeof fmt - k, ".%d", sp.precision));
  }
  for (const char* q = lenmod; *q; ++q) fmt[k++] = *q;
  fmt[k++] = static_cast<char>(conv);
  fmt[k] = '\0';

  char small[512];
  va_list ap;
  va_start(ap, conv);
  va_list ap2;
  // The first vsnprintf uses up ap, so a result too long for the small buffer needs its own copy
  // for the second pass.
  va_copy(ap2, ap);
  const int n = std::vsnprintf(small, sizeof small, fmt, ap);
  va_end(ap);
  // Zero padding is meaningless once a precision is given for integers.
  const bool allowZero = !(sp.precision >= 0 && conv != 'f' && conv != 'e' && conv != 'g' && conv != 'E' && conv != 'G');
  if (n >= 0 && static_cast<size_t>(n) < sizeof small) {
    AppendField(out, small, static_cast<size_t>(n), sp, allowZero);
  } else if (n >= 0) {
    std::vector<char> big(static_cast<size_t>(n) + 1);
    std::vsnprintf(big.data(), big.size(), fmt, ap2);
    AppendField(out, big.data(), static_cast<size_t>(n), sp, allowZero);
  }
  va_end(ap2);
}

}  // namespace

// Replaces the string with the formatted text. A null format, an unknown conversion, an argument
// of the wrong kind, and too few or too many arguments all give FALSE and an empty string.
BOOL CString::FormatV(const char* pszFormat, const FormatArg* args, size_t nArgs) {
  // Built apart from *this, so the format or a string argument may point into this string until
  // the end.
  CString out;
  size_t next = 0;
  bool ok = pszFormat != nullptr;
  const char* f = pszFormat ? pszFormat : "";

  // Takes the argument for a '*' width or precision. Arguments are used in printf order: width,
  // precision, then the value.
  auto takeInt = [&](int& v) -> bool {
    if (next >= nArgs) return false;
    const FormatArg& a = args[next++];
    if (a.kind == FormatArg::kSigned || a.kind == FormatArg::kChar) { v = static_cast<int>(a.i); return true; }
    if (a.kind == FormatArg::kUnsigned) { v = static_cast<int>(a.u); return true; }
    return false;
  };

  while (ok && *f) {
    const char* pct = std::strchr(f, '%');
    if (!pct) {
      out += f;
      break;
    }
    out.Append(f, static_cast<size_t>(pct - f));
    f = pct + 1;
    // Only a second percent sign directly after the first prints one; "%5%" reaches the switch as
    // an unknown conversion and fails.
    if (*f == '%') {
      out += '%';
      ++f;
      continue;
    }
    Conversion sp;
    for (;; ++f) {
      if (*f == '-') sp.left = true;
      else if (*f == '+') sp.plus = true;
      else if (*f == ' ') sp.space = true;
      else if (*f == '0') sp.zero = true;
      else if (*f == '#') sp.alt = true;
      else break;
    }
    if (*f == '*') {
      int w;
      if (!takeInt(w)) { ok = false; break; }
      if (w < 0) { sp.left = true; w = -w; }
      sp.width = w;
      ++f;
    } else {
      while (*f >= '0' && *f <= '9') {
        // The first digit replaces the -1 by 0 before it is added: for "12" the width goes to 1
        // and then to 12.
        sp.width = (sp.width < 0 ? 0 : sp.width) * 10 + (*f - '0');
        // The limit also keeps the next multiplication by 10 within an int. This break leaves only
        // the digit loop, so ok is tested again after it.
        if (sp.width > 1000000) { ok = false; break; }
        ++f;
      }
    }
    if (!ok) break;
    if (*f == '.') {
      ++f;
      // A point without digits means a precision of 0, as in printf.
      sp.precision = 0;
      if (*f == '*') {
        int p;
        if (!takeInt(p)) { ok = false; break; }
        // A negative '*' precision counts as not given.
        sp.precision = p < 0 ? -1 : p;
        ++f;
      } else {
        while (*f >= '0' && *f <= '9') {
          sp.precision = sp.precision * 10 + (*f - '0');
          if (sp.precision > 1000000) { ok = false; break; }
          ++f;
        }
      }
    }
    if (!ok) break;
    // Length modifiers.
    if (f[0] == 'h' && f[1] == 'h') { sp.lengthBits = 8; sp.lengthGiven = true; f += 2; }
    else if (f[0] == 'h') { sp.lengthBits = 16; sp.lengthGiven = true; f += 1; }
    else if (f[0] == 'l' && f[1] == 'l') { sp.lengthBits = 64; sp.lengthGiven = true; f += 2; }
    else if (f[0] == 'l') { sp.lengthBits = static_cast<int>(sizeof(long) * 8); sp.lengthGiven = true; f += 1; }
    else if (f[0] == 'I' && f[1] == '6' && f[2] == '4') { sp.lengthBits = 64; sp.lengthGiven = true; f += 3; }
    else if (f[0] == 'I' && f[1] == '3' && f[2] == '2') { sp.lengthBits = 32; sp.lengthGiven = true; f += 3; }
    else if (f[0] == 'z' || f[0] == 'j' || f[0] == 't') { sp.lengthBits = 64; sp.lengthGiven = true; f += 1; }
    sp.conv = *f;
    // The format ended inside a conversion, as "50%" does.
    if (!sp.conv) { ok = false; break; }
    ++f;
    if (next >= nArgs) { ok = false; break; }
    const FormatArg& a = args[next++];

    switch (sp.conv) {
      case 's': {
        // The break leaves only the switch; the outer loop then stops because ok is false.
        if (a.kind != FormatArg::kString) { ok = false; break; }
        size_t n = a.len;
        // The precision limits the text in bytes, so it may split a double-byte character.
        if (sp.precision >= 0 && static_cast<size_t>(sp.precision) < n) n = static_cast<size_t>(sp.precision);
        AppendField(out, a.str, n, sp, false);
        break;
      }
      case 'c': {
        if (a.kind != FormatArg::kChar && a.kind != FormatArg::kSigned && a.kind != FormatArg::kUnsigned) { ok = false; break; }
        const char ch = static_cast<char>(a.kind == FormatArg::kUnsigned ? a.u : static_cast<unsigned long long>(a.i));
        AppendField(out, &ch, 1, sp, false);
        break;
      }
      case 'd':
      case 'i': {
        long long v;
        if (a.kind == FormatArg::kSigned || a.kind == FormatArg::kChar) v = a.i;
        else if (a.kind == FormatArg::kUnsigned) v = static_cast<long long>(a.u);
        else { ok = false; break; }
        // An unsigned value too large for a signed conversion would print
        // as a different number.
        if (a.kind == FormatArg::kUnsigned && a.u > static_cast<unsigned long long>(INT64_MAX)) { ok = false; break; }
        // The value is passed at its full 64 bits whatever length modifier the format names.
        AppendNumber(out, sp, "ll", 'd', v);
        break;
      }
      case 'u':
      case 'x':
      case 'X':
      case 'o': {
        unsigned long long v;
        if (a.kind == FormatArg::kUnsigned) v = a.u;
        else if (a.kind == FormatArg::kSigned || a.kind == FormatArg::kChar) {
          v = static_cast<unsigned long long>(a.i);
          // A negative value shows in the width its type or the length
          // modifier names, as printf shows it.
          if (a.i < 0) {
            // -1 prints as ffffffff with %x, as ffff with %hx and as sixteen f digits with %llx.
            const int bits = sp.lengthGiven ? sp.lengthBits : 32;
            // Shifting by 64 would be undefined, and at that width there is nothing to mask.
            if (bits < 64) v &= (1ull << bits) - 1;
          }
        } else { ok = false; break; }
        AppendNumber(out, sp, "ll", sp.conv, v);
        break;
      }
      case 'f':
      case 'F':
      case 'e':
      case 'E':
      case 'g':
      case 'G': {
        if (a.kind != FormatArg::kDouble) { ok = false; break; }
        AppendNumber(out, sp, "", sp.conv, a.d);
        break;
      }
      default:
        ok = false;
        break;
    }
  }
  // Arguments left over are an error too: "%d" with two arguments fails.
  if (ok && next != nArgs) ok = false;
  if (!ok) {
    Empty();
    return FALSE;
  }
  *this = std::move(out);
  return TRUE;
}

// ---- CPtrArray --------------------------------------------------------------------------
CPtrArray::~CPtrArray() = default;

void CPtrArray::SetSize(int nNewSize, int nGrowBy) {
  (void)nGrowBy;
  // Added slots are null and a negative size counts as 0. Slots cut off are just dropped; what
  // they point to is not deleted.
  m_data.resize(nNewSize > 0 ? static_cast<size_t>(nNewSize) : 0, nullptr);
}

// Returns the index of the first element added, which is the old size.
int CPtrArray::Append(const CPtrArray& src) {
  const int nFirst = GetSize();
  if (&src == this) {
    // A vector may not insert a range of its own elements, so appending an array to itself goes
    // through a copy.
    const std::vector<void*> copy = src.m_data;
    m_data.insert(m_data.end(), copy.begin(), copy.end());
  } else {
    m_data.insert(m_data.end(), src.m_data.begin(), src.m_data.end());
  }
  return nFirst;
}

void CPtrArray::InsertAt(int nIndex, void* p, int nCount) {
  if (nIndex < 0 || nCount <= 0) return;
  // An index past the end is reached by filling up with nulls: inserting one pointer at 5 into 2
  // elements gives 6, with nulls at 2 to 4.
  if (static_cast<size_t>(nIndex) > m_data.size()) m_data.resize(static_cast<size_t>(nIndex), nullptr);
  m_data.insert(m_data.begin() + nIndex, static_cast<size_t>(nCount), p);
}

void CPtrArray::InsertAt(int nStartIndex, const CPtrArray* pNewArray) {
  if (!pNewArray || nStartIndex < 0 || pNewArray->IsEmpty()) return;
  // Copied before the resize, because pNewArray may be this very array.
  const std::vector<void*> copy = pNewArray->m_data;
  if (static_cast<size_t>(nStartIndex) > m_data.size()) m_data.resize(static_cast<size_t>(nStartIndex), nullptr);
  m_data.insert(m_data.begin() + nStartIndex, copy.begin(), copy.end());
}

void CPtrArray::RemoveAt(int nIndex, int nCount) {
  if (nIndex < 0 || nCount <= 0 || static_cast<size_t>(nIndex) >= m_data.size()) return;
  // The count is cut to what follows nIndex: from 5 elements, removing 10 at index 3 takes the
  // last 2.
  const size_t n = std::min(static_cast<size_t>(nCount), m_data.size() - static_cast<size_t>(nIndex));
  m_data.erase(m_data.begin() + nIndex, m_data.begin() + nIndex + static_cast<std::ptrdiff_t>(n));
}

// ---- CStringArray -------------------------------------------------------------------------
CStringArray::~CStringArray() = default;

void CStringArray::SetSize(int nNewSize, int nGrowBy) {
  (void)nGrowBy;
  // Added elements are empty strings, and a negative size empties the array.
  m_data.resize(nNewSize > 0 ? static_cast<size_t>(nNewSize) : 0);
}

int CStringArray::Append(const CStringArray& src) {
  const int nFirst = GetSize();
  if (&src == this) {
    // As in CPtrArray, an array appended to itself is copied first, since growing would move the
    // elements being read.
    const std::vector<CString> copy = src.m_data;
    m_data.insert(m_data.end(), copy.begin(), copy.end());
  } else {
    m_data.insert(m_data.end(), src.m_data.begin(), src.m_data.end());
  }
  return nFirst;
}

void CStringArray::InsertAt(int nIndex, const CString& s, int nCount) {
  if (nIndex < 0 || nCount <= 0) return;
  const CString copy = s;  // s may be an element of this array
  // May move the elements, which is why s is not read from here on. The gap up to nIndex is filled
  // with empty strings.
  if (static_cast<size_t>(nIndex) > m_data.size()) m_data.resize(static_cast<size_t>(nIndex));
  m_data.insert(m_data.begin() + nIndex, static_cast<size_t>(nCount), copy);
}

void CStringArray::RemoveAt(int nIndex, int nCount) {
  // An index outside the array or a count below 1 changes nothing, which also keeps the
  // subtraction below from wrapping.
  if (nIndex < 0 || nCount <= 0 || static_cast<size_t>(nIndex) >= m_data.size()) return;
  const size_t n = std::min(static_cast<size_t>(nCount), m_data.size() - static_cast<size_t>(nIndex));
  m_data.erase(m_data.begin() + nIndex, m_data.begin() + nIndex + static_cast<std::ptrdiff_t>(n));
}
