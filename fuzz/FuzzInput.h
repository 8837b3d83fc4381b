// What the fuzz targets share: reading a fuzzer's bytes as documents and a
// sequence of operations, a scratch folder for the files they write, a file
// system without syncs (a fuzzer saves thousands of times a second), and a
// check that stops the run with a message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "linedoc/XMLDoc.h"
#include "platform/platform.h"

namespace tarvik_fuzz {

// The input: documents separated by NUL bytes (which no document may
// hold), then the bytes that choose the operations and their arguments.
class Input {
 public:
  Input(const uint8_t* data, size_t size) : m_p(data), m_end(data + size) {}
  // The bytes up to the next NUL (which is consumed) or the end.
  CString Document();
  bool Empty() const { return m_p == m_end; }
  // The next byte; 0 once the input is used up.
  uint8_t Byte() { return m_p == m_end ? 0 : *m_p++; }
  // A short string: a length byte (0..15) and that many bytes.
  CString SmallString();

 private:
  const uint8_t* m_p;
  const uint8_t* m_end;
};

// A folder of this process, made on first use and removed at exit.
const std::string& ScratchFolder();
CString ScratchFile(const char* name);
bool WriteWholeFile(const CString& path, const CString& bytes);

// The real file system without the syncs, installed for the process: what
// a fuzzer checks does not depend on durability.
void InstallNoSyncFileSystem();

// Message boxes answer IDOK at once.
void SilenceMessageBoxes();

// Stops the run (abort) with the message when ok is false.
void Check(bool ok, const char* what);
// Stops the run when the texts differ, showing both (bytes escaped).
void CheckSame(const CString& expected, const CString& actual, const char* what);

}  // namespace tarvik_fuzz
