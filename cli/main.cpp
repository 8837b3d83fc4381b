// tarvik: a host of the knowledge-base library for a person at a terminal.
//
// It drives the library as a desktop application does (the shell and its
// info window, InitUKDLDoc, a message loop until the web knowledge base has
// loaded) and prints what it finds. Arguments are converted from the
// terminal's encoding to code page 936 before they reach the library (on
// Windows read as wide characters), and everything printed back again;
// JSON is UTF-8. The commands are in the
// table of Commands.cpp, each in a file of its own.

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <new>

#include "cli/Commands.h"
#include "platform/clock.h"
#include "cli/Terminal.h"
#include "platform/FileLock.h"
#include "platform/files.h"

namespace tarvik_cli {

namespace {

// Writes a note (code page 936) on standard error, in JSON mode too; when
// the terminal cannot show some character, every byte outside printable
// ASCII as \xNN.
void WriteNote(const std::string& strCP936) {
  std::string out;
  if (!CP936ToTerminal(strCP936, out)) out = EscapeBytes(strCP936);
  WriteOut(out, stderr);
}

// Takes the knowledge base's lock for the command's whole run: exclusive
// for a command that may save, shared for one that only reads. When
// another process holds it, says so on standard error and waits until the
// deadline. Without an index file there is nothing to guard (the command
// fails to open it) and no lock file is made; when the lock file cannot be
// made (a folder the user may not write, where no save can succeed either)
// the command runs without it. A lock path that cannot serve (a folder, a
// FIFO, a symbolic link, a file this user may not open) stops a command
// that may save; one that only reads runs unlocked with a warning.
bool LockKnowledgeBase(const COptions& o, const CCommand& command, CFileLock& lock, CFailure& failure) {
  if (command.access == KBAccess::None) return true;
  const std::string index = PathsOf(o).strIndex;
  unsigned nMode = 0;
  if (!tarvik_file::GetFileMode(index.c_str(), &nMode)) return true;
  const CString lockPath = CFileLock::LockPathFor(index.c_str());
  const BOOL bExclusive = command.access == KBAccess::Write;
  if (lock.Acquire(lockPath, bExclusive, 0) || lock.GetFailure() == CFileLock::kCannotCreate) return true;
  if (lock.GetFailure() != CFileLock::kBusy) {
    const std::string what = "the lock file " + NativeToCP936(S(lockPath)) + " " + S(lock.GetReason());
    if (bExclusive) {
      failure = {EXIT_FILES, "lock", what + "; a command that may save does not run without its lock"};
      return false;
    }
    WriteNote("tarvik: warning: " + what + "; reading without the lock\n");
    return true;
  }
  auto left = [&o] { return static_cast<DWORD>(std::min<int64_t>(tarvik_clock::MsLeft(o.deadline), INFINITE - 1)); };
  auto holder = [&lock] {
    return lock.GetHolder().IsEmpty() ? std::string("another process") : S(lock.GetHolder());
  };
  auto seconds = [](int n) { return std::to_string(n) + (n == 1 ? " second" : " seconds"); };
  if (o.nWait == 0) {
    failure = {EXIT_FILES, "locked",
               "the knowledge base " + NativeToCP936(index) + " is in use by " + holder() + "; not waiting (--wait 0)"};
    return false;
  }
  CText note;
  note << "tarvik: the knowledge base ";
  note.Native(index) << " is in use by " << holder() << "; waiting up to " << seconds(o.nWait) << "\n";
  if (!o.bQuiet) WriteNote(note.Bytes());
  if (lock.Acquire(lockPath, bExclusive, left())) return true;
  if (lock.GetFailure() != CFileLock::kBusy) {
    failure = {EXIT_FILES, "lock", "the lock file " + NativeToCP936(S(lockPath)) + " " + S(lock.GetReason())};
    return false;
  }
  failure = {EXIT_FILES, "locked",
             "the knowledge base " + NativeToCP936(index) + " is in use by " + holder() + "; gave up after " +
                 seconds(o.nWait)};
  return false;
}

// The command itself: options, the lock, the command's run.
int RunCommand(int argc, char** argv) {
  COptions o;
  CFailure f;
  if (!ParseOptions(argc, argv, o, f)) return Fail(o, f);
  if (o.strCommand == "help" || o.bHelp) return CmdHelp(o);
  if (o.strCommand.empty() && o.bVersion) return CmdVersion(o);
  if (o.strCommand.empty()) {
    WriteOut(UsageText(), stderr);
    return EXIT_USAGE;
  }
  const CCommand* command = FindCommand(o.strCommand);
  if (!command) return Fail(o, UnknownCommand(o.strCommand));
  CFileLock lock;
  if (!LockKnowledgeBase(o, *command, lock, f)) return Fail(o, f);
  return command->pfnRun(o);
}

// True when the arguments ask for JSON (for a failure found before the
// options are parsed, or after they are gone).
bool WantsJson(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--") == 0) return false;
    if (std::strcmp(argv[i], "--json") == 0) return true;
  }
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
  // Memory running out anywhere in a command ends it here: what it held is
  // freed on the way, nothing is saved after it, and it says so.
  try {
    return RunCommand(argc, argv);
  } catch (const std::bad_alloc&) {
  }
  try {
    COptions o;
    o.bJson = WantsJson(argc, argv);
    return Fail(o, {EXIT_FILES, "no-memory", "out of memory"});
  } catch (const std::bad_alloc&) {
    std::fputs("tarvik: out of memory\n", stderr);
    return EXIT_FILES;
  }
}

}  // namespace tarvik_cli

#if defined(_WIN32)
#  include <shellapi.h>

#  include <vector>

#  include "cli/authoring/Encoding.h"
#  include "platform/terminal.h"

namespace {

// The command line as the user typed it, read as wide characters (the run
// time's argv went through the system's code page, which may lack the
// characters), each argument in code page 936. false with problem set when
// an argument holds a character code page 936 does not have.
bool WideArguments(std::vector<std::string>& args, std::string& problem) {
  int nArgs = 0;
  LPWSTR* ppArgs = ::CommandLineToArgvW(::GetCommandLineW(), &nArgs);
  if (!ppArgs) {
    problem = "cannot read the command line";
    return false;
  }
  bool bOK = true;
  for (int i = 0; i < nArgs && bOK; ++i) {
    const int nWide = static_cast<int>(wcslen(ppArgs[i]));
    std::string utf8;
    const int nBytes = ::WideCharToMultiByte(CP_UTF8, 0, ppArgs[i], nWide, nullptr, 0, nullptr, nullptr);
    utf8.resize(static_cast<size_t>(nBytes > 0 ? nBytes : 0));
    if (nBytes > 0) ::WideCharToMultiByte(CP_UTF8, 0, ppArgs[i], nWide, &utf8[0], nBytes, nullptr, nullptr);
    CString cp;
    size_t bad = 0;
    if (tarvik_terminal::ConvertText("UTF-8", "CP936", utf8.data(), utf8.size(), cp, &bad)) {
      args.emplace_back(cp.GetString(), static_cast<size_t>(cp.GetLength()));
    } else if (i == 0) {
      args.emplace_back("tarvik");  // the program's own path plays no part
    } else {
      problem = "argument " + std::to_string(i) + " holds " + tarvik_cli::DescribeChar(utf8.substr(bad)) +
                ", which code page 936 does not have";
      bOK = false;
    }
  }
  ::LocalFree(ppArgs);
  return bOK;
}

}  // namespace

int main(int, char**) {
  std::vector<std::string> args;
  std::string problem;
  if (!WideArguments(args, problem)) {
    std::fprintf(stderr, "tarvik: %s\n", problem.c_str());
    return tarvik_cli::EXIT_USAGE;
  }
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  return tarvik_cli::Run(static_cast<int>(args.size()), argv.data());
}
#else
int main(int argc, char** argv) { return tarvik_cli::Run(argc, argv); }
#endif
