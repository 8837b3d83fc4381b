// Export macro of the sync library.
#pragma once

#if defined(_WIN32)
#  if defined(TARVIK_SYNC_BUILD)
#    define TARVIK_SYNC_API __declspec(dllexport)
#  else
#    define TARVIK_SYNC_API __declspec(dllimport)
#  endif
#else
#  define TARVIK_SYNC_API __attribute__((visibility("default")))
#endif
