// Installs a file system for the line documents' saves for the life of a
// scope, then puts the previous one back. Header only: it uses whichever
// line-document library the test program links.
#pragma once

#include "linedoc/XMLDoc.h"

class ScopedFileSystem {
 public:
  explicit ScopedFileSystem(CXMLFileSystem* fs) : m_prev(CXMLFileSystem::Install(fs)) {}
  ~ScopedFileSystem() { CXMLFileSystem::Install(m_prev); }
  ScopedFileSystem(const ScopedFileSystem&) = delete;
  ScopedFileSystem& operator=(const ScopedFileSystem&) = delete;

 private:
  CXMLFileSystem* m_prev;
};
