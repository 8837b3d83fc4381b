// The module's resources as a table, for the POSIX build, which has no
// resource compiler: the same string and dialog template as Tarvik.rc, the
// script the Windows build compiles into the DLL. The Windows tests hold
// this table against the DLL's compiled resources (win32_resources_test),
// so a change to one that is not made to the other fails there. Texts are
// code page 936 bytes.
#include "platform/platform.h"
#include "shell/resource.h"

namespace {

constexpr WORD kChineseSimplified = 0x0804;  // MAKELANGID(LANG_CHINESE, SUBLANG_CHINESE_SIMPLIFIED)
constexpr DWORD kButton = WS_CHILD | WS_VISIBLE | WS_TABSTOP;

const TARVIK_DLGITEM kInfoDlgItems[] = {
    {IDOK, "BUTTON", "OK", kButton | BS_DEFPUSHBUTTON, 130, 7, 50, 14},
    {IDCANCEL, "BUTTON", "Cancel", kButton, 130, 24, 50, 14},
};

const TARVIK_DLGTEMPLATE kDialogs[] = {
    {IDD_INFO_DLG, kChineseSimplified, DS_SETFONT | DS_MODALFRAME | WS_POPUP | WS_CAPTION | WS_SYSMENU, 0,
     0, 0, 187, 96, "Dialog", 9,
     "\xCB\xCE\xCC\xE5",  // 宋体
     kInfoDlgItems, 2},
};

// "Quenfel尚不支持%s上的%s服务，请更新本地知识库。或者发送电子邮件到
// support@tarvik.example，我们将尽快支持该服务。"
const char kNotSupported[] =
    "Quenfel\xC9\xD0\xB2\xBB\xD6\xA7\xB3\xD6%s\xC9\xCF\xB5\xC4%s\xB7\xFE\xCE\xF1\xA3\xAC\xC7\xEB\xB8\xFC\xD0\xC2"
    "\xB1\xBE\xB5\xD8\xD6\xAA\xCA\xB6\xBF\xE2\xA1\xA3\xBB\xF2\xD5\xDF\xB7\xA2\xCB\xCD\xB5\xE7\xD7\xD3\xD3\xCA"
    "\xBC\xFE\xB5\xBDsupport@tarvik.example\xA3\xAC\xCE\xD2\xC3\xC7\xBD\xAB\xBE\xA1\xBF\xEC\xD6\xA7\xB3\xD6"
    "\xB8\xC3\xB7\xFE\xCE\xF1\xA1\xA3";

const TARVIK_STRINGRES kStrings[] = {
    {IDS_SERVICE_NOT_SUPPORTED, kChineseSimplified, kNotSupported, sizeof kNotSupported - 1},
};

}  // namespace

extern const TARVIK_RESOURCE_TABLE g_tarvikResourceTable;
const TARVIK_RESOURCE_TABLE g_tarvikResourceTable = {kStrings, 1, kDialogs, 1};
