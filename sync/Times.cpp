// Times: the statement's UTC form, HTTP dates, the clock.
#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/nothrow.h"
#include "sync/Internal.h"

namespace tarvik_sync {

namespace {

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y = static_cast<int64_t>(yoe) + era * 400 + (m <= 2);
}

bool Digits(const std::string& s, size_t at, size_t n, unsigned& value) {
  if (at + n > s.size()) return false;
  value = 0;
  for (size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    value = value * 10 + static_cast<unsigned>(s[i] - '0');
  }
  return true;
}

}  // namespace

int64_t Now() { return static_cast<int64_t>(std::time(nullptr)); }

std::string FormatTime(int64_t nTime) {
  return NoThrowCall(std::string(), [&] {
    int64_t days = nTime / 86400, secs = nTime % 86400;
    if (secs < 0) {
      secs += 86400;
      --days;
    }
    int64_t y;
    unsigned m, d;
    CivilFromDays(days, y, m, d);
    char buf[48];
    std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02u:%02u:%02uZ", static_cast<long long>(y), m, d,
                  static_cast<unsigned>(secs / 3600), static_cast<unsigned>(secs / 60 % 60),
                  static_cast<unsigned>(secs % 60));
    return std::string(buf);
  });
}

bool ParseTime(const std::string& s, bool bDateOnly, int64_t& nTime) {
  unsigned y, mo, d, h = 23, mi = 59, se = 59;
  if (!Digits(s, 0, 4, y) || s.size() < 10 || s[4] != '-' || !Digits(s, 5, 2, mo) || s[7] != '-' ||
      !Digits(s, 8, 2, d))
    return false;
  if (s.size() == 10) {
    if (!bDateOnly) return false;
  } else if (s.size() != 20 || s[10] != 'T' || !Digits(s, 11, 2, h) || s[13] != ':' || !Digits(s, 14, 2, mi) ||
             s[16] != ':' || !Digits(s, 17, 2, se) || s[19] != 'Z') {
    return false;
  }
  static const unsigned kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (y < 1970 || mo < 1 || mo > 12 || d < 1 || d > kDays[mo - 1] || h > 23 || mi > 59 || se > 59) return false;
  const bool bLeap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  if (mo == 2 && d == 29 && !bLeap) return false;
  nTime = DaysFromCivil(y, mo, d) * 86400 + h * 3600 + mi * 60 + se;
  return true;
}

bool ParseHttpDate(const std::string& s, int64_t& nTime) {
  // "Sun, 06 Nov 1994 08:49:37 GMT"
  static const char kMonths[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
  if (s.size() != 29 || s[3] != ',' || s[4] != ' ' || s[7] != ' ' || s[11] != ' ' || s[16] != ' ' || s[19] != ':' ||
      s[22] != ':' || s[25] != ' ' || s.compare(26, 3, "GMT") != 0)
    return false;
  unsigned d, y, h, mi, se;
  if (!Digits(s, 5, 2, d) || !Digits(s, 12, 4, y) || !Digits(s, 17, 2, h) || !Digits(s, 20, 2, mi) ||
      !Digits(s, 23, 2, se))
    return false;
  const char* month = nullptr;
  for (int m = 0; m < 12 && !month; ++m)
    if (s.compare(8, 3, kMonths + 3 * m, 3) == 0) month = kMonths + 3 * m;
  if (!month) return false;
  char text[21];
  std::snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02uZ", y, static_cast<unsigned>((month - kMonths) / 3 + 1),
                d, h, mi, se);
  return ParseTime(text, false, nTime);
}

}  // namespace tarvik_sync
