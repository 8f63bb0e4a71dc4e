#pragma once

#include <string>
#include <vector>

namespace ytesting {

// A throw-away certificate authority made at run time, with one server
// certificate for "localhost" and 127.0.0.1 (and any further names given)
// signed by it. Everything is written as PEM into `folder`; clients trust the
// server by pointing their CA file setting at caCertPath().
class TestCertificateAuthority {
public:
    explicit TestCertificateAuthority(const std::string& folder,
                                      const std::vector<std::string>& extraDnsNames = {});

    const std::string& caCertPath() const { return caCert_; }
    const std::string& caKeyPath() const { return caKey_; }
    const std::string& serverCertPath() const { return serverCert_; }
    const std::string& serverKeyPath() const { return serverKey_; }

    // Issues another certificate for the given names (IP addresses or DNS
    // names) signed by this CA; writes <stem>.pem and <stem>-key.pem.
    // Returns the certificate path; the key is beside it.
    std::string issue(const std::string& stem, const std::vector<std::string>& names) const;

private:
    std::string folder_;
    std::string caCert_, caKey_, serverCert_, serverKey_;
};

}  // namespace ytesting
