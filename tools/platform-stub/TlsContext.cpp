#include "TlsContext.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <memory>
#include <stdexcept>

namespace stub {

namespace {

// Adapts an OpenSSL free function to a unique_ptr deleter, so each object is released on every
// path, including the throws from Fail.
template <typename T, void (*Free)(T *)>
struct Deleter {
    void operator()(T *p) const { Free(p); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using CertificatePtr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using ExtensionPtr = std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION, X509_EXTENSION_free>>;

// TlsErrorText reads OpenSSL's error queue, so the message is only meaningful right after a failed
// OpenSSL call.
[[noreturn]] void Fail(const std::string &what) { throw std::runtime_error(what + ": " + TlsErrorText()); }

void AddExtension(X509 *certificate, int nid, const char *value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    // Issuer and subject certificates are the same object, as the certificate signs itself.
    X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
    const ExtensionPtr extension(X509V3_EXT_conf_nid(nullptr, &context, nid, value));
    if (!extension || !X509_add_ext(certificate, extension.get(), -1)) Fail(std::string("certificate ") + value);
}

// Valid for 127.0.0.1 by address (what clients on loopback check), for one day from an hour ago.
CertificatePtr SelfSigned(EVP_PKEY *key) {
    CertificatePtr certificate(X509_new());
    if (!certificate) Fail("X509_new");
    // Version value 2 means X.509 v3, which the extensions added below require.
    X509_set_version(certificate.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), 1);
    X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 24 * 3600);
    X509_set_pubkey(certificate.get(), key);
    X509_NAME *name = X509_get_subject_name(certificate.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char *>("127.0.0.1"), -1, -1,
                               0);
    // The issuer name equals the subject name; with CA:TRUE clients can load this file directly as
    // a trust anchor.
    X509_set_issuer_name(certificate.get(), name);
    AddExtension(certificate.get(), NID_basic_constraints, "critical,CA:TRUE");
    AddExtension(certificate.get(), NID_subject_alt_name, "IP:127.0.0.1");
    // Signing comes last, since any change to the certificate after X509_sign would invalidate the
    // signature.
    if (X509_sign(certificate.get(), key, EVP_sha256()) == 0) Fail("signing the certificate");
    return certificate;
}

}  // namespace

// ERR_get_error takes the earliest code in the thread's OpenSSL error queue and removes it; text
// longer than 255 characters is cut off.
std::string TlsErrorText() {
    const unsigned long code = ERR_get_error();
    if (code == 0) return "no OpenSSL error recorded";
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return text;
}

TlsContext::TlsContext(const std::string &certificateFile) {
    // The key lives only in memory for this process; only the certificate is written out.
    const KeyPtr key(EVP_EC_gen("P-256"));
    if (!key) Fail("making a key");
    const CertificatePtr certificate = SelfSigned(key.get());

    std::FILE *out = std::fopen(certificateFile.c_str(), "w");
    if (!out) throw std::runtime_error("cannot write " + certificateFile);
    const bool written = PEM_write_X509(out, certificate.get()) == 1;
    // fclose is checked as well, because buffered PEM data may reach the file only when it is
    // closed.
    if (std::fclose(out) != 0 || !written) throw std::runtime_error("cannot write " + certificateFile);

    m_context = SSL_CTX_new(TLS_server_method());
    if (!m_context) Fail("SSL_CTX_new");
    // SSL_CTX_use_certificate and SSL_CTX_use_PrivateKey take their own references, so the local
    // smart pointers can free theirs when the constructor returns.
    if (SSL_CTX_use_certificate(m_context, certificate.get()) != 1 || SSL_CTX_use_PrivateKey(m_context, key.get()) != 1)
        Fail("loading the certificate");
}

TlsContext::~TlsContext() { SSL_CTX_free(m_context); }

// Returns nullptr when SSL_new or binding the fd fails, after freeing any partly made session
// (SSL_free accepts nullptr); the caller owns the returned session and runs its handshake.
SSL *TlsContext::NewSession(int fd) const {
    SSL *session = SSL_new(m_context);
    if (session && SSL_set_fd(session, fd) == 1) return session;
    SSL_free(session);
    return nullptr;
}

}  // namespace stub
