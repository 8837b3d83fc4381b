// The sync library's cryptography on OpenSSL 3: SHA-256 and ECDSA P-256
// through the EVP interface.
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include "sync/backend.h"

namespace tarvik_sync {
namespace backend {

namespace {

// Frees what OpenSSL handed out, on every path.
struct CPkey {
  EVP_PKEY* p = nullptr;
  ~CPkey() { EVP_PKEY_free(p); }
};
struct CPkeyCtx {
  EVP_PKEY_CTX* p = nullptr;
  ~CPkeyCtx() { EVP_PKEY_CTX_free(p); }
};
// Used for the secret scalar, so the number is wiped, not just released, when it goes out of
// scope.
struct CBn {
  BIGNUM* p = nullptr;
  ~CBn() { BN_clear_free(p); }
};

// A P-256 key from its point and, when pSecret is given, its scalar.
bool ImportKey(const std::string* pSecret, const std::string& strPublic, CPkey& key) {
  // Checks only the length: 0x04 and two 32-byte coordinates make 65. Whether the bytes are a
  // point is settled by the import and the public check below.
  if (strPublic.size() != 65) return false;
  OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
  if (!bld) return false;
  // The builder keeps a reference to this number until OSSL_PARAM_BLD_to_param runs, so d has to
  // outlive that call.
  CBn d;
  bool bOK = OSSL_PARAM_BLD_push_utf8_string(bld, OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1", 0) &&
             OSSL_PARAM_BLD_push_octet_string(bld, OSSL_PKEY_PARAM_PUB_KEY, strPublic.data(), strPublic.size());
  if (bOK && pSecret) {
    d.p = BN_bin2bn(reinterpret_cast<const unsigned char*>(pSecret->data()), static_cast<int>(pSecret->size()),
                    nullptr);
    bOK = d.p && OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_PRIV_KEY, d.p);
  }
  // The finished array holds its own copy of the values, so the builder can go at once, whether or
  // not the pushes succeeded.
  OSSL_PARAM* params = bOK ? OSSL_PARAM_BLD_to_param(bld) : nullptr;
  OSSL_PARAM_BLD_free(bld);
  if (!params) return false;
  CPkeyCtx ctx;
  ctx.p = EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr);
  bOK = ctx.p && EVP_PKEY_fromdata_init(ctx.p) == 1 &&
        EVP_PKEY_fromdata(ctx.p, &key.p, pSecret ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY, params) == 1;
  OSSL_PARAM_free(params);
  if (!bOK) return false;
  // The point must lie on the curve.
  CPkeyCtx check;
  check.p = EVP_PKEY_CTX_new_from_pkey(nullptr, key.p, nullptr);
  return check.p && EVP_PKEY_public_check(check.p) == 1;
}

}  // namespace

// A constructor cannot return an error, so a failed setup is remembered in m_bFailed and shows up
// as false from the next Update or Final.
CSha256::CSha256() : m_p(EVP_MD_CTX_new()), m_bFailed(false) {
  if (!m_p || EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(m_p), EVP_sha256(), nullptr) != 1) m_bFailed = true;
}

CSha256::~CSha256() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(m_p)); }

bool CSha256::Update(const void* p, size_t n) {
  // An empty piece never reaches OpenSSL and leaves the state as it was.
  if (!m_bFailed && n && EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(m_p), p, n) != 1) m_bFailed = true;
  return !m_bFailed;
}

bool CSha256::Final(std::string& strDigest) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (m_bFailed || EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(m_p), md, &n) != 1 || n != 32) {
    m_bFailed = true;
    return false;
  }
  // Reusing the failure flag makes a later Update or Final return false instead of touching a
  // finished context.
  m_bFailed = true;  // spent
  strDigest.assign(reinterpret_cast<char*>(md), n);
  return true;
}

bool GenerateKeyPair(std::string& strSecret, std::string& strPublic, std::string& strWhy) {
  CPkey key;
  key.p = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
  CBn d;
  unsigned char pub[65];
  size_t nPub = 0;
  unsigned char secret[32];
  // The chain stops at the first failure, a null key included. BN_bn2binpad pads on the left, so a
  // scalar that fits in 31 bytes still fills 32, with a leading zero.
  const bool bOK = key.p && EVP_PKEY_get_bn_param(key.p, OSSL_PKEY_PARAM_PRIV_KEY, &d.p) == 1 &&
                   BN_bn2binpad(d.p, secret, sizeof secret) == 32 &&
                   EVP_PKEY_get_octet_string_param(key.p, OSSL_PKEY_PARAM_PUB_KEY, pub, sizeof pub, &nPub) == 1 &&
                   nPub == 65 && pub[0] == 4;
  // The scalar may already be in the stack buffer when a later step fails, so it is wiped on this
  // path as well.
  if (!bOK) {
    OPENSSL_cleanse(secret, sizeof secret);
    strWhy = "OpenSSL could not make a P-256 key pair";
    return false;
  }
  strSecret.assign(reinterpret_cast<char*>(secret), sizeof secret);
  strPublic.assign(reinterpret_cast<char*>(pub), sizeof pub);
  OPENSSL_cleanse(secret, sizeof secret);
  return true;
}

bool SignDigest(const std::string& strSecret, const std::string& strPublic, const std::string& strDigest,
                std::string& strSig64, std::string& strWhy) {
  // Set up front so that every early return below carries a reason; cleared only once the
  // signature is complete.
  strWhy = "OpenSSL could not sign with the key";
  CPkey key;
  if (strSecret.size() != 32 || strDigest.size() != 32 || !ImportKey(&strSecret, strPublic, key)) return false;
  CPkeyCtx ctx;
  ctx.p = EVP_PKEY_CTX_new_from_pkey(nullptr, key.p, nullptr);
  // DER is the larger form: two integers of at most 33 bytes with 2-byte headers, plus a 2-byte
  // sequence header, come to 72 bytes, which fits. nDer goes in as the capacity and comes back as
  // the length used.
  unsigned char der[128];
  size_t nDer = sizeof der;
  // Naming SHA-256 does not hash again; it tells OpenSSL what kind of digest it is given, and the
  // 32 bytes are signed as they are.
  if (!ctx.p || EVP_PKEY_sign_init(ctx.p) != 1 || EVP_PKEY_CTX_set_signature_md(ctx.p, EVP_sha256()) != 1 ||
      EVP_PKEY_sign(ctx.p, der, &nDer, reinterpret_cast<const unsigned char*>(strDigest.data()), 32) != 1)
    return false;
  // d2i_ECDSA_SIG moves the pointer it is given, so it gets a copy. Parsing is needed because DER
  // integers vary in length and cannot be cut out at fixed offsets.
  const unsigned char* p = der;
  ECDSA_SIG* sig = d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(nDer));
  if (!sig) return false;
  unsigned char rs[64];
  // r goes to bytes 0 to 31 and s to 32 to 63, each zero-padded. Both numbers still belong to sig,
  // so it is freed only after the copying.
  const bool bOK = BN_bn2binpad(ECDSA_SIG_get0_r(sig), rs, 32) == 32 &&
                   BN_bn2binpad(ECDSA_SIG_get0_s(sig), rs + 32, 32) == 32;
  ECDSA_SIG_free(sig);
  if (!bOK) return false;
  strSig64.assign(reinterpret_cast<char*>(rs), sizeof rs);
  strWhy.clear();
  return true;
}

int VerifyDigest(const std::string& strPublic, const std::string& strDigest, const std::string& strSig64,
                 std::string& strWhy) {
  (void)strWhy;
  // Whatever prevents the check, a wrong length or a failed allocation included, gives 0; only a
  // completed, matching verification gives 1.
  if (strDigest.size() != 32 || strSig64.size() != 64) return 0;
  CPkey key;
  if (!ImportKey(nullptr, strPublic, key)) return 0;
  ECDSA_SIG* sig = ECDSA_SIG_new();
  if (!sig) return 0;
  BIGNUM* r = BN_bin2bn(reinterpret_cast<const unsigned char*>(strSig64.data()), 32, nullptr);
  BIGNUM* s = BN_bin2bn(reinterpret_cast<const unsigned char*>(strSig64.data()) + 32, 32, nullptr);
  // On success sig takes over r and s, and freeing sig frees them. Until then they are separate
  // and must be freed one by one.
  if (!r || !s || ECDSA_SIG_set0(sig, r, s) != 1) {
    BN_free(r);
    BN_free(s);
    ECDSA_SIG_free(sig);
    return 0;
  }
  // A null pointer makes i2d_ECDSA_SIG allocate the buffer, which is why it is released with
  // OPENSSL_free below.
  unsigned char* der = nullptr;
  const int nDer = i2d_ECDSA_SIG(sig, &der);
  ECDSA_SIG_free(sig);
  if (nDer <= 0) return 0;
  CPkeyCtx ctx;
  ctx.p = EVP_PKEY_CTX_new_from_pkey(nullptr, key.p, nullptr);
  const int v = ctx.p && EVP_PKEY_verify_init(ctx.p) == 1 && EVP_PKEY_CTX_set_signature_md(ctx.p, EVP_sha256()) == 1
                    ? EVP_PKEY_verify(ctx.p, der, static_cast<size_t>(nDer),
                                      reinterpret_cast<const unsigned char*>(strDigest.data()), 32)
                    : 0;
  OPENSSL_free(der);
  // EVP_PKEY_verify gives 0 for a mismatch and a negative number for an error; both become 0.
  return v == 1 ? 1 : 0;
}

bool IsValidPublicKey(const std::string& strPublic) {
  CPkey key;
  return ImportKey(nullptr, strPublic, key);
}

}  // namespace backend
}  // namespace tarvik_sync
