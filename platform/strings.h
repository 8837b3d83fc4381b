// CString, CPtrArray, CStringArray and the code-page-936 multibyte helpers.
//
// Strings are byte strings in the host's ANSI code page (936 on the hosts
// the module is written for). Nothing here re-encodes: bytes go in and come
// out unchanged. A byte 0x81..0xFE starts a double-byte character and the
// byte after it (0x40..0xFE) is its trail byte, never a letter: lowering and
// case-folding touch ASCII letters of single-byte characters only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/export.h"
#include "platform/types.h"

// ---- Multibyte comparisons (C run time names) ------------------------------
#if defined(_WIN32)
// On Windows these are the C run time's own, declared by <mbstring.h>: a
// host that includes it, or <tchar.h> with _MBCS, before or after this
// header sees one declaration of each, and its calls go to the run time
// (whose multibyte code page is the system's). The library's own
// comparisons go through tarvik_mbcs below, which read code page 936
// whatever the system's code page.
#  include <mbstring.h>
#else
// Byte-for-byte comparison: <0, 0, >0 as strcmp, bytes taken unsigned.
TARVIK_PLATFORM_API int _mbscmp(const unsigned char* a, const unsigned char* b);
// As _mbscmp after folding ASCII letters of single-byte characters to lower
// case; trail bytes of double-byte characters are compared as they are.
TARVIK_PLATFORM_API int _mbsicmp(const unsigned char* a, const unsigned char* b);
// Lowers ASCII letters of single-byte characters in place; returns s.
TARVIK_PLATFORM_API unsigned char* _mbslwr(unsigned char* s);
TARVIK_PLATFORM_API unsigned char* _mbsupr(unsigned char* s);
#endif

namespace tarvik_mbcs {
// The comparisons and case changes of code page 936 as described above,
// length-aware, for strings that may hold NUL bytes.
TARVIK_PLATFORM_API int Compare(const char* a, size_t na, const char* b, size_t nb);
TARVIK_PLATFORM_API int CompareNoCase(const char* a, size_t na, const char* b, size_t nb);
TARVIK_PLATFORM_API void Lower(char* s, size_t n);
TARVIK_PLATFORM_API void Upper(char* s, size_t n);
inline bool IsLeadByte(unsigned char c) { return c >= 0x81 && c <= 0xFE; }
// True when the n bytes at p begin with pszPrefix, ASCII letters compared
// without case (a scheme, a header's name).
inline bool StartsWithNoCase(const char* p, size_t n, const char* pszPrefix) {
  auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  size_t i = 0;
  for (; pszPrefix[i]; ++i)
    if (i >= n || fold(p[i]) != fold(pszPrefix[i])) return false;
  return true;
}
inline bool StartsWithNoCase(const std::string& s, const char* pszPrefix) {
  return StartsWithNoCase(s.data(), s.size(), pszPrefix);
}
}  // namespace tarvik_mbcs

// ---- CString ----------------------------------------------------------------
// A value-semantics byte string of 16 bytes. Strings of up to 15 bytes are
// held inline (no heap allocation); copies never share a buffer, so a
// CString may be handed from one thread to another like an int. The bytes
// are always NUL-terminated, and may also contain NUL bytes (GetLength
// counts them).
class TARVIK_PLATFORM_API CString {
 public:
  // Copies, moves and destruction of short strings are inline: they touch
  // no heap and make no call into the library.
  CString() noexcept { InitEmpty(); }
  CString(const CString& other) {
    if (other.IsInline()) {
      std::memcpy(m_rep, other.m_rep, sizeof m_rep);
    } else {
      InitEmpty();
      Assign(other.HeapData(), other.HeapLength());
    }
  }
  CString(CString&& other) noexcept { TakeFrom(other); }
  CString(const char* psz);                       // null reads as ""
  CString(const unsigned char* psz) : CString(reinterpret_cast<const char*>(psz)) {}
  CString(const char* pch, int nLength) {         // nLength bytes, may hold NUL
    InitEmpty();
    if (pch && nLength > 0) Assign(pch, static_cast<size_t>(nLength));
  }
  explicit CString(char ch, int nRepeat = 1);
  ~CString() {
    if (!IsInline()) FreeBuffer();
  }

  CString& operator=(const CString& other) {
    if (this != &other) Assign(other.Data(), other.Length());
    return *this;
  }
  CString& operator=(CString&& other) noexcept {
    if (this != &other) {
      if (!IsInline()) FreeBuffer();
      TakeFrom(other);
    }
    return *this;
  }
  CString& operator=(const char* psz);
  CString& operator=(char ch);

  int GetLength() const { return static_cast<int>(Length()); }
  BOOL IsEmpty() const { return Length() == 0; }
  void Empty();
  char GetAt(int nIndex) const { return Data()[nIndex]; }
  char operator[](int nIndex) const { return Data()[nIndex]; }
  void SetAt(int nIndex, char ch) { Data()[nIndex] = ch; }
  operator const char*() const { return Data(); }
  const char* GetString() const { return Data(); }

  CString& operator+=(const CString& s) { Append(s.Data(), s.Length()); return *this; }
  CString& operator+=(const char* psz) { if (psz) Append(psz, std::strlen(psz)); return *this; }
  CString& operator+=(char ch) { Append(&ch, 1); return *this; }
  // Appends n bytes.
  void Append(const char* p, size_t n);

  // _mbscmp / _mbsicmp over the whole length.
  int Compare(const char* psz) const;
  int CompareNoCase(const char* psz) const;
  int Compare(const CString& s) const;
  int CompareNoCase(const CString& s) const;

  CString Mid(int nFirst) const;
  CString Mid(int nFirst, int nCount) const;
  CString Left(int nCount) const;
  CString Right(int nCount) const;
  // Index of the first occurrence at or after nStart, or -1. Matches start
  // at character starts only: a trail byte that equals an ASCII character
  // is never found.
  int Find(char ch, int nStart = 0) const;
  int Find(const char* pszSub, int nStart = 0) const;
  int ReverseFind(char ch) const;

  // ASCII letters only; trail bytes of double-byte characters are kept.
  void MakeLower();
  void MakeUpper();
  void TrimLeft();
  void TrimRight();
  void Trim() { TrimRight(); TrimLeft(); }

  // printf-style formatting, checked against the argument types: %s takes a
  // CString or a const char*, %d/%i/%u/%x/%X/%ld/%lu an integer, %c a char,
  // %f/%g/%e a floating-point number, %% a percent sign. Flags, width and
  // precision are accepted. Returns TRUE on success; on a mismatch between
  // the format and the arguments (wrong type, too few, too many) the string
  // is left empty and the result is FALSE. Argument types that no
  // conversion can take do not compile.
  template <typename... Args>
  BOOL Format(const char* pszFormat, const Args&... args) {
    static_assert((IsFormattable<Args>::value && ...),
                  "CString::Format takes CString, const char*, integers, chars and floating-point numbers");
    const FormatArg list[] = {FormatArg(), MakeArg(args)...};
    return FormatV(pszFormat, list + 1, sizeof...(Args));
  }

  // Loads string resource nID: first from the current resource handle
  // (AfxGetResourceHandle), then from the modules in the chain. The text
  // comes in code page 936 whatever the system's ANSI code page (on
  // Windows a compiled resource's UTF-16 is converted to 936). Returns
  // FALSE, with the string unchanged, when no module has it.
  BOOL LoadString(UINT nID);

  // Raw buffer access as in MFC: GetBuffer gives at least nMinBufLength + 1
  // writable bytes holding the current text (on the heap from 15 bytes on,
  // so that the NUL's place may be written over); ReleaseBuffer sets the
  // length (strlen of the buffer when -1).
  char* GetBuffer(int nMinBufLength);
  void ReleaseBuffer(int nNewLength = -1);
  char* GetBufferSetLength(int nNewLength);
  void Reserve(size_t n);

  friend TARVIK_PLATFORM_API CString operator+(const CString& a, const CString& b);
  friend TARVIK_PLATFORM_API CString operator+(const CString& a, const char* b);
  friend TARVIK_PLATFORM_API CString operator+(const char* a, const CString& b);
  friend TARVIK_PLATFORM_API CString operator+(const CString& a, char b);

  // One argument of Format, type-erased.
  struct FormatArg {
    enum Kind { kNone, kString, kSigned, kUnsigned, kChar, kDouble } kind = kNone;
    const char* str = nullptr;
    size_t len = 0;
    long long i = 0;
    unsigned long long u = 0;
    double d = 0;
  };

 private:
  static constexpr size_t kInline = 15;  // bytes held without allocation

  template <typename T>
  struct IsFormattable {
    using D = std::decay_t<T>;
    static constexpr bool value =
        std::is_same_v<D, CString> || std::is_same_v<D, const char*> || std::is_same_v<D, char*> ||
        std::is_same_v<D, const unsigned char*> || std::is_same_v<D, unsigned char*> ||
        std::is_integral_v<D> || std::is_floating_point_v<D> || std::is_enum_v<D>;
  };
  static FormatArg MakeArg(const CString& s) {
    FormatArg a; a.kind = FormatArg::kString; a.str = s.Data(); a.len = s.Length(); return a;
  }
  static FormatArg MakeArg(const char* s) {
    FormatArg a; a.kind = FormatArg::kString; a.str = s ? s : ""; a.len = std::strlen(a.str); return a;
  }
  static FormatArg MakeArg(const unsigned char* s) { return MakeArg(reinterpret_cast<const char*>(s)); }
  template <typename T>
  static FormatArg MakeArg(const T& v) {
    FormatArg a;
    if constexpr (std::is_same_v<T, char>) { a.kind = FormatArg::kChar; a.i = static_cast<unsigned char>(v); }
    else if constexpr (std::is_same_v<T, bool>) { a.kind = FormatArg::kSigned; a.i = v ? 1 : 0; }
    else if constexpr (std::is_floating_point_v<T>) { a.kind = FormatArg::kDouble; a.d = static_cast<double>(v); }
    else if constexpr (std::is_enum_v<T>) { a.kind = FormatArg::kSigned; a.i = static_cast<long long>(v); }
    else if constexpr (std::is_signed_v<T>) { a.kind = FormatArg::kSigned; a.i = static_cast<long long>(v); }
    else { a.kind = FormatArg::kUnsigned; a.u = static_cast<unsigned long long>(v); }
    return a;
  }
  BOOL FormatV(const char* pszFormat, const FormatArg* args, size_t nArgs);

  // The 16 bytes hold one of two forms, told apart by the last byte.
  // Inline: the text in bytes 0..14 and, in byte 15, kInline less the
  // length (so that it is the terminating NUL of a 15-byte text). On the
  // heap: the text's pointer at 0, its length at 8 (32-bit), and kHeapMark
  // in byte 15. A heap buffer is one block from new[]: a 32-bit capacity
  // (bytes available excluding the terminating NUL) in the kHeader bytes
  // before the text, which is what the pointer points at, then the text
  // and room for capacity + 1 bytes. Reading or moving a string never
  // needs the capacity, only storing more text into its buffer does, so
  // the string itself need not hold it.
  static constexpr unsigned char kHeapMark = 0xFF;
  static constexpr size_t kHeader = sizeof(uint32_t);
  bool IsInline() const { return static_cast<unsigned char>(m_rep[kInline]) != kHeapMark; }
  char* HeapData() const {
    char* p;
    std::memcpy(&p, m_rep, sizeof p);
    return p;
  }
  uint32_t HeapLength() const {
    uint32_t n;
    std::memcpy(&n, m_rep + 8, sizeof n);
    return n;
  }
  uint32_t HeapCapacity() const {
    uint32_t n;
    std::memcpy(&n, HeapData() - kHeader, sizeof n);
    return n;
  }
  void SetHeapLength(size_t n) {
    const uint32_t n32 = static_cast<uint32_t>(n);
    std::memcpy(m_rep + 8, &n32, sizeof n32);
  }
  // A heap buffer with room for nCap bytes and a NUL (at most kMaxLength):
  // the pointer to its text, nothing written there yet.
  static char* NewBuffer(size_t nCap);
  // Takes p (from NewBuffer, holding n bytes and a NUL) as the heap form;
  // a heap buffer held before must be freed first.
  void SetHeap(char* p, size_t n) {
    std::memcpy(m_rep, &p, sizeof p);
    SetHeapLength(n);
    m_rep[kInline] = static_cast<char>(kHeapMark);
  }

  void InitEmpty() noexcept {
    m_rep[0] = '\0';
    m_rep[kInline] = static_cast<char>(kInline);
  }
  char* Data() { return IsInline() ? m_rep : HeapData(); }
  const char* Data() const { return IsInline() ? m_rep : HeapData(); }
  size_t Length() const {
    return IsInline() ? kInline - static_cast<unsigned char>(m_rep[kInline]) : HeapLength();
  }
  size_t Capacity() const { return IsInline() ? kInline : HeapCapacity(); }
  // Sets the length to n (at most the capacity) and writes the NUL after it.
  void SetLength(size_t n) {
    if (IsInline()) {
      m_rep[n] = '\0';
      m_rep[kInline] = static_cast<char>(kInline - n);
    } else {
      HeapData()[n] = '\0';
      SetHeapLength(n);
    }
  }
  // p may point into this string.
  void Assign(const char* p, size_t n) {
    if (n <= Capacity()) {
      std::memmove(Data(), p, n);
      SetLength(n);
    } else {
      AssignLonger(p, n);
    }
  }
  // Assign of more than the capacity: a new buffer.
  void AssignLonger(const char* p, size_t n);
  // Takes other's text (its buffer when it has one) and leaves it empty;
  // this string holds nothing of its own when called.
  void TakeFrom(CString& other) noexcept {
    std::memcpy(m_rep, other.m_rep, sizeof m_rep);
    other.InitEmpty();
  }
  // Frees the heap buffer (the library's heap, whoever calls).
  void FreeBuffer() noexcept;
  void Grow(size_t nNeeded);

  // Lengths and capacities are 32-bit (GetLength is an int): a string of
  // more than kMaxLength bytes cannot be made, and asking for one fails as
  // an allocation does (std::bad_alloc).
  static constexpr size_t kMaxLength = 0x7FFFFFFE;
  static uint32_t CheckedLength(size_t n);

  alignas(8) char m_rep[kInline + 1];
};
static_assert(sizeof(CString) == 16, "a CString is 15 inline bytes and a mark, or a pointer, a 32-bit length and a mark");

// Exact comparisons (byte for byte, over the whole length).
TARVIK_PLATFORM_API bool operator==(const CString& a, const CString& b);
TARVIK_PLATFORM_API bool operator==(const CString& a, const char* b);
inline bool operator==(const char* a, const CString& b) { return b == a; }
inline bool operator!=(const CString& a, const CString& b) { return !(a == b); }
inline bool operator!=(const CString& a, const char* b) { return !(a == b); }
inline bool operator!=(const char* a, const CString& b) { return !(b == a); }
inline bool operator<(const CString& a, const CString& b) { return a.Compare(b) < 0; }

// Hash of the bytes, for hash tables keyed by CString.
struct TARVIK_PLATFORM_API CStringHash {
  size_t operator()(const CString& s) const noexcept;
};

// ---- CString and std::string ------------------------------------------------
// The same bytes in the other type. A std::string longer than a CString can
// be fails as an allocation does (std::bad_alloc).
inline std::string ToStdString(const CString& s) { return std::string(s.GetString(), static_cast<size_t>(s.GetLength())); }
inline CString ToCString(const std::string& s) {
  CString r;
  r.Append(s.data(), s.size());
  return r;
}

// ---- CPtrArray ----------------------------------------------------------------
// An ordered, growable array of void pointers. It never owns what the
// pointers point to; its owner does. Indexes outside 0..GetSize()-1 are the
// caller's error, as in MFC (checked by assertions in debug builds);
// InsertAt and RemoveAt clamp their counts to what exists.
class TARVIK_PLATFORM_API CPtrArray {
 public:
  CPtrArray() = default;
  CPtrArray(const CPtrArray&) = delete;
  CPtrArray& operator=(const CPtrArray&) = delete;
  virtual ~CPtrArray();

  int GetSize() const { return static_cast<int>(m_data.size()); }
  int GetCount() const { return GetSize(); }
  int GetUpperBound() const { return GetSize() - 1; }
  BOOL IsEmpty() const { return m_data.empty(); }
  void SetSize(int nNewSize, int nGrowBy = -1);
  void FreeExtra() { m_data.shrink_to_fit(); }
  void RemoveAll() { m_data.clear(); }
  void* GetAt(int nIndex) const { return m_data[static_cast<size_t>(nIndex)]; }
  void SetAt(int nIndex, void* p) { m_data[static_cast<size_t>(nIndex)] = p; }
  void*& ElementAt(int nIndex) { return m_data[static_cast<size_t>(nIndex)]; }
  void* operator[](int nIndex) const { return GetAt(nIndex); }
  void*& operator[](int nIndex) { return ElementAt(nIndex); }
  void** GetData() { return m_data.data(); }
  void* const* GetData() const { return m_data.data(); }
  // Appends; returns the new element's index.
  int Add(void* p) { m_data.push_back(p); return GetSize() - 1; }
  // Appends the other array's pointers; returns the index of the first.
  int Append(const CPtrArray& src);
  // Inserts nCount copies of p before nIndex (nIndex may be GetSize()).
  void InsertAt(int nIndex, void* p, int nCount = 1);
  // Inserts all of pNewArray's pointers before nStartIndex.
  void InsertAt(int nStartIndex, const CPtrArray* pNewArray);
  // Removes nCount pointers from nIndex on; later pointers move up.
  void RemoveAt(int nIndex, int nCount = 1);
  void Reserve(int n) { m_data.reserve(static_cast<size_t>(n)); }

 private:
  std::vector<void*> m_data;
};

// ---- CStringArray ---------------------------------------------------------------
class TARVIK_PLATFORM_API CStringArray {
 public:
  CStringArray() = default;
  CStringArray(const CStringArray&) = default;
  CStringArray& operator=(const CStringArray&) = default;
  virtual ~CStringArray();

  int GetSize() const { return static_cast<int>(m_data.size()); }
  int GetCount() const { return GetSize(); }
  int GetUpperBound() const { return GetSize() - 1; }
  BOOL IsEmpty() const { return m_data.empty(); }
  void SetSize(int nNewSize, int nGrowBy = -1);
  void RemoveAll() { m_data.clear(); }
  const CString& GetAt(int nIndex) const { return m_data[static_cast<size_t>(nIndex)]; }
  void SetAt(int nIndex, const CString& s) { m_data[static_cast<size_t>(nIndex)] = s; }
  CString& ElementAt(int nIndex) { return m_data[static_cast<size_t>(nIndex)]; }
  const CString& operator[](int nIndex) const { return GetAt(nIndex); }
  CString& operator[](int nIndex) { return ElementAt(nIndex); }
  int Add(const CString& s) { m_data.push_back(s); return GetSize() - 1; }
  int Append(const CStringArray& src);
  void InsertAt(int nIndex, const CString& s, int nCount = 1);
  void RemoveAt(int nIndex, int nCount = 1);

 private:
  std::vector<CString> m_data;
};
