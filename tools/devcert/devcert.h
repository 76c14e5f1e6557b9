#pragma once

#include <string>
#include <vector>

namespace vellix::devcert {

// A certificate authority and one server certificate it signed, all PEM text, made afresh
// (EC P-256 keys, valid from an hour ago for 30 days). For development servers and tests only.
struct Bundle {
  std::string caCertificatePem;
  std::string serverCertificatePem;
  std::string serverKeyPem;
};

// `names` become the server certificate's subject alternative names: entries that parse as IPv4
// or IPv6 addresses are IP names, the others DNS names. Defaults to localhost and 127.0.0.1.
Bundle make(const std::vector<std::string>& names = {"localhost", "127.0.0.1"},
            const std::string& commonName = "localhost");

}  // namespace vellix::devcert
