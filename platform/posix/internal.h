// What the files of the POSIX backend's threads, message queues and
// windows share: their records, the one lock that guards every registry and
// queue, and the look-ups made under it. Internal to platform/posix/. The
// backend behaves as Win32 does where the module relies on it.
//
// A thread waits on its own condition variable, which is notified when a
// message is queued for it and whenever any thread ends (so that waits on
// thread handles wake up). Functions named ...Locked, and those noted so,
// require S().lock.
#pragma once

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "platform/afx.h"
#include "platform/win32api.h"

namespace tarvik_posix {

using Clock = std::chrono::steady_clock;

struct ThreadInfo {
  DWORD id = 0;
  bool hasQueue = false;
  std::deque<MSG> queue;
  bool quitPosted = false;  // PostQuitMessage: delivered once the queue is empty
  int quitCode = 0;
  std::condition_variable cv;
  // Threads made by CWinThread::CreateThread.
  bool created = false;
  bool startReleased = true;  // CreateThread has filled in the object
  DWORD suspendCount = 0;
  bool ended = false;
  DWORD exitCode = STILL_ACTIVE;
  pthread_t native{};
  int priority = THREAD_PRIORITY_NORMAL;
};

struct WindowInfo {
  HWND hwnd = nullptr;
  std::shared_ptr<ThreadInfo> owner;
  HWND parent = nullptr;      // child controls: their dialog
  HWND ownerWnd = nullptr;    // top-level windows: the window they belong to
  std::vector<HWND> children;
  bool visible = false;
  bool destroying = false;
  RECT rect{0, 0, 0, 0};
  DWORD style = 0;
  DWORD exStyle = 0;
  int id = 0;
  CString className;
  CString text;
};

struct State {
  std::mutex lock;
  std::unordered_map<DWORD, std::shared_ptr<ThreadInfo>> threads;  // live threads by id
  std::unordered_map<HWND, std::shared_ptr<WindowInfo>> windows;
  std::unordered_map<HANDLE, std::shared_ptr<ThreadInfo>> handles;  // one entry per open handle
  DWORD nextThreadId = 0x1000;
  uintptr_t nextWindow = 0x10000;
  uintptr_t nextHandle = 0x100;
  Clock::time_point start = Clock::now();
  // Records of threads that used a message function after their record
  // was destroyed at thread exit (see CurrentRef).
  std::deque<std::shared_ptr<ThreadInfo>> lateRecords;
};


// The one state of the backend (state.cpp); never destroyed.
State& S();

// The calling thread's last error (GetLastError).
extern thread_local DWORD t_lastError;

// The calling thread's record; made on first use. Threads made by
// CreateThread get theirs before they run.
struct CurrentThreadHolder {
  std::shared_ptr<ThreadInfo> ti;
  ~CurrentThreadHolder();
};
extern thread_local CurrentThreadHolder t_current;

// The calling thread's record slot, and its record (made on first use);
// CurrentWithQueueLocked also gives it its message queue.
std::shared_ptr<ThreadInfo>& CurrentRef();
ThreadInfo& CurrentLocked(State& s);
ThreadInfo& CurrentWithQueueLocked(State& s);

void NotifyAllThreads(State& s);

// Removes a window and its children from the registry and drops their
// queued messages.
void EraseWindowLocked(State& s, HWND h);

// The thread has ended: its windows go, its id stops naming a thread, and
// waits on its handle are released.
void ForgetThread(State& s, const std::shared_ptr<ThreadInfo>& ti);

// Look-ups; null when there is none. The ...OrError ones then set the
// calling thread's last error.
std::shared_ptr<WindowInfo> FindWindowLocked(State& s, HWND h);
std::shared_ptr<ThreadInfo> FindHandleLocked(State& s, HANDLE h);
std::shared_ptr<WindowInfo> WindowOrError(State& s, HWND h);
std::shared_ptr<ThreadInfo> ThreadOrError(State& s, HANDLE h);

// A new handle naming the thread ti.
HANDLE NewHandleLocked(State& s, const std::shared_ptr<ThreadInfo>& ti);

// Milliseconds since the backend started: the time of a message.
DWORD NowMs(State& s);

// True when the thread has a posted message or a quit waiting (queues.cpp).
bool HasAnyMessageLocked(const ThreadInfo& ti);

}  // namespace tarvik_posix
