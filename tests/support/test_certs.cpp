/*
 * Makes a throwaway certificate authority and leaf certificates with OpenSSL, and passes them
 * around as PEM text. new_cert builds the part common to both, then make_test_ca or issue adds the
 * issuer, the extensions and, last, the signature. issue parses the CA's PEM again on each call,
 * so a TestCa holds no OpenSSL state and can be copied freely. Failures that are checked while
 * making certificates throw, while reading a common name gives an empty string instead.
 */
#include "tests/support/test_certs.hpp"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <stdexcept>

namespace tarvelin::test {
namespace {

// Takes the free function as a template argument, so the deleter holds no state and the pointer
// aliases below need no deleter passed in.
template <class T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using CertPtr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;

[[noreturn]] void openssl_failed(const char* what) {
  throw std::runtime_error(std::string("test certificate: ") + what + " failed");
}

KeyPtr new_key() {
  KeyPtr key(EVP_EC_gen("P-256"));
  if (!key) openssl_failed("EC key generation");
  return key;
}

std::string bio_text(BIO* bio) {
  char* data = nullptr;
  long len = BIO_get_mem_data(bio, &data);
  // The data belongs to the BIO and has no terminating null, so it is copied by length before the
  // caller's BioPtr frees it.
  return std::string(data, static_cast<size_t>(len));
}

std::string cert_pem(X509* cert) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_X509(bio.get(), cert) != 1) openssl_failed("certificate PEM writing");
  return bio_text(bio.get());
}

std::string key_pem(EVP_PKEY* key) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  // No cipher is given, so the key is written unencrypted and read_key can load it without a
  // passphrase.
  if (!bio || PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1)
    openssl_failed("key PEM writing");
  return bio_text(bio.get());
}

// Null when the text does not parse, and the callers differ: issue throws, certificate_common_name
// returns an empty string.
CertPtr read_cert(const std::string& pem) {
  BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  CertPtr cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
  return cert;
}

KeyPtr read_key(const std::string& pem) {
  BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  KeyPtr key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
  if (!key) openssl_failed("CA key reading");
  return key;
}

// `value` is in OpenSSL's configuration syntax, where a leading "critical," sets the critical
// flag. The context supplies the certificates that "hash" and "keyid" are computed from, so the
// subject's public key must be set before "hash" is asked for.
void add_extension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_nconf_nid(nullptr, &ctx, nid, value.c_str());
  if (ext == nullptr) openssl_failed("certificate extension");
  // X509_add_ext stores a copy, at the end for -1, so the original is still ours to free.
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// A certificate with a random serial, valid from an hour ago (clock skew) for a year.
CertPtr new_cert(EVP_PKEY* key, const std::string& common_name) {
  CertPtr cert(X509_new());
  if (!cert) openssl_failed("certificate allocation");
  // The field counts from zero: 2 means X.509 v3, the version that allows extensions.
  X509_set_version(cert.get(), 2);
  unsigned char serial[16];
  RAND_bytes(serial, sizeof serial);
  // Clears the top bit, so 0xc3 becomes 0x43 and the DER integer needs no extra leading zero byte.
  serial[0] &= 0x7f;  // positive
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
  BN_free(bn);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  // Both offsets count from now, not from each other, so the whole span is 365 days and one hour.
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 365L * 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(common_name.c_str()), -1, -1,
                             0);
  return cert;
}

CertKey issue(const TestCa& ca, const std::string& common_name, bool server,
              const std::vector<std::string>& dns_names, const std::vector<std::string>& ips) {
  CertPtr ca_cert = read_cert(ca.cert_pem);
  if (!ca_cert) openssl_failed("CA certificate reading");
  KeyPtr ca_key = read_key(ca.key_pem);
  KeyPtr key = new_key();
  CertPtr cert = new_cert(key.get(), common_name);
  // Clients find the signing CA by this name, so it must equal the CA's subject exactly.
  X509_set_issuer_name(cert.get(), X509_get_subject_name(ca_cert.get()));
  add_extension(cert.get(), ca_cert.get(), NID_basic_constraints, "critical,CA:FALSE");
  add_extension(cert.get(), ca_cert.get(), NID_key_usage,
                "critical,digitalSignature,keyEncipherment");
  add_extension(cert.get(), ca_cert.get(), NID_ext_key_usage, server ? "serverAuth" : "clientAuth");
  // Copies the CA's subject key identifier, and "always" makes a CA without one an error;
  // make_test_ca adds it for this.
  add_extension(cert.get(), ca_cert.get(), NID_authority_key_identifier, "keyid:always");
  std::string san;
  // The names a and b give "DNS:a,DNS:b"; the comma goes in only once something precedes it, also
  // between the DNS and IP parts.
  for (const auto& d : dns_names) san += (san.empty() ? "" : ",") + std::string("DNS:") + d;
  for (const auto& ip : ips) san += (san.empty() ? "" : ",") + std::string("IP:") + ip;
  // With no names, as for client leaves, the extension is left out.
  if (!san.empty()) add_extension(cert.get(), ca_cert.get(), NID_subject_alt_name, san);
  // Signing comes last because the signature covers all the fields and extensions; a change after
  // it would invalidate the certificate. X509_sign returns the signature's size, 0 on failure.
  if (X509_sign(cert.get(), ca_key.get(), EVP_sha256()) == 0) openssl_failed("certificate signing");
  return {cert_pem(cert.get()), key_pem(key.get())};
}

}  // namespace

TestCa make_test_ca(const std::string& common_name) {
  KeyPtr key = new_key();
  CertPtr cert = new_cert(key.get(), common_name);
  // Issuer and subject are the same name, and the certificate's own key signs it below: that makes
  // it a self-signed root.
  X509_set_issuer_name(cert.get(), X509_get_subject_name(cert.get()));
  add_extension(cert.get(), cert.get(), NID_basic_constraints, "critical,CA:TRUE");
  add_extension(cert.get(), cert.get(), NID_key_usage,
                "critical,keyCertSign,cRLSign,digitalSignature");
  add_extension(cert.get(), cert.get(), NID_subject_key_identifier, "hash");
  if (X509_sign(cert.get(), key.get(), EVP_sha256()) == 0) openssl_failed("CA signing");
  return {cert_pem(cert.get()), key_pem(key.get())};
}

CertKey issue_server_cert(const TestCa& ca, const std::vector<std::string>& dns_names,
                          const std::vector<std::string>& ip_addresses) {
  return issue(ca, "tarvelin-fake-kube", true, dns_names, ip_addresses);
}

CertKey issue_client_cert(const TestCa& ca, const std::string& common_name) {
  return issue(ca, common_name, false, {}, {});
}

std::string certificate_common_name(const std::string& cert_pem_text) {
  CertPtr cert = read_cert(cert_pem_text);
  if (!cert) return {};
  X509_NAME* name = X509_get_subject_name(cert.get());
  // Starting from -1 searches from the first entry, so with several CNs the first one counts.
  int idx = X509_NAME_get_index_by_NID(name, NID_commonName, -1);
  if (idx < 0) return {};
  ASN1_STRING* data = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, idx));
  unsigned char* utf8 = nullptr;
  // Converts from whatever string type the certificate uses into a newly allocated buffer, which
  // has to go back through OPENSSL_free.
  int len = ASN1_STRING_to_UTF8(&utf8, data);
  if (len < 0) return {};
  std::string out(reinterpret_cast<char*>(utf8), static_cast<size_t>(len));
  OPENSSL_free(utf8);
  return out;
}

}  // namespace tarvelin::test
