// tarvik: a host of the knowledge-base library for a person at a terminal.
//
// It drives the library as a desktop application does (the shell and its
// info window, InitUKDLDoc, a message loop until the web knowledge base has
// loaded) and prints what it finds. Arguments are converted from the
// terminal's encoding to code page 936 before they reach the library, and
// everything printed back again; JSON is UTF-8. The commands are in the
// table of Commands.cpp, each in a file of its own.

#include <chrono>
#include <csignal>

#include "cli/Commands.h"
#include "cli/Terminal.h"
#include "platform/FileLock.h"
#include "platform/files.h"

namespace tarvik_cli {

namespace {

// Takes the knowledge base's lock for the command's whole run: exclusive
// for a command that may save, shared for one that only reads. When
// another process holds it, says so on standard error and waits until the
// deadline. Without an index file there is nothing to guard (the command
// fails to open it) and no lock file is made; when the lock file cannot be
// made (a folder the user may not write, where no save can succeed either)
// the command runs without it.
bool LockKnowledgeBase(const COptions& o, const CCommand& command, CFileLock& lock, CFailure& failure) {
  if (command.access == KBAccess::None) return true;
  const std::string index = PathsOf(o).strIndex;
  unsigned nMode = 0;
  if (!tarvik_file::GetFileMode(index.c_str(), &nMode)) return true;
  const CString lockPath = CFileLock::LockPathFor(index.c_str());
  const BOOL bExclusive = command.access == KBAccess::Write;
  if (lock.Acquire(lockPath, bExclusive, 0) || lock.GetError() != WAIT_TIMEOUT) return true;
  auto holder = [&lock] {
    return lock.GetHolder().IsEmpty() ? std::string("another process") : S(lock.GetHolder());
  };
  CText note;
  note << "tarvik: the knowledge base ";
  note.Native(index) << " is in use by " << holder() << "; waiting up to " << o.nWait
                     << (o.nWait == 1 ? " second\n" : " seconds\n");
  std::string out;
  if (!CP936ToTerminal(note.Bytes(), out)) out = EscapeBytes(note.Bytes());
  WriteOut(out, stderr);
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(o.deadline - std::chrono::steady_clock::now());
  const DWORD dwLeft = left.count() > 0 ? static_cast<DWORD>(left.count()) : 0;
  if (lock.Acquire(lockPath, bExclusive, dwLeft) || lock.GetError() != WAIT_TIMEOUT) return true;
  failure = {EXIT_FILES, "locked",
             "the knowledge base " + NativeToCP936(index) + " is in use by " + holder() + "; gave up after " +
                 std::to_string(o.nWait) + (o.nWait == 1 ? " second" : " seconds")};
  return false;
}

}  // namespace

int Run(int argc, char** argv) {
#if defined(SIGXFSZ)
  // A save past the file-size limit then fails as a save (EFBIG) and is
  // reported, instead of killing the command halfway through the write.
  std::signal(SIGXFSZ, SIG_IGN);
#endif
  InitTerminal();
  COptions o;
  CFailure f;
  if (!ParseOptions(argc, argv, o, f)) return Fail(o, f);
  if (o.strCommand == "help" || o.bHelp) return CmdHelp(o);
  if (o.strCommand.empty()) {
    WriteOut(UsageText(), stderr);
    return EXIT_USAGE;
  }
  const CCommand* command = FindCommand(o.strCommand);
  if (!command)
    return Fail(o, {EXIT_USAGE, "usage", "there is no command \"" + NativeToCP936(o.strCommand) + "\" (see tarvik --help)"});
  CFileLock lock;
  if (!LockKnowledgeBase(o, *command, lock, f)) return Fail(o, f);
  return command->pfnRun(o);
}

}  // namespace tarvik_cli

int main(int argc, char** argv) { return tarvik_cli::Run(argc, argv); }
