// tarvik_docgen MANPAGE COMPLETION: writes the manual page and the bash
// completion, generated from the command table, for the build to install.
#include <cstdio>
#include <string>

#include "cli/Docs.h"

namespace {

bool WriteFile(const char* pszPath, const std::string& text) {
  FILE* f = std::fopen(pszPath, "wb");
  if (!f) return false;
  const bool bOK = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  return std::fclose(f) == 0 && bOK;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: tarvik_docgen MANPAGE COMPLETION\n", stderr);
    return 2;
  }
  if (!WriteFile(argv[1], tarvik_cli::ManualPage()) || !WriteFile(argv[2], tarvik_cli::BashCompletion())) {
    std::perror("tarvik_docgen");
    return 3;
  }
  return 0;
}
