#include "tests/support/kb_text.h"

#include <cstdio>

std::string WidlText(const std::vector<TestService>& services, int nFirstBinding) {
  std::string text = "<widl version=\"2.0\">\n";
  int nBinding = nFirstBinding;
  for (const TestService& s : services) {
    char num[16];
    std::snprintf(num, sizeof num, "%04d", nBinding++);
    text += "<service name=\"" + s.name + "\" extend=\"" + s.extend + "\" provider=\"" + s.provider +
            "\" ver=\"" + s.ver + "\" url=\"" + s.url + "\" method=\"post\" input=\"" + num + "\"/>\n";
    text += "<binding name=\"" + std::string(num) + "\" type=\"input\">\n";
    text += "<variable name=\"q\" formname=\"query\"/>\n";
    text += "</binding>\n";
  }
  text += "</widl>\n";
  return text;
}

std::string UkdlText(const std::vector<TestService>& entries) {
  std::string text =
      "<ukdl url=\"http://kb.tarvik.example/query\" method=\"post\">\n"
      "<auth name=\"tester\" id=\"42\" date=\"2024-01-01\"/>\n";
  for (const TestService& s : entries) {
    text += "<service name=\"" + s.name + "\" extend=\"" + s.extend + "\" provider=\"" + s.provider +
            "\" version=\"" + s.ver + "\" position=\"local.widl\"/>\n";
  }
  text +=
      "<input>\n"
      "<variable name=\"q\" formname=\"query\"/>\n"
      "</input>\n"
      "</ukdl>\n";
  return text;
}

std::string Widl(const std::string& body) { return "<widl version=\"2.0\">\n" + body + "</widl>\n"; }

std::string WidlService(const std::string& name, const std::string& extend, const std::string& provider,
                        const std::string& ver, const std::string& url, const std::string& binding) {
  return "<service name=\"" + name + "\" extend=\"" + extend + "\" provider=\"" + provider + "\" ver=\"" + ver +
         "\" url=\"" + url + "\" method=\"post\" input=\"" + binding + "\"/>\n" + "<binding name=\"" + binding +
         "\" type=\"input\">\n<variable name=\"to\" formname=\"t\"/>\n</binding>\n";
}

std::string IndexWith(const std::string& services) {
  // The closing tag follows services directly, so each line passed in has to bring its own
  // newline.
  return "<ukdl url=\"u\" method=\"get\">\n"
         "<auth name=\"user\" id=\"7\" date=\"d\"/>\n" +
         services + "</ukdl>\n";
}

std::string ServiceLine(const std::string& name, const std::string& extend, const std::string& provider,
                        const std::string& version) {
  return "<service name=\"" + name + "\" extend=\"" + extend + "\" provider=\"" + provider + "\" version=\"" +
         version + "\" position=\"\"/>\n";
}
