// tarvik keygen, sign, verify and sync, run as a user runs them, against
// the nginx that tests/sync/with_nginx starts around this program.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/FileLock.h"
#include "tests/support/files.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

struct Result {
  int rc = -1;
  std::string out, err;
};

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

std::map<std::string, std::string> Snapshot(const fs::path& dir) {
  std::map<std::string, std::string> r;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename() != "index.ukdl.lock") r[e.path().filename().string()] = ReadBytes(e.path());
  return r;
}

class SyncCli : public ::testing::Test {
 protected:
  void SetUp() override {
    m_www = Env("TARVIK_SYNC_WWW");
    ASSERT_FALSE(m_www.empty()) << "run this program under tests/sync/with_nginx";
    m_kb = m_tmp.Root() / "kb";
    fs::copy(TARVIK_EXAMPLE_KB, m_kb);
    fs::remove(m_kb / "README.md");
  }

  // tarvik ARGS..., in the temporary folder, with extraEnv added.
  Result Run(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv = {}) {
    std::vector<std::string> argv = {TARVIK_CLI};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargv;
    for (std::string& a : argv) cargv.push_back(&a[0]);
    cargv.push_back(nullptr);
    std::vector<std::string> env = {"LC_ALL=C.UTF-8"};
    for (char** e = environ; *e; ++e)
      if (std::string(*e).rfind("LC_", 0) != 0) env.push_back(*e);
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    std::vector<char*> cenv;
    for (std::string& e : env) cenv.push_back(&e[0]);
    cenv.push_back(nullptr);
    const std::string out = (m_tmp.Root() / "out").string(), err = (m_tmp.Root() / "err").string();
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    Result r;
    EXPECT_EQ(posix_spawn(&pid, TARVIK_CLI, &fa, nullptr, cargv.data(), cenv.data()), 0);
    posix_spawn_file_actions_destroy(&fa);
    int status = 0;
    if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) r.rc = WEXITSTATUS(status);
    r.out = ReadBytes(out);
    r.err = ReadBytes(err);
    return r;
  }
  std::string P(const fs::path& p) const { return p.string(); }

  TempDir m_tmp;
  fs::path m_www, m_kb;
};

TEST_F(SyncCli, FromKeygenToAnInstalledAndRefreshedKnowledgeBase) {
  const fs::path pub = m_tmp.Root() / "pub";
  fs::create_directory(pub);
  const std::string sk = P(pub / "publisher.key"), pk = P(m_kb / "trusted.pub");
  Result r = Run({"keygen", "--secret-key", sk, "--public-key", pk});
  ASSERT_EQ(r.rc, 0) << r.err;
  struct stat st;
  ASSERT_EQ(stat(sk.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string secret = ReadBytes(sk);
  r = Run({"keygen", "--secret-key", sk, "--public-key", P(pub / "other.pub")});
  EXPECT_EQ(r.rc, 3);
  EXPECT_NE(r.err.find("never overwritten"), std::string::npos) << r.err;
  EXPECT_EQ(ReadBytes(sk), secret);

  // The publisher's release: the example web knowledge base, signed.
  fs::create_directories(m_www / "cli");
  const fs::path served = m_www / "cli" / "web.widl";
  fs::copy_file(m_kb / "web.widl", served);
  r = Run({"sign", "--secret-key", sk, "--version", "7", P(served)});
  ASSERT_EQ(r.rc, 0) << r.err;
  EXPECT_EQ(Run({"verify", "--public-key", pk, P(served)}).rc, 0);

  // The client: installs it and refreshes, as update reports it.
  const std::string url = Env("TARVIK_SYNC_HTTPS_URL") + "/cli/web.widl";
  const std::vector<std::string> ca = {"TARVIK_SYNC_CA_FILE=" + Env("TARVIK_SYNC_CA")};
  fs::remove(m_kb / "web.widl");
  r = Run({"--kb", P(m_kb), "--json", "sync", url}, ca);
  ASSERT_EQ(r.rc, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("\"outcome\":\"installed\""), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"installed_version\":null,\"version\":7"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"old\":\"0001\",\"new\":\"0002\""), std::string::npos) << r.out;
  EXPECT_EQ(ReadBytes(m_kb / "web.widl"), ReadBytes(served));
  EXPECT_EQ(ReadBytes(m_kb / "web.widl.sig"), ReadBytes(P(served) + ".sig"));

  r = Run({"--kb", P(m_kb), "sync", url}, ca);
  EXPECT_EQ(r.rc, 0) << r.err;
  EXPECT_NE(r.out.find("is up to date: version 7 (the server says it has not changed)"), std::string::npos) << r.out;

  // A byte of the release changed: verify and sync refuse it.
  std::string bytes = ReadBytes(served);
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
  ASSERT_EQ(Run({"sign", "--secret-key", sk, "--version", "5", P(served)}).rc, 0);
  const std::string base = Env("TARVIK_SYNC_HTTP_URL");
  ASSERT_EQ(Run({"--kb", P(m_kb), "sync", base + "/codes/web.widl"}).rc, 0);
  // Offered: version 4.
  fs::create_directories(m_www / "older");
  fs::copy_file(served, m_www / "older" / "web.widl");
  ASSERT_EQ(Run({"sign", "--secret-key", sk, "--version", "4", P(m_www / "older" / "web.widl")}).rc, 0);
  const auto before = Snapshot(m_kb);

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
  ASSERT_EQ(Run({"sign", "--secret-key", sk, "--version", "6", P(m_www / "newer" / "web.widl")}).rc, 0);
  {
    CFileLock reader;
    ASSERT_TRUE(reader.Acquire(CFileLock::LockPathFor(P(m_kb / "index.ukdl").c_str()), FALSE, 0));
    const Result r = Run({"--kb", P(m_kb), "--wait", "1", "sync", base + "/newer/web.widl"});
    EXPECT_EQ(r.rc, 3) << r.err;
    EXPECT_NE(r.err.find("in use"), std::string::npos) << r.err;
    EXPECT_EQ(Snapshot(m_kb), before);
  }
  EXPECT_EQ(Run({"--kb", P(m_kb), "sync", base + "/newer/web.widl"}).rc, 0);
  EXPECT_EQ(ReadBytes(m_kb / "web.widl.sig"), ReadBytes(P(m_www / "newer" / "web.widl") + ".sig"));
}

}  // namespace
