/*
 * Cuts a fuzzer's bytes into documents and small values, and gives the targets scratch files, a
 * file system without syncs and checks that abort. Input only moves forward, so the order of a
 * target's reads decides what each byte means. Failures go through Check; since abort skips exit
 * handlers, the scratch folder is still there after a failed check.
 */
#include "FuzzInput.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace tarvik_fuzz {

CString Input::Document() {
  // The bytes "ab", NUL, "cd" give "ab", then "cd", then empty strings.
  const uint8_t* nul = static_cast<const uint8_t*>(std::memchr(m_p, 0, static_cast<size_t>(m_end - m_p)));
  const uint8_t* stop = nul ? nul : m_end;
  CString text(reinterpret_cast<const char*>(m_p), static_cast<int>(stop - m_p));
  m_p = nul ? nul + 1 : m_end;
  return text;
}

CString Input::SmallString() {
  // Byte moves m_p on before the remaining length is measured. A length byte of 37 asks for 5
  // bytes; if only 3 are left, the string has 3.
  size_t n = Byte() % 16;
  if (n > static_cast<size_t>(m_end - m_p)) n = static_cast<size_t>(m_end - m_p);
  CString s(reinterpret_cast<const char*>(m_p), static_cast<int>(n));
  m_p += n;
  return s;
}

namespace {
std::string g_folder;
void RemoveScratchFolder() {
  // The error code overload keeps a failed removal from throwing during exit.
  std::error_code ec;
  if (!g_folder.empty()) std::filesystem::remove_all(g_folder, ec);
}
}  // namespace

const std::string& ScratchFolder() {
  if (g_folder.empty()) {
    // In memory where the system offers it: replacing a file by a rename
    // on a disk file system may wait for the disk even without syncs.
    std::error_code ec;
    const std::filesystem::path base = std::filesystem::is_directory("/dev/shm", ec) && access("/dev/shm", W_OK) == 0
                                           ? std::filesystem::path("/dev/shm")
                                           : std::filesystem::temp_directory_path();
    std::string pattern = (base / "tarvik-fuzz-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so pattern holds the real folder name
    // afterwards.
    Check(mkdtemp(pattern.data()) != nullptr, "cannot make a scratch folder");
    g_folder = pattern;
    // Registered once, after the folder exists and g_folder has been constructed, so the handler
    // runs before that string is destroyed.
    std::atexit(RemoveScratchFolder);
  }
  return g_folder;
}

CString ScratchFile(const char* name) { return CString((ScratchFolder() + "/" + name).c_str()); }

bool WriteWholeFile(const CString& path, const CString& bytes) {
  std::ofstream out(path.GetString(), std::ios::binary | std::ios::trunc);
  out.write(bytes.GetString(), bytes.GetLength());
  return out.good();
}

namespace {
class NoSyncFileSystem : public CXMLFileSystem {
 public:
  // Reports success without doing anything; only the two syncs are overridden, so other operations
  // behave as in the base class.
  bool Sync(int) override { return true; }
  bool SyncDir(const char*) override { return true; }
};
}  // namespace

void InstallNoSyncFileSystem() {
  // Static because Install is given its address, which must stay valid after this function
  // returns.
  static NoSyncFileSystem fs;
  CXMLFileSystem::Install(&fs);
}

void SilenceMessageBoxes() {
  AfxSetMessageBoxHandler([](const char*, UINT, UINT) { return IDOK; });
}

void Check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  std::abort();
}

namespace {
void Show(const char* label, const CString& text) {
  std::fprintf(stderr, "%s (%d bytes):\n", label, text.GetLength());
  for (int i = 0; i < text.GetLength(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // A backslash is escaped as well, so a shown \x0D can only be a carriage return and not four
    // characters of the text. Differences in line endings become visible this way.
    if (c == '\n' || (c >= 0x20 && c < 0x7F && c != '\\')) std::fputc(c, stderr);
    else std::fprintf(stderr, "\\x%02X", c);
  }
  std::fputc('\n', stderr);
}
}  // namespace

void CheckSame(const CString& expected, const CString& actual, const char* what) {
  if (expected == actual) return;
  Show("expected", expected);
  Show("actual", actual);
  Check(false, what);
}

}  // namespace tarvik_fuzz
