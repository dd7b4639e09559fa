/*
 * Builds a throwaway TLS identity in memory: a fresh P-256 key, an X.509 certificate signed with
 * that same key, and both as PEM text. The certificate is filled in field by field, then given its
 * extensions, then signed, and only then written out. A failure in any checked step returns
 * ErrCert, and the smart pointers release whatever was made so far.
 */
#include "account-server/tls.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

namespace vn::testing {
namespace {

struct Free {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
  void operator()(X509* p) const { X509_free(p); }
  void operator()(BIO* p) const { BIO_free(p); }
  void operator()(X509_EXTENSION* p) const { X509_EXTENSION_free(p); }
};
template <class T>
using Ptr = std::unique_ptr<T, Free>;

// Copies the bytes out, because the pointer obtained here belongs to the BIO and dies with it.
std::string Drain(BIO* b) {
  char* data = nullptr;
  long n = BIO_get_mem_data(b, &data);
  return std::string(data, static_cast<size_t>(n));
}

// The certificate serves as both issuer and subject in the context, so "hash" is computed from its
// own public key, which must be set beforehand. X509_add_ext stores a copy, so ext is still freed
// here.
bool AddExt(X509* cert, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  Ptr<X509_EXTENSION> ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str()));
  return ext && X509_add_ext(cert, ext.get(), -1) == 1;
}

}  // namespace

Result<TestCert> MakeSelfSignedCert(const std::vector<std::string>& dns_names) {
  Ptr<EVP_PKEY> key(EVP_EC_gen("P-256"));
  if (!key) return Unexpected(ErrCert);
  Ptr<X509> cert(X509_new());
  if (!cert) return Unexpected(ErrCert);
  // Versions count from zero: 2 means X.509 v3, which extensions require.
  X509_set_version(cert.get(), 2);
  unsigned char serial[16];
  if (RAND_bytes(serial, sizeof serial) != 1) return Unexpected(ErrCert);
  // Keeps the serial below 2^127, so its DER form needs no leading zero byte.
  serial[0] &= 0x7f;
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
  BN_free(bn);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
  X509_set_pubkey(cert.get(), key.get());
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("vantrel test server"),
                             -1, -1, 0);
  X509_set_issuer_name(cert.get(), name);
  std::string san = "DNS:localhost,IP:127.0.0.1";
  for (const auto& d : dns_names) san += ",DNS:" + d;
  if (!AddExt(cert.get(), NID_basic_constraints, "critical,CA:TRUE") ||
      !AddExt(cert.get(), NID_key_usage, "critical,digitalSignature,keyCertSign") ||
      !AddExt(cert.get(), NID_subject_alt_name, san) || !AddExt(cert.get(), NID_subject_key_identifier, "hash")) {
    return Unexpected(ErrCert);
  }
  // Signing comes last because the signature covers every field above; it returns the signature's
  // length, or 0 on failure.
  if (X509_sign(cert.get(), key.get(), EVP_sha256()) == 0) return Unexpected(ErrCert);

  TestCert out;
  Ptr<BIO> cb(BIO_new(BIO_s_mem()));
  Ptr<BIO> kb(BIO_new(BIO_s_mem()));
  if (!cb || !kb || PEM_write_bio_X509(cb.get(), cert.get()) != 1 ||
      PEM_write_bio_PrivateKey(kb.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    return Unexpected(ErrCert);
  }
  out.cert_pem = Drain(cb.get());
  out.key_pem = Drain(kb.get());
  return out;
}

}  // namespace vn::testing
