// Build tool: turns the module's resource script into the C++ resource
// table that the POSIX build registers at load time.
//
//   rc2table <script.rc> <output.cpp> <symbol>
//
// Exit status 0 when the table was written; otherwise 1 with the reason on
// standard error. The output file is replaced only when its text changes.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "RcScript.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: rc2table <script.rc> <output.cpp> <symbol>\n");
    return 1;
  }
  const std::string input = argv[1], output = argv[2], symbol = argv[3];
  rc2table::RcScript script;
  std::string error;
  if (!rc2table::ParseRcFile(input, &script, &error)) {
    std::fprintf(stderr, "%s: error: %s\n", argv[0], error.c_str());
    return 1;
  }
  std::string name = input.substr(input.find_last_of("/\\") + 1);
  std::string text = rc2table::EmitResourceTable(script, symbol, name);

  std::ifstream old(output, std::ios::binary);
  if (old) {
    std::stringstream ss;
    ss << old.rdbuf();
    if (ss.str() == text) return 0;
  }
  std::ofstream out(output, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) {
    std::fprintf(stderr, "%s: error: cannot write %s\n", argv[0], output.c_str());
    return 1;
  }
  return 0;
}
