// tarvik.exe as a Windows user runs it: a process started with its output
// redirected to files (or on a console), on a copy of examples/kb in a
// temporary folder. Its command line is given as wide characters, as a
// shell gives it; what it prints to a file is in the ANSI code page (936 in
// a Chinese locale). Some of the tests run a second time in a locale whose
// ANSI code page is not 936 (TARVIK_TEST_NOT_936, see CMakeLists.txt).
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
// UTF-8 of 查询余额 and 快递跟踪, as --json writes them.
const std::string kBalanceUtf8 = "\xE6\x9F\xA5\xE8\xAF\xA2\xE4\xBD\x99\xE9\xA2\x9D";
const std::string kTrackUtf8 = "\xE5\xBF\xAB\xE9\x80\x92\xE8\xB7\x9F\xE8\xB8\xAA";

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
  CResult Run(const std::string& args, bool bWithKB = true) { return RunWide(Wide(args), bWithKB); }

  // Code page 936 to wide characters.
  static std::wstring Wide(const std::string& s) {
    const int n = ::MultiByteToWideChar(936, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring w(static_cast<size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0) ::MultiByteToWideChar(936, 0, s.data(), static_cast<int>(s.size()), &w[0], n);
    return w;
  }

  // The command line tarvik.exe --kb <copy> ARGS (without --kb unless
  // bWithKB).
  std::wstring CommandLine(const std::wstring& args, bool bWithKB = true) const {
    return L"\"" + Wide(TARVIK_CLI) + L"\" " + (bWithKB ? L"--kb \"" + Wide(Path("kb")) + L"\" " : L"") + args;
  }

  // Starts it with the wide command line, as a shell does; Wine on a busy
  // machine now and then fails to start a process at all
  // (ERROR_INTERNAL_ERROR): a start that failed ran nothing, so it is tried
  // again, a few times at most.
  static BOOL Start(std::wstring cmd, DWORD dwFlags, STARTUPINFOW& si, PROCESS_INFORMATION& pi) {
    const std::wstring exe = Wide(TARVIK_CLI);
    BOOL bStarted = FALSE;
    for (int nTry = 0; nTry < 3 && !bStarted; ++nTry)
      bStarted = ::CreateProcessW(exe.c_str(), &cmd[0], nullptr, nullptr, TRUE, dwFlags, nullptr, nullptr, &si, &pi);
    return bStarted;
  }

  static DWORD Wait(PROCESS_INFORMATION& pi) {
    DWORD dwExit = 0xFFFFFFFF;
    const DWORD dwWait = ::WaitForSingleObject(pi.hProcess, kDeadlineMs);
    EXPECT_EQ(dwWait, WAIT_OBJECT_0) << "tarvik.exe did not end in time";
    if (dwWait != WAIT_OBJECT_0) ::TerminateProcess(pi.hProcess, 99);
    ::GetExitCodeProcess(pi.hProcess, &dwExit);
    ::CloseHandle(pi.hThread);
    ::CloseHandle(pi.hProcess);
    return dwExit;
  }

  CResult RunWide(const std::wstring& args, bool bWithKB = true) {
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
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = nullptr;
    si.hStdOutput = hOut;
    si.hStdError = hErr;
    PROCESS_INFORMATION pi = {};
    const BOOL bStarted = Start(CommandLine(args, bWithKB), CREATE_NO_WINDOW, si, pi);
    ::CloseHandle(hOut);
    ::CloseHandle(hErr);
    EXPECT_TRUE(bStarted) << "CreateProcessW: " << ::GetLastError();
    if (!bStarted) return r;
    r.dwExit = Wait(pi);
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

// Chinese arguments reach the library whatever the system's code page:
// the command reads its command line as wide characters. --json output is
// UTF-8, so it reads the same in both settings.
TEST_F(CliWin32Test, ChineseArgumentsArriveWhateverTheCodePage) {
  CResult r = Run("--json get " + kBalance + " web " + kBank);
  ASSERT_EQ(r.dwExit, 0u) << r.strErr;
  EXPECT_TRUE(Has(r.strOut, "\"name\":\"" + kBalanceUtf8 + "\"")) << r.strOut;
  // Found nowhere: the library's own message, not "not supported" for "?".
  CResult n = Run("--json get " + kTrack + " web " + kLogistics);
  EXPECT_EQ(n.dwExit, 1u);
  EXPECT_TRUE(Has(n.strOut + n.strErr, "not-supported")) << n.strOut << n.strErr;
  EXPECT_TRUE(Has(n.strOut + n.strErr, kTrackUtf8)) << n.strOut << n.strErr;
}

TEST_F(CliWin32Test, ArgumentCodePage936LacksIsAnErrorNamingIt) {
  CResult r = RunWide(L"get \U0001F600 web x.example");
  EXPECT_EQ(r.dwExit, 2u);
  EXPECT_TRUE(Has(r.strErr, "U+1F600")) << r.strErr;
  EXPECT_TRUE(Has(r.strErr, "code page 936")) << r.strErr;
}

// On a console the command writes wide characters: the console shows the
// Chinese names whatever its code page. The test gives the command a
// console of its own and reads the characters back from its screen buffer.
TEST_F(CliWin32Test, ConsoleShowsChineseWhateverTheCodePage) {
  ::FreeConsole();
  ASSERT_TRUE(::AllocConsole()) << ::GetLastError();
  SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
  HANDLE hConsole = ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                                  OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(hConsole, INVALID_HANDLE_VALUE);
  STARTUPINFOW si = {};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdOutput = hConsole;
  si.hStdError = hConsole;
  PROCESS_INFORMATION pi = {};
  ASSERT_TRUE(Start(CommandLine(L"list index"), 0, si, pi)) << ::GetLastError();
  EXPECT_EQ(Wait(pi), 0u);
  CONSOLE_SCREEN_BUFFER_INFO info;
  ASSERT_TRUE(::GetConsoleScreenBufferInfo(hConsole, &info));
  std::wstring screen(static_cast<size_t>(info.dwSize.X) * static_cast<size_t>(info.dwCursorPosition.Y + 1), L' ');
  DWORD dwRead = 0;
  ASSERT_TRUE(::ReadConsoleOutputCharacterW(hConsole, &screen[0], static_cast<DWORD>(screen.size()), COORD{0, 0},
                                            &dwRead));
  screen.resize(dwRead);
  ::CloseHandle(hConsole);
  ::FreeConsole();
  EXPECT_NE(screen.find(Wide(kBalance)), std::wstring::npos);
  EXPECT_NE(screen.find(Wide(kBank)), std::wstring::npos);
  EXPECT_EQ(screen.find(L"?"), std::wstring::npos);
}

}  // namespace

// This build has no HTML parser: probe says so, and reads no file first.
TEST_F(CliWin32Test, ProbeIsNotAvailableInThisBuild) {
  CResult r = Run("probe");
  EXPECT_EQ(r.dwExit, 5u);
  EXPECT_TRUE(Has(r.strErr, "probe is not available in this build")) << r.strErr;
  EXPECT_EQ(r.strOut, "");
}
