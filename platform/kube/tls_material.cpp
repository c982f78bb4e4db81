/*
 * Parses PEM text with OpenSSL and keeps only the verdict. Both checks read through memory BIOs
 * and use a callback that refuses encrypted input instead of prompting. OpenSSL's error queue
 * belongs to the thread, so a failed step clears it before returning; stale entries could
 * otherwise confuse a later TLS call there.
 */
#include "platform/kube/tls_material.hpp"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <memory>

namespace tarvelin::platform::kube {
namespace {

struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
struct X509Free {
  void operator()(X509* cert) const { X509_free(cert); }
};
struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};

// The BIO reads the caller's bytes in place, so the text behind pem must outlive it.
std::unique_ptr<BIO, BioFree> memory_bio(std::string_view pem) {
  return std::unique_ptr<BIO, BioFree>(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
}

// Without this OpenSSL would prompt on the terminal for an encrypted key.
int no_passphrase(char*, int, int, void*) { return -1; }

}  // namespace

Result<void> check_ca_pem(std::string_view pem, const std::string& what) {
  auto bio = memory_bio(pem);
  int count = 0;
  while (X509* cert = PEM_read_bio_X509(bio.get(), nullptr, no_passphrase, nullptr)) {
    X509_free(cert);
    ++count;
  }
  // The loop ends on a failed read, which is also how the end of the text shows, so errors are
  // queued even on success.
  ERR_clear_error();
  if (count == 0) return fail(what + " holds no PEM certificate");
  return {};
}

Result<void> check_client_pair(std::string_view cert_pem, std::string_view key_pem,
                               const std::string& what) {
  auto cert_bio = memory_bio(cert_pem);
  std::unique_ptr<X509, X509Free> cert(
      PEM_read_bio_X509(cert_bio.get(), nullptr, no_passphrase, nullptr));
  if (!cert) {
    ERR_clear_error();
    return fail("The client certificate of " + what + " is not a PEM certificate");
  }
  auto key_bio = memory_bio(key_pem);
  std::unique_ptr<EVP_PKEY, KeyFree> key(
      PEM_read_bio_PrivateKey(key_bio.get(), nullptr, no_passphrase, nullptr));
  if (!key) {
    ERR_clear_error();
    return fail("The client key of " + what + " is not an unencrypted PEM private key");
  }
  // Both parts can parse and still belong to different pairs; this compares their public keys.
  if (X509_check_private_key(cert.get(), key.get()) != 1) {
    ERR_clear_error();
    return fail("The client key of " + what + " does not match its certificate");
  }
  return {};
}

}  // namespace tarvelin::platform::kube
