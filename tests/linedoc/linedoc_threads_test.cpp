// Documents on different threads at once share the process's table of
// names: a loader thread parses while the user-interface thread edits.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "linedoc/XMLDoc.h"

namespace {

// Parses and edits documents whose names are partly shared with the other
// threads and partly the thread's own; returns the first mismatch, or "".
std::string Work(int nThread) {
  for (int i = 0; i < 300; ++i) {
    const std::string own = "t" + std::to_string(nThread) + "_" + std::to_string(i);
    const std::string text = "<widl><service name=\"s\" " + own + "=\"v\"/><" + own + " a=\"1\"/></widl>";
    CXMLDoc doc;
    if (doc.SetXMLDoc(CString(text.c_str())) != XMLDOC_LOAD_OK) return "load " + own;
    CXMLLine* pLine = new CXMLLine(doc.m_strLineContext);
    pLine->SetElement(CString(("e" + own).c_str()));
    pLine->AddAttribute("shared", CString(own.c_str()));
    doc.AddLine(1, pLine);
    if (doc.GetTagLine(0, CString(own.c_str())) != 3) return "tag " + own;
    if (doc.GetTagLine(0, CString(("e" + own).c_str())) != 1) return "new " + own;
    if (doc.GetLine(2)->GetAttrValue(CString(own.c_str())) != "v") return "attr " + own;
  }
  return "";
}

TEST(LineDocThreads, DocumentsOnSeveralThreadsAtOnce) {
  const int n = 4;
  std::vector<std::string> results(n);
  std::vector<std::thread> threads;
  for (int t = 0; t < n; ++t) threads.emplace_back([t, &results] { results[static_cast<size_t>(t)] = Work(t); });
  for (std::thread& th : threads) th.join();
  for (int t = 0; t < n; ++t) EXPECT_EQ(results[static_cast<size_t>(t)], "") << "thread " << t;
}

}  // namespace
