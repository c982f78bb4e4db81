#pragma once

#include <string>
#include <vector>

namespace tarvelin::test {

// PEM texts of one certificate and its private key (EC P-256).
struct CertKey {
  std::string cert_pem;
  std::string key_pem;
};

using TestCa = CertKey;
using ClientCert = CertKey;

// A self-signed CA made fresh for this run; valid from an hour ago for a year.
TestCa make_test_ca(const std::string& common_name = "tarvelin-fake-ca");

// A leaf signed by `ca`. Server leaves get the given DNS names and IP
// addresses as subject alternative names (Go clients ignore the CN).
CertKey issue_server_cert(const TestCa& ca, const std::vector<std::string>& dns_names,
                          const std::vector<std::string>& ip_addresses);
CertKey issue_client_cert(const TestCa& ca, const std::string& common_name);

// The subject CN of a PEM certificate, empty when it cannot be read.
std::string certificate_common_name(const std::string& cert_pem);

}  // namespace tarvelin::test
