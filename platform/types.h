// Win32 types and constants, with Win32's sizes and values.
//
// On Windows they come from <windows.h> itself (see win32api.h); on the
// POSIX backend they are defined here with the same meaning, so that code
// written against them builds unchanged on both.
#pragma once

#include <cstdint>
#include <cstddef>

#if defined(_WIN32)
#  include "platform/win32api.h"
#else

// Supplies the integer, handle, message and constant vocabulary of Win32 to builds where _WIN32 is
// not defined; on Windows this whole block drops out. DWORD and LONG stay 32 bits wide even where
// the compiler's long has 64. WPARAM, LPARAM and LRESULT are as wide as a pointer, so a pointer
// can travel through an MSG or a WNDPROC call without being cut. The numeric constants are typed
// constexpr values, so they follow scope and overload rules as macros would not.
typedef int BOOL;
typedef unsigned char BYTE;
typedef unsigned short WORD;
typedef uint32_t DWORD;
typedef unsigned int UINT;
typedef int32_t LONG;
typedef uintptr_t WPARAM;
typedef intptr_t LPARAM;
typedef intptr_t LRESULT;
typedef char CHAR;
typedef const char* LPCSTR;
typedef char* LPSTR;
typedef const char* LPCTSTR;
typedef char* LPTSTR;
typedef void* LPVOID;
typedef void* HANDLE;
// The struct is only declared, which makes HWND and HINSTANCE distinct pointer types: mixing them
// up does not compile. HANDLE is a plain void*, so either converts to it silently.
struct HWND__;
typedef HWND__* HWND;
struct HINSTANCE__;
typedef HINSTANCE__* HINSTANCE;
typedef HINSTANCE HMODULE;
struct SECURITY_ATTRIBUTES_;
typedef SECURITY_ATTRIBUTES_* LPSECURITY_ATTRIBUTES;

#ifndef TRUE
#  define TRUE 1
#endif
#ifndef FALSE
#  define FALSE 0
#endif
#ifndef NULL
// Only a fallback, since <cstddef> normally defines NULL already and that definition is kept.
#  define NULL nullptr
#endif

struct POINT { LONG x; LONG y; };
struct RECT { LONG left; LONG top; LONG right; LONG bottom; };

struct MSG {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  DWORD time;
  POINT pt;
};
typedef MSG* LPMSG;

typedef LRESULT (*WNDPROC)(HWND, UINT, WPARAM, LPARAM);

// Messages.
constexpr UINT WM_NULL = 0x0000;
constexpr UINT WM_DESTROY = 0x0002;
constexpr UINT WM_CLOSE = 0x0010;
constexpr UINT WM_QUIT = 0x0012;
constexpr UINT WM_INITDIALOG = 0x0110;
constexpr UINT WM_COMMAND = 0x0111;
constexpr UINT WM_TIMER = 0x0113;
constexpr UINT WM_USER = 0x0400;

// PeekMessage.
constexpr UINT PM_NOREMOVE = 0x0000;
constexpr UINT PM_REMOVE = 0x0001;

// ShowWindow.
constexpr int SW_HIDE = 0;
constexpr int SW_SHOWNORMAL = 1;
constexpr int SW_SHOW = 5;

// Window and dialog styles.
constexpr DWORD WS_POPUP = 0x80000000u;
constexpr DWORD WS_CHILD = 0x40000000u;
constexpr DWORD WS_VISIBLE = 0x10000000u;
// Two bits, 0x00800000 and 0x00400000, so a test for it must compare (style & WS_CAPTION) with
// WS_CAPTION, not with zero.
constexpr DWORD WS_CAPTION = 0x00C00000u;
constexpr DWORD WS_SYSMENU = 0x00080000u;
constexpr DWORD WS_TABSTOP = 0x00010000u;
constexpr DWORD DS_MODALFRAME = 0x80u;
constexpr DWORD DS_SETFONT = 0x40u;
constexpr DWORD BS_PUSHBUTTON = 0x0u;
constexpr DWORD BS_DEFPUSHBUTTON = 0x1u;

// Message boxes and dialog results.
constexpr UINT MB_OK = 0x0u;
constexpr UINT MB_OKCANCEL = 0x1u;
constexpr UINT MB_ICONERROR = 0x10u;
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;

// Threads and waits.
constexpr DWORD CREATE_SUSPENDED = 0x4u;
constexpr int THREAD_PRIORITY_IDLE = -15;
constexpr int THREAD_PRIORITY_LOWEST = -2;
constexpr int THREAD_PRIORITY_NORMAL = 0;
constexpr int THREAD_PRIORITY_ERROR_RETURN = 0x7FFFFFFF;
constexpr DWORD INFINITE = 0xFFFFFFFFu;
constexpr DWORD WAIT_OBJECT_0 = 0x0u;
constexpr DWORD WAIT_TIMEOUT = 0x102u;
// Same bits as INFINITE, but this one is a wait's result and INFINITE a timeout argument.
constexpr DWORD WAIT_FAILED = 0xFFFFFFFFu;
constexpr DWORD QS_ALLINPUT = 0x04FFu;
constexpr DWORD QS_POSTMESSAGE = 0x0008u;

// DllMain reasons.
constexpr DWORD DLL_PROCESS_DETACH = 0;
constexpr DWORD DLL_PROCESS_ATTACH = 1;
constexpr DWORD DLL_THREAD_ATTACH = 2;
constexpr DWORD DLL_THREAD_DETACH = 3;

// GetLastError codes.
constexpr DWORD ERROR_SUCCESS = 0;
constexpr DWORD ERROR_INVALID_HANDLE = 6;
constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr DWORD ERROR_INVALID_PARAMETER = 87;
constexpr DWORD ERROR_RESOURCE_NAME_NOT_FOUND = 1814;
constexpr DWORD ERROR_RESOURCE_TYPE_NOT_FOUND = 1813;
constexpr DWORD ERROR_INVALID_WINDOW_HANDLE = 1400;
constexpr DWORD ERROR_INVALID_THREAD_ID = 1444;
constexpr DWORD ERROR_NOT_ENOUGH_QUOTA = 1816;
constexpr DWORD ERROR_ACCESS_DENIED = 5;
constexpr DWORD ERROR_RESOURCE_DATA_NOT_FOUND = 1812;

// GetExitCodeThread of a thread still running.
constexpr DWORD STILL_ACTIVE = 259;

// SetWindowPos.
constexpr UINT SWP_NOSIZE = 0x0001u;
constexpr UINT SWP_NOMOVE = 0x0002u;
constexpr UINT SWP_NOZORDER = 0x0004u;
constexpr UINT SWP_NOACTIVATE = 0x0010u;

// Packs a number into a pointer that must never be dereferenced. The WORD cast keeps the low 16
// bits: 0x12345 becomes 0x2345.
#define MAKEINTRESOURCEA(i) (reinterpret_cast<LPSTR>(static_cast<uintptr_t>(static_cast<WORD>(i))))

#endif  // !_WIN32
