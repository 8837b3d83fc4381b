// Export macro of the line-document library.
#pragma once

#if defined(_WIN32)
#  if defined(TARVIK_LINEDOC_BUILD)
#    define TARVIK_LINEDOC_API __declspec(dllexport)
#  else
#    define TARVIK_LINEDOC_API __declspec(dllimport)
#  endif
#else
#  define TARVIK_LINEDOC_API __attribute__((visibility("default")))
#endif
