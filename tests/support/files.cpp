/*
 * Gives tests real files to work on and the text conversions to fill and compare them. The
 * overloads for reading and writing hand their path to one template each, which opens the file in
 * binary mode so bytes pass unchanged. Failures to create, write or convert are reported to the
 * running test without throwing, so callers carry on with an empty or partial result.
 */
#include "tests/support/files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

#include "platform/terminal.h"

namespace fs = std::filesystem;

TempDir::TempDir(const char* prefix) {
  std::random_device rd;
  const fs::path base = fs::temp_directory_path();
  // create_directory returns false both on an error and when the name already exists, so either
  // way m_path stays empty and another random number is tried, up to 100 times.
  for (int attempt = 0; attempt < 100 && m_path.empty(); ++attempt) {
    fs::path candidate = base / (prefix + std::to_string(rd()));
    std::error_code ec;
    if (fs::create_directory(candidate, ec)) m_path = candidate;
  }
  if (m_path.empty()) ADD_FAILURE() << "cannot make a temporary folder in " << base.string();
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  if (!m_path.empty()) fs::remove_all(m_path, ec);
}

CString TempDir::Path(const std::string& name) const { return CString(File(name).c_str()); }

std::string TempDir::File(const std::string& name) const { return (m_path / name).string(); }

std::string TempDir::Listing() const {
  std::vector<std::string> names;
  std::error_code ec;
  // Directory order is unspecified, hence the sort below: files b and a give "a;b;". An error ends
  // the walk with the names read so far.
  for (fs::directory_iterator it(m_path, ec), end; !ec && it != end; it.increment(ec))
    names.push_back(it->path().filename().string());
  std::sort(names.begin(), names.end());
  std::string s;
  for (const std::string& n : names) s += n + ";";
  return s;
}

namespace {

// Narrow paths open as narrow (the ANSI code page on Windows), fs::path as
// itself.
template <typename P>
bool WriteTo(const P& path, const std::string& shown, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing first flushes the buffer, so the check below also catches a write that fails late, as
  // well as a failed open.
  out.close();
  if (!out.good()) {
    ADD_FAILURE() << "cannot write " << shown;
    return false;
  }
  return true;
}

template <typename P>
std::string ReadFrom(const P& path) {
  std::ifstream in(path, std::ios::binary);
  // After a failed open the first iterator already equals the end one, which yields the empty
  // string.
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

bool WriteBytes(const fs::path& path, const std::string& bytes) { return WriteTo(path, path.string(), bytes); }
bool WriteBytes(const std::string& path, const std::string& bytes) { return WriteTo(path.c_str(), path, bytes); }
bool WriteBytes(const char* path, const std::string& bytes) { return WriteTo(path, path, bytes); }
bool WriteBytes(const CString& path, const std::string& bytes) {
  return WriteTo(path.GetString(), Str(path), bytes);
}

std::string ReadBytes(const fs::path& path) { return ReadFrom(path); }
std::string ReadBytes(const std::string& path) { return ReadFrom(path.c_str()); }
std::string ReadBytes(const char* path) { return ReadFrom(path); }
std::string ReadBytes(const CString& path) { return ReadFrom(path.GetString()); }

std::string Str(const CString& s) { return std::string(s.GetString(), static_cast<size_t>(s.GetLength())); }

std::string TestDataPath(const std::string& rel) {
  const char* dir = std::getenv("TARVIK_TEST_DATA");
  // A variable that is set but empty counts as unset.
  return std::string(dir != nullptr && *dir != '\0' ? dir : TARVIK_TEST_DATA_DIR) + "/" + rel;
}

unsigned long EnvNumber(const char* name, unsigned long fallback) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return fallback;
  // Parsing stops at the first non-digit: "12x" gives 12, and text with no digits gives 0, not the
  // fallback.
  return std::strtoul(value, nullptr, 10);
}

std::string EnvText(const char* name) {
  const char* value = std::getenv(name);
  // A std::string must not be built from a null pointer.
  return value ? value : "";
}

std::string HostPath(const std::string& path) {
#if defined(_WIN32)
  // For example, /tmp/a becomes Z:\tmp\a.
  std::string r = "Z:" + path;
  for (char& c : r)
    if (c == '/') c = '\\';
  return r;
#else
  return path;
#endif
}

std::string Gbk(const std::string& utf8) {
  CString out;
  // EXPECT rather than ASSERT, because ASSERT can only return from a void function.
  EXPECT_TRUE(tarvik_terminal::ConvertText("UTF-8", "CP936", utf8.data(), utf8.size(), out)) << utf8;
  return Str(out);
}

std::string GbkFile(const std::string& utf8) {
  std::string crlf;
  for (char c : utf8) {
    // "a\nb" becomes "a\r\nb". Input must use bare \n, since an existing \r would be doubled.
    // Going byte by byte is sound because \n never occurs inside a multibyte UTF-8 character.
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  return Gbk(crlf);
}
