// The user-defined areas of code page 936, mapped as Windows maps them: to
// the private-use characters U+E000..U+E765, in this order:
//   AAA1..AFFE (rows AA..AF, trail A1..FE)        U+E000..U+E233
//   F8A1..FEFE (rows F8..FE, trail A1..FE)        U+E234..U+E4C5
//   A140..A7A0 (rows A1..A7, trail 40..7E, 80..A0) U+E4C6..U+E765
// Both terminal backends convert these themselves, so that the POSIX C
// library (which leaves them undefined) and Windows agree. Internal to the
// platform library.
#pragma once

namespace tarvik_terminal {

// The private-use character of the double-byte code lead:trail, or 0 when
// it lies in none of the areas.
inline unsigned CP936UserAreaChar(unsigned char lead, unsigned char trail) {
  if (lead >= 0xAA && lead <= 0xAF && trail >= 0xA1 && trail <= 0xFE)
    return 0xE000u + (lead - 0xAAu) * 94u + (trail - 0xA1u);
  if (lead >= 0xF8 && lead <= 0xFE && trail >= 0xA1 && trail <= 0xFE)
    return 0xE234u + (lead - 0xF8u) * 94u + (trail - 0xA1u);
  if (lead >= 0xA1 && lead <= 0xA7 && trail >= 0x40 && trail <= 0xA0 && trail != 0x7F)
    return 0xE4C6u + (lead - 0xA1u) * 96u + (trail < 0x7F ? trail - 0x40u : trail - 0x41u);
  return 0;
}

// The double-byte code of a private-use character of the areas; false for
// any other character.
inline bool CP936UserAreaCode(unsigned ch, unsigned char& lead, unsigned char& trail) {
  if (ch < 0xE000u || ch > 0xE765u) return false;
  unsigned i = ch - 0xE000u;
  if (i < 564u) {  // 6 rows of 94
    lead = static_cast<unsigned char>(0xAA + i / 94u);
    trail = static_cast<unsigned char>(0xA1 + i % 94u);
  } else if ((i -= 564u) < 658u) {  // 7 rows of 94
    lead = static_cast<unsigned char>(0xF8 + i / 94u);
    trail = static_cast<unsigned char>(0xA1 + i % 94u);
  } else {  // 7 rows of 96
    i -= 658u;
    lead = static_cast<unsigned char>(0xA1 + i / 96u);
    const unsigned t = i % 96u;
    trail = static_cast<unsigned char>(t < 63u ? 0x40 + t : 0x41 + t);
  }
  return true;
}

}  // namespace tarvik_terminal
