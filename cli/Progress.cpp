/*
 * Formats one line of download progress from two byte counts and the elapsed time. ProgressLine
 * puts it together, with Size for the amounts and the speed and Duration for the time left;
 * nothing is kept between calls.
 */
#include "cli/Progress.h"

#include <cstdio>

namespace tarvik_cli {

namespace {

std::string Size(double n) {
  static const char* const kUnits[] = {"KB", "MB", "GB", "TB"};
  char buf[32];
  if (n < 1000) {
    std::snprintf(buf, sizeof buf, "%.0f B", n);
    return buf;
  }
  int unit = 0;
  n /= 1000;
  // From 999.95 on, one decimal would round to 1000.0, so the next unit is taken: 999960 bytes are
  // 999.96 KB and come out as "1.0 MB".
  while (n >= 999.95 && unit < 3) {
    n /= 1000;
    ++unit;
  }
  std::snprintf(buf, sizeof buf, "%.1f %s", n, kUnits[unit]);
  return buf;
}

std::string Duration(double seconds) {
  char buf[32];
  if (seconds < 60) std::snprintf(buf, sizeof buf, "%.0f s", seconds < 1 ? 1.0 : seconds);
  else if (seconds < 3600) std::snprintf(buf, sizeof buf, "%.0f min", seconds / 60);
  else std::snprintf(buf, sizeof buf, "%.1f h", seconds / 3600);
  return buf;
}

}  // namespace

std::string ProgressLine(uint64_t nGot, uint64_t nTotal, double nSeconds) {
  std::string line = Size(static_cast<double>(nGot));
  const double speed = nSeconds > 0 ? static_cast<double>(nGot) / nSeconds : 0;
  if (nTotal) {
    // Capped so that the percentage stays at 100 when more bytes arrive than the total promised.
    const uint64_t got = nGot < nTotal ? nGot : nTotal;
    char pct[16];
    std::snprintf(pct, sizeof pct, "%u%%", static_cast<unsigned>(got * 100 / nTotal));
    line += " of " + Size(static_cast<double>(nTotal)) + " (" + pct + ")";
  }
  line += ", " + Size(speed) + "/s";
  if (nTotal && speed > 0 && nGot < nTotal) line += ", " + Duration(static_cast<double>(nTotal - nGot) / speed) + " left";
  return line;
}

}  // namespace tarvik_cli
