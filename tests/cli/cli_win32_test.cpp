// tarvik.exe as a Windows user runs it: a process started with its output
// redirected to files, on a copy of examples/kb in a temporary folder. Its
// arguments go through the ANSI code page (936 in a Chinese locale), and
// what it prints to a file is in that code page too.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/win32api.h"
#include "tests/support/files.h"

namespace {

constexpr DWORD kDeadlineMs = 120000;

// GBK bytes of the texts looked for:
const std::string kBalance = "\xB2\xE9\xD1\xAF\xD3\xE0\xB6\xEE";   // 查询余额
const std::string kWeather = "\xCC\xEC\xC6\xF8\xD4\xA4\xB1\xA8";   // 天气预报
const std::string kBank = "\xD2\xF8\xD0\xD0.example";               // 银行.example
const std::string kNetBank = "\xCD\xF8\xD2\xF8";                    // 网银
const std::string kTrack = "\xBF\xEC\xB5\xDD\xB8\xFA\xD7\xD9";     // 快递跟踪
const std::string kLogistics = "\xCE\xEF\xC1\xF7.example";          // 物流.example
// 尚不支持物流.example上的快递跟踪服务
const std::string kNotSupported = "\xC9\xD0\xB2\xBB\xD6\xA7\xB3\xD6" + kLogistics + "\xC9\xCF\xB5\xC4" + kTrack +
                                  "\xB7\xFE\xCE\xF1";
// UTF-8 of 查询余额, as --json writes it.
const std::string kBalanceUtf8 = "\xE6\x9F\xA5\xE8\xAF\xA2\xE4\xBD\x99\xE9\xA2\x9D";

struct CResult {
  DWORD dwExit = 0xFFFFFFFF;
  std::string strOut, strErr;
};

bool Has(const std::string& hay, const std::string& needle) { return hay.find(needle) != std::string::npos; }

class CliWin32Test : public ::testing::Test {
 protected:
  void SetUp() override {
    char szTemp[MAX_PATH];
    ASSERT_NE(::GetTempPathA(MAX_PATH, szTemp), 0u);
    static int nRun = 0;
    m_dir = std::string(szTemp) + "tarvik-cli-" + std::to_string(::GetCurrentProcessId()) + "-" +
            std::to_string(++nRun);
    ASSERT_TRUE(::CreateDirectoryA(m_dir.c_str(), nullptr));
    ASSERT_TRUE(::CreateDirectoryA(Path("kb").c_str(), nullptr));
    for (const char* name : kFiles) {
      const std::string from = std::string(TARVIK_EXAMPLE_KB) + "/" + name;
      ASSERT_TRUE(::CopyFileA(from.c_str(), Path(std::string("kb\\") + name).c_str(), TRUE)) << from;
    }
  }
  // The whole folder goes, with what the command made beside the files
  // (its lock files): a folder left behind would be found again by a later
  // process that is given the same id.
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(m_dir, ec);
  }

  std::string Path(const std::string& name) const { return m_dir + "\\" + name; }

  // A file of its own for each run: a process that has ended may still hold
  // the files it inherited for a moment, so the next run could not open them.
  HANDLE CreateOutput(const std::string& name) {
    SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
    return ::CreateFileA(Path(name).c_str(), GENERIC_WRITE, FILE_SHARE_READ, &sa, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  }

  // Runs tarvik.exe --kb <copy> ARGS (code page 936 bytes; without --kb
  // unless bWithKB) and waits for it.
  CResult Run(const std::string& args, bool bWithKB = true) {
    CResult r;
    const std::string strRun = std::to_string(++m_nRuns);
    const std::string strOutName = "stdout-" + strRun, strErrName = "stderr-" + strRun;
    HANDLE hOut = CreateOutput(strOutName), hErr = CreateOutput(strErrName);
    EXPECT_NE(hOut, INVALID_HANDLE_VALUE);
    EXPECT_NE(hErr, INVALID_HANDLE_VALUE);
    if (hOut == INVALID_HANDLE_VALUE || hErr == INVALID_HANDLE_VALUE) {
      if (hOut != INVALID_HANDLE_VALUE) ::CloseHandle(hOut);
      if (hErr != INVALID_HANDLE_VALUE) ::CloseHandle(hErr);
      return r;
    }
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = nullptr;
    si.hStdOutput = hOut;
    si.hStdError = hErr;
    PROCESS_INFORMATION pi = {};
    std::string cmd = "\"" + std::string(TARVIK_CLI) + "\" " + (bWithKB ? "--kb \"" + Path("kb") + "\" " : "") + args;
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
    EXPECT_TRUE(bStarted) << "CreateProcessA: " << ::GetLastError();
    if (!bStarted) return r;
    const DWORD dwWait = ::WaitForSingleObject(pi.hProcess, kDeadlineMs);
    EXPECT_EQ(dwWait, WAIT_OBJECT_0) << "tarvik.exe did not end in time";
    if (dwWait != WAIT_OBJECT_0) ::TerminateProcess(pi.hProcess, 99);
    ::GetExitCodeProcess(pi.hProcess, &r.dwExit);
    ::CloseHandle(pi.hThread);
    ::CloseHandle(pi.hProcess);
    r.strOut = ReadBytes(Path(strOutName));
    r.strErr = ReadBytes(Path(strErrName));
    return r;
  }

  static constexpr const char* kFiles[] = {"index.ukdl", "local.widl", "web.widl"};
  std::string m_dir;
  int m_nRuns = 0;
};

TEST_F(CliWin32Test, ListIndexPrintsTheNamesInCodePage936) {
  CResult r = Run("list index");
  ASSERT_EQ(r.dwExit, 0u) << r.strErr;
  EXPECT_TRUE(Has(r.strOut, kBalance + "  web     " + kBank + "  0003")) << r.strOut;
  EXPECT_TRUE(Has(r.strOut, kWeather)) << r.strOut;
  EXPECT_TRUE(Has(r.strOut, "2 services in " + Path("kb\\index.ukdl"))) << r.strOut;

  CResult json = Run("--json list index");
  ASSERT_EQ(json.dwExit, 0u) << json.strErr;
  EXPECT_TRUE(Has(json.strOut, "\"name\":\"" + kBalanceUtf8 + "\"")) << json.strOut;
}

TEST_F(CliWin32Test, GetOfAnIndexedServiceTakesItsKeyFromTheArguments) {
  CResult r = Run("get " + kBalance + " web " + kBank);
  ASSERT_EQ(r.dwExit, 0u) << r.strErr;
  EXPECT_TRUE(Has(r.strOut, kBalance + " (web, " + kBank + "): found in the index")) << r.strOut;
  EXPECT_TRUE(Has(r.strOut, "https://" + kNetBank + "." + kBank + "/balance")) << r.strOut;
  EXPECT_FALSE(Has(r.strOut + r.strErr, "?")) << r.strOut << r.strErr;
}

TEST_F(CliWin32Test, GetOfAServiceFoundNowhereSaysSoOnStandardError) {
  CResult r = Run("get " + kTrack + " web " + kLogistics);
  EXPECT_EQ(r.dwExit, 1u);
  EXPECT_TRUE(Has(r.strErr, kNotSupported)) << r.strErr;
  EXPECT_EQ(r.strOut, "");
}

// Export and import through the ANSI code page: the local knowledge base
// comes back byte for byte, and diff finds nothing between the two.
TEST_F(CliWin32Test, ExportThenImportGivesTheSameFile) {
  const std::string json = Path("local.json"), back = Path("back.widl");
  const std::string local = Path("kb\\local.widl");
  CResult e = Run("export \"" + local + "\" --output \"" + json + "\"");
  EXPECT_EQ(e.dwExit, 0u) << e.strErr;
  EXPECT_TRUE(Has(ReadBytes(json), "\"name\": \"" + kBalanceUtf8 + "\"")) << ReadBytes(json);
  CResult i = Run("import \"" + json + "\" \"" + back + "\"");
  EXPECT_EQ(i.dwExit, 0u) << i.strErr;
  EXPECT_EQ(ReadBytes(back), ReadBytes(local));
  CResult d = Run("diff \"" + local + "\" \"" + back + "\"");
  EXPECT_EQ(d.dwExit, 0u) << d.strOut << d.strErr;
  ::DeleteFileA(json.c_str());
  ::DeleteFileA(back.c_str());
}

// Names that end in 運 (DF 5C): its second byte separates nothing.
TEST_F(CliWin32Test, PathsWhoseNamesEndInATrailByte5CAreNotCutThere) {
  const std::string yun = "\xDF\x5C";
  const std::string kb = Path("kb");

  // The trusted key of --web kb\運.widl is kb\trusted.pub.
  CResult s = Run("--index \"" + kb + "\\index.ukdl\" --local \"" + kb + "\\local.widl\" --web \"" + kb + "\\" + yun +
                      ".widl\" sync http://127.0.0.1:9/web.widl",
                  false);
  EXPECT_EQ(s.dwExit, 3u) << s.strOut << s.strErr;
  EXPECT_TRUE(Has(s.strErr, kb + "\\trusted.pub")) << s.strErr;
  EXPECT_FALSE(Has(s.strErr, yun + "trusted.pub")) << s.strErr;

  // A save's leftover beside 運\運.widl is seen by check and removed by the
  // next save of the file.
  const std::string folder = Path(yun);
  ASSERT_TRUE(::CreateDirectoryA(folder.c_str(), nullptr));
  const std::string local = folder + "\\" + yun + ".widl", left = local + ".~4294967292-1.tmp";
  ASSERT_TRUE(::CopyFileA((kb + "\\local.widl").c_str(), local.c_str(), TRUE));
  ASSERT_TRUE(WriteBytes(left, "<widl>"));
  CResult c = Run("check \"" + local + "\"");
  EXPECT_TRUE(Has(c.strOut, "an interrupted save left " + left)) << c.strOut << c.strErr;
  CResult r = Run("--local \"" + local + "\" remove " + kBalance + " web " + kBank);
  EXPECT_EQ(r.dwExit, 0u) << r.strOut << r.strErr;
  EXPECT_EQ(::GetFileAttributesA(left.c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_FALSE(Has(ReadBytes(local), kBalance));
}

}  // namespace

// This build has no HTML parser: probe says so, and reads no file first.
TEST_F(CliWin32Test, ProbeIsNotAvailableInThisBuild) {
  CResult r = Run("probe");
  EXPECT_EQ(r.dwExit, 5u);
  EXPECT_TRUE(Has(r.strErr, "probe is not available in this build")) << r.strErr;
  EXPECT_EQ(r.strOut, "");
}
