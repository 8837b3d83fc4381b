// The line a download shows on a terminal.
#include <gtest/gtest.h>

#include "cli/Progress.h"

namespace {

TEST(Progress, SaysHowMuchHowFastAndHowLong) {
  struct {
    uint64_t got, total;
    double seconds;
    const char* line;
  } rows[] = {
      {0, 0, 1, "0 B, 0 B/s"},
      {2048, 0, 8, "2.0 KB, 256 B/s"},  // a small body coming slowly, size not known
      {2048, 8192, 8, "2.0 KB of 8.2 KB (25%), 256 B/s, 24 s left"},
      {1200000, 4800000, 2, "1.2 MB of 4.8 MB (25%), 600.0 KB/s, 6 s left"},
      {47000000, 47000000, 1.5, "47.0 MB of 47.0 MB (100%), 31.3 MB/s"},
      {500000000, 1000000000, 100, "500.0 MB of 1.0 GB (50%), 5.0 MB/s, 2 min left"},
      {1000000, 100000000, 100, "1.0 MB of 100.0 MB (1%), 10.0 KB/s, 2.8 h left"},
      {999999, 2000000, 10, "1.0 MB of 2.0 MB (49%), 100.0 KB/s, 10 s left"},
      {5000, 4000, 1, "5.0 KB of 4.0 KB (100%), 5.0 KB/s"},  // more than said: no time left
      {1000, 120000, 1, "1.0 KB of 120.0 KB (0%), 1.0 KB/s, 2 min left"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.line);
    EXPECT_EQ(tarvik_cli::ProgressLine(row.got, row.total, row.seconds), row.line);
  }
}

}  // namespace
