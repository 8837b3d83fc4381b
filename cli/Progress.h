// The line a download shows on a terminal while it runs: bytes so far,
// the total and a percentage when the size is known, the speed and the
// time left.
#pragma once

#include <cstdint>
#include <string>

namespace tarvik_cli {

// "1.2 MB of 4.8 MB (25%), 310 KB/s, 12 s left" after nSeconds (> 0) with
// nGot of nTotal bytes; without a total (0) "1.2 MB, 310 KB/s". Sizes in
// B, KB, MB, GB (powers of 1000), one decimal from KB up; the speed as a
// size per second; the time left in s, min or h, shown only while the speed
// is above nothing.
std::string ProgressLine(uint64_t nGot, uint64_t nTotal, double nSeconds);

}  // namespace tarvik_cli
