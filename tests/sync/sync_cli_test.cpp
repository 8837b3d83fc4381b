// tarvik keygen, sign, verify and sync, run as a user runs them, against
// the nginx that tests/sync/with_nginx starts around this program (under
// Wine too, where the cases go over plain HTTP).
#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <condition_variable>
#include <csignal>
#include <mutex>
#include <thread>
#endif

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/FileLock.h"
#include "tests/cli/json_keys.h"
#include "tests/support/files.h"
#if !defined(_WIN32)
#include "tests/sync/loopback_server.h"
#endif

#if !defined(_WIN32)
// POSIX leaves it to the program to declare this variable. Run copies the child's environment from
// it, and the interrupted download passes it on unchanged.
extern char** environ;
#endif

namespace fs = std::filesystem;

namespace {

// The status stays -1 when the command did not start or did not exit by itself, a value that none
// of the expected statuses uses.
struct Result {
  int rc = -1;
  std::string out, err;
};

// Maps each file name in the folder to its bytes, so comparing two snapshots reveals changed,
// added and removed files, including a temporary file left behind. The lock file is skipped
// because taking the lock must not count as a change. Subfolders are not entered.
std::map<std::string, std::string> Snapshot(const fs::path& dir) {
  std::map<std::string, std::string> r;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename() != "index.ukdl.lock") r[e.path().filename().string()] = ReadBytes(e.path());
  return r;
}

// Each test gets its own knowledge base in a temporary folder, but m_www is the one folder the web
// server serves to all of them. Tests therefore publish in subfolders of their own, such as cli,
// codes, fresh and limit; a shared name would let one test's release reach another.
class SyncCli : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(EnvText("TARVIK_SYNC_WWW").empty()) << "run this program under tests/sync/with_nginx";
    m_www = HostPath(EnvText("TARVIK_SYNC_WWW"));
    m_kb = m_tmp.Root() / "kb";
    // Without options, fs::copy takes the files of the folder but not its subfolders. The tests
    // change this copy and leave the example itself alone.
    fs::copy(TARVIK_EXAMPLE_KB, m_kb);
    fs::remove(m_kb / "README.md");
  }

  // tarvik ARGS... with extraEnv added to the environment.
  Result Run(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv = {}) {
    // Files of their own for each run: under Wine a child's inherited
    // handles may outlive it for a moment.
    const std::string n = std::to_string(++m_nRuns);
    const std::string out = (m_tmp.Root() / ("out-" + n)).string(), err = (m_tmp.Root() / ("err-" + n)).string();
    Result r;
#if defined(_WIN32)
    // Arguments are put in quotes but quotes inside them are not escaped, so an argument must not
    // contain one or end in a backslash.
    std::string cmd = "\"" + std::string(TARVIK_CLI) + "\"";
    for (const std::string& a : args) cmd += " \"" + a + "\"";
    // CreateProcessA gets no environment block and so passes on this process's own. The extra
    // variables are set here for that reason and deleted after the start, so they do not carry
    // over into the next run.
    for (const std::string& e : extraEnv) {
      const size_t eq = e.find('=');
      ::SetEnvironmentVariableA(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str());
    }
    // The handles must be inheritable, and the start must ask for inheritance, or the child could
    // not write to the two files.
    SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
    HANDLE hOut = ::CreateFileA(out.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &sa, CREATE_ALWAYS, 0, nullptr);
    HANDLE hErr = ::CreateFileA(err.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &sa, CREATE_ALWAYS, 0, nullptr);
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = hOut;
    si.hStdError = hErr;
    PROCESS_INFORMATION pi = {};
    // Wine on a busy machine now and then fails to start a process at all
    // (ERROR_INTERNAL_ERROR); a start that failed ran nothing, so it is tried
    // again, a few times at most.
    BOOL bStarted = FALSE;
    for (int nTry = 0; nTry < 3 && !bStarted; ++nTry) {
      bStarted =
          ::CreateProcessA(TARVIK_CLI, &cmd[0], nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi);
    }
    ::CloseHandle(hOut);
    ::CloseHandle(hErr);
    for (const std::string& e : extraEnv) ::SetEnvironmentVariableA(e.substr(0, e.find('=')).c_str(), nullptr);
    EXPECT_TRUE(bStarted) << "CreateProcessA: " << ::GetLastError();
    if (bStarted) {
      // If the two minutes run out, the exit code read below is STILL_ACTIVE, 259, which matches
      // no expected status, so the caller's check fails too.
      EXPECT_EQ(::WaitForSingleObject(pi.hProcess, 120000), WAIT_OBJECT_0);
      DWORD code = 0;
      ::GetExitCodeProcess(pi.hProcess, &code);
      r.rc = static_cast<int>(code);
      ::CloseHandle(pi.hThread);
      ::CloseHandle(pi.hProcess);
    }
#else
    std::vector<std::string> argv = {TARVIK_CLI};
    argv.insert(argv.end(), args.begin(), args.end());
    // These pointers refer into the strings of argv, so argv must not grow or change once they are
    // taken. The null at the end marks the end of the list for posix_spawn; the environment below
    // is built the same way.
    std::vector<char*> cargv;
    for (std::string& a : argv) cargv.push_back(&a[0]);
    cargv.push_back(nullptr);
    // LC_ALL is fixed and the inherited LC_ variables are dropped, so system messages come out in
    // English whatever the user's locale is. The test for failed writes relies on this when it
    // looks for "File too large".
    std::vector<std::string> env = {"LC_ALL=C.UTF-8"};
    for (char** e = environ; *e; ++e)
      if (std::string(*e).rfind("LC_", 0) != 0) env.push_back(*e);
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    std::vector<char*> cenv;
    for (std::string& e : env) cenv.push_back(&e[0]);
    cenv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // The child opens both files itself, as descriptors 1 and 2, before the command starts. This
    // process never holds them open and needs no pipe that could fill up and block the command.
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    EXPECT_EQ(posix_spawn(&pid, TARVIK_CLI, &fa, nullptr, cargv.data(), cenv.data()), 0);
    posix_spawn_file_actions_destroy(&fa);
    int status = 0;
    // A child ended by a signal leaves the status at -1. The wait has no time limit here, so a
    // command that hangs also hangs the test.
    if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) r.rc = WEXITSTATUS(status);
#endif
    r.out = ReadBytes(out);
    r.err = ReadBytes(err);
    return r;
  }
  std::string P(const fs::path& p) const { return p.string(); }

  TempDir m_tmp;
  fs::path m_www, m_kb;
  int m_nRuns = 0;
};

TEST_F(SyncCli, FromKeygenToAnInstalledAndRefreshedKnowledgeBase) {
  const fs::path pub = m_tmp.Root() / "pub";
  fs::create_directory(pub);
  // The public key is written as trusted.pub inside the knowledge base. The sync runs below name
  // no key, so that file is the one they have to find by themselves.
  const std::string sk = P(pub / "publisher.key"), pk = P(m_kb / "trusted.pub");
  Result r = Run({"keygen", "--secret-key", sk, "--public-key", pk});
  ASSERT_EQ(r.rc, 0) << r.err;
#if !defined(_WIN32)
  struct stat st;
  ASSERT_EQ(stat(sk.c_str(), &st), 0);
  // Only the owner may read or write the secret key, whatever the umask of the user running the
  // test would otherwise allow.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
#endif
  const std::string secret = ReadBytes(sk);
  // The public key path is new and the secret key path is not. The command must refuse on the
  // secret key alone, and the bytes compared below show that the existing key survived.
  r = Run({"keygen", "--secret-key", sk, "--public-key", P(pub / "other.pub")});
  EXPECT_EQ(r.rc, 3);
  EXPECT_NE(r.err.find("never overwritten"), std::string::npos) << r.err;
  EXPECT_EQ(ReadBytes(sk), secret);

  // The publisher's release: the example web knowledge base, signed.
  fs::create_directories(m_www / "cli");
  const fs::path served = m_www / "cli" / "web.widl";
  fs::copy_file(m_kb / "web.widl", served);
  // Signing puts the statement beside the file, under the same name with .sig added. The client
  // downloads both, so both have to lie in the served folder.
  r = Run({"sign", "--secret-key", sk, "--kb-version", "7", P(served)});
  ASSERT_EQ(r.rc, 0) << r.err;
  EXPECT_EQ(Run({"verify", "--public-key", pk, P(served)}).rc, 0);

  // The client: installs it and refreshes, as update reports it.
#if defined(_WIN32)
  // WinHTTP trusts no test authority: plain HTTP, and a CA file is refused.
  const std::string url = EnvText("TARVIK_SYNC_HTTP_URL") + "/cli/web.widl";
  const std::vector<std::string> ca;
  r = Run({"--kb", P(m_kb), "sync", url, "--ca-file", "ca.pem"});
  EXPECT_EQ(r.rc, 5);
  EXPECT_NE(r.err.find("not available in this build"), std::string::npos) << r.err;
#else
  const std::string url = EnvText("TARVIK_SYNC_HTTPS_URL") + "/cli/web.widl";
  // The test authority's certificate reaches the command through the environment, so the same sync
  // arguments serve the HTTPS case here and the plain HTTP case on Windows, where this list is
  // empty.
  const std::vector<std::string> ca = {"TARVIK_SYNC_CA_FILE=" + EnvText("TARVIK_SYNC_CA")};
#endif
  // Removing the file makes this a first installation, which is why the report below gives a null
  // installed version next to the new version 7.
  fs::remove(m_kb / "web.widl");
  // Published an hour ago: the server's validators tell it from a later
  // release, and are kept.
  for (const fs::path& f : {served, fs::path(P(served) + ".sig")})
    fs::last_write_time(f, fs::file_time_type::clock::now() - std::chrono::hours(1));
  r = Run({"--kb", P(m_kb), "--json", "sync", url}, ca);
  ASSERT_EQ(r.rc, 0) << r.out << r.err;
  EXPECT_EQ(tarvik_test::UndocumentedJsonKeys(HostPath(TARVIK_CLI_DOC), "sync", r.out), "") << r.out;
  EXPECT_NE(r.out.find("\"outcome\":\"installed\""), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"installed_version\":null,\"version\":7"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"old\":\"0001\",\"new\":\"0002\""), std::string::npos) << r.out;
  // File and statement must both arrive byte for byte. The statement covers the exact bytes, so
  // even a changed line ending would make the installed copy fail verification.
  EXPECT_EQ(ReadBytes(m_kb / "web.widl"), ReadBytes(served));
  EXPECT_EQ(ReadBytes(m_kb / "web.widl.sig"), ReadBytes(P(served) + ".sig"));

  // Nothing was published in between, so this run depends on the validators kept from the first
  // one: the message says that the server itself reported no change.
  r = Run({"--kb", P(m_kb), "sync", url}, ca);
  EXPECT_EQ(r.rc, 0) << r.err;
  EXPECT_NE(r.out.find("is up to date: version 7 (the server says it has not changed)"), std::string::npos) << r.out;

  // A byte of the release changed: verify and sync refuse it.
  std::string bytes = ReadBytes(served);
  // One bit in the middle of the file is flipped. Its length stays the same, so only a check of
  // the contents can notice it.
  bytes[bytes.size() / 2] ^= 1;
  WriteBytes(served, bytes);
  EXPECT_EQ(Run({"verify", "--public-key", pk, P(served)}).rc, 1);
}

TEST_F(SyncCli, ExitStatusesSayWhatWentWrongAndChangeNothing) {
  const std::string sk = P(m_tmp.Root() / "publisher.key"), pk = P(m_kb / "trusted.pub");
  ASSERT_EQ(Run({"keygen", "--secret-key", sk, "--public-key", pk}).rc, 0);
  // Installed: version 5 of the example knowledge base.
  fs::create_directories(m_www / "codes");
  const fs::path served = m_www / "codes" / "web.widl";
  fs::copy_file(m_kb / "web.widl", served);
  // Published again with the same bytes but other version numbers further down, this file lets the
  // test vary the version alone. Any difference in outcome then comes from the signed statement.
  ASSERT_EQ(Run({"sign", "--secret-key", sk, "--kb-version", "5", P(served)}).rc, 0);
  const std::string base = EnvText("TARVIK_SYNC_HTTP_URL");
  ASSERT_EQ(Run({"--kb", P(m_kb), "sync", base + "/codes/web.widl"}).rc, 0);
  // Offered: version 4.
  fs::create_directories(m_www / "older");
  fs::copy_file(served, m_www / "older" / "web.widl");
  ASSERT_EQ(Run({"sign", "--secret-key", sk, "--kb-version", "4", P(m_www / "older" / "web.widl")}).rc, 0);
  // Taken after version 5 is installed. Each row must leave the folder equal to this, so each row
  // also starts from the same state and their order does not matter.
  const auto before = Snapshot(m_kb);

  // The statuses tell the kinds of failure apart: 1 for a release that is refused, 2 for wrong
  // usage, 3 for a local file that cannot be used, and 4 for a download that did not succeed. The
  // text must appear in the JSON output, so a usage error has to be reported as JSON too.
  struct {
    const char* name;
    std::vector<std::string> args;
    int rc;
    const char* text;  // in the JSON output
  } rows[] = {
      {"rollback", {"sync", base + "/older/web.widl"}, 1,
       "\"error\":\"rollback\",\"message\":\"the statement " },
      {"versions of a refusal", {"sync", base + "/older/web.widl"}, 1,
       "\"installed_version\":5,\"offered_version\":4,\"installed\":false"},
      {"not found", {"sync", base + "/none/web.widl"}, 4, "HTTP status 404"},
      {"the statement's URL given", {"sync", base + "/codes/web.widl.sig"}, 4,
       "give the knowledge base's URL, not its statement's"},
      {"no such key", {"sync", base + "/codes/web.widl", "--public-key", P(m_tmp.Root() / "none.pub")}, 3,
       "\"error\":\"key-unreadable\""},
      {"not http", {"sync", "ftp://127.0.0.1/web.widl"}, 2, "neither http:// nor https://"},
      {"no URL", {"sync"}, 2, "\"error\":\"usage\""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<std::string> args = {"--kb", P(m_kb), "--json"};
    args.insert(args.end(), row.args.begin(), row.args.end());
    const Result r = Run(args);
    EXPECT_EQ(r.rc, row.rc) << r.out << r.err;
    EXPECT_NE(r.out.find(row.text), std::string::npos) << r.out;
    EXPECT_EQ(Snapshot(m_kb), before);
  }

  // sync takes the knowledge base's lock exclusively: a reader holding it
  // keeps sync out until --wait passes.
  fs::create_directories(m_www / "newer");
  fs::copy_file(served, m_www / "newer" / "web.widl");
  ASSERT_EQ(Run({"sign", "--secret-key", sk, "--kb-version", "6", P(m_www / "newer" / "web.widl")}).rc, 0);
  {
    // The lock is held by this process while the command runs in another one, as a real reader
    // would hold it. The closing brace releases it, and the sync after the block succeeds with the
    // same URL, which shows that the lock alone had kept it out.
    CFileLock reader;
    ASSERT_TRUE(reader.Acquire(CFileLock::LockPathFor(P(m_kb / "index.ukdl").c_str()), FALSE, 0));
    const Result r = Run({"--kb", P(m_kb), "--wait", "1", "sync", base + "/newer/web.widl"});
    EXPECT_EQ(r.rc, 3) << r.err;
    EXPECT_NE(r.err.find("in use"), std::string::npos) << r.err;
    EXPECT_EQ(Snapshot(m_kb), before);
  }
  EXPECT_EQ(Run({"--kb", P(m_kb), "sync", base + "/newer/web.widl"}).rc, 0);
  // Versions 5 and 6 have the same file bytes, so comparing web.widl would prove nothing. The
  // statement is what differs, and it must be the new one.
  EXPECT_EQ(ReadBytes(m_kb / "web.widl.sig"), ReadBytes(P(m_www / "newer" / "web.widl") + ".sig"));
}

// A client's folder made from nothing: sync names what is missing before
// downloading, init makes it (never replacing a file), sync installs.
TEST_F(SyncCli, AClientFolderFromNothing) {
  const std::string sk = P(m_tmp.Root() / "publisher.key"), pk = P(m_tmp.Root() / "publisher.pub");
  const Result keygen = Run({"--json", "keygen", "--secret-key", sk, "--public-key", pk});
  ASSERT_EQ(keygen.rc, 0) << keygen.err;
  const size_t idAt = keygen.out.find("\"key\":\"");
  ASSERT_NE(idAt, std::string::npos) << keygen.out;
  // The text searched for is seven characters long, so the key's identifier starts seven past its
  // position, and 16 characters are taken. The verify run near the end must print the same
  // identifier.
  const std::string id = keygen.out.substr(idAt + 7, 16);
  fs::create_directories(m_www / "fresh");
  const fs::path served = m_www / "fresh" / "web.widl";
  fs::copy_file(m_kb / "web.widl", served);
  ASSERT_EQ(Run({"sign", "--secret-key", sk, "--kb-version", "3", P(served)}).rc, 0);
  // The password of the URL is sent, never shown nor kept.
  std::string url = EnvText("TARVIK_SYNC_HTTP_URL") + "/fresh/web.widl";
  // The user name and password go in right after the two slashes. The checks further down look for
  // the password in the output and in the saved state.
  url.insert(url.find("//") + 2, "reader:pw-not-shown@");

  const fs::path client = m_tmp.Root() / "client";
  fs::create_directory(client);
  // The client has a key but no index yet, so the run must stop over the missing files and point
  // to init, not over the key.
  fs::copy_file(pk, client / "trusted.pub");
  Result r = Run({"--kb", P(client), "sync", url});
  EXPECT_EQ(r.rc, 3) << r.err;
  EXPECT_NE(r.err.find("tarvik init"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("index.ukdl"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(client / "web.widl"));
  fs::remove(client / "trusted.pub");

  // A folder where a file belongs is no file: init makes nothing, sync
  // downloads nothing.
  fs::create_directory(client / "local.widl");
  // The key is valid and only local.widl is wrong. Since neither index.ukdl nor trusted.pub
  // appears, init must check all of its targets before it creates the first one.
  r = Run({"init", P(client), "--public-key", pk});
  EXPECT_EQ(r.rc, 3) << r.out;
  EXPECT_NE(r.err.find("local.widl is not a file"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(client / "index.ukdl"));
  EXPECT_FALSE(fs::exists(client / "trusted.pub"));
  // The index and the key are now put in place by hand, which leaves the folder named local.widl
  // as the one obstacle and lets sync, not init, be the command that reports it.
  WriteBytes(client / "index.ukdl", "<ukdl>\r\n</ukdl>\r\n");
  fs::copy_file(pk, client / "trusted.pub");
  r = Run({"--kb", P(client), "sync", url});
  EXPECT_EQ(r.rc, 3) << r.err;
  EXPECT_NE(r.err.find("local.widl is not a file"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(client / "web.widl"));
  fs::remove_all(client);
  fs::create_directory(client);

  // A key file that is no key: nothing is made.
  WriteBytes(m_tmp.Root() / "not.pub", "tarvik public key 1\n");
  r = Run({"init", P(client), "--public-key", P(m_tmp.Root() / "not.pub")});
  EXPECT_EQ(r.rc, 3) << r.err;
  EXPECT_TRUE(fs::is_empty(client));

  r = Run({"init", P(client), "--public-key", pk});
  ASSERT_EQ(r.rc, 0) << r.err;
  for (const char* name : {"index.ukdl", "local.widl", "trusted.pub"}) {
    EXPECT_TRUE(fs::exists(client / name)) << name;
    EXPECT_NE(r.out.find("made " + P(client / name)), std::string::npos) << r.out;
  }
  EXPECT_EQ(ReadBytes(client / "trusted.pub"), ReadBytes(pk));
  // The second init runs on a complete folder: it must succeed, list nothing as made, and leave
  // these bytes alone, so it can be repeated without harm to local changes.
  const auto made = Snapshot(client);
  r = Run({"--json", "init", P(client), "--public-key", pk});
  ASSERT_EQ(r.rc, 0) << r.err;
  EXPECT_NE(r.out.find("\"made\":[],\"kept\":["), std::string::npos) << r.out;
  EXPECT_EQ(tarvik_test::UndocumentedJsonKeys(HostPath(TARVIK_CLI_DOC), "init", r.out), "") << r.out;
  EXPECT_EQ(Snapshot(client), made);

  r = Run({"--kb", P(client), "--json", "sync", url});
  ASSERT_EQ(r.rc, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("\"outcome\":\"installed\""), std::string::npos) << r.out;
  EXPECT_EQ(ReadBytes(client / "web.widl"), ReadBytes(served));
  EXPECT_EQ(Run({"--kb", P(client), "list"}).rc, 0);
  r = Run({"--kb", P(client), "sync", url});
  EXPECT_EQ(r.rc, 0) << r.err;
  // The password must appear neither in the two outputs of the last run nor in web.widl.sync, the
  // state kept beside the file. The line after the loop shows that the user name is kept there, so
  // the URL is stored with its password taken out.
  for (const std::string& text : {r.out, r.err, ReadBytes(client / "web.widl.sync")})
    EXPECT_EQ(text.find("pw-not-shown"), std::string::npos) << text;
  EXPECT_NE(ReadBytes(client / "web.widl.sync").find("reader@"), std::string::npos);

  // --wait 0: no waiting for the lock, but the downloads and the refresh
  // keep a limit of their own.
  ASSERT_EQ(Run({"sign", "--secret-key", sk, "--kb-version", "4", P(served)}).rc, 0);
  r = Run({"--kb", P(client), "--wait", "0", "sync", url});
  EXPECT_EQ(r.rc, 0) << r.err;
  EXPECT_NE(r.out.find("installed version 4"), std::string::npos) << r.out;

  // verify: a missing statement is a file that cannot be read; the key
  // printed is the one that verified.
  r = Run({"--json", "verify", "--public-key", P(client / "trusted.pub"), P(client / "web.widl")});
  ASSERT_EQ(r.rc, 0) << r.err;
  // Compares with the identifier that keygen printed, so the two commands have to derive it from
  // the key in the same way.
  EXPECT_NE(r.out.find("\"key\":\"" + id + "\""), std::string::npos) << r.out;
  fs::remove(P(served) + ".sig");
  r = Run({"verify", "--public-key", pk, P(served)});
  EXPECT_EQ(r.rc, 3) << r.err;
#if !defined(_WIN32)
  // A statement or a key that is a folder or a FIFO is named as such.
  fs::create_directory(P(served) + ".sig");
  r = Run({"verify", "--public-key", pk, P(served)});
  EXPECT_EQ(r.rc, 3) << r.err;
  EXPECT_NE(r.err.find(".sig: it is not a file"), std::string::npos) << r.err;
  fs::remove(P(served) + ".sig");
  // Opening a FIFO for reading waits until someone writes to it. The command therefore has to look
  // at the kind of file before it reads, or this run would never end.
  ASSERT_EQ(mkfifo((P(served) + ".sig").c_str(), 0600), 0);
  r = Run({"verify", "--public-key", pk, P(served)});
  EXPECT_EQ(r.rc, 3) << r.err;
  EXPECT_NE(r.err.find(".sig: it is not a file"), std::string::npos) << r.err;
  fs::remove(P(served) + ".sig");
  r = Run({"verify", "--public-key", P(m_tmp.Root()), P(served)});
  EXPECT_EQ(r.rc, 3) << r.err;
  EXPECT_NE(r.err.find(": it is not a file"), std::string::npos) << r.err;
#endif
}

#if !defined(_WIN32)
// A write that fails says why, as the system says it: here past the file
// size limit (the command ignores SIGXFSZ), for the key files, the statement
// and the download. Each limit is below the file's size and above the
// message's, which goes to a file too.
TEST_F(SyncCli, AFailedWriteGivesTheSystemsReason) {
  const std::string sk = P(m_tmp.Root() / "publisher.key"), pk = P(m_kb / "trusted.pub");
  ASSERT_EQ(Run({"keygen", "--secret-key", sk, "--public-key", pk}).rc, 0);
  fs::create_directories(m_www / "limit");
  const fs::path served = m_www / "limit" / "web.widl";
  fs::copy_file(m_kb / "web.widl", served);
  ASSERT_EQ(Run({"sign", "--secret-key", sk, "--kb-version", "9", P(served)}).rc, 0);
  const std::string url = EnvText("TARVIK_SYNC_HTTP_URL") + "/limit/web.widl";
  // With no web.widl in place, the sync row has to download the whole file and so runs into the
  // limit while writing it.
  fs::remove(m_kb / "web.widl");
  struct {
    const char* name;
    rlim_t limit;
    std::vector<std::string> args;
  } rows[] = {
      {"keygen", 220, {"keygen", "--secret-key", P(m_tmp.Root() / "k2.key"), "--public-key", P(m_tmp.Root() / "k2.pub")}},
      {"sign", 300, {"sign", "--secret-key", sk, "--kb-version", "10", P(served)}},
      {"sync", 1000, {"--kb", P(m_kb), "sync", url}},  // the file is 1835 bytes
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const auto before = Snapshot(m_kb);
    const std::string sig = ReadBytes(P(served) + ".sig");
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit small = old;
    // Only the soft limit is lowered. A process may raise that again up to its hard limit without
    // special rights, so the old value can be restored after the run.
    small.rlim_cur = row.limit;
    // The limit is set on this process because the child inherits it when it starts. It is
    // restored right after the run, before any check, so that a failed assertion cannot leave it
    // in force for later tests.
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const Result r = Run(row.args);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &old), 0);
    EXPECT_EQ(r.rc, 3) << r.err;
    EXPECT_NE(r.err.find("File too large"), std::string::npos) << r.err;
    // A failed write must leave no trace: the knowledge base, temporary files included, and the
    // existing statement are as before, and no half-written key file remains. For the sync row
    // that means the first 1000 of the 1835 bytes are gone again.
    EXPECT_EQ(Snapshot(m_kb), before);
    EXPECT_EQ(ReadBytes(P(served) + ".sig"), sig);
    EXPECT_FALSE(fs::exists(m_tmp.Root() / "k2.key"));
  }
}
#endif

#if !defined(_WIN32)
TEST_F(SyncCli, AnInterruptedDownloadIsALeftoverThatCheckNamesAndTheNextSyncRemoves) {
  // SendAll passes no flags to send, so writing to a connection whose client is gone raises
  // SIGPIPE, which by default ends the whole test program. When it is ignored, send returns an
  // error and SendAll stops.
  std::signal(SIGPIPE, SIG_IGN);  // the server may answer a client that was killed
  const std::string sk = P(m_tmp.Root() / "publisher.key"), pk = P(m_kb / "trusted.pub");
  ASSERT_EQ(Run({"keygen", "--secret-key", sk, "--public-key", pk}).rc, 0);
  const std::string served = P(m_tmp.Root() / "web.widl");
  fs::copy_file(m_kb / "web.widl", served);
  ASSERT_EQ(Run({"sign", "--secret-key", sk, "--kb-version", "9", served}).rc, 0);
  const std::string bytes = ReadBytes(served), sig = ReadBytes(served + ".sig");
  // The file is answered only once the test says so (or after 30 s).
  std::mutex mutex;
  // The server's thread uses these variables, the two strings above and the mutex by reference.
  // They are declared before the server and so destroyed after it, once its destructor has joined
  // the thread.
  std::condition_variable released;
  bool bReleased = false;
  CLoopbackServer server([&](const std::string& path, const std::string&) {
    if (path == "/web.widl") {
      std::unique_lock<std::mutex> lock(mutex);
      released.wait_for(lock, std::chrono::seconds(30), [&] { return bReleased; });
    }
    // The statement is answered at once and the file is held back, so the client gets far enough
    // to begin its download and is then stuck in it.
    const std::string& body = path == "/web.widl.sig" ? sig : bytes;
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  });
  // The flag stays set, so the second sync is answered without waiting. The server handles one
  // request at a time, so the held one has to be released before another can be served.
  auto release = [&] {
    std::lock_guard<std::mutex> lock(mutex);
    bReleased = true;
    released.notify_all();
  };
  const std::string url = server.URL() + "/web.widl";

  // Run is not used here because it waits for the command to end; this test needs the process
  // number while the command is still running.
  std::vector<std::string> argv = {TARVIK_CLI, "--kb", P(m_kb), "sync", url};
  std::vector<char*> cargv;
  for (std::string& a : argv) cargv.push_back(&a[0]);
  cargv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int nSpawned = posix_spawn(&pid, TARVIK_CLI, &fa, nullptr, cargv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  ASSERT_EQ(nSpawned, 0);
  // Killed once its download has begun.
  std::string left;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Looks every 5 ms for a file whose name starts with "web.widl.~", which shows that the download
  // is under way. The deadline keeps a command that fails early from hanging the test.
  while (left.empty() && std::chrono::steady_clock::now() < deadline) {
    for (const auto& e : fs::directory_iterator(m_kb)) {
      const std::string name = e.path().filename().string();
      if (name.rfind("web.widl.~", 0) == 0) left = name;
    }
    if (left.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // SIGKILL cannot be caught, so the command gets no chance to remove its temporary file. The
  // server is released before the assertion below, since leaving the test first would make its
  // destructor wait for the held answer.
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  release();
  ASSERT_FALSE(left.empty()) << "the download did not begin within 30 s";
  // The name carries the number of the process that wrote it: process 4242 would leave a file
  // starting with "web.widl.~4242-" and ending in ".tmp".
  const std::string prefix = "web.widl.~" + std::to_string(pid) + "-";
  EXPECT_EQ(left.rfind(prefix, 0), 0u) << left;
  EXPECT_EQ(left.substr(left.size() - 4), ".tmp") << left;

  // Every save's leftover name: check names it, the next sync removes it.
  const Result c = Run({"--kb", P(m_kb), "check"});
  EXPECT_NE(c.out.find("an interrupted save left " + P(m_kb / left)), std::string::npos) << c.out;
  const Result r = Run({"--kb", P(m_kb), "sync", url});
  EXPECT_EQ(r.rc, 0) << r.out << r.err;
  // The sync must do both things in one run: clear away what the killed one left, although another
  // process made it, and install the complete file.
  EXPECT_FALSE(fs::exists(m_kb / left));
  EXPECT_EQ(ReadBytes(m_kb / "web.widl"), bytes);
}
#endif

// An install whose refresh cannot save is a failure, reported as update
// reports it; an install that cannot replace its files changes nothing.
TEST_F(SyncCli, FilesItCannotWriteAreFailures) {
  const std::string sk = P(m_tmp.Root() / "publisher.key"), pk = P(m_kb / "trusted.pub");
  ASSERT_EQ(Run({"keygen", "--secret-key", sk, "--public-key", pk}).rc, 0);
  const std::string base = EnvText("TARVIK_SYNC_HTTP_URL");
  // Publishes the web.widl that is installed at the moment under a subfolder of its own and
  // returns its URL. Releases made this way share their bytes and differ in version, so sync can
  // install them without having other contents to write.
  auto publish = [&](const std::string& sub, int version) {
    fs::create_directories(m_www / sub);
    fs::copy_file(m_kb / "web.widl", m_www / sub / "web.widl", fs::copy_options::overwrite_existing);
    EXPECT_EQ(Run({"sign", "--secret-key", sk, "--kb-version", std::to_string(version), P(m_www / sub / "web.widl")}).rc,
              0);
    return base + "/" + sub + "/web.widl";
  };
  const fs::path local = m_kb / "local.widl";
  // Only local.widl is made unwritable, so the new release can be installed and the refresh that
  // follows cannot save. That separates a failed refresh from the failed installation tested at
  // the end.
  fs::permissions(local, fs::perms::all, fs::perm_options::remove);

  // JSON: the report of update after the head of sync's.
  Result r = Run({"--kb", P(m_kb), "--json", "sync", publish("ro2", 2)});
  EXPECT_EQ(r.rc, 3) << r.out << r.err;
  EXPECT_NE(r.out.find("{\"ok\":false,\"outcome\":\"installed\""), std::string::npos) << r.out;
  const Result update = Run({"--kb", P(m_kb), "--json", "update"});
  EXPECT_EQ(update.rc, 3) << update.out;
  const char kTail[] = "\"error\":\"not-reimported\"";
  ASSERT_NE(update.out.find(kTail), std::string::npos) << update.out;
  ASSERT_NE(r.out.find(kTail), std::string::npos) << r.out;
  // Both outputs are compared from the same marker to their end. The head differs, since sync
  // first reports the installation, but what follows must be identical to the report of update.
  EXPECT_EQ(r.out.substr(r.out.find(kTail)), update.out.substr(update.out.find(kTail)));
  EXPECT_NE(r.out.find("\"old\":\"0001\",\"new\":\"0002\",\"error\":\"save-failed\""), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("(the file is read-only)"), std::string::npos) << r.out;

  // Text: the same lines on standard error as update prints.
  r = Run({"--kb", P(m_kb), "sync", publish("ro3", 3)});
  EXPECT_EQ(r.rc, 3) << r.out << r.err;
  EXPECT_NE(r.out.find("installed version 3 of"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("not re-imported: the local knowledge base"), std::string::npos) << r.err;
  // The refresh failed without saving, so update meets the same state again and its standard error
  // can be compared whole, without picking out lines.
  EXPECT_EQ(r.err, Run({"--kb", P(m_kb), "update"}).err);
  fs::permissions(local, fs::perms::owner_write, fs::perm_options::add);

  // A read-only web knowledge base is not replaced by other bytes.
  fs::permissions(m_kb / "web.widl", fs::perms::all, fs::perm_options::remove);
  const auto before = Snapshot(m_kb);
  const std::string ro4 = publish("ro4", 4);
  std::string other = ReadBytes(m_www / "ro4" / "web.widl");
  // Both texts are 13 characters long, so the file keeps its size and only a digit changes. The
  // edit is needed because publish copied the installed bytes, and equal bytes would give the
  // installation nothing to replace.
  other.replace(other.find("version=\"2.0\""), 13, "version=\"2.1\"");
  WriteBytes(m_www / "ro4" / "web.widl", other);
  // The edit made the statement written by publish invalid. Without a new one the release would be
  // refused for its signature and the read-only file would never be reached.
  ASSERT_EQ(Run({"sign", "--secret-key", sk, "--kb-version", "4", P(m_www / "ro4" / "web.widl")}).rc, 0);
  r = Run({"--kb", P(m_kb), "--json", "sync", ro4});
  EXPECT_EQ(r.rc, 3) << r.out << r.err;
  EXPECT_NE(r.out.find("\"error\":\"install-failed\""), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("is read-only; nothing was installed"), std::string::npos) << r.out;
  // Version 3 is still the installed one, although its refresh had failed earlier: an installation
  // counts even when the refresh after it does not succeed.
  EXPECT_NE(r.out.find("\"installed_version\":3,\"offered_version\":4,\"installed\":false"), std::string::npos)
      << r.out;
  EXPECT_EQ(Snapshot(m_kb), before);
  fs::permissions(m_kb / "web.widl", fs::perms::owner_write, fs::perm_options::add);
}

}  // namespace
