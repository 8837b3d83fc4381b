// The knowledge base that the crash test's child works on, shared by the
// child and the test: an index, a local knowledge base in a folder of its
// own, and two web knowledge bases with the same services in different
// versions, so that every opening refreshes what the index lists.
#pragma once

#include <string>
#include <vector>

#include "reliability_test_util.h"

namespace reliability {

constexpr int kCrashServices = 24;

inline TestService CrashService(int i, bool bSecondWeb) {
  const std::string n = std::to_string(i);
  return {"svc" + n, "run", "p" + std::to_string(i % 3) + ".example", bSecondWeb ? "0002" : "0001",
          std::string(bSecondWeb ? "http://web-b/" : "http://web-a/") + n};
}

inline std::vector<TestService> CrashWeb(bool bSecondWeb) {
  std::vector<TestService> all;
  for (int i = 0; i < kCrashServices; ++i) all.push_back(CrashService(i, bSecondWeb));
  return all;
}

// File names inside the folder.
constexpr const char* kCrashIndex = "index.ukdl";
constexpr const char* kCrashLocal = "kb/local.widl";
constexpr const char* kCrashWebA = "web-a.widl";
constexpr const char* kCrashWebB = "web-b.widl";

// What the child reports on its standard output, one byte as each step
// begins.
constexpr char kPhaseOpen = 'o';     // opening, loader, refresh by the completion
constexpr char kPhaseGet = 'g';      // a request (imports a service the index lacks)
constexpr char kPhaseRemove = 'r';   // a removal: index first, then the local knowledge base
constexpr char kPhaseClose = 'c';    // the document destroyed

}  // namespace reliability
