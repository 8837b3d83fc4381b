// A small host built against the installed package: opens a knowledge base
// with the web part, runs the message loop until the web knowledge base has
// loaded, and asks for a service that only the web knowledge base has; then,
// as a publisher would, makes a key pair with the sync library, signs the web
// knowledge base and verifies it. Usage: host KB_DIR. Prints "imported
// version NNNN" and "signed and verified version 7" and exits 0 on success.
#include <cstdio>
#include <string>

#include "platform/platform.h"
#include "sync/Sync.h"
#include "shell/Tarvik.h"
#include "ukdl/UKDLDoc.h"
#include "widl/WIDLDoc.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const std::string dir = argv[1];
  CTarvik shell;
  CUKDLDoc doc;
  shell.m_pUKDLDoc = &doc;
  shell.InitTarvik();
  doc.m_strUKDLFile = (dir + "/index.ukdl").c_str();
  doc.m_strLocalKBFile = (dir + "/local.widl").c_str();
  doc.m_strWebKBFile = (dir + "/web.widl").c_str();
  doc.m_hInfoWnd = shell.GetInfoWnd();
  if (!doc.InitUKDLDoc(true)) {
    std::puts("cannot open the knowledge base");
    return 1;
  }
  if (!AfxPumpMessagesUntil([&] { return doc.m_nWebKBState != 1; }, 60000) || doc.m_nWebKBState != 0) {
    std::puts("the web knowledge base did not load");
    return 1;
  }
  // 登录 (web, 華夏.example) in code page 936.
  CWIDLService service;
  if (!doc.GetService("\xB5\xC7\xC2\xBC", "web", "\xC8\x41\xCF\xC4.example", service)) {
    std::puts("service not found");
    return 1;
  }
  CString version;
  for (int i = 0; i < doc.m_arrServices.GetSize(); ++i) {
    auto* e = static_cast<CUKDLService*>(doc.m_arrServices.GetAt(i));
    if (e->m_strName == service.m_strName) version = e->m_strVersion;
  }
  std::printf("imported version %s\n", version.GetString());
  shell.m_pUKDLDoc = nullptr;

  using namespace tarvik_sync;
  CSyncError error;
  CStatementInfo signedInfo, verified;
  CSignOptions sign;
  sign.nVersion = 7;
  const std::string web = dir + "/web.widl";
  if (GenerateKeyFiles(dir + "/host.key", dir + "/host.pub", error) != SYNC_OK ||
      SignFile(dir + "/host.key", web, sign, signedInfo, error) != SYNC_OK ||
      VerifyFile(dir + "/host.pub", web, 0, verified, error) != SYNC_OK) {
    std::printf("sync library: %s\n", error.strText.c_str());
    return 1;
  }
  std::printf("signed and verified version %llu\n", static_cast<unsigned long long>(verified.nVersion));
  return 0;
}
