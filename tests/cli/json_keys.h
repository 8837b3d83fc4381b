// What the tests hold the commands' JSON output to: the keys docs/cli.md
// lists for each command (its "JSON keys" table), and the keys a document
// holds, at any depth.
#pragma once

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

namespace tarvik_test {

// The keys docs/cli.md (at strDocPath) lists, by command.
inline std::map<std::string, std::set<std::string>> DocumentedJsonKeys(const std::string& strDocPath) {
  std::map<std::string, std::set<std::string>> r;
  std::ifstream doc(strDocPath);
  bool bIn = false;
  for (std::string line; std::getline(doc, line);) {
    if (line.rfind("### ", 0) == 0) bIn = line == "### JSON keys";
    if (!bIn || line.rfind("| `", 0) != 0) continue;
    const std::string command = line.substr(3, line.find('`', 3) - 3);
    const std::string keys = line.substr(line.find('|', 1));
    for (size_t at = keys.find('`'); at != std::string::npos; at = keys.find('`', keys.find('`', at + 1) + 1))
      r[command].insert(keys.substr(at + 1, keys.find('`', at + 1) - at - 1));
  }
  return r;
}

// Every key of the JSON text: each string that a colon follows.
inline std::set<std::string> JsonKeys(const std::string& json) {
  std::set<std::string> keys;
  for (size_t i = 0; i < json.size(); ++i) {
    if (json[i] != '"') continue;
    std::string s;
    size_t j = i + 1;
    for (; j < json.size() && json[j] != '"'; ++j) {
      if (json[j] == '\\') ++j;
      else s += json[j];
    }
    size_t k = j + 1;
    while (k < json.size() && (json[k] == ' ' || json[k] == '\n' || json[k] == '\r' || json[k] == '\t')) ++k;
    if (k < json.size() && json[k] == ':') keys.insert(s);
    i = j;
  }
  return keys;
}

// The keys of json that docs/cli.md does not list for command, or that are
// not snake_case, one a line ("" when none).
inline std::string UndocumentedJsonKeys(const std::string& strDocPath, const std::string& command,
                                        const std::string& json) {
  const auto documented = DocumentedJsonKeys(strDocPath);
  const auto it = documented.find(command);
  std::string r;
  for (const std::string& key : JsonKeys(json)) {
    bool bSnake = !key.empty();
    for (char c : key) bSnake = bSnake && ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_');
    if (!bSnake || it == documented.end() || !it->second.count(key)) r += key + "\n";
  }
  return r;
}

}  // namespace tarvik_test
