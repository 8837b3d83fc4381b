// What each backend of CFileLock provides to the portable part
// (platform/FileLock.cpp). Internal to the platform library.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/types.h"

namespace tarvik_filelock {

// Opens (creating when missing) the lock file: never through a symbolic
// link, never anything but a plain file. -1 on failure, with dwError set to
// the system's error.
intptr_t Open(const char* pszPath, DWORD& dwError);
void Close(intptr_t h);

// One try without waiting. On failure bBusy says whether another holder has
// it (worth trying again); dwError is the system's error.
bool TryLock(intptr_t h, bool bExclusive, bool& bBusy, DWORD& dwError);
// Gives up a lock this handle holds.
void Unlock(intptr_t h);

// Up to nSize bytes from the start of the file; 0 on failure.
size_t ReadStart(intptr_t h, char* pBuf, size_t nSize);
// Empties the file; false when it could not.
bool Truncate(intptr_t h);
// Writes the holder's text over the start of the (empty) file.
void WriteStart(intptr_t h, const char* pText, size_t nLen);

// This program's name (no folder) and the end of the line the holder writes
// ("\n" or "\r\n"), for the holder's text.
void ProgramName(char* pBuf, size_t nSize);
extern const char kLineEnd[];

// The error of an empty or missing lock path.
extern const DWORD kInvalidArgument;

// True for an error of Open that means no name may be made in the folder
// (no permission to write it, a read-only file system).
bool MayNotCreate(DWORD dwError);

}  // namespace tarvik_filelock
