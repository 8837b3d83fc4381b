// Export macro of the platform library. Everything is hidden by default;
// what carries TARVIK_PLATFORM_API is the library's interface.
#pragma once

#if defined(_WIN32)
#  if defined(TARVIK_PLATFORM_BUILD)
#    define TARVIK_PLATFORM_API __declspec(dllexport)
#  else
#    define TARVIK_PLATFORM_API __declspec(dllimport)
#  endif
#else
#  define TARVIK_PLATFORM_API __attribute__((visibility("default")))
#endif
