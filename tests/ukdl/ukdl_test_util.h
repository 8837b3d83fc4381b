// Shared pieces of the index tests: the fixture documents, three files in a
// temporary folder, and access to the document's private readers.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/kb_text.h"
#include "ukdl/UKDLDoc.h"

inline const CUKDLService& Entry(const CUKDLDoc& doc, int i) {
  return *static_cast<const CUKDLService*>(doc.m_arrServices[i]);
}

inline const CXMLLine& Line(const CXMLDoc& doc, int i) { return *static_cast<const CXMLLine*>(doc.m_arrLines[i]); }

// Index of the first line of doc that is element `element` with attribute
// name = value, or -1.
inline int FindLine(const CXMLDoc& doc, const char* element, const char* name, const char* value) {
  for (int i = 0; i < doc.m_arrLines.GetSize(); ++i) {
    const CXMLLine& line = Line(doc, i);
    if (line.IsElementOK(element) && line.GetAttrValue(name) == value) return i;
  }
  return -1;
}

// The private members the tests reach directly.
class CUKDLDocTestAccess {
 public:
  static int InitKBSQL(CUKDLDoc& doc) { return doc.InitKBSQL(); }
  static int InitKBIndex(CUKDLDoc& doc) { return doc.InitKBIndex(); }
  static int GetServiceNum(const CUKDLDoc& doc) { return doc.GetServiceNum(); }
  static int SendSQL(CUKDLDoc& doc, CString& result) { return doc.SendSQL(CFORMRequest(), result); }
};

// Lets every save through except those of one file.
class FailSavesOf : public CXMLFileSystem {
 public:
  explicit FailSavesOf(const CString& target) : m_target(target) {}
  bool Rename(const char* from, const char* to) override {
    if (m_target == to) return false;
    return CXMLFileSystem::Rename(from, to);
  }

 private:
  CString m_target;
};

// ---- Fixtures -------------------------------------------------------------------------

// An index with the root's query form, an auth line using "null", a service
// whose position names another file, a case variant, a duplicate key, and
// a service line inside the input block.
inline const char* const kIndex =
    "<ukdl url=\"http://kb.example.org/query\" method=\"post\">\n"
    "  <auth name=\"null\" id=\"NULL\" date=\"2004-05-06\"/>\n"
    "  <service name=\"mail\" extend=\"send\" provider=\"example\" version=\"0003\" position=\"elsewhere.widl\"/>\n"
    "  <service name=\"Mail\" extend=\"send\" provider=\"example\" version=\"0001\" position=\"\"/>\n"
    "  <service name=\"dup\" extend=\"x\" provider=\"p\" version=\"0001\" position=\"\"/>\n"
    "  <service name=\"dup\" extend=\"x\" provider=\"p\" version=\"0002\" position=\"\"/>\n"
    "  <input>\n"
    "    <variable name=\"q\" formname=\"query\"/>\n"
    "    <service name=\"inside\" extend=\"\" provider=\"p\" version=\"0001\" position=\"\"/>\n"
    "    <variable name=\"n\" formname=\"count\"/>\n"
    "  </input>\n"
    "</ukdl>\n";

// Three files in a temporary folder and a document pointed at them.
struct KBFiles {
  TempDir dir;
  CString index = dir.Path("user.ukdl");
  CString local = dir.Path("local.widl");
  CString web = dir.Path("web.widl");

  void Point(CUKDLDoc& doc) const {
    doc.m_strUKDLFile = index;
    doc.m_strLocalKBFile = local;
    doc.m_strWebKBFile = web;
  }
};

// GBK bytes of the parts of the not-supported message around its two
// arguments: "Quenfel尚不支持" provider "上的" name
// "服务，请更新本地知识库。或者发送电子邮件到" address "，我们将尽快支持该服务。"
inline const std::string kMsgHead = "Quenfel\xC9\xD0\xB2\xBB\xD6\xA7\xB3\xD6";
inline const std::string kMsgOn = "\xC9\xCF\xB5\xC4";
inline const std::string kMsgMiddle =
    "\xB7\xFE\xCE\xF1\xA3\xAC\xC7\xEB\xB8\xFC\xD0\xC2\xB1\xBE\xB5\xD8\xD6\xAA\xCA\xB6\xBF\xE2\xA1\xA3"
    "\xBB\xF2\xD5\xDF\xB7\xA2\xCB\xCD\xB5\xE7\xD7\xD3\xD3\xCA\xBC\xFE\xB5\xBD";
inline const std::string kMsgTail =
    "\xA3\xAC\xCE\xD2\xC3\xC7\xBD\xAB\xBE\xA1\xBF\xEC\xD6\xA7\xB3\xD6\xB8\xC3\xB7\xFE\xCE\xF1\xA1\xA3";

// Records every message box shown while it lives.
class MessageBoxRecorder {
 public:
  MessageBoxRecorder() {
    m_previous = AfxSetMessageBoxHandler([this](const char* text, UINT type, UINT help) {
      m_texts.emplace_back(text);
      m_types.push_back(type);
      m_helps.push_back(help);
      return IDOK;
    });
  }
  ~MessageBoxRecorder() { AfxSetMessageBoxHandler(m_previous); }
  MessageBoxRecorder(const MessageBoxRecorder&) = delete;
  MessageBoxRecorder& operator=(const MessageBoxRecorder&) = delete;

  std::vector<std::string> m_texts;
  std::vector<UINT> m_types;
  std::vector<UINT> m_helps;

 private:
  AfxMessageBoxHandler m_previous;
};
