// The sync library: key files, statements, signing and verifying, and
// syncs from a real nginx on the loopback address (started around this
// program by tests/sync/with_nginx) and from misbehaving loopback servers.
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "tests/support/files.h"
#include "linedoc/XMLDoc.h"
#include "platform/AtomicFile.h"
#include "platform/files.h"
#include "sync/Internal.h"
#include "sync/Sync.h"
#include "sync/backend.h"
#include "loopback_server.h"

using namespace tarvik_sync;
namespace fs = std::filesystem;

namespace {

// In seconds, the unit of the times passed to statements and checks in this file.
const int64_t kDay = 86400;

// A small knowledge base whose content depends on n.
std::string KB(int n) {
  // n appears in full twice and once as a last digit: KB(12) has version 12, ver 0002 and a URL
  // ending in 12. All single-digit values give texts of equal length, so swapping KB(3) for KB(4)
  // changes the hash but not the size.
  return "<widl name=\"kb\" version=\"" + std::to_string(n) +
         "\">\r\n<service name=\"s\" extend=\"web\" provider=\"p.example\" ver=\"000" + std::to_string(n % 10) +
         "\" url=\"https://p.example/" + std::to_string(n) +
         "\" method=\"GET\" input=\"b1\"/>\r\n<binding name=\"b1\" type=\"input\">\r\n<variable name=\"v\" "
         "formname=\"v\"/>\r\n</binding>\r\n</widl>\r\n";
}

std::string S(const CString& s) { return Str(s); }

// The files of a folder, name to bytes.
std::map<std::string, std::string> Snapshot(const fs::path& dir) {
  // Skips no file, so a temporary file left behind by a failed sync also makes two snapshots
  // differ.
  std::map<std::string, std::string> r;
  for (const auto& e : fs::directory_iterator(dir))
    r[e.path().filename().string()] = ReadBytes(CString(e.path().string().c_str()));
  return r;
}

// Key pairs shared by every test: the publisher's and another one.
class Keys {
 public:
  // The keys are made on the first call and kept until the program ends, so key generation is not
  // repeated for each test. A failure in the constructor counts against whichever test calls this
  // first.
  static Keys& Get() {
    static Keys keys;
    return keys;
  }
  std::string strSecret, strPublic, strOtherSecret, strOtherPublic;

 private:
  Keys() {
    strSecret = S(m_dir.Path("publisher.key"));
    strPublic = S(m_dir.Path("publisher.pub"));
    strOtherSecret = S(m_dir.Path("other.key"));
    strOtherPublic = S(m_dir.Path("other.pub"));
    CSyncError e;
    EXPECT_EQ(GenerateKeyFiles(strSecret, strPublic, e), SYNC_OK) << e.strText;
    EXPECT_EQ(GenerateKeyFiles(strOtherSecret, strOtherPublic, e), SYNC_OK) << e.strText;
  }
  // Holds the four key files behind the paths above, so it has to live as long as they are used.
  TempDir m_dir;
};

// A statement for bytes, signed with the key in secretPath.
std::string Statement(const std::string& bytes, uint64_t version, int64_t nSigned, int64_t nExpires,
                      const std::string& secretPath, uint64_t nSize = UINT64_MAX) {
  // Composes the statement in memory instead of through SignFile, so tests can sign what SignFile
  // refuses: content that is no knowledge base, times already past, or a size that is untrue.
  CSecretKey key;
  CSyncError e;
  EXPECT_EQ(ReadSecretKeyFile(secretPath, key, e), SYNC_OK) << e.strText;
  std::string digest, text;
  EXPECT_TRUE(Sha256(bytes, digest));
  CStatementInfo info;
  // UINT64_MAX stands for the real size. Another value, such as 100 for a longer text, gives a
  // statement with a valid signature and a wrong size.
  info.nSize = nSize == UINT64_MAX ? bytes.size() : nSize;
  // Sha256 returns the digest as raw bytes; the statement carries it as hex text.
  info.strSha256 = Hex(digest);
  info.nVersion = version;
  info.nSigned = nSigned;
  info.nExpires = nExpires;
  EXPECT_EQ(ComposeStatement(key, info, text, e), SYNC_OK) << e.strText;
  return text;
}

// ---- Times, keys, statements ----------------------------------------------------------
TEST(SyncTime, FormatsAndReadsUTC) {
  // The rows pair valid times with near misses: 29 February exists in 2000 but not in 2001, hour
  // 24 and month 13 are out of range, and a missing Z or T is refused. A bare date is accepted
  // only when the caller asks for one.
  struct {
    const char* text;
    bool bDateOnly;
    bool bOK;
    int64_t t;
  } rows[] = {
      {"1970-01-01T00:00:00Z", false, true, 0},
      {"2000-02-29T12:34:56Z", false, true, 951827696},
      {"2026-12-25T03:50:00Z", false, true, 1798170600},
      {"2027-01-31", true, true, 1801439999},  // the end of the day
      {"2027-01-31", false, false, 0},
      {"2001-02-29T00:00:00Z", false, false, 0},
      {"2026-13-01T00:00:00Z", false, false, 0},
      {"2026-12-25T24:00:00Z", false, false, 0},
      {"2026-12-25 03:50:00Z", false, false, 0},
      {"2026-12-25T03:50:00", false, false, 0},
      {"1969-12-31T23:59:59Z", false, false, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    int64_t t = -1;
    EXPECT_EQ(ParseTime(row.text, row.bDateOnly, t), row.bOK);
    // A refused text has no time to compare, so the row ends here.
    if (!row.bOK) continue;
    EXPECT_EQ(t, row.t);
    // Only full times are formatted back. A bare date was read as the last second of its day, so
    // its formatted form would not equal the input.
    if (!row.bDateOnly) {
      EXPECT_EQ(FormatTime(t), row.text);
    }
  }
}

TEST(SyncKeys, KeygenWritesAnOwnerOnlySecretAndNeverOverwrites) {
  TempDir dir;
  const std::string sk = S(dir.Path("k.key")), pk = S(dir.Path("k.pub"));
  CSyncError e;
  ASSERT_EQ(GenerateKeyFiles(sk, pk, e), SYNC_OK) << e.strText;
#if !defined(_WIN32)
  unsigned mode = 0;
  ASSERT_TRUE(tarvik_file::GetFileMode(sk.c_str(), &mode));
  EXPECT_EQ(mode, 0600u);
#endif
  CSecretKey secret;
  CPublicKey pub;
  ASSERT_EQ(ReadSecretKeyFile(sk, secret, e), SYNC_OK) << e.strText;
  ASSERT_EQ(ReadPublicKeyFile(pk, pub, e), SYNC_OK) << e.strText;
  // The point in the public file must equal the one held with the secret key, which shows that the
  // two files form a pair.
  EXPECT_EQ(secret.pub.strPoint, pub.strPoint);
  EXPECT_EQ(pub.strID.size(), 16u);

  // Either file there already: nothing written, nothing left behind.
  const std::string before = ReadBytes(sk.c_str()), beforePub = ReadBytes(pk.c_str());
  const std::string sk2 = S(dir.Path("new.key")), pk2 = S(dir.Path("new.pub"));
  // First the secret name is taken, then the public one. In both calls the other name is free and
  // must still be free afterwards, so a refusal leaves no half of a pair.
  EXPECT_EQ(GenerateKeyFiles(sk, pk2, e), SYNC_FILES);
  EXPECT_EQ(GenerateKeyFiles(sk2, pk, e), SYNC_FILES);
  EXPECT_EQ(ReadBytes(sk.c_str()), before);
  EXPECT_EQ(ReadBytes(pk.c_str()), beforePub);
  EXPECT_FALSE(fs::exists(sk2));
  EXPECT_FALSE(fs::exists(pk2));
}

TEST(SyncKeys, RefusesKeyFilesThatAreNotKeys) {
  CSecretKey secret;
  CSyncError e;
  ASSERT_EQ(ReadSecretKeyFile(Keys::Get().strSecret, secret, e), SYNC_OK);
  const std::string good = ComposePublicKey(secret.pub);
  std::string notOnCurve = good;
  // Changes the last character before the final newline to a digit that differs from it whatever
  // it was. The text keeps the form of a key file, so it is the point itself that has to be
  // rejected.
  notOnCurve[notOnCurve.size() - 2] = notOnCurve[notOnCurve.size() - 2] == '0' ? '1' : '0';
  const std::string rows[] = {
      "",
      ComposeSecretKey(secret),  // a secret key given as the public one
      good.substr(0, good.size() - 1),
      good + "more\n",
#if !defined(_WIN32)
      notOnCurve,  // BCrypt under Wine imports such a point (verifying then fails)
#endif
      "tarvik public key 1\nalgorithm rsa\npublic 04\n",
  };
  for (const std::string& text : rows) {
    SCOPED_TRACE(text);
    CPublicKey key;
    std::string why;
    EXPECT_FALSE(ParsePublicKey(text, key, why));
    EXPECT_FALSE(why.empty());
  }
  CPublicKey key;
  std::string why;
  // The unchanged text has to parse; otherwise the rows above could have failed for a reason they
  // all share.
  EXPECT_TRUE(ParsePublicKey(good, key, why)) << why;
}

TEST(SyncStatement, OnlyTheSignedFormVerifies) {
  CPublicKey pub, other;
  CSyncError e;
  ASSERT_EQ(ReadPublicKeyFile(Keys::Get().strPublic, pub, e), SYNC_OK);
  ASSERT_EQ(ReadPublicKeyFile(Keys::Get().strOtherPublic, other, e), SYNC_OK);
  const std::string good = Statement(KB(1), 7, 1798170600, 1798170600 + kDay, Keys::Get().strSecret);
  CStatementInfo info;
  ASSERT_EQ(CheckStatement(good, pub, "s", info, e), SYNC_OK) << e.strText;
  EXPECT_EQ(info.nVersion, 7u);
  EXPECT_EQ(info.nSize, KB(1).size());
  EXPECT_EQ(info.strKeyID, pub.strID);

  auto replaced = [&](const std::string& from, const std::string& to) {
    std::string s = good;
    const size_t at = s.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? s : s.replace(at, from.size(), to);
  };
  std::string flipped = good;
  flipped[flipped.size() - 3] = flipped[flipped.size() - 3] == 'a' ? 'b' : 'a';
  struct {
    const char* name;
    std::string text;
    const char* kind;
  } rows[] = {
      {"version raised", replaced("version 7\n", "version 8\n"), "bad-signature"},
      {"signature changed", flipped, "bad-signature"},
      {"CR LF lines", replaced("\n", "\r\n"), "bad-statement"},
      {"leading zero", replaced("version 7\n", "version 07\n"), "bad-statement"},
      {"upper-case hex", replaced(info.strSha256, "A" + info.strSha256.substr(1)), "bad-statement"},
      {"a line added", good + "comment x\n", "bad-statement"},
      {"signature line missing", good.substr(0, good.find("signature ")), "bad-statement"},
      {"signed by another key", Statement(KB(1), 7, 1798170600, 1798170600 + kDay, Keys::Get().strOtherSecret),
       "other-key"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    CSyncError err;
    EXPECT_EQ(CheckStatement(row.text, pub, "s", info, err), SYNC_REFUSED);
    if (std::string(row.name) == "CR LF lines") {
      EXPECT_NE(err.strText.find("CR LF"), std::string::npos) << err.strText;
    }
    EXPECT_EQ(err.strKind, row.kind) << err.strText;
  }
  // Signed by the trusted key, but naming another key: refused, naming the
  // key that verified it.
  {
    CSecretKey secret;
    ASSERT_EQ(ReadSecretKeyFile(Keys::Get().strSecret, secret, e), SYNC_OK);
    std::string body = good.substr(0, good.find("signature "));
    body.replace(body.find("key " + pub.strID), 4 + pub.strID.size(), "key " + other.strID);
    std::string digest, sig, why;
    ASSERT_TRUE(Sha256(body, digest));
    ASSERT_TRUE(backend::SignDigest(secret.strScalar, secret.pub.strPoint, digest, sig, why)) << why;
    CSyncError err;
    EXPECT_EQ(CheckStatement(body + "signature " + Hex(sig) + "\n", pub, "s", info, err), SYNC_REFUSED);
    EXPECT_EQ(err.strKind, "key-id-mismatch");
    EXPECT_NE(err.strText.find(pub.strID), std::string::npos) << err.strText;
  }

  // The times, at the allowance's edges.
  const int64_t t = 1798170600;
  struct {
    int64_t signedAt, expires, now;
    const char* kind;
  } times[] = {
      {t, t + kDay, t + kDay + kClockSkewSeconds, ""},
      {t, t + kDay, t + kDay + kClockSkewSeconds + 1, "expired"},
      {t + kClockSkewSeconds, t + kDay, t, ""},
      {t + kClockSkewSeconds + 1, t + kDay, t, "signed-in-future"},
      {t, t - 1, t, "expires-before-signed"},
      {t, t, t, "expires-before-signed"},
  };
  for (const auto& row : times) {
    SCOPED_TRACE(std::to_string(row.signedAt - t) + " " + std::to_string(row.expires - t) + " " +
                 std::to_string(row.now - t));
    CStatementInfo ti;
    ti.nSigned = row.signedAt;
    ti.nExpires = row.expires;
    CSyncError err;
    EXPECT_EQ(CheckTimes(ti, row.now, "s", err), *row.kind ? SYNC_REFUSED : SYNC_OK);
    EXPECT_EQ(err.strKind, row.kind) << err.strText;
  }

  // The other key accepts what it signed and nothing of ours.
  EXPECT_EQ(CheckStatement(good, other, "s", info, e), SYNC_REFUSED);
  EXPECT_EQ(e.strKind, "other-key");
}

TEST(SyncSign, SignThenVerify) {
  TempDir dir;
  const std::string file = S(dir.Path("web.widl"));
  WriteBytes(file.c_str(), KB(3));
  const int64_t now = 1798170600;
  CSignOptions so;
  so.nVersion = 3;
  so.nNow = now;
  CStatementInfo info;
  CSyncError e;
  ASSERT_EQ(SignFile(Keys::Get().strSecret, file, so, info, e), SYNC_OK) << e.strText;
  EXPECT_EQ(info.nExpires, now + 30 * kDay);
  const std::string sig = ReadBytes((file + ".sig").c_str());

  struct {
    const char* name;
    int64_t now;
    std::string key;
    std::string bytes;  // "" keeps the file
    bool bRemoveSig;
    int result;
    const char* kind;
  } rows[] = {
      {"valid", now, Keys::Get().strPublic, "", false, SYNC_OK, ""},
      {"within the clock allowance", now + 30 * kDay + kClockSkewSeconds, Keys::Get().strPublic, "", false, SYNC_OK, ""},
      {"expired", now + 30 * kDay + kClockSkewSeconds + 1, Keys::Get().strPublic, "", false, SYNC_REFUSED, "expired"},
      {"another key", now, Keys::Get().strOtherPublic, "", false, SYNC_REFUSED, "other-key"},
      {"a byte changed", now, Keys::Get().strPublic, KB(4), false, SYNC_REFUSED, "hash-mismatch"},
      {"a byte more", now, Keys::Get().strPublic, KB(3) + " ", false, SYNC_REFUSED, "size-mismatch"},
      {"no statement", now, Keys::Get().strPublic, "", true, SYNC_FILES, "no-statement"},
      {"signed within the allowance ahead of the clock", now - kClockSkewSeconds, Keys::Get().strPublic, "", false,
       SYNC_OK, ""},
      {"signed later than the clock and the allowance", now - kClockSkewSeconds - 1, Keys::Get().strPublic, "", false,
       SYNC_REFUSED, "signed-in-future"},
      {"no key file", now, S(dir.Path("missing.pub")), "", false, SYNC_FILES, "key-unreadable"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    WriteBytes(file.c_str(), row.bytes.empty() ? KB(3) : row.bytes);
    if (row.bRemoveSig) fs::remove(file + ".sig");
    else WriteBytes((file + ".sig").c_str(), sig);
    CSyncError err;
    CStatementInfo got;
    EXPECT_EQ(VerifyFile(row.key, file, row.now, got, err), row.result) << err.strText;
    EXPECT_EQ(err.strKind, row.kind) << err.strText;
    if (row.result == SYNC_OK) {
      EXPECT_EQ(got.strKeyID, info.strKeyID);
    }
  }

  // Signing refuses what clients would refuse, and bad arguments; the old
  // statement stays.
  WriteBytes((file + ".sig").c_str(), sig);
  WriteBytes(file.c_str(), "<ukdl>\r\n</ukdl>\r\n");
  EXPECT_EQ(SignFile(Keys::Get().strSecret, file, so, info, e), SYNC_REFUSED);
  EXPECT_EQ(e.strKind, "not-a-knowledge-base");
  WriteBytes(file.c_str(), KB(3));
  CSignOptions bad = so;
  bad.nExpires = now - 1;
  EXPECT_EQ(SignFile(Keys::Get().strSecret, file, bad, info, e), SYNC_USAGE);
  bad = so;
  bad.nVersion = 0;
  EXPECT_EQ(SignFile(Keys::Get().strSecret, file, bad, info, e), SYNC_USAGE);
  EXPECT_EQ(SignFile(Keys::Get().strPublic, file, so, info, e), SYNC_FILES);  // a public key cannot sign
  EXPECT_EQ(ReadBytes((file + ".sig").c_str()), sig);
}

// sign hashes and checks one reading of the file: while the file is swapped
// by rename between a knowledge base and bytes that do not parse, every
// statement it writes names the knowledge base's bytes. (Reading the file
// twice, once to hash and once to check, signed the other bytes now and
// then.)
TEST(SyncSign, SignsTheBytesItChecked) {
  TempDir dir;
  const std::string file = S(dir.Path("web.widl"));
  std::string good = "<widl version=\"2.0\">\r\n";
  for (int i = 0; i < 20000; ++i)
    good += "<service name=\"s" + std::to_string(i) + "\" extend=\"web\" provider=\"p.example\"/>\r\n";
  good += "</widl>\r\n";
  const std::string bad = std::string(good.size() - 1, '<') + ">";  // the same size, and no markup
  std::string goodHash, strDigest;
  ASSERT_TRUE(Sha256(good, strDigest));
  goodHash = Hex(strDigest);
  const std::string a = S(dir.Path("a")), b = S(dir.Path("b"));
  ASSERT_TRUE(WriteBytes(file.c_str(), good));

  std::atomic<bool> bStop{false};
  std::thread swapper([&] {
    for (int i = 0; !bStop; ++i) {
      const std::string& tmp = i % 2 ? a : b;
      WriteBytes(tmp.c_str(), i % 2 ? good : bad);
      std::error_code ec;
      fs::rename(tmp, file, ec);  // refused on a system where the file is open: the next round tries again
    }
  });
  CSignOptions so;
  so.nVersion = 1;
  int nSigned = 0;
  for (int i = 0; i < 40; ++i) {
    CStatementInfo info;
    CSyncError e;
    if (SignFile(Keys::Get().strSecret, file, so, info, e) != SYNC_OK) continue;
    ++nSigned;
    EXPECT_EQ(info.strSha256, goodHash) << "round " << i;
  }
  bStop = true;
  swapper.join();
  EXPECT_GT(nSigned, 0);
}

// A Location is resolved the same on every system (RFC 3986, 5.4's
// examples and the forms servers send).
TEST(SyncFetch, ResolvesALocationAgainstTheURLThatSentIt) {
  const std::string base = "http://a/b/c/d;p?q";
  struct {
    const char* ref;
    const char* url;
  } rows[] = {
      {"g:h", "g:h"},
      {"g", "http://a/b/c/g"},
      {"./g", "http://a/b/c/g"},
      {"g/", "http://a/b/c/g/"},
      {"/g", "http://a/g"},
      {"//g", "http://g"},
      {"//host/x", "http://host/x"},
      {"?y", "http://a/b/c/d;p?y"},
      {"g?y", "http://a/b/c/g?y"},
      {"#s", "http://a/b/c/d;p?q"},
      {"g#s", "http://a/b/c/g"},
      {"", "http://a/b/c/d;p?q"},
      {".", "http://a/b/c/"},
      {"..", "http://a/b/"},
      {"../g", "http://a/b/g"},
      {"../..", "http://a/"},
      {"../../../g", "http://a/g"},
      {"/./g", "http://a/g"},
      {"/../g", "http://a/g"},
      {"g.", "http://a/b/c/g."},
      {"..g", "http://a/b/c/..g"},
      {"./g/.", "http://a/b/c/g/"},
      {"g/../h", "http://a/b/c/h"},
      {"g;x=1/../y", "http://a/b/c/y"},
      {"HTTPS://Other.example:8443/k?x", "HTTPS://Other.example:8443/k?x"},
      {"g h", ""},  // a space: no URL
      {"g\r\nX: y", ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.ref);
    EXPECT_EQ(backend::ResolveURL(base, row.ref), row.url);
  }
  EXPECT_EQ(backend::ResolveURL("https://h.example", "x"), "https://h.example/x");
  EXPECT_EQ(backend::ResolveURL("https://h.example/a/b.sig", "?v=2"), "https://h.example/a/b.sig?v=2");
}

// A header line past what the HTTP library takes is named as such, not as
// running out of memory.
TEST(SyncFetch, AnOverlongHeaderIsNamed) {
  CLoopbackServer server([](const std::string&, const std::string&) {
    return "HTTP/1.1 200 OK\r\nX-Big: " + std::string(200000, 'a') + "\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
  });
  backend::CFetchRequest req;
  req.strURL = server.URL() + "/web.widl.sig";
  req.nMaxBytes = 4096;
  req.nTimeoutMs = 10000;
  req.write = [](const char*, size_t) { return true; };
  backend::CFetchResult res;
#if defined(_WIN32)
  // Wine's WinHTTP takes such a header; Windows' refuses it past its limit.
  const int outcome = backend::Fetch(req, res);
  EXPECT_TRUE(outcome == backend::kFetchOK || outcome == backend::kFetchHeaderTooLong) << res.strReason;
#else
  EXPECT_EQ(backend::Fetch(req, res), backend::kFetchHeaderTooLong) << res.strReason;
#endif
}

// ---- Syncs from nginx ---------------------------------------------------------------
class SyncServer : public ::testing::Test {
 protected:
  void SetUp() override {
    m_strWww = EnvText("TARVIK_SYNC_WWW");
    ASSERT_FALSE(m_strWww.empty()) << "run this program under tests/sync/with_nginx";
    m_strWww = HostPath(m_strWww);
#if defined(_WIN32)
    // WinHTTP trusts the system's store only; the cases run over plain HTTP.
    m_strBase = EnvText("TARVIK_SYNC_HTTP_URL");
#else
    m_strBase = EnvText("TARVIK_SYNC_HTTPS_URL");
    m_strCA = EnvText("TARVIK_SYNC_CA");
#endif
    // The document size limit is shared by the whole library, not held per document. It is saved
    // here and put back in TearDown, which gtest runs even when an ASSERT ends the test early.
    m_nOldLimit = CXMLDoc::GetMaxDocumentSize();
  }
  void TearDown() override { CXMLDoc::SetMaxDocumentSize(m_nOldLimit); }

  // Serves bytes as DIR/web.widl and statement as DIR/web.widl.sig (each
  // left out when nullptr); returns the URL of the file. Every file gets
  // its own modification time, so that nginx's validators never repeat.
  // With pStamp, both files get that modification time instead.
  std::string Serve(const std::string& sub, const std::string* bytes, const std::string* statement,
                    const std::string& base = "", const fs::file_time_type* pStamp = nullptr) {
    const fs::path dir = fs::path(m_strWww) / sub;
    fs::create_directories(dir);
    static int s_n = 0;
    const auto stamp = pStamp ? *pStamp
                              : fs::file_time_type::clock::now() - std::chrono::hours(24) + std::chrono::seconds(++s_n);
    if (bytes) {
      WriteBytes((dir / "web.widl").string().c_str(), *bytes);
      fs::last_write_time(dir / "web.widl", stamp);
    }
    if (statement) {
      WriteBytes((dir / "web.widl.sig").string().c_str(), *statement);
      fs::last_write_time(dir / "web.widl.sig", stamp);
    }
    return (base.empty() ? m_strBase : base) + "/" + sub + "/web.widl";
  }
  std::string Publish(const std::string& sub, int n, uint64_t version) {
    const std::string bytes = KB(n), sig = Statement(bytes, version, Now() - 60, Now() + kDay, Keys::Get().strSecret);
    return Serve(sub, &bytes, &sig);
  }

  // Runs one sync with the fixture's settings: an empty key means the publisher's, and the
  // authority file comes from m_strCA, which a test may clear. Only the case of an expired
  // installed statement passes a time of its own.
  int Sync(const std::string& url, const std::string& web, CSyncReport& report, int64_t waitMs = 10000,
           const std::string& key = "", int64_t now = 0) {
    CSyncOptions o;
    o.nNow = now;
    o.strURL = url;
    o.strWebFile = web;
    o.strPublicKeyFile = key.empty() ? Keys::Get().strPublic : key;
    o.nWaitMs = waitMs;
    o.strCAFile = m_strCA;
    return SyncWebKB(o, report);
  }

  std::string m_strWww, m_strBase, m_strCA;
  size_t m_nOldLimit = 0;
};

// One client folder goes through a chain of syncs, and each starts from the file, statement and
// validators the last one left. Keep the order when adding a step: the expected versions and the
// 304 answers depend on it.
TEST_F(SyncServer, InstallsThenFindsItUpToDateThenTakesANewVersion) {
  TempDir client;
  const std::string web = S(client.Path("web.widl"));
  const std::string url2 = Publish("seq", 2, 2);
  CSyncReport r;
  ASSERT_EQ(Sync(url2, web, r), SYNC_OK) << r.error.strText;
  EXPECT_TRUE(r.bInstalled);
  EXPECT_FALSE(r.bHadInstalled);
  EXPECT_EQ(r.offered.nVersion, 2u);
  EXPECT_EQ(ReadBytes(web.c_str()), KB(2));
  // The statement is kept byte for byte as served, so the installed copy can be checked again
  // later.
  EXPECT_EQ(ReadBytes((web + ".sig").c_str()), ReadBytes((fs::path(m_strWww) / "seq/web.widl.sig").string().c_str()));

  // Asked again with the validators: 304, nothing written.
  const auto before = Snapshot(client.Root());
  ASSERT_EQ(Sync(url2, web, r), SYNC_OK) << r.error.strText;
  EXPECT_TRUE(r.bUpToDate);
  EXPECT_TRUE(r.bNotModified);
  EXPECT_FALSE(r.bInstalled);
  EXPECT_EQ(Snapshot(client.Root()), before);

  // The same copy under a new statement file (another ETag): up to date
  // without a 304, the file itself not fetched.
  const std::string bytes2 = KB(2), resigned = Statement(bytes2, 2, Now() - 30, Now() + kDay, Keys::Get().strSecret);
  Serve("seq", nullptr, &resigned);
  fs::remove(fs::path(m_strWww) / "seq/web.widl");  // would be a 404 if asked for
  ASSERT_EQ(Sync(url2, web, r), SYNC_OK) << r.error.strText;
  EXPECT_TRUE(r.bUpToDate);
  EXPECT_FALSE(r.bNotModified);
  EXPECT_EQ(ReadBytes(web.c_str()), KB(2));

  // A new version, through a redirect on the same scheme.
  Publish("seq", 3, 3);
  CSyncReport r3;
  const std::string moved = m_strBase + "/moved/seq/web.widl";
  ASSERT_EQ(Sync(moved, web, r3), SYNC_OK) << r3.error.strText;
  EXPECT_TRUE(r3.bInstalled);
  // The report's installed part describes what was there before this sync, so it says 2 although
  // version 3 is in place by now.
  EXPECT_EQ(r3.installed.nVersion, 2u);
  EXPECT_EQ(r3.offered.nVersion, 3u);
  EXPECT_EQ(ReadBytes(web.c_str()), KB(3));
  for (const auto& f : Snapshot(client.Root())) EXPECT_EQ(f.first.find(".tmp"), std::string::npos) << f.first;

  // Still 304 once the installed statement has expired: up to date, with
  // a warning.
  ASSERT_EQ(Sync(moved, web, r3), SYNC_OK) << r3.error.strText;
  ASSERT_TRUE(r3.bNotModified);
  // Run at the real time first, so the warning in the next call can only come from the later
  // clock. The statement lasts one day and the next call is set two days ahead.
  EXPECT_TRUE(r3.strWarning.empty()) << r3.strWarning;
  ASSERT_EQ(Sync(moved, web, r3, 10000, "", Now() + 2 * kDay), SYNC_OK) << r3.error.strText;
  EXPECT_TRUE(r3.bNotModified);
  EXPECT_NE(r3.strWarning.find("expired"), std::string::npos) << r3.strWarning;

  // An installed file that no longer matches its statement is fetched
  // again, 304 or not.
  std::string damagedKB = KB(3);
  // Index 10 is the equals sign after name; flipping its lowest bit turns it into a less-than
  // sign. The length stays the same, so the damage shows only in the hash.
  damagedKB[10] ^= 1;
  WriteBytes(web, damagedKB);
  ASSERT_EQ(Sync(moved, web, r3), SYNC_OK) << r3.error.strText;
  EXPECT_TRUE(r3.bInstalled);
  EXPECT_EQ(ReadBytes(web), KB(3));

  // An installed statement that does not read is a local fault: nothing
  // is fetched or changed.
  WriteBytes(web + ".sig", "tarvik signed statement 1\nsize x\n");
  // Taken after the damage, so it proves that the sync neither repairs nor removes the unreadable
  // statement.
  const auto damaged = Snapshot(client.Root());
  EXPECT_EQ(Sync(moved, web, r3), SYNC_FILES);
  EXPECT_EQ(r3.error.strKind, "bad-installed-statement") << r3.error.strText;
  EXPECT_EQ(Snapshot(client.Root()), damaged);
}

// The real file system, failing one step of the replacement of one file.
class FailingReplacementOf : public CAtomicFileSystem {
 public:
  enum Step { kCreateTemp, kWrite, kFlush, kSync, kClose, kRename, kSyncDir };
  FailingReplacementOf(const std::string& target, Step step) : m_strTemp(target + ".~"), m_step(step) {}
  int CreateTemp(const char* path, unsigned mode) override {
    const bool bMine = std::string(path).rfind(m_strTemp, 0) == 0;
    if (bMine && m_step == kCreateTemp) return -1;
    const int fd = CAtomicFileSystem::CreateTemp(path, mode);
    if (bMine) m_fd = fd;
    return fd;
  }
  bool Write(int fd, const char* data, size_t n) override {
    if (fd == m_fd && m_step == kWrite) {
      CAtomicFileSystem::Write(fd, data, n / 2);  // as a full disk does
      return false;
    }
    return CAtomicFileSystem::Write(fd, data, n);
  }
  bool Flush(int fd) override { return !(fd == m_fd && m_step == kFlush) && CAtomicFileSystem::Flush(fd); }
  bool Sync(int fd) override { return !(fd == m_fd && m_step == kSync) && CAtomicFileSystem::Sync(fd); }
  bool Close(int fd) override {
    const bool bClosed = CAtomicFileSystem::Close(fd);
    const bool bFail = fd == m_fd && m_step == kClose;
    if (fd == m_fd) m_fd = -1;
    return bClosed && !bFail;
  }
  bool Rename(const char* from, const char* to) override {
    if (m_step == kRename && std::string(from).rfind(m_strTemp, 0) == 0) return false;
    return CAtomicFileSystem::Rename(from, to);
  }
  bool SyncDir(const char* dir) override {
    // The first folder sync of the run is the file's own.
    if (m_step == kSyncDir && !m_bSynced) {
      m_bSynced = true;
      return false;
    }
    return CAtomicFileSystem::SyncDir(dir);
  }

 private:
  std::string m_strTemp;
  Step m_step;
  int m_fd = -1;
  bool m_bSynced = false;
};

TEST_F(SyncServer, AnInstallThatFailsAtAnyStepLeavesTheInstalledFilesAndNothingBeside) {
  TempDir client;
  const std::string web = S(client.Path("web.widl"));
  CSyncReport r;
  ASSERT_EQ(Sync(Publish("faults", 2, 2), web, r), SYNC_OK) << r.error.strText;
  const std::string url = Publish("faults", 3, 3);
  const auto before = Snapshot(client.Root());
  using F = FailingReplacementOf;
  for (F::Step step : {F::kCreateTemp, F::kWrite, F::kFlush, F::kSync, F::kClose, F::kRename, F::kSyncDir}) {
    SCOPED_TRACE(step);
    F failing(web, step);
    CAtomicFileSystem* previous = CAtomicFileSystem::Install(&failing);
    const int result = Sync(url, web, r);
    CAtomicFileSystem::Install(previous);
    EXPECT_EQ(result, SYNC_FILES) << r.error.strText;
    EXPECT_FALSE(r.bInstalled);
    EXPECT_TRUE(r.error.strKind == "write-failed" || r.error.strKind == "install-failed") << r.error.strKind;
    EXPECT_EQ(Snapshot(client.Root()), before);
  }
  // What a download killed midway leaves (its process is gone; an earlier
  // version named it ~sync-): leftovers as a save's are, which the next
  // sync removes.
  for (const char* side : {".~4294967292-1.tmp", ".~sync-4294967292-2.tmp"}) WriteBytes((web + side).c_str(), KB(3));
  CStringArray left;
  EXPECT_EQ(XMLDocListSideFiles(web.c_str(), left), 2);
  ASSERT_EQ(Sync(url, web, r), SYNC_OK) << r.error.strText;
  EXPECT_EQ(ReadBytes(web.c_str()), KB(3));
  for (const auto& f : Snapshot(client.Root())) EXPECT_EQ(f.first.find(".~"), std::string::npos) << f.first;
}

TEST_F(SyncServer, EveryRefusalLeavesTheInstalledFilesAsTheyWere) {
  const std::string secret = Keys::Get().strSecret, otherSecret = Keys::Get().strOtherSecret;
  const int64_t now = Now();
  const std::string kb3 = KB(3), kb2other = KB(12), notParsing = "<html>\r\n<body/>\r\n</html>\r\n",
                    malformed = "<widl name=\"x\r\n";
  std::string kb3changed = kb3;
  kb3changed[kb3changed.find("p.example")] = 'q';
  const std::string big = KB(3) + std::string(6000, ' ');
  auto sig = [&](const std::string& b, uint64_t v) { return Statement(b, v, now - 60, now + kDay, secret); };
  const std::string sig3 = sig(kb3, 3), sigBig = sig(big, 3);
  const std::string sigOther = Statement(kb3, 3, now - 60, now + kDay, otherSecret);
  const std::string sigOld = sig(KB(1), 1), sigSameOther = sig(kb2other, 2);
  const std::string sigExpired = Statement(kb3, 3, now - 10 * kDay, now - kClockSkewSeconds - 60, secret);
  const std::string sigNotParsing = sig(notParsing, 3), sigMalformed = sig(malformed, 3);
  const std::string sigLonger = sig(kb3 + "<!-- more -->\r\n", 3);
  const std::string sigShort = Statement(kb3, 3, now - 60, now + kDay, secret, 100);
  const std::string oneByte = "x";
  const std::string kb4 = KB(4), sigSameSize = sig(kb4, 2);  // KB(4) is as long as KB(2)
  const std::string sigFuture = Statement(kb3, 3, now + kClockSkewSeconds + 120, now + kDay, secret);
  const std::string sigBackwards = Statement(kb3, 3, now - 60, now - 120, secret);

  CLoopbackServer stall;
  CLoopbackServer cut({{"/web.widl.sig", sig3}}, kb3, kb3.size() / 2);

  struct Row {
    const char* name;
    std::string url;       // "" : served from nginx under the row's name
    const std::string* bytes;
    const std::string* statement;
    int result;
    const char* kind;
    size_t limit;          // the library's document size limit, 0: as it is
    int64_t waitMs;
    bool bTLS;             // https only
    const char* readOnly = nullptr;  // an installed file made read-only first
  };
  const std::string http = EnvText("TARVIK_SYNC_HTTP_URL"), https = EnvText("TARVIK_SYNC_HTTPS_URL");
  std::vector<Row> rows = {
      // The statement verifies but the file is not the one it names: asked
      // again past the caches, then a network fault, not an attack.
      {"a byte changed", "", &kb3changed, &sig3, SYNC_NETWORK, "hash-mismatch", 0, 10000, false},
      {"signed by another key", "", &kb3, &sigOther, SYNC_REFUSED, "other-key", 0, 10000, false},
      {"no statement", "", &kb3, nullptr, SYNC_NETWORK, "http-status", 0, 10000, false},
      {"older version replayed", "", &kb3, &sigOld, SYNC_REFUSED, "rollback", 0, 10000, false},
      {"same version, other bytes", "", &kb2other, &sigSameOther, SYNC_REFUSED, "rollback", 0, 10000, false},
      {"same version, other bytes of the same size", "", &kb4, &sigSameSize, SYNC_REFUSED, "rollback", 0, 10000,
       false},
      {"signed in the future", "", &kb3, &sigFuture, SYNC_REFUSED, "signed-in-future", 0, 10000, false},
      {"expires before it was signed", "", &kb3, &sigBackwards, SYNC_REFUSED, "expires-before-signed", 0, 10000,
       false},
      {"expired", "", &kb3, &sigExpired, SYNC_REFUSED, "expired", 0, 10000, false},
      {"does not parse", "", &notParsing, &sigNotParsing, SYNC_REFUSED, "not-a-knowledge-base", 0, 10000, false},
      {"does not load", "", &malformed, &sigMalformed, SYNC_REFUSED, "not-a-knowledge-base", 0, 10000, false},
      {"truncated on the server", "", &kb3, &sigLonger, SYNC_NETWORK, "size-mismatch", 0, 10000, false},
      {"truncated download", cut.URL() + "/web.widl", nullptr, nullptr, SYNC_NETWORK, "truncated", 0, 10000, false},
      {"no file (404)", "", nullptr, &sig3, SYNC_NETWORK, "http-status", 0, 10000, false},
      {"404 with an error page longer than a statement", m_strBase + "/gone/web.widl", nullptr, nullptr, SYNC_NETWORK,
       "http-status", 0, 10000, false},
      {"server error (500)", m_strBase + "/fail500/web.widl", nullptr, nullptr, SYNC_NETWORK, "http-status", 0, 10000,
       false},
      {"server stalls past the wait", stall.URL() + "/web.widl", nullptr, nullptr, SYNC_NETWORK, "timeout", 0, 300,
       false},
      {"statement names a file past the size limit", "", &big, &sigBig, SYNC_REFUSED, "too-large", 4096, 10000, false},
      {"body past the size the statement names", "", &big, &sigShort, SYNC_NETWORK, "size-mismatch", 0, 10000, false},
      {"statement not a statement", "", &kb3, &oneByte, SYNC_REFUSED, "bad-statement", 0, 10000, false},
      {"redirect loop", http + "/loop/web.widl", nullptr, nullptr, SYNC_NETWORK, "redirects", 0, 10000, false},
      {"six redirects", m_strBase + "/r/r/r/r/r/r/refusal-new/web.widl", nullptr, nullptr, SYNC_NETWORK,
       "redirects", 0, 10000, false},
      {"nothing listening", "http://127.0.0.1:" + std::to_string(stall.Port() == 1 ? 2 : 1) + "/web.widl", nullptr,
       nullptr, SYNC_NETWORK, "refused", 0, 10000, false},
      {"redirect from https to http", https + "/to-http/seq-base/web.widl", nullptr, nullptr, SYNC_NETWORK,
       "redirect-refused", 0, 10000, true},
      // A valid new version, but a file the install would replace is
      // read-only: refused before anything is fetched.
      {"read-only file", "", &kb3, &sig3, SYNC_FILES, "install-failed", 0, 10000, false, "web.widl"},
      {"read-only statement", "", &kb3, &sig3, SYNC_FILES, "install-failed", 0, 10000, false, "web.widl.sig"},
      {"read-only validators", "", &kb3, &sig3, SYNC_FILES, "install-failed", 0, 10000, false, "web.widl.sync"},
  };
  WriteBytes(fs::path(m_strWww) / "big404.txt", std::string(20000, 'x'));
  const std::string base = Publish("refusal-base", 2, 2);
  Publish("refusal-new", 3, 3);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
#if defined(_WIN32)
    if (row.bTLS) continue;  // WinHTTP here trusts no test authority
#endif
    TempDir client;
    const std::string web = S(client.Path("web.widl"));
    CSyncReport r;
    ASSERT_EQ(Sync(base, web, r), SYNC_OK) << r.error.strText;
    ASSERT_EQ(ReadBytes(web.c_str()), KB(2));
    const fs::path readOnly = row.readOnly ? client.Root() / row.readOnly : fs::path();
    if (row.readOnly) fs::permissions(readOnly, fs::perms::all, fs::perm_options::remove);
    const auto before = Snapshot(client.Root());

    std::string sub = row.name;
    for (char& c : sub)
      if (!isalnum(static_cast<unsigned char>(c))) c = '-';
    const std::string url = row.url.empty() ? Serve(sub, row.bytes, row.statement) : row.url;
    if (row.limit) CXMLDoc::SetMaxDocumentSize(row.limit);
    const int got = Sync(url, web, r, row.waitMs);
    CXMLDoc::SetMaxDocumentSize(m_nOldLimit);
    EXPECT_EQ(got, row.result) << r.error.strText;
    EXPECT_EQ(r.error.strKind, row.kind) << r.error.strText;
    EXPECT_NE(r.error.strText.find("web.widl"), std::string::npos) << r.error.strText;
    EXPECT_FALSE(r.bInstalled);
    EXPECT_EQ(Snapshot(client.Root()), before);
    if (row.result == SYNC_NETWORK && std::string(row.kind).find("mismatch") != std::string::npos) {
      EXPECT_TRUE(r.bRetried);
      EXPECT_NE(r.error.strText.find("an upload in progress or a stale cache"), std::string::npos) << r.error.strText;
    }
    if (row.readOnly) {
      EXPECT_NE(r.error.strText.find(std::string(row.readOnly) + " is read-only"), std::string::npos)
          << r.error.strText;
      EXPECT_EQ(fs::status(readOnly).permissions() & fs::perms::owner_write, fs::perms::none);
      fs::permissions(readOnly, fs::perms::owner_all, fs::perm_options::add);  // for the folder's removal
    }
  }
}


// A statement naming the bytes installed is installed alone, the file not
// fetched (the server has none): the same version signed again to expire
// later, and a higher version of the same bytes.
TEST_F(SyncServer, ANewStatementOfTheInstalledBytesIsInstalledAlone) {
  TempDir client;
  const std::string web = S(client.Path("web.widl"));
  const std::string bytes = KB(2), url = Publish("alone", 2, 2);
  CSyncReport r;
  ASSERT_EQ(Sync(url, web, r), SYNC_OK) << r.error.strText;
  fs::remove(fs::path(m_strWww) / "alone/web.widl");  // a 404 if asked for
  const int64_t now = Now();
  struct {
    const char* name;
    uint64_t version;
    int64_t expires;
    bool bInstalled, bUpToDate, bStatementOnly, bNewStatement;
  } rows[] = {
      {"signed again, expiring later", 2, now + 20 * kDay, false, true, true, true},
      {"signed again, expiring earlier", 2, now + 10 * kDay, false, true, false, false},
      {"a higher version of the same bytes", 3, now + 10 * kDay, true, false, true, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string before = ReadBytes(web + ".sig");
    const std::string sig = Statement(bytes, row.version, now - 30, row.expires, Keys::Get().strSecret);
    Serve("alone", nullptr, &sig);
    ASSERT_EQ(Sync(url, web, r), SYNC_OK) << r.error.strText;
    EXPECT_EQ(r.bInstalled, row.bInstalled);
    EXPECT_EQ(r.bUpToDate, row.bUpToDate);
    EXPECT_EQ(r.bStatementOnly, row.bStatementOnly);
    EXPECT_EQ(ReadBytes(web + ".sig"), row.bNewStatement ? sig : before);
    EXPECT_EQ(ReadBytes(web), bytes);
    EXPECT_EQ(Snapshot(client.Root()).size(), 3u);  // no temporary file
  }
  CSyncError e;
  CStatementInfo info;
  EXPECT_EQ(VerifyFile(Keys::Get().strPublic, web, now, info, e), SYNC_OK) << e.strText;
  EXPECT_EQ(info.nVersion, 3u);
}

// Two statements of the same length published within one second get the
// same validators from a static server: the validators of so fresh a
// statement are not kept, and the next sync asks without them.
TEST_F(SyncServer, StatementsPublishedWithinOneSecondAreToldApart) {
  TempDir client;
  const std::string web = S(client.Path("web.widl"));
  const auto second = std::chrono::time_point_cast<std::chrono::seconds>(fs::file_time_type::clock::now());
  const fs::file_time_type stamp = second;
  const int64_t now = Now();
  const std::string kb2 = KB(2), kb3 = KB(3);
  const std::string sig2 = Statement(kb2, 2, now - 60, now + kDay, Keys::Get().strSecret),
                    sig3 = Statement(kb3, 3, now - 60, now + kDay, Keys::Get().strSecret);
  ASSERT_EQ(sig2.size(), sig3.size());
  const std::string url = Serve("second", &kb2, &sig2, "", &stamp);
  CSyncReport r;
  ASSERT_EQ(Sync(url, web, r), SYNC_OK) << r.error.strText;
  ASSERT_TRUE(r.bInstalled);
  EXPECT_EQ(ReadBytes(web + ".sync").find("etag"), std::string::npos) << ReadBytes(web + ".sync");
  Serve("second", &kb3, &sig3, "", &stamp);
  ASSERT_EQ(Sync(url, web, r), SYNC_OK) << r.error.strText;
  EXPECT_TRUE(r.bInstalled);
  EXPECT_FALSE(r.bNotModified);
  EXPECT_EQ(ReadBytes(web), kb3);
}

// The statement uploaded before the file: the first answer does not match,
// the second (asked past the caches) does, and is installed.
TEST_F(SyncServer, AFileThatDoesNotMatchItsStatementIsAskedForOnceMore) {
  const int64_t now = Now();
  const std::string kb2 = KB(2), kb3 = KB(3);
  const std::string sig2 = Statement(kb2, 2, now - 60, now + kDay, Keys::Get().strSecret),
                    sig3 = Statement(kb3, 3, now - 60, now + kDay, Keys::Get().strSecret);
  std::mutex mutex;
  std::vector<std::string> requests;
  bool bUploaded = false;
  CLoopbackServer server([&](const std::string& path, const std::string& request) {
    std::lock_guard<std::mutex> guard(mutex);
    requests.push_back(request);
    std::string body = path == "/web.widl.sig" ? (bUploaded ? sig3 : sig2) : bUploaded ? kb3 : kb2;
    if (path == "/web.widl" && requests.size() > 2) bUploaded = true;  // the file's upload ends now
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  });
  TempDir client;
  const std::string web = S(client.Path("web.widl"));
  CSyncReport r;
  ASSERT_EQ(Sync(server.URL() + "/web.widl", web, r), SYNC_OK) << r.error.strText;
  // The new statement is up, the file not yet.
  {
    std::lock_guard<std::mutex> guard(mutex);
    bUploaded = true;
  }
  std::string servedFirst;
  CLoopbackServer half([&](const std::string& path, const std::string& request) {
    std::lock_guard<std::mutex> guard(mutex);
    requests.push_back(request);
    const bool bFirst = servedFirst.empty();
    if (path == "/web.widl") servedFirst += "x";
    const std::string body = path == "/web.widl.sig" ? sig3 : bFirst ? kb2 : kb3;
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  });
  {
    std::lock_guard<std::mutex> guard(mutex);
    requests.clear();
  }
  ASSERT_EQ(Sync(half.URL() + "/web.widl", web, r), SYNC_OK) << r.error.strText;
  EXPECT_TRUE(r.bInstalled);
  EXPECT_TRUE(r.bRetried);
  EXPECT_EQ(ReadBytes(web), kb3);
  std::lock_guard<std::mutex> guard(mutex);
  ASSERT_EQ(requests.size(), 4u);
  for (size_t i = 0; i < requests.size(); ++i) {
    SCOPED_TRACE(requests[i]);
    std::string lower = requests[i];
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(lower.find("cache-control: no-cache") != std::string::npos, i >= 2);
  }
}

// The limits at their edges: five redirects are followed (six are refused,
// in the refusals' table), and a file as long as the document size limit
// is installed.
TEST_F(SyncServer, LimitsAreInclusive) {
  TempDir client;
  const std::string web = S(client.Path("web.widl"));
  Publish("edges", 2, 2);
  CXMLDoc::SetMaxDocumentSize(KB(2).size());
  CSyncReport r;
  const int rc = Sync(m_strBase + "/r/r/r/r/r/edges/web.widl", web, r);
  CXMLDoc::SetMaxDocumentSize(m_nOldLimit);
  ASSERT_EQ(rc, SYNC_OK) << r.error.strText;
  EXPECT_TRUE(r.bInstalled);
  EXPECT_EQ(ReadBytes(web), KB(2));
}

// On a 304 the installed statement counts until ten minutes after its
// expiry: no warning five minutes before it nor five minutes after it.
TEST_F(SyncServer, ExpiryWarningOnlyPastTheAllowance) {
  TempDir client;
  const std::string web = S(client.Path("web.widl"));
  const std::string url = Publish("warn", 2, 2);
  CSyncReport r;
  ASSERT_EQ(Sync(url, web, r), SYNC_OK) << r.error.strText;
  const int64_t expires = r.offered.nExpires;
  struct {
    int64_t offset;
    bool bWarning;
  } rows[] = {{-300, false}, {300, false}, {kClockSkewSeconds, false}, {kClockSkewSeconds + 1, true}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.offset);
    ASSERT_EQ(Sync(url, web, r, 10000, "", expires + row.offset), SYNC_OK) << r.error.strText;
    ASSERT_TRUE(r.bNotModified);
    EXPECT_EQ(!r.strWarning.empty(), row.bWarning) << r.strWarning;
  }
}

#if !defined(_WIN32)
// A knowledge base reached through symbolic links is installed where the
// links lead, as the library's own saves do: the links stay.
TEST_F(SyncServer, InstallsWhereSymbolicLinksLead) {
  TempDir client;
  fs::create_directories(client.Root() / "real");
  fs::create_directories(client.Root() / "kb");
  const std::string web = S(client.Path("kb/web.widl"));
  WriteBytes(client.Root() / "real/web.widl", KB(1));
  WriteBytes(client.Root() / "real/web.widl.sig", "");
  fs::create_symlink("../real/web.widl", web);
  fs::create_symlink(client.Root() / "real/web.widl.sig", web + ".sig");
  fs::remove(client.Root() / "real/web.widl.sig");  // a link to a name not yet made
  CSyncReport r;
  ASSERT_EQ(Sync(Publish("links", 2, 2), web, r), SYNC_OK) << r.error.strText;
  EXPECT_TRUE(r.bInstalled);
  for (const char* name : {"kb/web.widl", "kb/web.widl.sig"}) EXPECT_TRUE(fs::is_symlink(client.Root() / name)) << name;
  EXPECT_EQ(ReadBytes(client.Root() / "real/web.widl"), KB(2));
  EXPECT_EQ(ReadBytes(client.Root() / "real/web.widl.sig"),
            ReadBytes(fs::path(m_strWww) / "links/web.widl.sig"));
  EXPECT_EQ(Snapshot(client.Root() / "real").size(), 2u);  // no temporary file left
  EXPECT_EQ(Snapshot(client.Root() / "kb").size(), 3u);    // the two links and the validators

  // A link loop is refused before anything is fetched.
  fs::remove(web);
  fs::create_symlink("web.widl", web);
  const std::string sig = ReadBytes(web + ".sig");
  EXPECT_EQ(Sync(Publish("links", 3, 3), web, r), SYNC_FILES);
  EXPECT_EQ(r.error.strKind, "install-failed") << r.error.strText;
  EXPECT_EQ(ReadBytes(web + ".sig"), sig);
  EXPECT_EQ(ReadBytes(client.Root() / "real/web.widl"), KB(2));
}
#endif

#if !defined(_WIN32)
TEST_F(SyncServer, HttpsNeedsTheServersAuthority) {
  TempDir client;
  const std::string web = S(client.Path("web.widl"));
  const std::string url = Publish("tls", 2, 2);
  CSyncReport r;
  m_strCA.clear();  // the system's authorities do not know the test one
  EXPECT_EQ(Sync(url, web, r), SYNC_NETWORK);
  EXPECT_EQ(r.error.strKind, "tls") << r.error.strText;
  EXPECT_TRUE(Snapshot(client.Root()).empty());
  // Plain HTTP to the same files works.
  const std::string plain = EnvText("TARVIK_SYNC_HTTP_URL") + "/tls/web.widl";
  EXPECT_EQ(Sync(plain, web, r), SYNC_OK) << r.error.strText;
}
#endif

}  // namespace
