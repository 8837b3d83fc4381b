// The tarvik command as a subprocess, on a copy of examples/kb in a
// temporary folder, with a UTF-8 locale unless a test says otherwise.
#include <fcntl.h>
#include <spawn.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/FileLock.h"
#include "tests/cli/json_keys.h"
#include "tests/support/files.h"

// POSIX leaves it to the program to declare this variable. Start reads it to build a fresh
// environment for each command, so no test has to call setenv and change the variables of the test
// process itself.
extern char** environ;

namespace fs = std::filesystem;

namespace {

// A copy of examples/kb, without the lock file any command run on it
// leaves there.
void CopyExample(const fs::path& to) {
  // Without copy options fs::copy creates the folder if needed and copies the files directly in
  // it, but does not go into subfolders. It throws when a file is already there, so a test that
  // wants a fresh copy must call remove_all on the folder first.
  fs::copy(TARVIK_EXAMPLE_KB, to);
  // A copy without the lock file is no error: fs::remove then just returns false.
  fs::remove(to / "index.ukdl.lock");
}

// What a command left behind. rc is its exit status, or 128 plus the signal number when a signal
// ended it. It stays -1 when the command never started or had to be killed at the deadline, so a
// test that expects a real status fails in both cases.
struct Result {
  int rc = -1;
  std::string out, err;
};

// Gives each test its own temporary folder with a fresh knowledge base in kb_. Start spawns a
// command and returns at once, Finish waits for it and collects its status and output, and Run
// does both. Tests call Start and Finish separately when something must happen while the command
// runs, such as restoring a limit, releasing a lock or starting a second command. All commands of
// a test write to the same two output files, so a Result holds copies of the text.
class CliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = tmp_.Root();
    kb_ = root_ / "kb";
    CopyExample(kb_);
    fs::remove(kb_ / "README.md");
  }

  // Starts tarvik --kb <copy> ARGS... with LC_ALL=locale and the variables
  // of extraEnv; its standard output and error go to files of root_.
  pid_t Start(std::vector<std::string> args, const std::string& locale = "C.UTF-8", bool bWithKB = true,
              const std::vector<std::string>& extraEnv = {}) {
    // The first element is argv[0], the program's own name by convention. The --kb pair comes
    // before args, so args may begin with further options or with the command. bWithKB is false
    // for commands run without a knowledge base or given a --kb of their own.
    std::vector<std::string> argv = {TARVIK_CLI};
    if (bWithKB) {
      argv.push_back("--kb");
      argv.push_back(kb_.string());
    }
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargv;
    // posix_spawn wants an array of plain char pointers ended by a null one. These point into the
    // strings of argv, so argv must not grow or change from here until the spawn.
    for (std::string& a : argv) cargv.push_back(&a[0]);
    cargv.push_back(nullptr);

    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      std::string s = *e;
      // The prefixes cover LC_CTYPE, LC_ALL, LANG and LANGUAGE alike. With them gone, the LC_ALL
      // added below alone decides the locale, whatever the machine running the tests has set.
      if (s.rfind("LC_", 0) == 0 || s.rfind("LANG", 0) == 0) continue;
      env.push_back(s);
    }
    env.push_back("LC_ALL=" + locale);
    for (const std::string& extra : extraEnv) {
      // The name keeps its equals sign, so "LD_PRELOAD=x" replaces only a variable called exactly
      // LD_PRELOAD and not one whose name merely starts that way. Each entry must hold an equals
      // sign: without one, find gives npos, npos + 1 wraps to 0, the name is empty and the erase
      // below would drop the whole environment.
      const std::string name = extra.substr(0, extra.find('=') + 1);
      env.erase(std::remove_if(env.begin(), env.end(), [&](const std::string& e) { return e.rfind(name, 0) == 0; }),
                env.end());
      // Added after LC_ALL, so an entry of extraEnv can replace even that.
      env.push_back(extra);
    }
    std::vector<char*> cenv;
    for (std::string& e : env) cenv.push_back(&e[0]);
    cenv.push_back(nullptr);

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // The child opens the files itself as descriptors 1 and 2. O_TRUNC empties what the previous
    // command wrote, so its output must have been read by then. The path may come from a temporary
    // string, since the call copies it.
    posix_spawn_file_actions_addopen(&fa, 1, OutPath().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, ErrPath().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    // The child inherits this process's resource limits, which the tests on memory and file size
    // rely on: they lower a limit just before Start and restore it just after. posix_spawn returns
    // the error number itself rather than setting errno.
    int spawned = posix_spawn(&pid, TARVIK_CLI, &fa, nullptr, cargv.data(), cenv.data());
    posix_spawn_file_actions_destroy(&fa);
    // EXPECT and not ASSERT, because the ASSERT macros return without a value and so cannot be
    // used in a function that returns one. The -1 below tells Finish that there is nothing to wait
    // for.
    EXPECT_EQ(spawned, 0);
    return spawned == 0 ? pid : -1;
  }

  // Waits for the command started as pid to end, at most nSeconds; one that
  // runs on is killed and fails the test (rc -1).
  Result Finish(pid_t pid, int nSeconds = 60) {
    Result r;
    // This guard must stay first. With a pid of -1, waitpid would take any child of the test, and
    // kill would send SIGKILL to every process the user is allowed to signal.
    if (pid <= 0) return r;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(nSeconds);
    int status = 0;
    pid_t ended = 0;
    // With WNOHANG waitpid returns 0 while the child still runs, its pid once it has ended and -1
    // on an error. The loop asks every 5 milliseconds, so a quick command costs little more than
    // its own running time.
    while ((ended = waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (ended != pid) {
      // The second waitpid has no WNOHANG: it blocks until the killed child is gone and reaps it,
      // so that no zombie remains and the child writes nothing more to the files read below.
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      ADD_FAILURE() << "the command was still running after " << nSeconds << " seconds";
    } else {
      // The shell's convention for signals. An abort, signal 6, gives 134, which cannot be
      // confused with the statuses 0 to 4 the tests expect from the command.
      r.rc = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    // Reading back /dev/full would never end, since it yields zero bytes without limit. With
    // outPath_ set, the Result's out therefore stays empty.
    if (outPath_.empty()) r.out = ReadBytes(OutPath());  // a device given instead is not read back
    r.err = ReadBytes(ErrPath());
    return r;
  }

  // Blocks until the command has ended, so consecutive calls run strictly one after the other and
  // each sees the files the one before it left.
  Result Run(std::vector<std::string> args, const std::string& locale = "C.UTF-8", bool bWithKB = true) {
    return Finish(Start(std::move(args), locale, bWithKB));
  }

  fs::path OutPath() const { return outPath_.empty() ? root_ / "stdout" : outPath_; }
  fs::path ErrPath() const { return root_ / "stderr"; }

  // Every file of the knowledge-base folder with its bytes; not the lock
  // file, which the first command makes and every command then uses.
  std::map<std::string, std::string> Snapshot() {
    // Keyed by file name, so comparing two snapshots shows changed bytes and also files that were
    // added or have vanished, such as a temporary file left by a failed save. Leaving the lock
    // file out matters for reading too: one test puts a FIFO in its place, and opening that to
    // read could block.
    std::map<std::string, std::string> m;
    for (const auto& e : fs::directory_iterator(kb_))
      if (e.path().filename() != "index.ukdl.lock") m[e.path().filename().string()] = ReadBytes(e.path());
    return m;
  }

  // The raw bytes as stored. Tests look for Chinese text in them with Gbk(...), while the output
  // of commands is compared with plain UTF-8 literals.
  std::string Index() { return ReadBytes(kb_ / "index.ukdl"); }
  std::string Local() { return ReadBytes(kb_ / "local.widl"); }

  TempDir tmp_{"tarvik-cli-"};
  // Both are set in SetUp. GoogleTest builds a new fixture object for each test, so no path or
  // file content passes from one test to the next.
  fs::path root_, kb_;
  fs::path outPath_;  // where standard output goes, when not root_/stdout
};

// Compares bytes and knows nothing of encodings. An empty needle is found in every text, which is
// why the tables below that use an empty string for "no message" test for it separately.
bool Has(const std::string& hay, const std::string& needle) { return hay.find(needle) != std::string::npos; }

// ---- get -----------------------------------------------------------------------------

TEST_F(CliTest, GetImportsFromTheWebOnceThenFindsItInTheIndex) {
  Result first = Run({"get", "登录", "web", "華夏.example"});
  ASSERT_EQ(first.rc, 0) << first.err;
  EXPECT_TRUE(Has(first.out, "登录 (web, 華夏.example): imported from the web knowledge base")) << first.out;
  EXPECT_TRUE(Has(first.out, "https://通行证.華夏.example/login")) << first.out;
  EXPECT_TRUE(Has(first.out, "验证码")) << first.out;
  // The library refreshed the outdated service on loading, and says so.
  EXPECT_TRUE(Has(first.err, "天气预报 (web, 气象.example)  0001 -> 0002")) << first.err;
  // No progress on a pipe or file.
  EXPECT_FALSE(Has(first.err, "loading the web knowledge base")) << first.err;
  // Both files were saved with the service.
  EXPECT_TRUE(Has(Index(), Gbk("name=\"登录\" extend=\"web\" provider=\"華夏.example\" version=\"0005\"")));
  EXPECT_TRUE(Has(Local(), Gbk("name=\"登录\"")));

  // Taken after the first get, which saved the import and the refresh. The second get has nothing
  // left to do: it must write nothing to standard error and leave every file as it is.
  const auto before = Snapshot();
  Result second = Run({"get", "登录", "web", "華夏.example"});
  ASSERT_EQ(second.rc, 0) << second.err;
  EXPECT_TRUE(Has(second.out, "登录 (web, 華夏.example): found in the index")) << second.out;
  EXPECT_EQ(second.err, "");
  EXPECT_EQ(Snapshot(), before);
  // The definition read back from the local knowledge base is the one the
  // import printed, line for line after the first: timeout, retries, auth
  // values, every variable's attributes and the output binding.
  auto definition = [](const std::string& out) { return out.substr(std::min(out.find('\n'), out.size())); };
  // The first lines differ by design, "imported from the web knowledge base" against "found in the
  // index", so the lambda cuts the text at the first newline. Taking the smaller of find's result
  // and the size turns an output without a newline into an empty string instead of an exception.
  EXPECT_EQ(definition(second.out), definition(first.out));
  EXPECT_TRUE(Has(second.out, "output    binding")) << second.out;
}

// Runs the same get four times, as text and JSON, masked and with --show-secrets. The masked runs
// must hide three stored values: the user name and password of the service and the value of a
// PASSWORD variable.
TEST_F(CliTest, GetMasksAuthValuesAndPasswordVariablesUnlessAskedInTextAndJson) {
  // A variable whose usage is PASSWORD with a stored value.
  std::string local = Local();
  const std::string usage = "usage=\"PASSWORD\"";
  // Puts a value attribute before the first usage="PASSWORD" of the file, giving value="hunter2"
  // usage="PASSWORD". Should the example lose that attribute, find returns npos and replace
  // throws, so the test cannot pass without having stored a value.
  local.replace(local.find(usage), usage.size(), "value=\"hunter2\" " + usage);
  WriteBytes(kb_ / "local.widl", local);

  Result text = Run({"get", "查询余额", "web", "银行.example"});
  ASSERT_EQ(text.rc, 0) << text.err;
  EXPECT_TRUE(Has(text.out, "authpass  ********")) << text.out;
  EXPECT_TRUE(Has(text.out, "authuser  ********")) << text.out;
  EXPECT_TRUE(Has(text.out, "usage=PASSWORD value=********")) << text.out;
  // Both streams are searched, because a secret repeated in a warning would be as visible as one
  // in the definition.
  for (const char* secret : {"s3cret-pass", "zhangwei", "hunter2"}) EXPECT_FALSE(Has(text.out + text.err, secret));

  Result json = Run({"--json", "get", "查询余额", "web", "银行.example"});
  ASSERT_EQ(json.rc, 0) << json.err;
  EXPECT_TRUE(Has(json.out, "\"authpass\":\"********\"")) << json.out;
  // A variable's fields in the order the text shows them.
  EXPECT_TRUE(Has(json.out, "\"type\":\"STRING\",\"usage\":\"PASSWORD\",\"value\":\"********\"")) << json.out;
  for (const char* secret : {"s3cret-pass", "zhangwei", "hunter2"}) EXPECT_FALSE(Has(json.out + json.err, secret));

  // The counterpart of the checks above: with --show-secrets the very values searched for there
  // must appear. This proves that they were stored and read, and that the masked runs did hide
  // something.
  Result shown = Run({"--json", "--show-secrets", "get", "查询余额", "web", "银行.example"});
  ASSERT_EQ(shown.rc, 0) << shown.err;
  EXPECT_TRUE(Has(shown.out, "\"authpass\":\"s3cret-pass\"")) << shown.out;
  EXPECT_TRUE(Has(shown.out, "\"authuser\":\"zhangwei\"")) << shown.out;
  EXPECT_TRUE(Has(shown.out, "\"value\":\"hunter2\"")) << shown.out;
  Result shownText = Run({"--show-secrets", "get", "查询余额", "web", "银行.example"});
  EXPECT_TRUE(Has(shownText.out, "usage=PASSWORD value=hunter2")) << shownText.out;
}

// ---- texts of the knowledge base, shown as they are but never acting on the terminal ------

TEST_F(CliTest, ControlCharactersAndBadBytesAreShownEscapedWithAWarningNamingTheLine) {
  // One change to one file, the command that shows the changed value, and what must be seen. The
  // file is edited as bytes, so from and to are in the file's encoding, while shown is UTF-8.
  struct Row {
    const char* label;
    const char* file;
    std::string from, to;  // bytes of the file replaced
    std::vector<std::string> args;
    std::string shown;    // on standard output
    std::string warning;  // on standard error; "" for none
  };
  // Found once and shared by the rows that replace the whole name attribute. These names are not
  // ASCII in the file, so the text to look for must be converted first.
  const std::string weatherLine = Gbk("name=\"天气预报\"");
  const Row rows[] = {
      {"escape sequence in a url", "local.widl", "url=\"https://", "url=\"\x1B[2Jhttps://",
       {"get", "查询余额", "web", "银行.example"}, "url       \\x1B[2Jhttps://", ""},
      {"title sequence in a version", "index.ukdl", "version=\"0003\"", "version=\"00\x1B]0;x\x07\"", {"list"},
       "00\\x1B]0;x\\x07\n", ""},
      {"the same in JSON", "local.widl", "url=\"https://", "url=\"\x1B[2Jhttps://",
       {"--json", "get", "查询余额", "web", "银行.example"}, "\"url\":\"\\u001b[2Jhttps://", ""},
      {"bytes that are not code page 936", "local.widl", weatherLine, "name=\"\x81 we\xFFx\"", {"list", "local"},
       "\\x81 we\\xFFx", "local.widl:10: a value holds bytes that are not valid code page 936"},
      {"the same in JSON", "local.widl", weatherLine, "name=\"\x81 we\xFFx\"", {"--json", "list", "local"},
       "\"name\":\"\\\\x81 we\\\\xFFx\"", "local.widl:10: a value holds bytes that are not valid code page 936"},
      // Lines an import has just added were read from no file: no line is named.
      {"bytes in a service just imported", "web.widl", "/login\"", "/lo\xFFgin\"", {"get", "登录", "web", "華夏.example"},
       "/lo\\xFFgin", "local.widl: a value holds bytes that are not valid code page 936"},
      // U+E000, the first private-use character, as code page 936 maps it on Windows
      {"a code of the user-defined areas", "local.widl", weatherLine, "name=\"\xAA\xA1\"", {"list", "local"},
       "\xEE\x80\x80", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    // Each row starts from the untouched example, so one row's damage cannot reach the next. The
    // three steps repeat SetUp, and remove_all must come first because CopyExample does not
    // overwrite files.
    fs::remove_all(kb_);
    CopyExample(kb_);
    fs::remove(kb_ / "README.md");
    std::string bytes = ReadBytes(kb_ / row.file);
    // Stops the test when the example no longer holds the text to replace; otherwise the replace
    // below would throw without naming the row. Only the first occurrence is changed.
    ASSERT_NE(bytes.find(row.from), std::string::npos);
    bytes.replace(bytes.find(row.from), row.from.size(), row.to);
    WriteBytes(kb_ / row.file, bytes);
    Result r = Run(row.args);
    EXPECT_EQ(r.rc, 0) << r.out << r.err;
    EXPECT_TRUE(Has(r.out, row.shown)) << r.out;
    // The rule behind all rows: whatever a file holds, no raw ESC byte reaches either stream, so a
    // stored text cannot move the cursor or set the window title.
    EXPECT_FALSE(Has(r.out + r.err, "\x1B")) << r.out << r.err;
    // The warning text begins with the file name, so kb_ / row.warning yields the full path with
    // line number and message attached, such as .../local.widl:10: a value holds bytes. The else
    // belongs to this if although both branches are macros, because GoogleTest's macros are
    // written to allow that.
    if (row.warning.empty()) EXPECT_FALSE(Has(r.err, "warning")) << r.err;
    else EXPECT_TRUE(Has(r.err, "tarvik: warning: " + (kb_ / row.warning).string())) << r.err;
  }
}

// File names on Linux are plain bytes, while JSON must be valid UTF-8. The rows fix how such a
// path is written so that it stays readable and unambiguous.
TEST_F(CliTest, JsonWritesPathsThatAreNotTextInTheLocaleWithEscapes) {
  struct Row {
    const char* label;
    std::string folder;  // the knowledge base's folder, in root_
    std::string shown;   // the end of the "file" value as the JSON text holds it
  };
  // The literals carry two levels of escapes. For the folder k\b followed by byte FE the JSON text
  // is k\\x5Cb\\xFE, which a JSON reader decodes to k\x5Cb\xFE. The real backslash turns into \x5C
  // only when the path also has an escaped byte, so it cannot be mistaken for the start of an
  // escape. Alone it stays a backslash, which JSON doubles.
  const Row rows[] = {
      {"a byte that is not UTF-8", "kb\xFF", "kb\\\\xFF/index.ukdl\""},
      {"a backslash beside it", "k\\b\xFE", "k\\\\x5Cb\\\\xFE/index.ukdl\""},
      {"a backslash alone", "k\\b", "k\\\\b/index.ukdl\""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    const fs::path folder = root_ / row.folder;
    CopyExample(folder);
    // The last argument is false so that Start adds no --kb of its own beside the one given here.
    Result r = Run({"--kb", folder.string(), "--json", "list"}, "C.UTF-8", false);
    EXPECT_EQ(r.rc, 0) << r.out << r.err;
    EXPECT_TRUE(Has(r.out, row.shown)) << r.out;
    EXPECT_TRUE(Has(r.out, "\"name\":\"天气预报\"")) << r.out;
  }
}

TEST_F(CliTest, GetJsonIsUtf8WithTheDefinitionAndTheRefresh) {
  Result r = Run({"--json", "get", "注册", "web", "華夏.example"});
  ASSERT_EQ(r.rc, 0) << r.out << r.err;
  // rfind with position 0 can match only at the very start, so this tests for a prefix. JSON
  // output begins with "ok", and nothing may be printed before the object.
  EXPECT_EQ(r.out.rfind("{\"ok\":true,\"source\":\"imported\"", 0), 0u) << r.out;
  EXPECT_TRUE(Has(r.out, "\"provider\":\"華夏.example\"")) << r.out;
  EXPECT_TRUE(Has(r.out, "\"name\":\"手机号\",\"formname\":\"mobile\"")) << r.out;
  // A service without an output binding still has the key, with null as its value, so a reader of
  // the JSON can count on finding it.
  EXPECT_TRUE(Has(r.out, "\"output\":null")) << r.out;
  EXPECT_TRUE(Has(r.out, "\"refreshed\":[{\"name\":\"天气预报\",\"extend\":\"web\",\"provider\":\"气象.example\","
                         "\"old\":\"0001\",\"new\":\"0002\"}]"))
      << r.out;

  // In a locale whose encoding cannot show Chinese, JSON is UTF-8 all the same.
  Result ascii = Run({"--json", "list", "web"}, "C");
  ASSERT_EQ(ascii.rc, 0) << ascii.out << ascii.err;
  EXPECT_TRUE(Has(ascii.out, "\"name\":\"注册\"")) << ascii.out;
}

TEST_F(CliTest, GetOfAServiceFoundNowherePrintsTheLibrarysMessageAndChangesNothing) {
  // Bring the copy up to date first, so that loading refreshes nothing.
  ASSERT_EQ(Run({"update"}).rc, 0);
  const auto before = Snapshot();

  Result text = Run({"get", "快递跟踪", "web", "物流.example"});
  // Status 1 means the question was answered with no: the web knowledge base was read and does not
  // have the service. A knowledge base that cannot be read gives 3, as the next test shows.
  EXPECT_EQ(text.rc, 1);
  EXPECT_TRUE(Has(text.err, "尚不支持物流.example上的快递跟踪服务")) << text.err;
  EXPECT_EQ(text.out, "");

  Result json = Run({"--json", "get", "快递跟踪", "web", "物流.example"});
  EXPECT_EQ(json.rc, 1);
  EXPECT_TRUE(Has(json.out, "{\"ok\":false,\"error\":\"not-supported\",\"message\":\"")) << json.out;
  EXPECT_TRUE(Has(json.out, "尚不支持物流.example上的快递跟踪服务")) << json.out;
  EXPECT_EQ(Snapshot(), before);
}

// A web knowledge base that does not load must not stop a get the index can answer. The same fault
// is a note with status 0 for an indexed service and an error with status 3 for one that would
// have to be imported.
TEST_F(CliTest, GetWithABrokenWebKnowledgeBaseStillServesTheIndex) {
  WriteBytes(kb_ / "web.widl", "<widl>\r\n<service name=\"x\r\n");
  const auto before = Snapshot();
  Result indexed = Run({"get", "查询余额", "web", "银行.example"});
  EXPECT_EQ(indexed.rc, 0) << indexed.err;
  EXPECT_TRUE(Has(indexed.err, "note: cannot load the web knowledge base")) << indexed.err;

  Result missing = Run({"get", "登录", "web", "華夏.example"});
  EXPECT_EQ(missing.rc, 3);
  EXPECT_TRUE(Has(missing.err, "登录 (web, 華夏.example) is not in the index, and cannot load the web knowledge base"))
      << missing.err;
  EXPECT_TRUE(Has(missing.err, "malformed")) << missing.err;
  EXPECT_TRUE(Has(missing.err, "at line 2")) << missing.err;
  // Covers both gets: with no web knowledge base to compare versions with, even the outdated
  // weather service stays as it was.
  EXPECT_EQ(Snapshot(), before);
}

// ---- failures leave every file as it was -------------------------------------------------

TEST_F(CliTest, FailedCommandsReportClearlyAndLeaveEveryFileByteIdentical) {
  // prepare damages the fresh copy before the snapshot is taken, so the comparison at the end sees
  // only what the command did. The expected statuses are 2 for a command line or terminal that
  // cannot be served, 1 for a service that is not there and 3 for a file that does not load.
  struct Row {
    const char* label;
    std::function<void(const fs::path&)> prepare;
    std::vector<std::string> args;
    int rc;
    const char* stream;  // "out" or "err"
    const char* says;
    const char* locale;
  };
  auto none = [](const fs::path&) {};
  const Row rows[] = {
      {"too few arguments", none, {"get", "登录", "web"}, 2, "err", "takes three arguments", "C.UTF-8"},
      {"argument outside code page 936", none, {"get", "😀", "web", "x"}, 2, "err",
       "cannot be written in code page 936", "C.UTF-8"},
      {"unknown command", none, {"frobnicate"}, 2, "err", "there is no command", "C.UTF-8"},
      {"unknown option", none, {"--frob", "list"}, 2, "err", "unknown option --frob", "C.UTF-8"},
      {"list of something else", none, {"list", "remote"}, 2, "err", "list takes index, local or web", "C.UTF-8"},
      {"auth value null", none, {"auth", "--name", "null"}, 2, "err", "--name null cannot be stored", "C.UTF-8"},
      {"auth value outside code page 936", none, {"auth", "--id", "🙂"}, 2, "err", "cannot be written", "C.UTF-8"},
      {"remove a service not indexed", none, {"remove", "登录", "web", "華夏.example"}, 1, "err",
       "is not in the index", "C.UTF-8"},
      {"remove an entry the local knowledge base lacks",
       [](const fs::path& kb) {
         std::string idx = ReadBytes(kb / "index.ukdl");
         // Inserted before the closing root tag, this entry is well formed but exists only in the
         // index. Removing it must fail as a whole, without taking the entry out of the index
         // first.
         std::string line = Gbk("<service name=\"幽灵\" extend=\"web\" provider=\"无.example\" version=\"0001\"/>\r\n");
         idx.insert(idx.find("</ukdl>"), line);
         WriteBytes(kb / "index.ukdl", idx);
       },
       {"remove", "幽灵", "web", "无.example"}, 1, "err", "not in the local knowledge base", "C.UTF-8"},
      {"index missing", [](const fs::path& kb) { fs::remove(kb / "index.ukdl"); }, {"list"}, 3, "err",
       "cannot load the index", "C.UTF-8"},
      {"index malformed",
       [](const fs::path& kb) { WriteBytes(kb / "index.ukdl", "<ukdl>\r\n<auth name=\"a\"/>\r\n<service name=\"\r\n"); },
       {"auth", "--name", "x"}, 3, "err", "malformed", "C.UTF-8"},
      {"index without auth line",
       [](const fs::path& kb) { WriteBytes(kb / "index.ukdl", "<ukdl>\r\n</ukdl>\r\n"); }, {"auth", "--name", "x"}, 3,
       "err", "it has no auth line", "C.UTF-8"},
      {"local knowledge base missing", [](const fs::path& kb) { fs::remove(kb / "local.widl"); },
       {"remove", "查询余额", "web", "银行.example"}, 3, "err", "cannot load the local knowledge base", "C.UTF-8"},
      {"terminal cannot show Chinese", none, {"list"}, 2, "err", "cannot show", "C"},
      {"json error", none, {"--json", "remove", "登录", "web", "華夏.example"}, 1, "out",
       "{\"ok\":false,\"error\":\"not-found\"", "C.UTF-8"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    fs::remove_all(kb_);
    CopyExample(kb_);
    fs::remove(kb_ / "README.md");
    row.prepare(kb_);
    const auto before = Snapshot();
    Result r = Run(row.args, row.locale);
    EXPECT_EQ(r.rc, row.rc) << r.out << r.err;
    // Both branches are strings of r, so the reference is bound to one of them without a copy.
    const std::string& text = std::string(row.stream) == "out" ? r.out : r.err;
    EXPECT_TRUE(Has(text, row.says)) << "stdout: " << r.out << "\nstderr: " << r.err;
    // A plain failure prints nothing on standard output and starts its message with the command's
    // name. The JSON row is exempt, because its error object goes to standard output.
    if (std::string(row.stream) == "err") {
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err.rfind("tarvik: ", 0), 0u) << r.err;
    }
    EXPECT_EQ(Snapshot(), before);
  }
}

// ---- list, update ----------------------------------------------------------------------

TEST_F(CliTest, ListShowsEntriesAndServicesWithTheirVersions) {
  // list only reads: the index still shows version 0001 here while the web list below shows 0002.
  // The spaces come from the column widths: "web" is padded to the six letters of the heading
  // EXTEND plus a gap of two, which makes five spaces.
  Result index = Run({"list"});
  ASSERT_EQ(index.rc, 0) << index.err;
  EXPECT_TRUE(Has(index.out, "天气预报  web     气象.example  0001")) << index.out;
  EXPECT_TRUE(Has(index.out, "2 services in ")) << index.out;

  Result web = Run({"--json", "list", "web"});
  ASSERT_EQ(web.rc, 0) << web.err;
  EXPECT_TRUE(Has(web.out, "\"list\":\"web\"")) << web.out;
  EXPECT_TRUE(Has(web.out, "{\"name\":\"天气预报\",\"extend\":\"web\",\"provider\":\"气象.example\",\"version\":\"0002\"}"))
      << web.out;
  EXPECT_TRUE(Has(web.out, "{\"name\":\"登录\",\"extend\":\"web\",\"provider\":\"華夏.example\",\"version\":\"0005\"}"))
      << web.out;

  Result local = Run({"list", "local"});
  ASSERT_EQ(local.rc, 0) << local.err;
  EXPECT_TRUE(Has(local.out, "查询余额")) << local.out;
  // This service is only in the web knowledge base until a get imports it.
  EXPECT_FALSE(Has(local.out, "登录")) << local.out;
}

// A binding of 999 variables (lines 3 to 1001) named by 1100 services from
// line 1003 on: the 1002nd service (line 2004) would take the copies past a
// million.
std::string ManyCopies() {
  std::string text = "<widl>\r\n<binding name=\"b\" type=\"input\">\r\n";
  for (int i = 0; i < 999; ++i) text += "<variable name=\"v" + std::to_string(i) + "\"/>\r\n";
  text += "</binding>\r\n";
  for (int i = 0; i < 1100; ++i)
    text += "<service name=\"s" + std::to_string(i) + "\" extend=\"web\" provider=\"p\" input=\"b\"/>\r\n";
  return text + "</widl>\r\n";
}

TEST_F(CliTest, AKnowledgeBaseTheReaderStopsInSaysWhereAndWhy) {
  // Reading goes on up to the line that cannot be taken and keeps what came before. A row names a
  // service on each side of that line, together with the place and reason that list and check must
  // both report.
  struct Row {
    const char* label;
    std::string widl;
    std::string listed, lost;  // the last service listed, the first not
    std::string line, why;
  };
  const Row rows[] = {
      {"a missing binding",
       GbkFile("<widl>\n"
               "<service name=\"甲\" extend=\"web\" provider=\"p\"/>\n"
               "<service name=\"乙\" extend=\"web\" provider=\"p\" input=\"9\"/>\n"
               "<service name=\"丙\" extend=\"web\" provider=\"p\"/>\n"
               "</widl>\n"),
       "甲", "丙", "line 3", "names input binding \"9\""},
      {"the limit on variable copies", ManyCopies(), "s1000 ", "s1001 ", "line 2004", "past the limit of 1000000"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    WriteBytes(kb_ / "local.widl", row.widl);
    Result r = Run({"list", "local"});
    // Still status 0: the services read before the stop are listed and the rest is a warning.
    // check, run on the same file below, counts it as a problem and returns 1.
    EXPECT_EQ(r.rc, 0) << r.err;
    EXPECT_TRUE(Has(r.out, row.listed)) << r.out;
    EXPECT_FALSE(Has(r.out, row.lost)) << r.out;
    EXPECT_TRUE(Has(r.err, "stops reading")) << r.err;
    EXPECT_TRUE(Has(r.err, "at " + row.line + ": ")) << r.err;
    EXPECT_TRUE(Has(r.err, row.why)) << r.err;
    // check finds the same place and reason.
    Result c = Run({"check", (kb_ / "local.widl").string()});
    EXPECT_EQ(c.rc, 1) << c.out << c.err;
    // check writes file:line: in front of its message, so substr(5) drops the five characters
    // "line " and leaves, for example, 2004.
    EXPECT_TRUE(Has(c.out, (kb_ / "local.widl").string() + ":" + row.line.substr(5) + ": ")) << c.out;
    EXPECT_TRUE(Has(c.out, row.why)) << c.out;
  }

  // As the web knowledge base it fails to parse, and the command says why.
  WriteBytes(kb_ / "web.widl", ManyCopies());
  Result r = Run({"get", "s1", "web", "p"});
  EXPECT_EQ(r.rc, 3) << r.out << r.err;
  EXPECT_TRUE(Has(r.err, "cannot read the web knowledge base " + (kb_ / "web.widl").string() + " past line 2004: "))
      << r.err;
  EXPECT_TRUE(Has(r.err, "past the limit of 1000000")) << r.err;
}

TEST_F(CliTest, UpdateReportsReimportedServicesWithOldAndNewVersion) {
  Result r = Run({"update"});
  ASSERT_EQ(r.rc, 0) << r.err;
  EXPECT_TRUE(Has(r.out, "天气预报 (web, 气象.example)  0001 -> 0002")) << r.out;
  EXPECT_TRUE(Has(r.out, "1 service re-imported")) << r.out;
  // A refresh touches two files: the index gets the new version number and the local knowledge
  // base the new definition. Both are checked, since either alone would leave them disagreeing.
  EXPECT_TRUE(Has(Index(), Gbk("provider=\"气象.example\" version=\"0002\"")));
  EXPECT_TRUE(Has(Local(), Gbk("https://气象.example/v2/forecast")));

  Result again = Run({"--json", "update"});
  ASSERT_EQ(again.rc, 0) << again.err;
  // The whole output is compared, so a second update must find nothing outdated and print an empty
  // list rather than leave the key out.
  EXPECT_EQ(again.out, "{\"ok\":true,\"reimported\":[]}\n");
}

// ---- check -----------------------------------------------------------------------------

TEST_F(CliTest, CheckOfTheExampleFindsNothing) {
  Result r = Run({"check"});
  EXPECT_EQ(r.rc, 0) << r.out << r.err;
  // The three files are the index and the local and web knowledge bases. An entry that is merely
  // older than the web version, as the weather service is here, does not count as a problem.
  EXPECT_TRUE(Has(r.out, "no problems found in 3 files")) << r.out;
}

TEST_F(CliTest, CheckReportsWhatTheLibraryWouldTripOnWithLineNumbers) {
  // The files lie outside kb_ and are named on the command line, so check works on them instead of
  // the example. The numbers beside the lines below are the line numbers the expected messages
  // name; inserting a line shifts them all.
  const fs::path widl = root_ / "bad.widl", ukdl = root_ / "bad.ukdl", broken = root_ / "broken.widl";
  WriteBytes(widl, GbkFile("<widl>\n"                                                     // 1
                          "<service name=\"甲\" extend=\"web\" provider=\"P\" input=\"0\"/>\n"  // 2
                          "<binding name=\"0\" type=\"input\">\n"                             // 3
                          "<variable name=\"a\"/>\n"                                          // 4
                          "</binding>\n"                                                      // 5
                          "<service name=\"甲\" extend=\"WEB\" provider=\"p\"/>\n"            // 6
                          "<binding name=\"0\" type=\"input\">\n"                             // 7
                          "</binding>\n"                                                      // 8
                          "<binding name=\"7\" type=\"input\">\n"                             // 9
                          "<service name=\"乙\" extend=\"web\" provider=\"p\" output=\"8\"/>\n"  // 10
                          "<service name=\"丙\" extend=\"web\" provider=\"p\"/>\n"            // 11
                          "<service name=\"丁\" extend=\"web\" provider=\"p\"/>\n"            // 12
                          "</widl>\n"));
  WriteBytes(ukdl, GbkFile("<ukdl>\n"                                                          // 1
                          "<auth name=\"a\" id=\"b\" date=\"c\"/>\n"                          // 2
                          "<service name=\"甲\" extend=\"web\" provider=\"p\"/>\n"            // 3
                          "<service name=\"丙\" extend=\"web\" provider=\"p\"/>\n"            // 4
                          "<service name=\"甲\" extend=\"web\" provider=\"p\"/>\n"            // 5
                          "<service name=\"甲\" extend=\"web\" provider=\"p\"/>\n"            // 6
                          "</ukdl>\n"));
  WriteBytes(broken, "<widl>\r\n<service name=\"x\"\r\n");
  const std::string w = widl.string(), u = ukdl.string(), b = broken.string();

  Result r = Run({"check", w, u, b});
  EXPECT_EQ(r.rc, 1) << r.out << r.err;
  const std::string expected[] = {
      w + ":7: binding \"0\" is also named at line 3: the library uses only the first",
      w + ":9: binding \"7\" has no closing line",
      w + ":6: service 甲 (web, p) has the same key as the service at line 2",
      w + ":10: service 乙 (web, p) names output binding \"8\", which no binding line carries: reading stops "
          "here, so this service and the 2 later services are lost to the reader",
      // A lookup takes the last entry of the key; the others are shadowed.
      u + ":5: entry 甲 (web, p) has the same key as the entry at line 3: lookups take the one at line 6, so "
          "this one is shadowed",
      u + ":6: entry 甲 (web, p) has the same key as the entry at line 3: lookups take this one",
      u + ":4: entry 丙 (web, p) is in no knowledge base",
      b + ":2: the file does not load: malformed",
  };
  for (const std::string& line : expected) EXPECT_TRUE(Has(r.out, line)) << line << "\n---\n" << r.out;
  EXPECT_FALSE(Has(r.out, u + ":3:")) << r.out;  // 甲 is listed by the reader
  EXPECT_FALSE(Has(r.out, u + ":5: entry 甲 (web, p) has the same key as the entry at line 3: lookups take this"))
      << r.out;

  Result j = Run({"--json", "check", w, u, b});
  EXPECT_EQ(j.rc, 1);
  EXPECT_TRUE(Has(j.out, "{\"ok\":false,\"files\":[")) << j.out;
  // The same findings as JSON, where a program tells them apart by kind. Only the presence of each
  // kind is tested here, as places and wording were covered by the text run.
  for (const char* kind : {"duplicate-binding", "unclosed-binding", "duplicate-service", "missing-binding",
                           "duplicate-entry", "entry-nowhere", "load-failed"})
    EXPECT_TRUE(Has(j.out, std::string("\"kind\":\"") + kind + "\"")) << kind << "\n" << j.out;
}

// Files that are not regular files, and options out of range, are refused
// with the reason.
TEST_F(CliTest, RefusalsSayWhy) {
  // Opening a FIFO for reading normally blocks until someone opens it for writing, and nobody does
  // here. A command that did not look at the file type first would hang until Finish kills it.
  const fs::path fifo = root_ / "ff";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string f = fifo.string(), out = (root_ / "out").string();
  struct Row {
    const char* label;
    std::vector<std::string> args;
    int rc;
    std::string said;  // on standard output or error
  } rows[] = {
      {"check of a FIFO", {"check", f}, 1, f + ": the file does not load: cannot open the file: not a regular file"},
      {"check of a device", {"check", "/dev/zero"}, 1, "/dev/zero: the file does not load: cannot open the file: not a regular file"},
      {"convert of a FIFO", {"convert", "--from", "utf-8", f, out}, 3, "cannot read " + f + ": cannot open the file: not a regular file"},
      {"import of a FIFO", {"import", f, out}, 3, "cannot read " + f + ": cannot open the file: not a regular file"},
      {"a fraction of a second", {"--wait", "0.3", "list"}, 2, "--wait takes a whole number of seconds from 0 (do not wait) to 999999, not \"0.3\""},
      {"a negative wait", {"--wait", "-1", "list"}, 2, "from 0 (do not wait) to 999999"},
      {"no wait at all", {"--wait", "0", "list"}, 0, "2 services in "},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    Result r = Run(row.args);
    EXPECT_EQ(r.rc, row.rc) << r.out << r.err;
    EXPECT_TRUE(Has(r.out + r.err, row.said)) << r.out << r.err;
    // Checked after each row, so a refused convert or import has not even created an empty output
    // file.
    EXPECT_FALSE(fs::exists(out));
  }
}

TEST_F(CliTest, ListAlignsColumnsByTheWidthShown) {
  // A name with a byte that is no code page 936 (shown \x81, four columns)
  // and one of a double-byte character (two columns).
  std::string local = Local();
  const std::string weather = Gbk("name=\"天气预报\"");
  // Byte 81 is followed by the closing quote, which cannot be the second half of a character, so
  // it stands alone and is shown as \x81. The name "a\x81" therefore takes five columns on the
  // terminal.
  local.replace(local.find(weather), weather.size(), "name=\"a\x81\"");
  WriteBytes(kb_ / "local.widl", local);
  Result r = Run({"list", "local"});
  ASSERT_EQ(r.rc, 0) << r.err;
  std::istringstream lines(r.out);
  std::string line;
  std::vector<size_t> columns;  // where the extend column starts, in columns shown
  while (std::getline(lines, line)) {
    // The heading line is searched for EXTEND, the others for the value web between spaces. A line
    // with neither, such as the closing count, is skipped.
    const size_t at = line.find(line.rfind("NAME", 0) == 0 ? "EXTEND" : " web ");
    if (at == std::string::npos) continue;
    const std::string before = line.substr(0, at);
    size_t width = 0;  // UTF-8: a Chinese character takes two columns, three bytes
    // Works on UTF-8 bytes: an ASCII byte adds one column and the first byte of a three-byte
    // character adds two. The bytes that continue a character, 80 to BF, add nothing. Four Chinese
    // characters are twelve bytes and count as eight columns.
    for (size_t i = 0; i < before.size(); ++i) {
      const unsigned char c = static_cast<unsigned char>(before[i]);
      if (c < 0x80) ++width;
      else if (c >= 0xE0) width += 2;
    }
    // In a service line the match begins at the space before web, so the column itself starts one
    // further on; the heading was matched at its own first letter.
    columns.push_back(width + (line.rfind("NAME", 0) == 0 ? 0 : 1));
  }
  // The heading and the two services. Without this count the comparisons below could read past the
  // end of the vector.
  ASSERT_EQ(columns.size(), 3u) << r.out;
  EXPECT_EQ(columns[1], columns[0]) << r.out;
  EXPECT_EQ(columns[2], columns[0]) << r.out;
}

// A command short of memory ends with a report, never by an abort, and
// changes nothing: a web knowledge base whose one binding of 20,000
// variables 50,000 services name.
TEST_F(CliTest, ACommandShortOfMemoryFailsCleanly) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // GTEST_SKIP returns from the test, so nothing after it runs in such a build.
  GTEST_SKIP() << "a sanitizer reserves more address space than the limit";
#endif
  std::string web = "<widl>\r\n";
  // Each service names the binding for both input and output. Copying its variables for every
  // service would make 50,000 times 20,000, a thousand million, for each of the two directions,
  // while the file itself is only a few megabytes long.
  for (int i = 0; i < 50000; ++i)
    web += "<service name=\"s" + std::to_string(i) + "\" extend=\"web\" provider=\"p\" input=\"b\" output=\"b\"/>\r\n";
  web += "<binding name=\"b\">\r\n";
  for (int i = 0; i < 20000; ++i) web += "<variable name=\"v" + std::to_string(i) + "\"/>\r\n";
  WriteBytes(kb_ / "web.widl", web + "</binding>\r\n</widl>\r\n");
  const auto before = Snapshot();
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_AS, &old), 0);
  rlimit small = old;
  // 250 shifted left by 20 bits is 250 MiB, or 262,144,000 bytes. Only the soft limit is lowered,
  // because an ordinary process cannot raise its hard limit again. The test process is under the
  // limit just for the time it takes to spawn the command, which keeps the lowered value.
  small.rlim_cur = 250u << 20;
  ASSERT_EQ(setrlimit(RLIMIT_AS, &small), 0);
  const pid_t pid = Start({"get", "s40", "web", "p"});
  ASSERT_EQ(setrlimit(RLIMIT_AS, &old), 0);
  Result r = Finish(pid);
  EXPECT_EQ(r.rc, 3) << r.out << r.err;
  EXPECT_TRUE(Has(r.err, "tarvik: ")) << r.err;
  // The C++ runtime prints a message beginning with "terminate called" when an exception is not
  // caught and then aborts, which would give rc 134. Status 3 and the absence of that word show
  // that the shortage was reported in the ordinary way.
  EXPECT_FALSE(Has(r.err, "terminate")) << r.err;
  EXPECT_EQ(Snapshot(), before);
}

// ---- auth, remove ----------------------------------------------------------------------

TEST_F(CliTest, AuthShowsAndChangesTheRecord) {
  Result shown = Run({"auth"});
  ASSERT_EQ(shown.rc, 0) << shown.err;
  EXPECT_EQ(shown.out, "name  张伟\nid    110101199003071234\ndate  2024-03-01\n");

  // Only the fields named on the command line change: the id must stay as it was. An empty value
  // is allowed and clears the field.
  Result changed = Run({"--json", "auth", "--name", "李娜", "--date", ""});
  ASSERT_EQ(changed.rc, 0) << changed.err;
  EXPECT_EQ(changed.out,
            "{\"ok\":true,\"changed\":true,\"auth\":{\"name\":\"李娜\",\"id\":\"110101199003071234\",\"date\":\"\"}}\n");
  // An empty field is stored as the word null and read back as empty by the next auth. That is why
  // the failure table expects "--name null" to be refused: once stored, it could not be told from
  // an empty name.
  EXPECT_TRUE(Has(Index(), Gbk("<auth name=\"李娜\" id=\"110101199003071234\" date=\"null\"/>"))) << Index();

  Result again = Run({"auth"});
  EXPECT_EQ(again.out, "name  李娜\nid    110101199003071234\ndate  \n");
}

TEST_F(CliTest, RemoveDeletesFromBothFiles) {
  Result r = Run({"remove", "查询余额", "web", "银行.example"});
  ASSERT_EQ(r.rc, 0) << r.err;
  EXPECT_TRUE(Has(r.out, "removed 查询余额 (web, 银行.example)")) << r.out;
  EXPECT_FALSE(Has(Index(), Gbk("查询余额")));
  EXPECT_FALSE(Has(Local(), Gbk("查询余额")));
  // Leaving the binding behind would fill the file with definitions nobody names. The check at the
  // end confirms that index and local knowledge base still agree after both were changed.
  EXPECT_FALSE(Has(Local(), Gbk("<binding name=\"0000\"")));  // its input binding went with it
  EXPECT_TRUE(Has(Local(), Gbk("天气预报")));
  Result check = Run({"check"});
  EXPECT_EQ(check.rc, 0) << check.out;
}

// ---- one command at a time, waits that end -------------------------------------------

TEST_F(CliTest, ACommandWaitsForTheLockUntilWaitEndsThenFailsNamingTheHolder) {
  // Covers the pairs of reader and writer. The test process plays the other command by holding the
  // lock itself, either exclusively as a writer or shared as a reader.
  struct Row {
    const char* label;
    BOOL bHeldExclusive;  // by this test
    std::vector<std::string> args;
    int rc;
    std::string holder;  // "" when the command gets the lock at once
  };
  // The command names an exclusive holder by its process id, which here is the test's own. Shared
  // holders are not named one by one, so the third row expects only "another process (shared)".
  const std::string me = "pid " + std::to_string(getpid());
  const Row rows[] = {
      {"a reader while a writer holds it", TRUE, {"--wait", "1", "list"}, 3, me},
      {"a writer while a writer holds it", TRUE, {"--wait", "1", "auth", "--name", "x"}, 3, me},
      {"a writer while a reader holds it", FALSE, {"--wait", "1", "remove", "查询余额", "web", "银行.example"}, 3,
       "another process (shared)"},
      {"a reader beside a reader", FALSE, {"--wait", "1", "list"}, 0, ""},
  };
  // Derived through the library's own function from the index path, so that the test locks the
  // very file the command will ask for.
  const CString lockPath = CFileLock::LockPathFor((kb_ / "index.ukdl").c_str());
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    // Declared inside the loop, so each row has its own lock object. The Acquire below does not
    // wait and needs the lock of the row before to be free again by then.
    CFileLock held;
    ASSERT_TRUE(held.Acquire(lockPath, row.bHeldExclusive, 0));
    const auto before = Snapshot();
    Result r = Run(row.args);
    EXPECT_EQ(r.rc, row.rc) << r.out << r.err;
    if (!row.holder.empty()) {
      EXPECT_TRUE(Has(r.err, "is in use by " + row.holder)) << r.err;
      EXPECT_TRUE(Has(r.err, "; waiting up to 1 second\n")) << r.err;
      EXPECT_TRUE(Has(r.err, "; gave up after 1 second")) << r.err;
      EXPECT_EQ(r.out, "");
    } else {
      // A reader beside a reader gets the lock at once, so there is no word of waiting and none
      // about a holder.
      EXPECT_EQ(r.err, "");
    }
    EXPECT_EQ(Snapshot(), before);
  }
  // --wait 0 tries once.
  CFileLock held;
  ASSERT_TRUE(held.Acquire(lockPath, TRUE, 0));
  Result r = Run({"--wait", "0", "list"});
  EXPECT_EQ(r.rc, 3) << r.out << r.err;
  EXPECT_TRUE(Has(r.err, "is in use by " + me + " (")) << r.err;
  EXPECT_TRUE(Has(r.err, "; not waiting (--wait 0)\n")) << r.err;
  EXPECT_FALSE(Has(r.err, "waiting up to")) << r.err;
}

// A lock file that is no ordinary file cannot be relied on to keep two commands apart. Commands
// that may save must then refuse to run, while those that only read go on with a warning.
TEST_F(CliTest, ALockFileThatIsNotOneStopsSavingCommandsAndWarnsReaders) {
  struct Row {
    const char* label;
    std::function<void(const fs::path&)> make;
    const char* reason;
  };
  // The target of one of the links, with known content. The test checks afterwards that it was not
  // written through the link.
  const fs::path elsewhere = root_ / "elsewhere";
  // Each make puts something else where the lock file belongs. The ASSERT inside the FIFO lambda
  // is allowed because the lambda returns nothing, but it leaves only the lambda and not the test.
  const Row rows[] = {
      {"a folder", [](const fs::path& p) { fs::create_directory(p); }, "is a folder"},
      {"a FIFO", [](const fs::path& p) { ASSERT_EQ(mkfifo(p.c_str(), 0644), 0); }, "is a FIFO"},
      {"a link to a file elsewhere", [&](const fs::path& p) { fs::create_symlink(elsewhere, p); },
       "is a symbolic link"},
      {"a dangling link", [&](const fs::path& p) { fs::create_symlink(root_ / "nothing", p); },
       "is a symbolic link"},
  };
  const fs::path lockPath = kb_ / "index.ukdl.lock";
  const std::string named = "the lock file " + lockPath.string() + " ";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    // Also removes what the row before put in place of the lock; mkfifo and create_symlink fail
    // when the name is taken. remove_all deletes a link itself and never what it points to, so the
    // file elsewhere survives.
    fs::remove_all(kb_);
    CopyExample(kb_);
    fs::remove(kb_ / "README.md");
    ASSERT_TRUE(WriteBytes(elsewhere, "not a lock\n"));
    row.make(lockPath);
    const auto before = Snapshot();

    Result save = Run({"auth", "--name", "李娜"});
    EXPECT_EQ(save.rc, 3) << save.out << save.err;
    EXPECT_TRUE(Has(save.err, named + row.reason + "; a command that may save does not run without its lock"))
        << save.err;
    EXPECT_EQ(Snapshot(), before);

    Result read = Run({"list"});
    EXPECT_EQ(read.rc, 0) << read.err;
    EXPECT_TRUE(Has(read.err, "warning: " + named + row.reason + "; reading without the lock\n")) << read.err;
    EXPECT_TRUE(Has(read.out, "查询余额")) << read.out;

    // Two imports at once (their output shares one file): neither may
    // report success and lose its service, as they did without the lock.
    const pid_t a = Start({"get", "登录", "web", "華夏.example"});
    const pid_t b = Start({"get", "注册", "web", "華夏.example"});
    Result ra = Finish(a);
    Result rb = Finish(b);
    for (const auto& [rc, name] : {std::pair<int, const char*>{ra.rc, "登录"}, {rb.rc, "注册"}}) {
      EXPECT_EQ(rc, 3) << name;
      // Reached only when the check above has already failed. It then adds whether the command
      // that claimed success really left its service in the file.
      if (rc == 0) {
        EXPECT_TRUE(Has(Local(), Gbk("name=\"" + std::string(name) + "\""))) << name;
      }
    }
    EXPECT_EQ(Snapshot(), before);
    EXPECT_EQ(ReadBytes(elsewhere), "not a lock\n");
    // Opening a dangling link for writing with O_CREAT would create its target, so the target must
    // still not exist.
    EXPECT_FALSE(fs::exists(root_ / "nothing"));
  }
}

TEST_F(CliTest, ACommandThatWaitedForTheLockRunsOnceItIsFree) {
  CFileLock held;
  ASSERT_TRUE(held.Acquire(CFileLock::LockPathFor((kb_ / "index.ukdl").c_str()), TRUE, 0));
  // Started and not run, because the lock has to be released while the command is waiting for it.
  const pid_t pid = Start({"--wait", "60", "auth", "--name", "李娜"});
  // Released once the command says it waits, not before.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Polls the command's standard error for its notice. The 30 seconds are shorter than the
  // command's own wait of 60, so it is still waiting when this loop gives up; the test then goes
  // on and the checks below decide.
  while (!Has(ReadBytes(ErrPath()), "waiting up to 60 seconds") && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // The old name is still stored while the command waits, so nothing was written before it had the
  // lock.
  EXPECT_TRUE(Has(Index(), Gbk("name=\"张伟\"")));
  held.Release();
  Result r = Finish(pid);
  EXPECT_EQ(r.rc, 0) << r.err;
  EXPECT_TRUE(Has(r.out, "auth record saved")) << r.out;
  EXPECT_TRUE(Has(Index(), Gbk("name=\"李娜\""))) << Index();
}

TEST_F(CliTest, WaitBoundsTheCommandWhenTheWebKnowledgeBaseNeverLoads) {
  // The web knowledge base lies on a file system that stopped answering:
  // its loader never returns from opening it.
  const std::vector<std::string> stuck = {"LD_PRELOAD=" TARVIK_STUCK_OPEN, "TARVIK_TEST_STUCK_PATH=/web.widl",
                                          "ASAN_OPTIONS=verify_asan_link_order=0"};
  const auto before = Snapshot();
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--wait", "1", "get", "登录", "web", "華夏.example"},
        std::vector<std::string>{"--wait", "1", "update"}}) {
    SCOPED_TRACE(args[2]);
    // The command should give up after 1 second, so 30 are ample, and one that hangs is killed
    // sooner than with the usual 60.
    Result r = Finish(Start(args, "C.UTF-8", true, stuck), 30);
    EXPECT_EQ(r.rc, 3) << r.out << r.err;
    EXPECT_TRUE(Has(r.err, "did not finish loading within 1 second\n")) << r.err;
    EXPECT_EQ(Snapshot(), before);
  }
}

TEST_F(CliTest, ASavePastTheFileSizeLimitFailsAsASaveAndLeavesNoTemporaryFile) {
  const auto before = Snapshot();
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  rlimit small = old;
  // The limit applies to every file the command writes, including the two that receive its output,
  // so its messages must stay under 300 bytes. Writing past it normally kills a process with
  // SIGXFSZ, which Finish would report as more than 128. Status 3 therefore shows that the command
  // survived and saw the failed write.
  small.rlim_cur = 300;  // below the size of the index, above the messages
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const pid_t pid = Start({"auth", "--name", "李娜"});
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &old), 0);
  Result r = Finish(pid);
  EXPECT_EQ(r.rc, 3) << r.out << r.err;
  EXPECT_TRUE(Has(r.err, "cannot save the index")) << r.err;
  EXPECT_TRUE(Has(r.err, "too large")) << r.err;
  // A leftover temporary file in the folder would be an extra key in the snapshot, so this also
  // proves that the failed save cleaned up.
  EXPECT_EQ(Snapshot(), before);
}

TEST_F(CliTest, EveryWriteThatFailsSaysTheSystemsReason) {
  // Files written whole past a file-size limit: the reason is the system's.
  const std::string web = (kb_ / "web.widl").string(), json = (root_ / "web.json").string();
  // Run before any limit is set: its output is the input of the import row below.
  ASSERT_EQ(Run({"export", web, "--output", json}).rc, 0);
  std::string utf8 = "<widl>\r\n";
  // Forty lines of more than 40 bytes each come to well over the limit of 300, before and after
  // the conversion.
  for (int i = 0; i < 40; ++i) utf8 += "<service name=\"服务" + std::to_string(i) + "\" extend=\"web\" provider=\"例子\"/>\r\n";
  WriteBytes(root_ / "utf8.widl", utf8 + "</widl>\r\n");
  // In each row the last argument is the file to be written. The checks below depend on that,
  // since they use args.back() as the path in the message and as the file that must not remain.
  const std::vector<std::vector<std::string>> rows = {
      {"export", web, "--output", (root_ / "a.json").string()},
      {"import", json, (root_ / "b.widl").string()},
      {"convert", "--from", "utf-8", (root_ / "utf8.widl").string(), (root_ / "c.widl").string()},
  };
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  for (const auto& args : rows) {
    rlimit small = old;
    small.rlim_cur = 300;  // below each file, above the messages
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const pid_t pid = Start(args);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &old), 0);
    Result r = Finish(pid);
    SCOPED_TRACE(args[0]);
    EXPECT_EQ(r.rc, 3) << r.err;
    EXPECT_TRUE(Has(r.err, "tarvik: cannot write " + args.back() + ": ")) << r.err;
    EXPECT_TRUE(Has(r.err, "File too large")) << r.err;
    EXPECT_FALSE(fs::exists(args.back()));
  }
}

TEST_F(CliTest, AResultThatCannotBeWrittenToStandardOutputFails) {
  // A full disk behind standard output: the reader got nothing, so the
  // command did not succeed, and says why where it can be read.
  outPath_ = "/dev/full";
  // Each write to this device fails as on a full disk. A short output may sit in a buffer until
  // the end, so a command notices the failure only if it also checks the final flush. The rows
  // cover text, JSON, help and check.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"list"}, {"--json", "list"}, {"--help"}, {"check"}}) {
    Result r = Run(args);
    EXPECT_EQ(r.rc, 3) << args.back();
    EXPECT_TRUE(Has(r.err, "tarvik: cannot write to standard output: No space left on device")) << r.err;
  }
}

TEST_F(CliTest, RemoveTakesEveryEntryOfTheKeyAndSaysHowMany) {
  std::string idx = Index();
  const std::string line =
      Gbk("<service name=\"查询余额\" extend=\"web\" provider=\"银行.example\" version=\"0003\" position=\"local.widl\"/>\r\n");
  // Placed before the weather entry, so the index now has two entries with the same key. Removing
  // only one of them would leave the service still found by a lookup.
  idx.insert(idx.find(Gbk("<service name=\"天气预报\"")), line);
  WriteBytes(kb_ / "index.ukdl", idx);
  Result r = Run({"--json", "remove", "查询余额", "web", "银行.example"});
  ASSERT_EQ(r.rc, 0) << r.out << r.err;
  EXPECT_TRUE(Has(r.out, "\"provider\":\"银行.example\",\"entries\":2}")) << r.out;
  EXPECT_FALSE(Has(Index(), Gbk("查询余额")));
  EXPECT_FALSE(Has(Local(), Gbk("查询余额")));
  EXPECT_EQ(Run({"check"}).rc, 0);
}

TEST_F(CliTest, ASaveThatFailsSaysWhyAndChangesNothing) {
  // Making a single file read-only lets each save fail at a chosen point. The rows cover both
  // files a remove writes and the refresh done by update.
  struct Row {
    const char* label;
    const char* file;  // made read-only
    std::vector<std::string> args;
    const char* says;
  };
  const Row rows[] = {
      {"auth, index read-only", "index.ukdl", {"auth", "--name", "x"}, "cannot save the index"},
      {"remove, index read-only", "index.ukdl", {"remove", "查询余额", "web", "银行.example"}, "cannot save the index"},
      {"remove, local read-only", "local.widl", {"remove", "查询余额", "web", "银行.example"},
       "could not be saved (the file is read-only)"},
      {"refresh, index read-only", "index.ukdl", {"update"}, "could not save the index"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    // Works although a file in the folder is read-only: deleting a file needs write permission on
    // the folder, not on the file.
    fs::remove_all(kb_);
    CopyExample(kb_);
    fs::remove(kb_ / "README.md");
    fs::permissions(kb_ / row.file, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    const std::string before = ReadBytes(kb_ / row.file);
    Result r = Run(row.args);
    EXPECT_EQ(r.rc, 3) << r.out << r.err;
    EXPECT_TRUE(Has(r.err, row.says)) << r.err;
    EXPECT_TRUE(Has(r.err, "read-only")) << r.err;
    // Only the file made read-only is compared here, not the whole folder.
    EXPECT_EQ(ReadBytes(kb_ / row.file), before);
  }
}

TEST_F(CliTest, AnImportOrRefreshThatCannotHappenSaysWhyAndLeavesTheFiles) {
  auto readOnly = [](const fs::path& file) {
    fs::permissions(file, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  };
  // Well-formed markup with another root element, so the file parses and must be refused for what
  // it is and not as malformed.
  auto notWidl = [](const fs::path& file) { WriteBytes(file, "<notes>\r\n<note text=\"hello\"/>\r\n</notes>\r\n"); };
  // Binding lines take every binding number, 0000 to 9998.
  auto full = [](const fs::path& file) {
    std::string text = "<widl>\r\n";
    // Makes 9999 names of four digits, such as 0042, which fit the buffer of 8 with their ending
    // zero. An import needs a new number for its binding and must find none left.
    for (int i = 0; i < 9999; ++i) {
      char num[8];
      std::snprintf(num, sizeof num, "%04d", i);
      text += std::string("<binding name=\"") + num + "\"></binding>\r\n";
    }
    WriteBytes(file, text + "</widl>\r\n");
  };
  // prepareLocal acts on the local knowledge base alone, so the web one loads and the failure
  // comes when the result is to be stored. The last row asks for a service that is in the index:
  // the status is 3 all the same, because the refresh on the way failed.
  struct Row {
    const char* label;
    std::function<void(const fs::path&)> prepareLocal;
    std::vector<std::string> args;
    int rc;
    std::string says;  // on standard error
  };
  const std::string notReimported = "天气预报 (web, 气象.example)  0001 -> 0002 not re-imported: ";
  const Row rows[] = {
      {"import into a file that is not a knowledge base", notWidl, {"get", "登录", "web", "華夏.example"}, 3,
       "is not a WIDL knowledge base (it has no widl root line); nothing was saved"},
      {"import into a read-only file", readOnly, {"get", "登录", "web", "華夏.example"}, 3,
       "could not be saved (the file is read-only); nothing was saved"},
      {"import with no binding number left", full, {"get", "登录", "web", "華夏.example"}, 3,
       "has no free binding number left"},
      {"refresh into a read-only file", readOnly, {"update"}, 3,
       notReimported + "the local knowledge base " + "@LOCAL@ could not be saved (the file is read-only)"},
      {"refresh into a file that is not a knowledge base", notWidl, {"update"}, 3,
       notReimported + "the local knowledge base @LOCAL@ is not a WIDL knowledge base"},
      {"refresh on the way of a get", readOnly, {"get", "查询余额", "web", "银行.example"}, 3,
       "1 outdated service was not re-imported:\n  " + notReimported},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    fs::remove_all(kb_);
    CopyExample(kb_);
    fs::remove(kb_ / "README.md");
    row.prepareLocal(kb_ / "local.widl");
    const auto before = Snapshot();
    Result r = Run(row.args);
    EXPECT_EQ(r.rc, row.rc) << r.out << r.err;
    std::string says = row.says;
    // The real path is known only when the test runs, so the table holds the seven characters
    // @LOCAL@ in its place.
    if (says.find("@LOCAL@") != std::string::npos) says.replace(says.find("@LOCAL@"), 7, (kb_ / "local.widl").string());
    EXPECT_TRUE(Has(r.err, says)) << r.err;
    EXPECT_EQ(Snapshot(), before);
  }

  // In JSON, each entry with its reason.
  readOnly(kb_ / "local.widl");
  Result j = Run({"--json", "update"});
  EXPECT_EQ(j.rc, 3);
  // The weather service is still at version 0001, since no refresh above succeeded, so update
  // tries it again and must report the failure as JSON.
  EXPECT_EQ(j.out.rfind("{\"ok\":false,\"error\":\"not-reimported\"", 0), 0u) << j.out;
  EXPECT_TRUE(Has(j.out, "\"not_reimported\":[{\"name\":\"天气预报\",\"extend\":\"web\",\"provider\":\"气象.example\","
                         "\"old\":\"0001\",\"new\":\"0002\",\"error\":\"save-failed\""))
      << j.out;
}

TEST_F(CliTest, EveryCommandTheUsageListsHasHelpAndRuns) {
  // The commands as the usage text lists them: "  NAME ..." under "Commands:".
  Result usage = Run({"--help"}, "C.UTF-8", false);
  ASSERT_EQ(usage.rc, 0);
  std::vector<std::string> commands;
  // The 10 is the length of "Commands:" with its newline. The loop ends at the first empty line. A
  // name is preceded by exactly two spaces, so deeper indented continuation lines are passed over,
  // and for "  get NAME" the text from position 2 up to the next space is get.
  std::istringstream lines(usage.out.substr(usage.out.find("Commands:\n") + 10));
  for (std::string line; std::getline(lines, line) && !line.empty();)
    if (line.size() > 2 && line[0] == ' ' && line[1] == ' ' && line[2] != ' ')
      commands.push_back(line.substr(2, line.find(' ', 2) - 2));
  // Makes sure the usage text was really understood. With an empty list the loop below would test
  // nothing and pass.
  for (const char* expected : {"get", "list", "update", "check", "auth", "remove", "help"})
    EXPECT_NE(std::find(commands.begin(), commands.end(), expected), commands.end()) << expected << "\n" << usage.out;
  for (const std::string& cmd : commands) {
    SCOPED_TRACE(cmd);
    Result r = Run({cmd, "--help"}, "C.UTF-8", false);
    EXPECT_EQ(r.rc, 0);
    const std::string head = cmd == "help" ? "usage: tarvik help" : "usage: tarvik [OPTIONS] " + cmd;
    EXPECT_EQ(r.out.rfind(head, 0), 0u) << r.out;
    // Asking for help in either way must give the same text, byte for byte.
    EXPECT_EQ(Run({"help", cmd}, "C.UTF-8", false).out, r.out);
  }
  // A command's own option belongs to it alone.
  Result wrong = Run({"list", "--name", "x"});
  EXPECT_EQ(wrong.rc, 2);
  EXPECT_TRUE(Has(wrong.err, "--name, --id and --date belong to the auth command")) << wrong.err;
}

// ---- conventions of every command ----------------------------------------------------

// The statuses a command's help lists under "Exit status:".
std::vector<int> HelpStatuses(const std::string& help) {
  // Collects the digits from the lines that follow the heading, which is 14 characters long with
  // its two newlines. A line counts when it begins with two spaces and a digit, so "  3  cannot
  // read" adds 3. Only one digit is taken, which suits statuses 0 to 9. Without the heading the
  // result is empty, and any status then counts as not listed.
  std::vector<int> r;
  const size_t at = help.find("\nExit status:\n");
  if (at == std::string::npos) return r;
  std::istringstream lines(help.substr(at + 14));
  for (std::string line; std::getline(lines, line);)
    if (line.size() > 3 && line[0] == ' ' && line[1] == ' ' && line[2] >= '0' && line[2] <= '9') r.push_back(line[2] - '0');
  return r;
}

TEST_F(CliTest, VersionPrintsTheCommandsAndLibrariesVersionsAndStandsAlone) {
  // Run without --kb, as the version must be available where there is no knowledge base.
  Result v = Run({"--version"}, "C.UTF-8", false);
  ASSERT_EQ(v.rc, 0) << v.err;
  EXPECT_EQ(v.out.rfind("tarvik 1.", 0), 0u) << v.out;
  for (const char* line : {"\nlibrary  tarvik 1.", "\ncrypto   ", "\nhttp     "}) EXPECT_TRUE(Has(v.out, line)) << v.out;
  EXPECT_EQ(Run({"version"}, "C.UTF-8", false).out, v.out);
  Result j = Run({"--json", "--version"}, "C.UTF-8", false);
  EXPECT_EQ(j.out.rfind("{\"ok\":true,\"version\":\"1.", 0), 0u) << j.out;
  // sign's version of the knowledge base is --kb-version; --version beside a
  // command is not silently taken for either.
  Result sign = Run({"sign", "--version", "7", "web.widl"});
  EXPECT_EQ(sign.rc, 2);
  EXPECT_TRUE(Has(sign.err, "--kb-version N")) << sign.err;
}

TEST_F(CliTest, AMistypedCommandOrOptionGetsTheNearestNameAndStatus2) {
  // Each row pairs a mistyped command line with the message expected. A value after an equals sign
  // is not part of the name, so --ouptut=x is reported and compared as --ouptut. The last word is
  // close to no command and gets a pointer to the help instead of a guess.
  const std::pair<std::vector<std::string>, const char*> rows[] = {
      {{"lsit"}, "there is no command \"lsit\"; did you mean list?"},
      {{"check", "--strcit"}, "unknown option --strcit; did you mean --strict?"},
      {{"export", "--ouptut=x", "f"}, "unknown option --ouptut; did you mean --output?"},
      {{"help", "updaet"}, "did you mean update?"},
      {{"frobnicate"}, "there is no command \"frobnicate\" (see tarvik --help)"},
  };
  for (const auto& row : rows) {
    Result r = Run(row.first);
    EXPECT_EQ(r.rc, 2) << row.second;
    EXPECT_TRUE(Has(r.err, row.second)) << r.err;
  }
}

TEST_F(CliTest, QuietLeavesOnlyWhatWasAskedForOnStandardOutput) {
  // A refresh on the way is a note: gone with -q; the definition stays.
  Result get = Run({"-q", "get", "查询余额", "web", "银行.example"});
  ASSERT_EQ(get.rc, 0) << get.err;
  // The first get on a fresh copy refreshes the weather service, which without -q is told on
  // standard error, as the first test of this file shows.
  EXPECT_EQ(get.err, "");
  EXPECT_TRUE(Has(get.out, "查询余额 (web, 银行.example): found in the index")) << get.out;
  // A confirmation is gone, the change made.
  Result removed = Run({"--quiet", "remove", "查询余额", "web", "银行.example"});
  EXPECT_EQ(removed.rc, 0) << removed.err;
  EXPECT_EQ(removed.out + removed.err, "");
  EXPECT_FALSE(Has(Index(), Gbk("查询余额")));
  // A list is what was asked for; errors are never silenced.
  // A list and findings are what was asked for; their counts are notes.
  Result list = Run({"-q", "list"});
  EXPECT_TRUE(Has(list.out, "天气预报")) << list.out;
  // One service is left after the remove above, so the count would read "1 service in".
  EXPECT_FALSE(Has(list.out, "1 service in")) << list.out;
  Result check = Run({"-q", "check", "--strict"});
  EXPECT_TRUE(Has(check.out, "stores its authpass")) << check.out;
  EXPECT_FALSE(Has(check.out, "found")) << check.out;
  // The service was removed earlier in this test, so this second remove has to fail, and -q must
  // not hide the reason.
  Result failed = Run({"-q", "remove", "查询余额", "web", "银行.example"});
  EXPECT_EQ(failed.rc, 1);
  EXPECT_TRUE(Has(failed.err, "is not in the index")) << failed.err;
}

TEST_F(CliTest, AFileSavedAsUtf8IsNamedOnceWithTheCommandThatConvertsIt) {
  // The example's index as an editor that knows only UTF-8 saves it.
  WriteBytes(kb_ / "index.ukdl",
             "<ukdl url=\"https://知识库.華夏.example/query\" method=\"post\">\r\n"
             "<auth name=\"张伟\" id=\"110101199003071234\" date=\"2024-03-01\"/>\r\n"
             "<service name=\"查询余额\" extend=\"web\" provider=\"银行.example\" version=\"0003\" position=\"local.widl\"/>\r\n"
             "<service name=\"天气预报\" extend=\"web\" provider=\"气象.example\" version=\"0001\" position=\"local.widl\"/>\r\n"
             "</ukdl>\r\n");
  const std::string warning = (kb_ / "index.ukdl").string() + " looks like UTF-8, not GBK: tarvik convert --from utf-8";
  auto count = [](const std::string& hay, const std::string& needle) {
    size_t n = 0;
    // Moves on by one byte after each match, so every occurrence is counted. The test needs the
    // number and not just the presence, since the warning must appear exactly once even if a
    // command reads the index more than once.
    for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) ++n;
    return n;
  };
  // The warning is on standard error in all three runs: beside the JSON, which stays parseable on
  // standard output, and in spite of -q.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"list"}, {"--json", "list"},
                                               {"-q", "get", "查询余额", "web", "银行.example"}}) {
    Result r = Run(args);
    EXPECT_EQ(count(r.err, warning), 1u) << args.back() << "\n" << r.err;
  }
  // The files of code page 936 beside it are not named.
  Result local = Run({"list", "local"});
  EXPECT_EQ(local.rc, 0);
  EXPECT_FALSE(Has(local.err, "looks like UTF-8")) << local.err;
}

TEST_F(CliTest, AGetWhoseImportFailsReportsTheRefreshThatFailedToo) {
  // One read-only file makes two saves fail in a single get: the refresh of the weather service on
  // loading and the import that was asked for. Neither message may hide the other.
  fs::permissions(kb_ / "local.widl", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  Result text = Run({"get", "登录", "web", "華夏.example"});
  EXPECT_EQ(text.rc, 3);
  EXPECT_TRUE(Has(text.err, "1 outdated service was not re-imported:\n  天气预报 (web, 气象.example)  0001 -> 0002"))
      << text.err;
  EXPECT_TRUE(Has(text.err, "but it was not imported")) << text.err;
  // The first run saved nothing, so the second finds the same state and meets the same two
  // failures. The import decides the error code, and the refresh is added as a list.
  Result json = Run({"--json", "get", "登录", "web", "華夏.example"});
  EXPECT_EQ(json.rc, 3);
  EXPECT_EQ(json.out.rfind("{\"ok\":false,\"error\":\"save-failed\",\"message\":", 0), 0u) << json.out;
  EXPECT_TRUE(Has(json.out, ",\"not_reimported\":[{\"name\":\"天气预报\"")) << json.out;
}

TEST_F(CliTest, EveryStatusACommandReturnsIsNamedInItsHelp) {
  WriteBytes(root_ / "broken.widl", "<widl>\r\n<service name=\"x\r\n");
  WriteBytes(root_ / "other.widl", "<widl>\r\n</widl>\r\n");
  WriteBytes(root_ / "k.json", "{}");
  const std::string kb = kb_.string(), broken = (root_ / "broken.widl").string(),
                    other = (root_ / "other.widl").string(), web = (kb_ / "web.widl").string(),
                    sk = (root_ / "sk").string(), pk = (root_ / "pk").string();
  // The rows run in order and build on each other. The key pair sk and pk must exist before sign
  // and verify use it, and web.widl is verified while it has no signature. The file other is
  // signed with the first key and then verified with the second, which gives 1. sync fails with 3
  // on an unusable key file but with 4 when the key is good and the server cannot be reached.
  const std::pair<std::vector<std::string>, int> rows[] = {
      {{"get", "x", "y", "z"}, 1},
      {{"get", "x"}, 2},
      {{"list", "nothing"}, 2},
      {{"--web", broken, "list", "web"}, 3},
      {{"--web", broken, "update"}, 3},
      {{"check", broken}, 1},
      {{"check", "--strict", "--name"}, 2},
      {{"auth", "--name", "null"}, 2},
      {{"--index", broken, "auth"}, 3},
      {{"remove", "x", "y", "z"}, 1},
      {{"export", broken}, 3},
      {{"import", (root_ / "k.json").string(), web}, 2},
      {{"import", (root_ / "k.json").string(), (root_ / "out.widl").string()}, 3},
      {{"diff", web, other}, 1},
      {{"diff", web, broken}, 3},
      {{"convert", "--from", "latin-1", web, "x"}, 2},
      {{"convert", "--from", "utf-8", (root_ / "missing").string(), (root_ / "y").string()}, 3},
      {{"keygen", "--secret-key", "s"}, 2},
      {{"keygen", "--secret-key", web, "--public-key", (root_ / "p").string()}, 3},
      {{"keygen", "--secret-key", sk, "--public-key", pk}, 0},
      {{"sign", "--secret-key", web, "--kb-version", "1", web}, 3},
      {{"sign", "--secret-key", sk, "--kb-version", "1", broken}, 1},
      {{"verify", "--public-key", web}, 2},
      {{"verify", "--public-key", pk, web}, 3},
      {{"sign", "--secret-key", sk, "--kb-version", "1", other}, 0},
      {{"keygen", "--secret-key", sk + "2", "--public-key", pk + "2"}, 0},
      {{"verify", "--public-key", pk + "2", other}, 1},
      {{"sync", "http://127.0.0.1:1/web.widl", "--public-key", web}, 3},
      {{"sync", "http://127.0.0.1:1/web.widl", "--public-key", pk}, 4},
      {{"sync"}, 2},
      {{"bump", (root_ / "missing").string(), web}, 3},
      {{"bump", web}, 2},
      {{"init"}, 2},
      {{"--web", broken, "probe"}, 3},
      {{"version", "x"}, 2},
      {{"help", "x"}, 2},
  };
  std::map<std::string, std::vector<int>> helps;
  for (const auto& row : rows) {
    std::string cmd;
    // The command is the first argument that is neither an option nor the path of the broken file,
    // so "--web broken list web" gives list. A new row that puts another value after a leading
    // option needs that value excluded here as well.
    for (const std::string& a : row.first)
      if (a[0] != '-' && cmd.empty() && a != broken) cmd = a;
    // Each command's help is read once and kept, as several rows share a command.
    if (!helps.count(cmd)) helps[cmd] = HelpStatuses(Run({cmd, "--help"}, "C.UTF-8", false).out);
    Result r = Run(row.first);
    SCOPED_TRACE(cmd + ": " + r.err);
    EXPECT_EQ(r.rc, row.second);
    const std::vector<int>& listed = helps[cmd];
    // Separate from the check of the expected status: a command may return the right number and
    // still fail here because its help does not list it.
    EXPECT_NE(std::find(listed.begin(), listed.end(), r.rc), listed.end()) << "status " << r.rc;
  }
}

TEST_F(CliTest, EveryCommandsJsonKeysAreSnakeCaseAndDocumented) {
  // If the table could not be read from the document, the comparison of keys below would rest on
  // nothing, so the test stops here.
  ASSERT_FALSE(tarvik_test::DocumentedJsonKeys(TARVIK_CLI_DOC).empty()) << "no JSON keys table in " << TARVIK_CLI_DOC;
  const std::string web = (kb_ / "web.widl").string(), local = (kb_ / "local.widl").string();
  const std::string out = (root_ / "out.json").string(), copy = (root_ / "copy.widl").string();
  const std::string sk = (root_ / "sk").string(), pk = (root_ / "pk").string();
  // The name is a character that code page 936 does not have, so the convert below ends in an
  // error, and the keys of its error report are tested too.
  WriteBytes(root_ / "utf8.widl", "<widl>\r\n<service name=\"😀\"/>\r\n</widl>\r\n");
  // Successes and failures of each command, in an order that lets each
  // build on the one before it.
  const std::vector<std::vector<std::string>> runs = {
      {"get", "登录", "web", "華夏.example"},
      {"get", "登录", "web", "華夏.example"},
      {"get", "x", "y", "z"},
      {"list"},
      {"list", "web"},
      {"update"},
      {"check"},
      {"check", (root_ / "missing").string()},
      {"auth"},
      {"auth", "--name", "李娜"},
      {"export", web, "--output", out},
      {"import", out, copy},
      {"import", out, copy},
      {"diff", web, copy},
      {"diff", web, local},
      {"bump", web, copy},
      {"convert", "--from", "utf-8", (root_ / "utf8.widl").string(), (root_ / "c.widl").string()},
      {"keygen", "--secret-key", sk, "--public-key", pk},
      {"sign", "--secret-key", sk, "--kb-version", "3", copy},
      {"verify", "--public-key", pk, copy},
      {"verify", "--public-key", pk, web},
      {"init", (root_ / "client").string(), "--public-key", pk},
      {"sync", "http://127.0.0.1:1/web.widl", "--public-key", pk},
      {"remove", "登录", "web", "華夏.example"},
      {"remove", "登录", "web", "華夏.example"},
      {"version"},
  };
  // Each list is copied, not referenced, because --json is put in front of it. The command's name
  // is saved before that, as it then no longer comes first.
  for (std::vector<std::string> args : runs) {
    const std::string command = args[0];
    SCOPED_TRACE(command);
    args.insert(args.begin(), "--json");
    Result r = Run(args);
    // The last argument, false, makes the parser return a discarded value instead of throwing. The
    // whole output must be one JSON value, so a stray line of text before or after it fails here.
    ASSERT_FALSE(nlohmann::json::parse(r.out, nullptr, false).is_discarded()) << r.out << r.err;
    EXPECT_TRUE(tarvik_test::JsonKeys(r.out).count("ok")) << r.out;
    // The helper returns the keys it does not find in the document for this command, so an empty
    // string means that all are described, and a failure names the ones to add.
    EXPECT_EQ(tarvik_test::UndocumentedJsonKeys(TARVIK_CLI_DOC, command, r.out), "") << r.out;
  }
}

}  // namespace
