/*
 * Implements a blocking IPv4 TCP client. Connect resolves the host and makes a throwaway
 * non-blocking probe connection, then a second connection it keeps. The kept socket is switched to
 * blocking mode, Nagle's delay is turned off, keep-alive is tuned, and the stored send and receive
 * time-outs are applied. SendBuffer and ReceiveText then work on it, bounded by those time-outs
 * and by poll. m_fdLock is shared by Connect, Close and Interrupt, so another thread can shut down
 * a blocked call.
 */
#include "platform/http/BlockSockets.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

namespace BlockSockets {

namespace {

std::string ErrnoText(int error) { return std::strerror(error); }

// Resolves host to an IPv4 address; fills error on failure.
bool ResolveHost(const std::string &host, in_addr &address, std::string &error) {
    // A dotted address is used as it is, with no name lookup.
    if (inet_pton(AF_INET, host.c_str(), &address) == 1) return true;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    const int status = getaddrinfo(host.c_str(), nullptr, &hints, &found);
    // A lookup that reports success but returns no list is also treated as a failure.
    if (status != 0 || !found) {
        error = "cannot resolve " + host + ": " + gai_strerror(status);
        return false;
    }
    // The last entry of the resolved list is the one connected to.
    const addrinfo *last = found;
    while (last->ai_next) last = last->ai_next;
    address = reinterpret_cast<const sockaddr_in *>(last->ai_addr)->sin_addr;
    freeaddrinfo(found);
    return true;
}

// Starts a non-blocking connect and waits until it completes or the time runs out.
// Returns the connected non-blocking socket, or -1 with error set.
int ConnectWithin(const sockaddr_in &target, int milliseconds, std::string &error) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = "socket: " + ErrnoText(errno);
        return -1;
    }
    // A non-blocking connect normally reports EINPROGRESS; any other error ends the attempt at
    // once.
    if (connect(fd, reinterpret_cast<const sockaddr *>(&target), sizeof target) != 0 && errno != EINPROGRESS) {
        error = ErrnoText(errno);
        close(fd);
        return -1;
    }
    pollfd p{fd, POLLOUT, 0};
    int ready;
    do {
        // A signal restarts the wait with the full time again.
        ready = poll(&p, 1, milliseconds);
    } while (ready < 0 && errno == EINTR);
    // Both a time-out (0) and a poll error end up as "no answer".
    if (ready <= 0) {
        error = "no answer within " + std::to_string(milliseconds) + " ms";
        close(fd);
        return -1;
    }
    int soError = 0;
    socklen_t length = sizeof soError;
    // Writability only means the connect finished; SO_ERROR tells success from, say, a refusal.
    getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &length);
    if (soError != 0) {
        error = ErrnoText(soError);
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

TBlockSocket::~TBlockSocket() { Close(); }

bool TBlockSocket::Fail(const std::string &what) {
    m_lastError = what;
    return false;
}

bool TBlockSocket::Connect(const std::string &host, uint16_t port, int probeSeconds) {
    Close();
    m_peerClosed = false;
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(port);
    std::string error;
    if (!ResolveHost(host, target.sin_addr, error)) return Fail(error);
    const std::string where = host + ":" + std::to_string(port);
    // Each connect gets the full limit: probeSeconds = 5 allows up to 5000 ms each, about 10 s in
    // all.
    const int limitMs = probeSeconds * 1000;

    // The probe tells an unreachable host quickly; it is closed without a byte sent.
    const int probe = ConnectWithin(target, limitMs, error);
    if (probe < 0) return Fail("cannot reach " + where + ": " + error);
    close(probe);

    const int connection = ConnectWithin(target, limitMs, error);
    if (connection < 0) return Fail("cannot connect to " + where + ": " + error);
    const int flags = fcntl(connection, F_GETFL);
    // In blocking mode send and recv are bounded by SO_SNDTIMEO and SO_RCVTIMEO, which SetTimeout
    // sets.
    fcntl(connection, F_SETFL, flags & ~O_NONBLOCK);
    // Requests end with a short closing line; without this it waits for the previous ACK.
    const int on = 1;
    setsockopt(connection, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    // Replies may be long in coming; a peer that vanished meanwhile is noticed within about
    // half a minute instead of at the end of the wait.
    const int idleSeconds = 10, intervalSeconds = 5, probes = 3;
    setsockopt(connection, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    setsockopt(connection, IPPROTO_TCP, TCP_KEEPIDLE, &idleSeconds, sizeof idleSeconds);
    setsockopt(connection, IPPROTO_TCP, TCP_KEEPINTVL, &intervalSeconds, sizeof intervalSeconds);
    setsockopt(connection, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
    {
        // Under the lock, Interrupt sees either -1 or the finished connection.
        std::lock_guard guard(m_fdLock);
        m_fd = connection;
    }
    // Applies a time-out that may have been set while no socket was open.
    SetTimeout(m_timeoutMs);
    m_connected = true;
    return true;
}

void TBlockSocket::SetTimeout(int milliseconds) {
    m_timeoutMs = milliseconds;
    // With no socket, the value is only remembered until Connect.
    if (m_fd < 0) return;
    // 2500 ms becomes {2 s, 500000 µs}.
    timeval limit{milliseconds / 1000, (milliseconds % 1000) * 1000};
    setsockopt(m_fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
}

int64_t TBlockSocket::SendBuffer(const void *data, size_t length, bool more) {
    if (!m_connected) return -1;
    const auto *bytes = static_cast<const char *>(data);
    size_t sent = 0;
    int misses = 0;
    while (sent < length) {
        // MSG_NOSIGNAL makes a broken connection return EPIPE instead of raising SIGPIPE.
        const ssize_t n = send(m_fd, bytes + sent, length - sent, MSG_NOSIGNAL | (more ? MSG_MORE : 0));
        if (n > 0) {
            sent += size_t(n);
            misses = 0;
            continue;
        }
        const int error = errno;
        // A return of 0, EAGAIN (the send time-out expired) or EINTR counts as a miss. Four misses
        // in a row fail with m_connected left true, and any progress resets the count.
        if (n < 0 && error != EAGAIN && error != EWOULDBLOCK && error != EINTR) {
            // The peer is gone (EPIPE, ECONNRESET) or the socket was interrupted.
            m_connected = false;
            m_lastError = "send failed: " + ErrnoText(error);
            return -1;
        }
        if (++misses > 3) {
            m_lastError = "send stalled for " + std::to_string(m_timeoutMs) + " ms, four times";
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return int64_t(sent);
}

std::string TBlockSocket::ReceiveText() {
    if (m_fd < 0) return {};
    // Waits up to the time-out for readable data; EINTR restarts the wait.
    pollfd p{m_fd, POLLIN, 0};
    int ready;
    do {
        ready = poll(&p, 1, m_timeoutMs);
    } while (ready < 0 && errno == EINTR);
    // Silence returns empty with PeerClosed unchanged.
    if (ready <= 0) return {};
    int available = 0;
    if (ioctl(m_fd, FIONREAD, &available) != 0 || available <= 0) {
        // Readable with nothing to read: the peer closed (or reset) the connection.
        m_peerClosed = true;
        m_connected = false;
        return {};
    }
    // Asks recv only for what is already queued, capped at 64 KiB, so the call does not wait.
    std::string text(std::min<size_t>(size_t(available), MaxReceive), '\0');
    const ssize_t n = recv(m_fd, text.data(), text.size(), 0);
    if (n <= 0) {
        m_peerClosed = true;
        m_connected = false;
        return {};
    }
    text.resize(size_t(n));
    return text;
}

void TBlockSocket::Interrupt() {
    std::lock_guard guard(m_fdLock);
    // shutdown wakes a blocked send or recv but keeps the descriptor open, so its number is not
    // reused before Close.
    if (m_fd >= 0) shutdown(m_fd, SHUT_RDWR);
}

void TBlockSocket::Close() {
    std::lock_guard guard(m_fdLock);
    if (m_fd >= 0) close(m_fd);
    // Repeated calls are harmless, because the descriptor is closed only while it is non-negative.
    m_fd = -1;
    m_connected = false;
}

}  // namespace BlockSockets
