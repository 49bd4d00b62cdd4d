#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

namespace BlockSockets {

// A blocking TCP client connection whose every call is limited by a time-out.
class TBlockSocket {
public:
    TBlockSocket() = default;
    ~TBlockSocket();
    TBlockSocket(const TBlockSocket &) = delete;
    TBlockSocket &operator=(const TBlockSocket &) = delete;

    // host: a dotted IPv4 address or a name (the last address it resolves to is used).
    // A non-blocking probe must become writable within probeSeconds; the connection proper
    // is limited to the same time.
    bool Connect(const std::string &host, uint16_t port, int probeSeconds);
    // Bytes sent (all of them unless the connection broke), or -1. With more, the bytes may
    // wait in the kernel for what follows, so that a request leaves in full-sized segments;
    // the last piece of a request is sent without it.
    int64_t SendBuffer(const void *data, size_t length, bool more = false);
    // What arrived within the time-out (at most MaxReceive bytes); empty on silence or when
    // the peer closed the connection (PeerClosed tells which).
    std::string ReceiveText();
    void SetTimeout(int milliseconds);
    void Close();
    // Ends a blocked send or receive from another thread; the socket stays owned here.
    void Interrupt();

    bool Connected() const { return m_connected; }
    bool PeerClosed() const { return m_peerClosed; }
    const std::string &LastError() const { return m_lastError; }

    static constexpr size_t MaxReceive = 64 * 1024;

private:
    bool Fail(const std::string &what);

    int m_fd = -1;
    int m_timeoutMs = 60000;
    bool m_connected = false;
    bool m_peerClosed = false;
    std::string m_lastError;
    std::mutex m_fdLock;  // guards fd against Interrupt from another thread
};

}  // namespace BlockSockets
