// The sync library's cryptography on the Windows system's BCrypt: SHA-256
// and ECDSA P-256 (keys as BCRYPT_ECCPUBLIC_BLOB / BCRYPT_ECCPRIVATE_BLOB,
// signatures as r then s).
#include <windows.h>

#include <bcrypt.h>

#include <cstring>
#include <vector>

#include "sync/backend.h"

namespace tarvik_sync {
namespace backend {

namespace {

// An NTSTATUS is a signed 32-bit value whose error codes have the top bit set, so a cast code such
// as 0xC000A000 is negative and counts as failure, while 0 passes.
bool Succeeded(NTSTATUS s) { return s >= 0; }
// BCrypt's answer for a signature that does not match. VerifyDigest has to tell it from every
// other failure: this one is a verdict (0), the others mean that no verdict was reached (-1).
const NTSTATUS kInvalidSignature = static_cast<NTSTATUS>(0xC000A000L);

// What m_p points to. The hash handle works inside the memory of object, so that vector must not
// be resized or freed while hHash is open.
struct CHashState {
  BCRYPT_ALG_HANDLE hAlg = nullptr;
  BCRYPT_HASH_HANDLE hHash = nullptr;
  std::vector<UCHAR> object;
};

// The ECDSA P-256 provider, opened per call and closed with the object.
struct CProvider {
  BCRYPT_ALG_HANDLE h = nullptr;
  // Kept so that a caller can report why the provider did not open; h alone would only show that
  // it did not.
  NTSTATUS status;
  CProvider() { status = BCryptOpenAlgorithmProvider(&h, BCRYPT_ECDSA_P256_ALGORITHM, nullptr, 0); }
  ~CProvider() {
    if (h) BCryptCloseAlgorithmProvider(h, 0);
  }
};
// Declared after the CProvider in each function that uses both, so it is destroyed first and the
// key is gone before its provider closes.
struct CKey {
  BCRYPT_KEY_HANDLE h = nullptr;
  ~CKey() {
    if (h) BCryptDestroyKey(h);
  }
};

std::string Status(const char* what, NTSTATUS s) {
  // snprintf cuts and terminates, so a long text is shortened and never runs past the buffer.
  char buf[96];
  std::snprintf(buf, sizeof buf, "%s (BCrypt status 0x%08lx)", what, static_cast<unsigned long>(s));
  return buf;
}

// A key blob: the header, X, Y and, for a private key, d.
std::vector<UCHAR> Blob(ULONG magic, const std::string& strPublic, const std::string* pSecret) {
  // The header is two ULONGs, 8 bytes, which makes a public blob 8 + 64 = 72 bytes and a private
  // one 104. The copies below trust the sizes: callers must have checked that strPublic has 65
  // bytes and the secret 32.
  std::vector<UCHAR> blob(sizeof(BCRYPT_ECCKEY_BLOB) + 64 + (pSecret ? 32 : 0));
  BCRYPT_ECCKEY_BLOB header;
  header.dwMagic = magic;
  header.cbKey = 32;
  std::memcpy(blob.data(), &header, sizeof header);
  // Skips the leading 04 byte of the uncompressed point; the blob holds X and Y alone.
  std::memcpy(blob.data() + sizeof header, strPublic.data() + 1, 64);
  if (pSecret) std::memcpy(blob.data() + sizeof header + 64, pSecret->data(), 32);
  return blob;
}

}  // namespace

// The object starts as failed and is cleared at the very last step. Whichever call fails, Update
// and Final then return false, and the destructor finds in m_p whatever was opened so far.
CSha256::CSha256() : m_p(nullptr), m_bFailed(true) {
  auto* s = new (std::nothrow) CHashState;
  if (!s) return;
  m_p = s;
  ULONG cbObject = 0, cb = 0;
  if (!Succeeded(BCryptOpenAlgorithmProvider(&s->hAlg, BCRYPT_SHA256_ALGORITHM, nullptr, 0)) ||
      !Succeeded(BCryptGetProperty(s->hAlg, BCRYPT_OBJECT_LENGTH, reinterpret_cast<PUCHAR>(&cbObject),
                                   sizeof cbObject, &cb, 0)))
    return;
  // At least one byte, so that data() points to real storage even if the property is 0.
  s->object.resize(cbObject ? cbObject : 1);
  if (!Succeeded(BCryptCreateHash(s->hAlg, &s->hHash, s->object.data(), static_cast<ULONG>(s->object.size()), nullptr,
                                  0, 0)))
    return;
  m_bFailed = false;
}

CSha256::~CSha256() {
  auto* s = static_cast<CHashState*>(m_p);
  if (!s) return;
  // The hash goes first: it belongs to the provider closed next and lives in the memory that
  // delete frees.
  if (s->hHash) BCryptDestroyHash(s->hHash);
  if (s->hAlg) BCryptCloseAlgorithmProvider(s->hAlg, 0);
  delete s;
}

// BCryptHashData takes a 32-bit length, so the input is fed in pieces of at most 1 GiB: 2.5 GiB
// goes in as 1, 1 and 0.5. A failure is sticky and makes later calls return false; n == 0 changes
// nothing.
bool CSha256::Update(const void* p, size_t n) {
  auto* s = static_cast<CHashState*>(m_p);
  const UCHAR* q = static_cast<const UCHAR*>(p);
  while (!m_bFailed && n) {
    const ULONG chunk = n > 0x40000000 ? 0x40000000 : static_cast<ULONG>(n);
    if (!Succeeded(BCryptHashData(s->hHash, const_cast<PUCHAR>(q), chunk, 0))) m_bFailed = true;
    q += chunk;
    n -= chunk;
  }
  return !m_bFailed;
}

// Gives one digest per object: after the first call, Update and Final both return false. strDigest
// is left alone on failure.
bool CSha256::Final(std::string& strDigest) {
  if (m_bFailed) return false;
  UCHAR md[32];
  m_bFailed = true;  // spent
  if (!Succeeded(BCryptFinishHash(static_cast<CHashState*>(m_p)->hHash, md, sizeof md, 0))) return false;
  strDigest.assign(reinterpret_cast<char*>(md), sizeof md);
  return true;
}

bool GenerateKeyPair(std::string& strSecret, std::string& strPublic, std::string& strWhy) {
  CProvider alg;
  if (!Succeeded(alg.status)) {
    strWhy = Status("BCrypt has no ECDSA P-256 provider", alg.status);
    return false;
  }
  CKey key;
  NTSTATUS s = BCryptGenerateKeyPair(alg.h, &key.h, 256, 0);
  // A generated key cannot be used or exported until it is finalized.
  if (Succeeded(s)) s = BCryptFinalizeKeyPair(key.h, 0);
  if (!Succeeded(s)) {
    strWhy = Status("BCrypt cannot generate an ECDSA P-256 key pair", s);
    return false;
  }
  // Header, X, Y and d: 8 + 96 = 104 bytes. Any other exported length is refused, since the fixed
  // offsets below would then cut out the wrong bytes.
  UCHAR blob[sizeof(BCRYPT_ECCKEY_BLOB) + 96];
  ULONG cb = 0;
  s = BCryptExportKey(key.h, nullptr, BCRYPT_ECCPRIVATE_BLOB, blob, sizeof blob, &cb, 0);
  if (!Succeeded(s) || cb != sizeof blob) {
    SecureZeroMemory(blob, sizeof blob);
    strWhy = Status("BCrypt cannot export an ECDSA P-256 private key", s);
    return false;
  }
  // The public key becomes 65 bytes, 04 then X and Y, the form that Blob and the size checks
  // expect; the secret is the 32 bytes of d after them.
  strPublic = std::string(1, '\x04') + std::string(reinterpret_cast<char*>(blob) + sizeof(BCRYPT_ECCKEY_BLOB), 64);
  strSecret.assign(reinterpret_cast<char*>(blob) + sizeof(BCRYPT_ECCKEY_BLOB) + 64, 32);
  // SecureZeroMemory is not optimized away as a plain memset of a dying buffer may be.
  SecureZeroMemory(blob, sizeof blob);
  return true;
}

bool SignDigest(const std::string& strSecret, const std::string& strPublic, const std::string& strDigest,
                std::string& strSig64, std::string& strWhy) {
  // Blob and BCryptSignHash read fixed lengths from these strings, so the sizes must be settled
  // before either runs.
  if (strSecret.size() != 32 || strPublic.size() != 65 || strDigest.size() != 32) {
    strWhy = "a key or digest of the wrong size";
    return false;
  }
  CProvider alg;
  if (!Succeeded(alg.status)) {
    strWhy = Status("BCrypt has no ECDSA P-256 provider", alg.status);
    return false;
  }
  // The private blob carries X and Y beside d, which is why signing needs the public key too.
  std::vector<UCHAR> blob = Blob(BCRYPT_ECDSA_PRIVATE_P256_MAGIC, strPublic, &strSecret);
  CKey key;
  NTSTATUS s = BCryptImportKeyPair(alg.h, nullptr, BCRYPT_ECCPRIVATE_BLOB, &key.h, blob.data(),
                                   static_cast<ULONG>(blob.size()), 0);
  // Wiped before the status is looked at, so that the failure path leaves no copy of the secret in
  // this buffer either.
  SecureZeroMemory(blob.data(), blob.size());
  if (!Succeeded(s)) {
    strWhy = Status("BCrypt cannot import an ECDSA P-256 private key", s);
    return false;
  }
  UCHAR sig[64];
  ULONG cb = 0;
  s = BCryptSignHash(key.h, nullptr, reinterpret_cast<PUCHAR>(const_cast<char*>(strDigest.data())), 32, sig,
                     sizeof sig, &cb, 0);
  if (!Succeeded(s) || cb != sizeof sig) {
    strWhy = Status("BCrypt cannot sign with ECDSA P-256", s);
    return false;
  }
  strSig64.assign(reinterpret_cast<char*>(sig), sizeof sig);
  return true;
}

// Returns 1 for a good signature, 0 for a bad one or for input of the wrong size or off the curve,
// and -1 when BCrypt itself could not decide. strWhy is set only with -1.
int VerifyDigest(const std::string& strPublic, const std::string& strDigest, const std::string& strSig64,
                 std::string& strWhy) {
  if (strPublic.size() != 65 || strDigest.size() != 32 || strSig64.size() != 64) return 0;
  CProvider alg;
  if (!Succeeded(alg.status)) {
    strWhy = Status("BCrypt has no ECDSA P-256 provider", alg.status);
    return -1;
  }
  std::vector<UCHAR> blob = Blob(BCRYPT_ECDSA_PUBLIC_P256_MAGIC, strPublic, nullptr);
  CKey key;
  NTSTATUS s = BCryptImportKeyPair(alg.h, nullptr, BCRYPT_ECCPUBLIC_BLOB, &key.h, blob.data(),
                                   static_cast<ULONG>(blob.size()), 0);
  if (!Succeeded(s)) return 0;  // no point of the curve
  s = BCryptVerifySignature(key.h, nullptr, reinterpret_cast<PUCHAR>(const_cast<char*>(strDigest.data())), 32,
                            reinterpret_cast<PUCHAR>(const_cast<char*>(strSig64.data())), 64, 0);
  if (Succeeded(s)) return 1;
  if (s == kInvalidSignature) return 0;
  strWhy = Status("BCrypt cannot verify an ECDSA P-256 signature", s);
  return -1;
}

bool IsValidPublicKey(const std::string& strPublic) {
  if (strPublic.size() != 65 || strPublic[0] != '\x04') return false;
  CProvider alg;
  if (!Succeeded(alg.status)) return true;  // the form is right; verifying will say what is missing
  std::vector<UCHAR> blob = Blob(BCRYPT_ECDSA_PUBLIC_P256_MAGIC, strPublic, nullptr);
  CKey key;
  // The import is the real test: it fails for coordinates that are no point of the curve.
  return Succeeded(BCryptImportKeyPair(alg.h, nullptr, BCRYPT_ECCPUBLIC_BLOB, &key.h, blob.data(),
                                       static_cast<ULONG>(blob.size()), 0));
}

}  // namespace backend
}  // namespace tarvik_sync
