/*
 * Builds scratch folders, knowledge-base texts and injected file errors for the reliability tests.
 * A test writes generated WIDL and UKDL text to a temporary folder, opens it through
 * OpenWithWebPart, and receives load notices either by dispatching them to CHostWindow or by
 * counting them with TakeHostNotices. FailingSaveOf stands between a save and the real file system
 * and breaks one chosen step for one chosen file. It recognises that file by the name of its
 * temporary copy and then follows the descriptors it got for it, so other files are saved
 * normally.
 */
#include "ReliabilityUtil.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>

#include "shell/Tarvik.h"
#include "ukdl/UKDLDoc.h"

namespace reliability {

namespace fs = std::filesystem;

TempFolder::TempFolder(const char* prefix) {
  std::random_device rd;
  const fs::path base = fs::temp_directory_path();
  // create_directory reports false for a folder that already exists, so only a newly made one is
  // accepted and no other run's files are shared. After 100 failures m_path stays empty.
  for (int attempt = 0; attempt < 100 && m_path.empty(); ++attempt) {
    fs::path candidate = base / (prefix + std::to_string(rd()));
    std::error_code ec;
    if (fs::create_directory(candidate, ec)) m_path = candidate;
  }
}

TempFolder::~TempFolder() {
  // The error_code form keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  if (!m_path.empty()) fs::remove_all(m_path, ec);
}

bool WriteBytes(const CString& path, const std::string& bytes) {
  std::ofstream out(path.GetString(), std::ios::binary | std::ios::trunc);
  out << bytes;
  return out.good();
}

// A file that cannot be opened yields an empty string, the same as an empty file.
std::string ReadBytes(const CString& path) {
  std::ifstream in(path.GetString(), std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Copies by length, so embedded zero bytes survive.
std::string Str(const CString& s) { return std::string(s.GetString(), static_cast<size_t>(s.GetLength())); }

std::string WidlText(const std::vector<ServiceSpec>& services, int nFirstBinding) {
  std::string text = "<widl version=\"2.0\">\n";
  int nBinding = nFirstBinding;
  for (const ServiceSpec& s : services) {
    char num[16];
    // The number ties a service to its binding: starting from 7, the first service has input
    // "0007" and the binding after it is named "0007", the next pair "0008".
    std::snprintf(num, sizeof num, "%04d", nBinding++);
    text += "<service name=\"" + s.name + "\" extend=\"" + s.extend + "\" provider=\"" + s.provider +
            "\" ver=\"" + s.ver + "\" url=\"" + s.url + "\" method=\"post\" input=\"" + num + "\"/>\n";
    text += "<binding name=\"" + std::string(num) + "\" type=\"input\">\n";
    text += "<variable name=\"q\" formname=\"query\"/>\n";
    text += "</binding>\n";
  }
  text += "</widl>\n";
  return text;
}

std::string UkdlText(const std::vector<ServiceSpec>& entries) {
  std::string text =
      "<ukdl url=\"http://kb.tarvik.example/query\" method=\"post\">\n"
      "<auth name=\"tester\" id=\"42\" date=\"2024-01-01\"/>\n";
  for (const ServiceSpec& s : entries) {
    text += "<service name=\"" + s.name + "\" extend=\"" + s.extend + "\" provider=\"" + s.provider +
            "\" version=\"" + s.ver + "\" position=\"local.widl\"/>\n";
  }
  text +=
      "<input>\n"
      "<variable name=\"q\" formname=\"query\"/>\n"
      "</input>\n"
      "</ukdl>\n";
  return text;
}

BEGIN_MESSAGE_MAP(CHostWindow, CWnd)
  ON_MESSAGE(WM_WIDLKB_LOADED, OnWidlKBLoaded)
END_MESSAGE_MAP()

LRESULT CHostWindow::OnWidlKBLoaded(WPARAM wParam, LPARAM) {
  m_loaded.push_back(wParam);
  return 0;
}

// Removes the notices without dispatching them, so OnWidlKBLoaded does not run and m_loaded stays
// as it was.
int TakeHostNotices(CHostWindow& host) {
  int n = 0;
  MSG msg;
  while (PeekMessageA(&msg, host.GetSafeHwnd(), WM_WIDLKB_LOADED, WM_WIDLKB_LOADED, PM_REMOVE)) ++n;
  return n;
}

// The files and windows are set before InitUKDLDoc, which works from them. The shell keeps a plain
// pointer to doc, so doc must outlive that use. The result is false if the start fails, or if the
// web part is still in state 1 when the pump stops at its deadline or on WM_QUIT.
bool OpenWithWebPart(CUKDLDoc& doc, CTarvik& shell, CHostWindow& host, const CString& index,
                     const CString& local, const CString& web) {
  doc.m_strUKDLFile = index;
  doc.m_strLocalKBFile = local;
  doc.m_strWebKBFile = web;
  doc.m_hNotifyWnd = host.GetSafeHwnd();
  doc.m_hInfoWnd = shell.GetInfoWnd();
  shell.m_pUKDLDoc = &doc;
  if (doc.InitUKDLDoc(true) != 1) return false;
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

FailingSaveOf::FailingSaveOf(const CString& file, SaveStep step)
    : m_file(Str(file)), m_dir(fs::path(m_file).parent_path().string()), m_step(step) {}

bool FailingSaveOf::Fails(SaveStep step, int fd) const {
  return m_step == step && std::find(m_fds.begin(), m_fds.end(), fd) != m_fds.end();
}

int FailingSaveOf::CreateTemp(const char* path, unsigned mode) {
  // The prefix must stand at the very start: for "a.widl" the path "a.widl.~1" matches, while
  // "b.widl.~1" does not.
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
    // Half the data is really written, 50 bytes of 100, so the caller is left with a partial
    // temporary file as after a full disk.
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
  // Decided before the descriptor is forgotten, since Fails looks it up in m_fds. It is dropped
  // from the list because the system may give the same number to another file. The real close
  // happens even when a failure is reported, so no descriptor leaks.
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
  // The error_code forms end the walk quietly: a missing folder gives an empty list, and an error
  // midway gives what was found so far.
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_directory()) continue;
    // Relative with forward slashes, so entries in keep are written like "sub/a.xml" on either
    // platform.
    const std::string rel = fs::relative(it->path(), folder).generic_string();
    if (std::find(keep.begin(), keep.end(), rel) == keep.end()) others.push_back(rel);
  }
  // Directory order is unspecified; sorting lets tests compare the list directly.
  std::sort(others.begin(), others.end());
  return others;
}

}  // namespace reliability
