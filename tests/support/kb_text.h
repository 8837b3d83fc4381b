// Knowledge-base texts for tests: WIDL knowledge bases and UKDL indexes
// written as a file holds them.
#pragma once

#include <string>
#include <vector>

// ---- From service records -------------------------------------------------------
// One service of a generated knowledge base.
struct TestService {
  std::string name;  // lower case, as the reader keeps it
  std::string extend;
  std::string provider;
  std::string ver;
  std::string url;
};

// A WIDL knowledge base holding the services, each with an input binding of
// its own (numbered from nFirstBinding) with one variable.
std::string WidlText(const std::vector<TestService>& services, int nFirstBinding = 0);
// A UKDL index with an auth line, one service line per entry (name,
// extend, provider, ver as version, position "local.widl") and a query form.
std::string UkdlText(const std::vector<TestService>& entries);

// ---- Piece by piece ----------------------------------------------------------------
// A WIDL knowledge base: the root around body.
std::string Widl(const std::string& body);
// A WIDL service line with an input binding of one variable ("to").
std::string WidlService(const std::string& name, const std::string& extend, const std::string& provider,
                        const std::string& ver, const std::string& url, const std::string& binding);
// A UKDL index: the root with a query form's url and method, an auth line,
// then services (lines made by ServiceLine).
std::string IndexWith(const std::string& services);
// A UKDL service line with an empty position.
std::string ServiceLine(const std::string& name, const std::string& extend, const std::string& provider,
                        const std::string& version);
