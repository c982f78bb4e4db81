#pragma once

#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace tarvelin::platform::kube {

// Checks PEM material before it reaches libcurl, so a bad file gets a clear
// text at configuration time instead of a vague handshake failure later.
// Error texts name `what` (e.g. "certificate-authority-data of cluster \"c\"")
// and never quote the material.

// At least one X.509 certificate.
Result<void> check_ca_pem(std::string_view pem, const std::string& what);

// A certificate and an unencrypted private key (RSA, EC or Ed25519) that belong together.
Result<void> check_client_pair(std::string_view cert_pem, std::string_view key_pem,
                               const std::string& what);

}  // namespace tarvelin::platform::kube
