// What each backend provides to the portable whole-file reading and mapping
// (platform/files.cpp). Internal to the platform library.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tarvik_fileread {

// Opens pszPath (not empty) for reading without waiting (a FIFO with no
// writer does not block) and gives its size. kReadOK with h open; or
// kReadCannotOpen, kReadNotAFile (anything but a regular, disk file),
// kReadFailed, with nothing open and nError the system's error (0 for
// kReadNotAFile).
int Open(const char* pszPath, intptr_t& h, unsigned long long& nSize, unsigned& nError);
// Reads up to n bytes at p, retrying interrupted and short reads: the count
// read (less than n only at the end of the file), or -1 with nError set.
long long Read(intptr_t h, char* p, size_t n, unsigned& nError);
void Close(intptr_t h);
// The first n (> 0) bytes of the open file, mapped read-only; the view
// outlives h. Null, with nError set, when the file cannot be mapped.
const char* Map(intptr_t h, size_t n, unsigned& nError);
void Unmap(const char* p, size_t n);
// The error of an empty or missing path (ENOENT, ERROR_FILE_NOT_FOUND).
extern const unsigned kNoSuchFile;

}  // namespace tarvik_fileread
