// What the reliability tests share besides tests/support: a host window of
// the test's own, a file system that fails one step of the saves of one
// file, and the opening of an index with the web part the way a host does it.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "linedoc/XMLDoc.h"
#include "platform/platform.h"
#include "tests/support/files.h"
#include "tests/support/kb_text.h"
#include "tests/support/scoped_file_system.h"

class CUKDLDoc;
class CTarvik;

namespace reliability {

// Long enough for a loaded machine under a sanitizer; a run that passes
// never waits for it.
constexpr DWORD kDeadlineMs = 30000;

// A hidden window of the host that counts the WM_WIDLKB_LOADED it receives.
class CHostWindow : public CWnd {
 public:
  std::vector<WPARAM> m_loaded;  // wParam of each WM_WIDLKB_LOADED, in order
  afx_msg LRESULT OnWidlKBLoaded(WPARAM wParam, LPARAM lParam);
  DECLARE_MESSAGE_MAP_FOR(CHostWindow)
};

// Removes the WM_WIDLKB_LOADED queued for the host window without
// dispatching anything else; returns how many there were.
int TakeHostNotices(CHostWindow& host);

// Fills in doc's three files and both windows and opens it with the web
// part; then pumps messages until the loader's completion has been handled
// (m_nWebKBState no longer 1). False when the opening failed or the
// deadline passed.
bool OpenWithWebPart(CUKDLDoc& doc, CTarvik& shell, CHostWindow& host, const CString& index,
                     const CString& local, const CString& web);

// The steps of a save, as CXMLFileSystem runs them.
enum class SaveStep { kCreateTemp, kWrite, kFlush, kSync, kClose, kRename, kSyncDir };
const char* SaveStepName(SaveStep step);

// The real file system, failing the given step of every save of one file
// (matched by its path; the folder sync by the file's folder). A write that
// fails writes half its bytes first, as a full disk does. Saves of other
// files go through unchanged.
class FailingSaveOf : public CXMLFileSystem {
 public:
  FailingSaveOf(const CString& file, SaveStep step);
  int CreateTemp(const char* path, unsigned mode) override;
  bool Write(int fd, const char* data, size_t n) override;
  bool Flush(int fd) override;
  bool Sync(int fd) override;
  bool Close(int fd) override;
  bool Rename(const char* from, const char* to) override;
  bool SyncDir(const char* dir) override;

  int m_nFailures = 0;  // how often a step was failed

 private:
  bool Fails(SaveStep step, int fd) const;

  std::string m_file;
  std::string m_dir;
  SaveStep m_step;
  std::vector<int> m_fds;  // open temporary files of m_file
};

// The names in folder (recursively, relative to it) that are not in keep.
std::vector<std::string> OtherFiles(const std::filesystem::path& folder, const std::vector<std::string>& keep);

}  // namespace reliability
