#pragma once

#include <nlohmann/json.hpp>

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

// Runs platform-stub on a free loopback port for the life of this object. The stub also
// exits by itself when the owning process dies (it watches the pipe on its standard input).
class PlatformStubProcess {
public:
    // extraArguments: fault switches and the like; folder: where the stub stores files
    // (empty: a new temporary folder, removed again with this object).
    explicit PlatformStubProcess(std::vector<std::string> extraArguments = {}, std::string folder = {});
    ~PlatformStubProcess();
    PlatformStubProcess(const PlatformStubProcess &) = delete;
    PlatformStubProcess &operator=(const PlatformStubProcess &) = delete;

    uint16_t Port() const { return m_port; }
    pid_t Pid() const { return m_pid; }
    std::string BaseUrl() const { return "http://127.0.0.1:" + std::to_string(m_port); }
    // With "--tls" among the arguments: the same platform over TLS, and the file of its
    // self-signed certificate (PEM) for clients to trust.
    std::string TlsBaseUrl() const { return "https://127.0.0.1:" + std::to_string(m_tlsPort); }
    std::string TlsCertificate() const { return m_folder + "/tls-cert.pem"; }
    const std::string &Folder() const { return m_folder; }
    // Path of a file the stub received through the upload servlet, by key + cleaned name.
    std::string UploadedFile(const std::string &storedName) const { return m_folder + "/uploads/" + storedName; }
    // Every request the stub has seen so far (GET /_stub/requests).
    nlohmann::json Requests() const;

    static std::string Executable();

private:
    void Stop();

    pid_t m_pid = -1;
    int m_stdinFd = -1;
    uint16_t m_port = 0;
    uint16_t m_tlsPort = 0;
    std::string m_folder;
    bool m_ownsFolder = false;
};
