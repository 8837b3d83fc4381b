// Preloaded into the tarvik command by cli_test: an open of a path that
// ends with the text of TARVIK_TEST_STUCK_PATH never returns, as on a file
// system that stopped answering. Every other open goes to the C library.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>

namespace {

bool Stuck(const char* path) {
  const char* tail = std::getenv("TARVIK_TEST_STUCK_PATH");
  if (!path || !tail || !*tail) return false;
  const size_t n = std::strlen(path), m = std::strlen(tail);
  return n >= m && std::strcmp(path + n - m, tail) == 0;
}

void Hang() {
  for (;;) pause();
}

template <typename Fn>
Fn Next(const char* name) {
  return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

mode_t ModeOf(int flags, va_list ap) { return (flags & (O_CREAT | O_TMPFILE)) ? va_arg(ap, mode_t) : 0; }

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int open(const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  const mode_t mode = ModeOf(flags, ap);
  va_end(ap);
  if (Stuck(path)) Hang();
  return Next<int (*)(const char*, int, ...)>("open")(path, flags, mode);
}

__attribute__((visibility("default"))) int open64(const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  const mode_t mode = ModeOf(flags, ap);
  va_end(ap);
  if (Stuck(path)) Hang();
  return Next<int (*)(const char*, int, ...)>("open64")(path, flags, mode);
}

__attribute__((visibility("default"))) int openat(int dir, const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  const mode_t mode = ModeOf(flags, ap);
  va_end(ap);
  if (Stuck(path)) Hang();
  return Next<int (*)(int, const char*, int, ...)>("openat")(dir, path, flags, mode);
}

__attribute__((visibility("default"))) int __open_2(const char* path, int flags) {
  if (Stuck(path)) Hang();
  return Next<int (*)(const char*, int)>("__open_2")(path, flags);
}

__attribute__((visibility("default"))) int __open64_2(const char* path, int flags) {
  if (Stuck(path)) Hang();
  return Next<int (*)(const char*, int)>("__open64_2")(path, flags);
}

}  // extern "C"
