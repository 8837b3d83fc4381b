// Real files for tests: a temporary folder removed with all it holds, and
// whole-file reads and writes.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "platform/platform.h"

// A fresh folder under the system's temporary folder, removed with all it
// holds when the object goes.
class TempDir {
 public:
  TempDir() {
    std::random_device rd;
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 100 && m_path.empty(); ++attempt) {
      std::filesystem::path candidate = base / ("tarvik-test-" + std::to_string(rd()));
      std::error_code ec;
      if (std::filesystem::create_directory(candidate, ec)) m_path = candidate;
    }
    EXPECT_FALSE(m_path.empty()) << "cannot make a temporary folder";
  }
  ~TempDir() {
    std::error_code ec;
    if (!m_path.empty()) std::filesystem::remove_all(m_path, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  std::filesystem::path Root() const { return m_path; }
  CString Path(const std::string& name) const { return CString((m_path / name).string().c_str()); }

 private:
  std::filesystem::path m_path;
};

inline void WriteFile(const CString& path, const std::string& bytes) {
  std::ofstream out(path.GetString(), std::ios::binary | std::ios::trunc);
  out << bytes;
  ASSERT_TRUE(out.good()) << path.GetString();
}

inline std::string ReadFile(const CString& path) {
  std::ifstream in(path.GetString(), std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline std::string Str(const CString& s) { return std::string(s.GetString(), static_cast<size_t>(s.GetLength())); }
