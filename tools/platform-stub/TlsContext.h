#pragma once

#include <openssl/ssl.h>

#include <string>

namespace stub {

// The stub's https side: a key and a self-signed certificate for 127.0.0.1 made afresh at every
// start, so that no key is ever kept in the source tree. Clients trust the certificate file.
class TlsContext {
public:
    // Makes the key and certificate and writes the certificate (PEM) to certificateFile;
    // throws with OpenSSL's reason on failure.
    explicit TlsContext(const std::string &certificateFile);
    ~TlsContext();
    TlsContext(const TlsContext &) = delete;
    TlsContext &operator=(const TlsContext &) = delete;

    // A server session on the connected socket fd, handshake not yet done.
    SSL *NewSession(int fd) const;

private:
    SSL_CTX *m_context = nullptr;
};

// The newest OpenSSL error as text, for messages.
std::string TlsErrorText();

}  // namespace stub
