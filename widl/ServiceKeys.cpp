// Service keys compared as the WIDL line queries compare them, and many
// version look-ups answered in one pass.
#include "widl/ServiceKeys.h"

#include "widl/WIDLLines.h"

namespace tarvik_widl {

namespace {

CString Lowered(const CString& s) {
  CString r(s);
  r.MakeLower();
  return r;
}

}  // namespace

const CString& HeldElementName(const char* name) {
  // A line keeps its element as the library's held name, which lives as
  // long as the process; the line itself may go.
  CXMLLine line;
  line.SetElement(CString(name));
  return line.GetElement();
}

const CString& ServiceElement() {
  // Looked up once, on the first call; later calls hand back the same reference, so a scan can ask
  // for it freely.
  static const CString& s = HeldElementName(kTagService);
  return s;
}

bool SameNoCase(const CString& a, const CString& b) {
  const size_t n = static_cast<size_t>(a.GetLength());
  if (n != static_cast<size_t>(b.GetLength())) return false;
  const unsigned char* x = reinterpret_cast<const unsigned char*>(a.GetString());
  const unsigned char* y = reinterpret_cast<const unsigned char*>(b.GetString());
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t u, v;
    std::memcpy(&u, x + i, 8);
    std::memcpy(&v, y + i, 8);
    // Clearing bit 0x20 of each byte lets 'A' (0x41) and 'a' (0x61) through, since they differ by
    // exactly 0x20, while 'A' and 'B' differ by 0x03 and are refused. '@' (0x40) and '`' (0x60)
    // get through as well, so passing here proves nothing; the CompareNoCase at the end decides.
    if (((u ^ v) & ~0x2020202020202020ull) != 0) return false;
  }
  // The last one to seven bytes, under the same mask; reading eight here would run past the
  // strings.
  for (; i < n; ++i) {
    if (((x[i] ^ y[i]) & ~0x20u) != 0) return false;
  }
  return a.CompareNoCase(b) == 0;
}

uint64_t FoldedHash(const char* p, size_t n) {
  // Lowers as CString::MakeLower does: a lead byte 0x81..0xFE followed by a
  // byte 0x40..0xFE is a double-byte character, both bytes kept.
  const unsigned char* s = reinterpret_cast<const unsigned char*>(p);
  uint64_t h = 0xcbf29ce484222325ull ^ n;
  for (size_t i = 0; i < n; ++i) {
    unsigned char c = s[i];
    // The i + 1 < n test keeps a lead byte at the very end from reading beyond n; it is then
    // hashed as a single byte. For 0x81 0x41 the 0x41 is a trail byte and stays 0x41 instead of
    // becoming 0x61.
    if (c >= 0x81 && c <= 0xFE && i + 1 < n && s[i + 1] >= 0x40 && s[i + 1] <= 0xFE) {
      h = (h ^ c) * 0x100000001b3ull;
      c = s[++i];
    } else if (c >= 'A' && c <= 'Z') {
      c = static_cast<unsigned char>(c + 32);
    }
    h = (h ^ c) * 0x100000001b3ull;
  }
  // Buckets are picked by the low bits alone, so the high bits are mixed down into them.
  return h ^ (h >> 29);
}

// ---- Many version look-ups ----------------------------------------------------------
void CVersionBatch::Rehash() {
  // Stays a power of two so that "& (cap - 1)" can pick the bucket, and at least twice the key
  // count: 9 keys give 32.
  size_t cap = 16;
  while (cap < m_keys.size() * 2) cap *= 2;
  m_buckets.assign(cap, -1);
  for (size_t i = 0; i < m_keys.size(); ++i) {
    int& head = m_buckets[static_cast<size_t>(m_keys[i].nameHash) & (cap - 1)];
    m_keys[i].next = head;
    head = static_cast<int>(i);
  }
}

int CVersionBatch::Lookup(const CString& name, const CString& extend, const CString& provider,
                          uint64_t nameHash) const {
  // No buckets exist before the first Add, and size() - 1 would wrap around.
  if (m_buckets.empty()) return -1;
  for (int k = m_buckets[static_cast<size_t>(nameHash) & (m_buckets.size() - 1)]; k >= 0;
       k = m_keys[static_cast<size_t>(k)].next) {
    const Key& key = m_keys[static_cast<size_t>(k)];
    // The hash covers the name only, so keys that differ just in extend or provider share a chain
    // and need the full comparison.
    if (key.nameHash == nameHash && SameNoCase(name, key.name) && SameNoCase(extend, key.extend) &&
        SameNoCase(provider, key.provider)) {
      return k;
    }
  }
  return -1;
}

void CVersionBatch::Add(const CString& name, const CString& extend, const CString& provider) {
  const uint64_t h = FoldedHash(name.GetString(), static_cast<size_t>(name.GetLength()));
  if (Lookup(name, extend, provider, h) >= 0) return;
  m_keys.push_back(Key{Lowered(name), Lowered(extend), Lowered(provider), h, -1, false, CString()});
  // The new key is already in m_keys, so Rehash links it along with the rest; otherwise it is
  // linked by hand below. The first key makes 16 buckets, the ninth (18 > 16) makes 32.
  if (m_keys.size() * 2 > m_buckets.size()) {
    Rehash();
  } else {
    int& head = m_buckets[static_cast<size_t>(h) & (m_buckets.size() - 1)];
    m_keys.back().next = head;
    head = static_cast<int>(m_keys.size() - 1);
  }
}

void CVersionBatch::Run(const CXMLDoc& doc) {
  size_t open = m_keys.size();
  const CString& service = ServiceElement();
  for (int p = NextElementLine(doc, 0, service); p >= 0 && open > 0; p = NextElementLine(doc, p + 1, service)) {
    const CXMLLine* line = LineAt(doc, p);
    const CString& name = AttrOf(line, kAttrName);
    const int k = Lookup(name, AttrOf(line, kAttrExtend), AttrOf(line, kAttrProvider),
                         FoldedHash(name.GetString(), static_cast<size_t>(name.GetLength())));
    // A key that has its line keeps it, so the first match wins and a repeated service line does
    // not lower open twice.
    if (k < 0 || m_keys[static_cast<size_t>(k)].found) continue;
    Key& key = m_keys[static_cast<size_t>(k)];
    key.found = true;
    const CString& ver = AttrOf(line, kAttrVer);
    key.version = ver.IsEmpty() ? CString("0000") : ver;
    --open;
  }
}

int CVersionBatch::Find(const CString& name, const CString& extend, const CString& provider,
                        CString& version) const {
  const int k = Lookup(name, extend, provider, FoldedHash(name.GetString(), static_cast<size_t>(name.GetLength())));
  if (k < 0) return -1;
  const Key& key = m_keys[static_cast<size_t>(k)];
  if (!key.found) return 0;
  version = key.version;
  return 1;
}

}  // namespace tarvik_widl

