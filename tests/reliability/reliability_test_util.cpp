/*
 * Gives the reliability tests their host window, the opening of an index with its web part, and a
 * file system in which one chosen step of saving one file fails. The failing file system
 * recognises the file by path when its temporary file is created and remembers the descriptor,
 * because the later write, flush, sync and close calls carry nothing else. Rename and folder sync
 * are matched by path again. Whatever is not made to fail goes on to CXMLFileSystem.
 */
#include "reliability_test_util.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>

#include "shell/Tarvik.h"
#include "ukdl/UKDLDoc.h"

namespace reliability {

namespace fs = std::filesystem;

BEGIN_MESSAGE_MAP(CHostWindow, CWnd)
  ON_MESSAGE(WM_WIDLKB_LOADED, OnWidlKBLoaded)
END_MESSAGE_MAP()

LRESULT CHostWindow::OnWidlKBLoaded(WPARAM wParam, LPARAM) {
  m_loaded.push_back(wParam);
  return 0;
}

// Messages taken here never reach OnWidlKBLoaded, so they are missing from m_loaded, which holds
// only dispatched ones.
int TakeHostNotices(CHostWindow& host) {
  int n = 0;
  MSG msg;
  while (PeekMessageA(&msg, host.GetSafeHwnd(), WM_WIDLKB_LOADED, WM_WIDLKB_LOADED, PM_REMOVE)) ++n;
  return n;
}

bool OpenWithWebPart(CUKDLDoc& doc, CTarvik& shell, CHostWindow& host, const CString& index,
                     const CString& local, const CString& web) {
  doc.m_strUKDLFile = index;
  doc.m_strLocalKBFile = local;
  doc.m_strWebKBFile = web;
  doc.m_hNotifyWnd = host.GetSafeHwnd();
  doc.m_hInfoWnd = shell.GetInfoWnd();
  // The shell keeps this pointer even when the opening fails; the crash child sets it back to null
  // before its document goes out of scope.
  shell.m_pUKDLDoc = &doc;
  if (doc.InitUKDLDoc(true) != 1) return false;
  // True means only that the state left 1, so a caller that needs the web knowledge base must
  // still check for 0.
  return AfxPumpMessagesUntil([&] { return doc.m_nWebKBState != 1; }, kDeadlineMs);
}

const char* SaveStepName(SaveStep step) {
  switch (step) {
    case SaveStep::kCreateTemp: return "create the temporary file";
    case SaveStep::kWrite: return "write";
    case SaveStep::kFlush: return "flush";
    case SaveStep::kSync: return "sync";
    case SaveStep::kClose: return "close";
    case SaveStep::kRename: return "rename";
    case SaveStep::kSyncDir: return "sync the folder";
  }
  return "?";
}

// m_dir is computed from m_file, so m_file must stay declared before it in the class.
FailingSaveOf::FailingSaveOf(const CString& file, SaveStep step)
    : m_file(Str(file)), m_dir(fs::path(m_file).parent_path().string()), m_step(step) {}

bool FailingSaveOf::Fails(SaveStep step, int fd) const {
  return m_step == step && std::find(m_fds.begin(), m_fds.end(), fd) != m_fds.end();
}

int FailingSaveOf::CreateTemp(const char* path, unsigned mode) {
  // Matches at position 0 only: for "/t/a.ukdl", "/t/a.ukdl.~7-1.tmp" is a match and
  // "/t/b.ukdl.~7-1.tmp" is not.
  const bool bMine = std::string(path).rfind(m_file + ".~", 0) == 0;
  if (bMine && m_step == SaveStep::kCreateTemp) {
    ++m_nFailures;
    return -1;
  }
  const int fd = CXMLFileSystem::CreateTemp(path, mode);
  if (bMine && fd >= 0) m_fds.push_back(fd);
  return fd;
}

bool FailingSaveOf::Write(int fd, const char* data, size_t n) {
  if (Fails(SaveStep::kWrite, fd)) {
    ++m_nFailures;
    CXMLFileSystem::Write(fd, data, n / 2);
    return false;
  }
  return CXMLFileSystem::Write(fd, data, n);
}

bool FailingSaveOf::Flush(int fd) {
  if (Fails(SaveStep::kFlush, fd)) {
    ++m_nFailures;
    return false;
  }
  return CXMLFileSystem::Flush(fd);
}

bool FailingSaveOf::Sync(int fd) {
  if (Fails(SaveStep::kSync, fd)) {
    ++m_nFailures;
    return false;
  }
  return CXMLFileSystem::Sync(fd);
}

bool FailingSaveOf::Close(int fd) {
  // Asked before the erase, since Fails looks the descriptor up in m_fds. The entry must go
  // because the system may reuse the number for another file, and the real close runs even when
  // failure is reported, so no descriptor leaks.
  const bool bFail = Fails(SaveStep::kClose, fd);
  m_fds.erase(std::remove(m_fds.begin(), m_fds.end(), fd), m_fds.end());
  const bool bClosed = CXMLFileSystem::Close(fd);
  if (bFail) {
    ++m_nFailures;
    return false;
  }
  return bClosed;
}

bool FailingSaveOf::Rename(const char* from, const char* to) {
  // Only the rename of a temporary file over the file fails; the undo of a
  // failed folder sync (the old file's second name back) goes through.
  if (m_step == SaveStep::kRename && m_file == to && std::string(from).rfind(m_file + ".~", 0) == 0 &&
      std::string(from).find(".tmp") != std::string::npos) {
    ++m_nFailures;
    return false;
  }
  return CXMLFileSystem::Rename(from, to);
}

bool FailingSaveOf::SyncDir(const char* dir) {
  if (m_step == SaveStep::kSyncDir && fs::path(dir) == fs::path(m_dir)) {
    ++m_nFailures;
    return false;
  }
  return CXMLFileSystem::SyncDir(dir);
}

std::vector<std::string> OtherFiles(const fs::path& folder, const std::vector<std::string>& keep) {
  std::vector<std::string> others;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_directory()) continue;
    // Generic form uses forward slashes, so a nested file compares equal to a keep entry such as
    // "kb/local.widl".
    const std::string rel = fs::relative(it->path(), folder).generic_string();
    if (std::find(keep.begin(), keep.end(), rel) == keep.end()) others.push_back(rel);
  }
  // Directory iteration has no specified order; sorting makes the result repeatable.
  std::sort(others.begin(), others.end());
  return others;
}

}  // namespace reliability
