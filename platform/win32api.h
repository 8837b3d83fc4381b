// The Win32 functions that the module and its hosts use, under their Win32
// names and signatures.
//
// Windows: the real ones, from <windows.h>, with the macros that would
// rename our own members (LoadString, GetObject, DeleteFile, ...) taken
// away again. POSIX: declarations of the posix/ backend, which behaves as
// Win32 does where the module relies on it (see the notes below).
#pragma once

#if defined(_WIN32)
#  ifndef WIN32_LEAN_AND_MEAN
#    define WIN32_LEAN_AND_MEAN
#  endif
#  ifndef NOMINMAX
#    define NOMINMAX
#  endif
#  include <windows.h>
// <windows.h> defines each of the names below as a macro for its A or W
// function (MessageBox as MessageBoxA or MessageBoxW, after UNICODE). Such
// a macro renames every member and function of that name in every file that
// sees it: our CString::LoadString, CWnd::PostMessage and
// tarvik_file::ReplaceFile would be declared as LoadStringA in one file and
// LoadStringW in another, and a library built one way would not link with a
// host built the other. So the macros are removed here for good: a Windows
// host that includes this header (any public header of the library does)
// loses them from that point of its translation unit on, and calls the
// functions by their own names (MessageBoxA, CreateFileW, PostMessageA,
// ...). Including <windows.h> again does not bring them back (its include
// guard stops it). min and max are never defined (NOMINMAX), so std::min
// and std::max keep their meaning.
#  undef LoadString
#  undef GetObject
#  undef DeleteFile
#  undef CreateDialog
#  undef PostMessage
#  undef PostThreadMessage
#  undef DefWindowProc
#  undef ReplaceFile
#  undef SendMessage
#  undef GetMessage
#  undef PeekMessage
#  undef DispatchMessage
#  undef MessageBox
#  undef CreateWindow
#  undef GetClassName
#  undef FindResource
#  undef LoadResource
#  undef CopyFile
#  undef MoveFile
#  undef CreateFile
#  undef GetCurrentDirectory
#  undef RegisterClass
#  undef Yield
#  undef min
#  undef max
#else
#  include "platform/export.h"
#  include "platform/types.h"

// ---- Errors ---------------------------------------------------------------
// The calling thread's last error, set by the functions below on failure.
TARVIK_PLATFORM_API DWORD GetLastError();
TARVIK_PLATFORM_API void SetLastError(DWORD dwErrCode);

// ---- Messages -------------------------------------------------------------
// A thread gets its queue of posted messages the first time it calls one of
// the message functions (GetMessageA, PeekMessageA, PostMessageA with a null
// window, MsgWaitForMultipleObjects) or creates a window.
//
// PostMessageA: to a window, queues the message on the thread that created
// the window; with a null window, posts a thread message to the calling
// thread. Fails (FALSE, ERROR_INVALID_WINDOW_HANDLE) for an unknown or
// destroyed window. May be called from any thread.
TARVIK_PLATFORM_API BOOL PostMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
// Queues a thread message (hwnd null). Fails (FALSE, ERROR_INVALID_THREAD_ID)
// when the thread does not exist or has no message queue yet.
TARVIK_PLATFORM_API BOOL PostThreadMessageA(DWORD idThread, UINT Msg, WPARAM wParam, LPARAM lParam);
// Waits for a message of the calling thread's queue that passes the filter
// (hWnd null = any; wMsgFilterMin == wMsgFilterMax == 0 = any message) and
// removes it. Returns 0 for WM_QUIT, -1 on error, otherwise non-zero.
TARVIK_PLATFORM_API BOOL GetMessageA(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax);
// Like GetMessageA without waiting: TRUE when a message passed the filter,
// removed from the queue only with PM_REMOVE.
TARVIK_PLATFORM_API BOOL PeekMessageA(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax, UINT wRemoveMsg);
// Calls the window procedure of lpMsg->hwnd with the message; 0 for a thread
// message or a window that no longer exists.
TARVIK_PLATFORM_API LRESULT DispatchMessageA(const MSG* lpMsg);
TARVIK_PLATFORM_API BOOL TranslateMessage(const MSG* lpMsg);
// Posts WM_QUIT with the exit code to the calling thread.
TARVIK_PLATFORM_API void PostQuitMessage(int nExitCode);
// Calls the window procedure directly, on the calling thread.
TARVIK_PLATFORM_API LRESULT SendMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
TARVIK_PLATFORM_API LRESULT DefWindowProcA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);

// ---- Windows --------------------------------------------------------------
// Windows on the POSIX backend are message targets: they have an owner
// thread (the creating thread), a window procedure, a visibility flag, a
// rectangle, a style, a text and child controls with ids. They are created
// through CWnd (CWnd::CreateMessageWindow, CDialog::Create).
// Destroys the window and its controls and drops the messages still queued
// for them. Only the thread that created the window may destroy it (FALSE,
// ERROR_ACCESS_DENIED on any other thread, as on Win32). The windows of a
// thread go when the thread ends.
TARVIK_PLATFORM_API BOOL DestroyWindow(HWND hWnd);
TARVIK_PLATFORM_API BOOL IsWindow(HWND hWnd);
TARVIK_PLATFORM_API BOOL IsWindowVisible(HWND hWnd);
// Returns whether the window was visible before the call.
TARVIK_PLATFORM_API BOOL ShowWindow(HWND hWnd, int nCmdShow);
TARVIK_PLATFORM_API BOOL GetWindowRect(HWND hWnd, RECT* lpRect);
TARVIK_PLATFORM_API BOOL SetWindowPos(HWND hWnd, HWND hWndInsertAfter, int X, int Y, int cx, int cy, UINT uFlags);
TARVIK_PLATFORM_API DWORD GetWindowThreadProcessId(HWND hWnd, DWORD* lpdwProcessId);
TARVIK_PLATFORM_API int GetWindowTextA(HWND hWnd, LPSTR lpString, int nMaxCount);
TARVIK_PLATFORM_API LONG GetWindowLongA(HWND hWnd, int nIndex);
TARVIK_PLATFORM_API HWND GetDlgItem(HWND hDlg, int nIDDlgItem);
constexpr int GWL_STYLE = -16;
constexpr int GWL_ID = -12;

// ---- Threads and waits ----------------------------------------------------
TARVIK_PLATFORM_API DWORD GetCurrentThreadId();
// Sets a thread's priority; THREAD_PRIORITY_IDLE runs it under SCHED_IDLE.
TARVIK_PLATFORM_API BOOL SetThreadPriority(HANDLE hThread, int nPriority);
TARVIK_PLATFORM_API int GetThreadPriority(HANDLE hThread);
// Decrements the suspend count; the thread runs when it reaches 0. Returns
// the previous count, or (DWORD)-1 on failure.
TARVIK_PLATFORM_API DWORD ResumeThread(HANDLE hThread);
// On a thread handle: WAIT_OBJECT_0 once the thread has ended, WAIT_TIMEOUT
// when dwMilliseconds passed first, WAIT_FAILED for a bad handle.
TARVIK_PLATFORM_API DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds);
// Waits until one of the handles is signalled (WAIT_OBJECT_0 + i), a message
// arrives in the calling thread's queue (WAIT_OBJECT_0 + nCount), or the
// time passes (WAIT_TIMEOUT). Messages already queued count as arrived;
// messages count only when dwWakeMask has QS_POSTMESSAGE (QS_ALLINPUT has).
// With fWaitAll, WAIT_OBJECT_0 once every handle is signalled and a message
// is there, as on Win32. WAIT_FAILED for a bad handle.
TARVIK_PLATFORM_API DWORD MsgWaitForMultipleObjects(DWORD nCount, const HANDLE* pHandles, BOOL fWaitAll,
                                                    DWORD dwMilliseconds, DWORD dwWakeMask);
TARVIK_PLATFORM_API BOOL GetExitCodeThread(HANDLE hThread, DWORD* lpExitCode);
TARVIK_PLATFORM_API BOOL CloseHandle(HANDLE hObject);

// ---- Resources ------------------------------------------------------------
// Copies string resource uID of module hInstance into lpBuffer (at most
// cchBufferMax - 1 bytes and a terminating NUL); returns the length, 0 when
// the module has no such string.
TARVIK_PLATFORM_API int LoadStringA(HINSTANCE hInstance, UINT uID, LPSTR lpBuffer, int cchBufferMax);

#endif  // !_WIN32
