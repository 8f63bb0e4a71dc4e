#include "ytesting/test_ca.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <stdexcept>

namespace ytesting {
namespace {

struct KeyFree { void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); } };
struct CertFree { void operator()(X509* c) const { X509_free(c); } };
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;
using CertPtr = std::unique_ptr<X509, CertFree>;

[[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error("test CA: " + what);
}

KeyPtr makeKey() {
    KeyPtr key(EVP_EC_gen("P-256"));
    if (!key) fail("cannot make an EC key");
    return key;
}

void addExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    if (!ext) fail("bad extension " + value);
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

void setName(X509_NAME* name, const std::string& cn) {
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("ytesting"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
}

CertPtr makeCert(EVP_PKEY* key, const std::string& cn, long serial) {
    CertPtr cert(X509_new());
    if (!cert) fail("X509_new");
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 60L * 60 * 24 * 30);
    X509_set_pubkey(cert.get(), key);
    setName(X509_get_subject_name(cert.get()), cn);
    return cert;
}

void writeKey(const std::string& path, EVP_PKEY* key) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) fail("cannot write " + path);
    const int ok = PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
    std::fclose(f);
    if (!ok) fail("cannot write key " + path);
}

void writeCert(const std::string& path, X509* cert) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) fail("cannot write " + path);
    const int ok = PEM_write_X509(f, cert);
    std::fclose(f);
    if (!ok) fail("cannot write certificate " + path);
}

KeyPtr readKey(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) fail("cannot read " + path);
    KeyPtr key(PEM_read_PrivateKey(f, nullptr, nullptr, nullptr));
    std::fclose(f);
    if (!key) fail("bad key " + path);
    return key;
}

CertPtr readCert(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) fail("cannot read " + path);
    CertPtr cert(PEM_read_X509(f, nullptr, nullptr, nullptr));
    std::fclose(f);
    if (!cert) fail("bad certificate " + path);
    return cert;
}

bool isIpAddress(const std::string& s) {
    unsigned char buf[16];
    return inet_pton(AF_INET, s.c_str(), buf) == 1 || inet_pton(AF_INET6, s.c_str(), buf) == 1;
}

long nextSerial() {
    static std::atomic<long> serial{1000};
    return ++serial;
}

}  // namespace

TestCertificateAuthority::TestCertificateAuthority(const std::string& folder,
                                                   const std::vector<std::string>& extraDnsNames)
    : folder_(folder),
      caCert_(folder + "/ca.pem"),
      caKey_(folder + "/ca-key.pem"),
      serverCert_(folder + "/server.pem"),
      serverKey_(folder + "/server-key.pem") {
    KeyPtr key = makeKey();
    CertPtr ca = makeCert(key.get(), "ytesting test CA", 1);
    X509_set_issuer_name(ca.get(), X509_get_subject_name(ca.get()));
    addExtension(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE");
    addExtension(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
    addExtension(ca.get(), ca.get(), NID_subject_key_identifier, "hash");
    addExtension(ca.get(), ca.get(), NID_authority_key_identifier, "keyid:always");
    if (X509_sign(ca.get(), key.get(), EVP_sha256()) == 0) fail("cannot sign the CA");
    writeKey(caKey_, key.get());
    writeCert(caCert_, ca.get());

    std::vector<std::string> names{"localhost", "127.0.0.1"};
    names.insert(names.end(), extraDnsNames.begin(), extraDnsNames.end());
    issue("server", names);
}

std::string TestCertificateAuthority::issue(const std::string& stem,
                                            const std::vector<std::string>& names) const {
    if (names.empty()) fail("a certificate needs at least one name");
    KeyPtr caKey = readKey(caKey_);
    CertPtr ca = readCert(caCert_);

    KeyPtr key = makeKey();
    CertPtr cert = makeCert(key.get(), names.front(), nextSerial());
    X509_set_issuer_name(cert.get(), X509_get_subject_name(ca.get()));
    std::string san;
    for (const auto& n : names) {
        if (!san.empty()) san += ",";
        san += (isIpAddress(n) ? "IP:" : "DNS:") + n;
    }
    addExtension(cert.get(), ca.get(), NID_basic_constraints, "critical,CA:FALSE");
    addExtension(cert.get(), ca.get(), NID_key_usage, "critical,digitalSignature,keyEncipherment");
    addExtension(cert.get(), ca.get(), NID_ext_key_usage, "serverAuth,clientAuth");
    addExtension(cert.get(), ca.get(), NID_subject_alt_name, san);
    addExtension(cert.get(), ca.get(), NID_subject_key_identifier, "hash");
    addExtension(cert.get(), ca.get(), NID_authority_key_identifier, "keyid:always");
    if (X509_sign(cert.get(), caKey.get(), EVP_sha256()) == 0) fail("cannot sign " + stem);

    const std::string certPath = folder_ + "/" + stem + ".pem";
    writeKey(folder_ + "/" + stem + "-key.pem", key.get());
    writeCert(certPath, cert.get());
    return certPath;
}

}  // namespace ytesting
