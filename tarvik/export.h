// Export macro of the module (libtarvik / Tarvik10.dll): widl/, ukdl/ and
// shell/ are one library and share it.
#pragma once

#if defined(_WIN32)
#  if defined(TARVIK_BUILD)
#    define TARVIK_API __declspec(dllexport)
#  else
#    define TARVIK_API __declspec(dllimport)
#  endif
#else
#  define TARVIK_API __attribute__((visibility("default")))
#endif
