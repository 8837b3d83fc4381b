// What every test suite needs of real files: a temporary folder removed
// with all it holds, whole-file reads and writes, the test data folder,
// numbers from the environment, and a CString as a std::string.
#pragma once

#include <filesystem>
#include <string>

#include "platform/platform.h"

// A fresh folder under the system's temporary folder, removed with all it
// holds when the object goes. A folder that cannot be made fails the test.
class TempDir {
 public:
  explicit TempDir(const char* prefix = "tarvik-test-");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& Root() const { return m_path; }
  // A name inside the folder, as the library takes paths and as a string.
  CString Path(const std::string& name) const;
  std::string File(const std::string& name) const;
  // The names directly in the folder, sorted, each followed by ";".
  std::string Listing() const;

 private:
  std::filesystem::path m_path;
};

// Writes bytes as the whole file (created or truncated); false, and a test
// failure naming the file, when that fails.
bool WriteBytes(const std::filesystem::path& path, const std::string& bytes);
bool WriteBytes(const std::string& path, const std::string& bytes);
bool WriteBytes(const char* path, const std::string& bytes);
bool WriteBytes(const CString& path, const std::string& bytes);

// The whole file; "" when it cannot be read.
std::string ReadBytes(const std::filesystem::path& path);
std::string ReadBytes(const std::string& path);
std::string ReadBytes(const char* path);
std::string ReadBytes(const CString& path);

// The bytes of s, NULs included.
std::string Str(const CString& s);

// rel inside the test data folder (tests/data): $TARVIK_TEST_DATA when set,
// else the folder the tests were built from.
std::string TestDataPath(const std::string& rel);

// The environment variable name as a decimal number; fallback when it is
// unset or empty.
unsigned long EnvNumber(const char* name, unsigned long fallback);
// The environment variable name; "" when it is unset.
std::string EnvText(const char* name);

// A POSIX path, as the environment of a test gives it, as this program
// names it: on Windows (under Wine) through the drive Z: of the POSIX root.
std::string HostPath(const std::string& path);

// UTF-8 (as the test sources are written) in code page 936 (GBK); a failed
// conversion fails the test.
std::string Gbk(const std::string& utf8);
// A fixture file: UTF-8 text with \n, stored as the library's files are
// (GBK, CRLF).
std::string GbkFile(const std::string& utf8);
