// Small helpers of the line-document tests: a temporary folder and whole-file
// reads and writes.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "linedoc/XMLDoc.h"

namespace linedoc_test {

// Makes a fresh folder under the system's temporary directory and removes it with its contents
// when the scope ends. It cannot be copied, because two owners would each remove the same folder.
class TempDir {
 public:
  TempDir() {
    std::random_device rd;
    for (;;) {
      m_path = std::filesystem::temp_directory_path() / ("linedoc-" + std::to_string(rd()));
      // create_directory returns false when the name is already there, so a collision draws
      // another number; a real failure throws and ends the loop.
      if (std::filesystem::create_directory(m_path)) break;
    }
  }
  ~TempDir() {
    // The error_code overload reports a failed removal without throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  std::string Path() const { return m_path.string(); }
  std::string File(const std::string& name) const { return (m_path / name).string(); }
  // Names in the folder, sorted.
  std::string Listing() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(m_path)) names.push_back(e.path().filename().string());
    // Directory iteration has no fixed order; sorted, files b and a give "a;b;", and an empty
    // folder gives "".
    std::sort(names.begin(), names.end());
    std::string s;
    for (const auto& n : names) s += n + ";";
    return s;
  }

 private:
  std::filesystem::path m_path;
};

// Installs a file system for saves for the life of the scope.
class ScopedFileSystem {
 public:
  explicit ScopedFileSystem(CXMLFileSystem* p) : m_pOld(CXMLFileSystem::Install(p)) {}
  // Nested scopes must end innermost first, or an older file system is put back too early.
  ~ScopedFileSystem() { CXMLFileSystem::Install(m_pOld); }
  ScopedFileSystem(const ScopedFileSystem&) = delete;
  ScopedFileSystem& operator=(const ScopedFileSystem&) = delete;

 private:
  CXMLFileSystem* m_pOld;
};

inline std::string ReadBytes(const std::string& path) {
  // A file that cannot be opened reads as "", just like an empty one.
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace linedoc_test
