/*
 * Serves HTTP/1.x on a loopback socket. Listen binds and reports the port, and Run hands each
 * accepted socket to a detached thread that calls Serve. Serve wraps the socket in a Connection,
 * buffers bytes until a blank line ends the head, and parses it with ParseHead. It then asks the
 * HttpHandler for a BodyPlan, reads the body by Content-Length, calls Handle and writes the reply
 * built by Serialize. One connection loops over requests until the client asks to close, a read or
 * write fails, or the handler's plan or reply drops it. Framing errors get a plain-text error
 * reply with Connection: close.
 */
#include "HttpServer.h"

#include "TlsContext.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace stub {

namespace {

// Checked before each read, not after, so a head whose terminator arrives in the read that crosses
// this bound is still accepted; the buffer can then exceed it by up to one 256 KiB piece.
constexpr size_t kMaxHead = 64 * 1024;
// Serves both as the poll time-out in ReadSome and, as whole seconds (60000 ms gives 60 s), as the
// socket send and receive time-outs of TLS connections.
constexpr int kIdleMs = 60000;

// Folds only ASCII A-Z, so other bytes must match exactly; strings of different length never
// match.
bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// Splits on commas, trims spaces and tabs from each item and compares case-insensitively; for
// "keep-alive, Close" and token "close", the second item matches. The loop condition `start <=
// value.size()` also tests the empty item after a trailing comma, and an empty value yields one
// empty item.
bool ContainsToken(std::string_view value, std::string_view token) {
    size_t start = 0;
    while (start <= value.size()) {
        size_t end = value.find(',', start);
        if (end == std::string_view::npos) end = value.size();
        std::string_view item = value.substr(start, end - start);
        while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
        while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
        if (EqualsIgnoreCase(item, token)) return true;
        start = end + 1;
    }
    return false;
}

// One accepted connection, plain or TLS; the socket stays the caller's.
class Connection {
public:
    // A plain socket needs no setup. For TLS the time-outs come before the handshake so SSL_accept
    // cannot block for ever either. A failed handshake marks the connection broken, so the first
    // ReadSome returns 0 and Serve ends without a reply.
    Connection(int fd, const TlsContext *tls) : m_fd(fd) {
        if (!tls) return;
        // A peer that stops in the middle of a TLS record must not hold the thread for ever.
        const timeval idle{kIdleMs / 1000, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &idle, sizeof idle);
        setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &idle, sizeof idle);
        m_session = tls->NewSession(fd);
        m_broken = !m_session || SSL_accept(m_session) != 1;
    }
    // Sends the TLS close alert only when no read or write has failed, then frees the session; the
    // descriptor is closed later by the thread in Run.
    ~Connection() {
        if (!m_session) return;
        if (!m_broken) SSL_shutdown(m_session);
        SSL_free(m_session);
    }
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    // True whenever a session object exists, even if its handshake failed.
    bool Secure() const { return m_session != nullptr; }

    // Reads what is there, waiting at most kIdleMs; 0 on close, time-out or error.
    ssize_t ReadSome(char *data, size_t size) {
        if (m_broken) return 0;
        // Decrypted bytes already held by the TLS session do not make the socket readable again,
        // so polling then could wait out the whole idle time while data is ready.
        if (!m_session || SSL_pending(m_session) == 0) {
            pollfd p{m_fd, POLLIN, 0};
            int ready;
            do {
                ready = poll(&p, 1, kIdleMs);
            } while (ready < 0 && errno == EINTR);
            // A poll result of 0 is a time-out and a negative one an error; both end the
            // connection the same way as a close.
            if (ready <= 0) return 0;
        }
        if (m_session) {
            // SSL_read takes an int length, so the request is capped at 1 GiB.
            const int n = SSL_read(m_session, data, int(std::min<size_t>(size, 1 << 30)));
            // Any failed TLS read is final: later reads return 0 and SendAll writes nothing.
            m_broken = n <= 0;
            return std::max(n, 0);
        }
        ssize_t n;
        do {
            n = recv(m_fd, data, size, 0);
        } while (n < 0 && errno == EINTR);
        // Maps both a peer close (0) and a failed recv (-1) to 0.
        return std::max<ssize_t>(n, 0);
    }

    // Keeps writing until every byte is out and returns false if any write fails. A connection
    // already broken sends nothing and returns false for non-empty data.
    bool SendAll(std::string_view data) {
        while (!data.empty() && !m_broken) {
            ssize_t n;
            if (m_session) {
                n = SSL_write(m_session, data.data(), int(std::min<size_t>(data.size(), 1 << 30)));
            } else {
                // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a
                // SIGPIPE that would end the process.
                n = send(m_fd, data.data(), data.size(), MSG_NOSIGNAL);
                if (n < 0 && errno == EINTR) continue;
            }
            if (n <= 0) m_broken = true;
            else data.remove_prefix(size_t(n));
        }
        return data.empty();
    }

private:
    // Borrowed descriptor, never closed here.
    int m_fd;
    SSL *m_session = nullptr;
    // Once set it stays set, so one failure stops all later I/O on the connection.
    bool m_broken = false;
};

std::string Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return std::string(text);
}

// Parses the request line and headers; returns an error text, empty on success.
std::string ParseHead(std::string_view head, HttpRequest &request) {
    // The head passed in ends with the CR LF of its last header but not the blank line. The
    // request line needs exactly two spaces: "GET /a?b=1 HTTP/1.1" gives method GET, target
    // "/a?b=1", path "/a" and query "b=1".
    size_t lineEnd = head.find("\r\n");
    const std::string_view requestLine = head.substr(0, lineEnd);
    const size_t sp1 = requestLine.find(' ');
    const size_t sp2 = sp1 == std::string_view::npos ? sp1 : requestLine.find(' ', sp1 + 1);
    // A third space, as in an unencoded space inside the target, makes the line malformed.
    if (sp2 == std::string_view::npos || requestLine.find(' ', sp2 + 1) != std::string_view::npos)
        return "malformed request line";
    request.method = std::string(requestLine.substr(0, sp1));
    request.target = std::string(requestLine.substr(sp1 + 1, sp2 - sp1 - 1));
    request.version = std::string(requestLine.substr(sp2 + 1));
    if (request.version != "HTTP/1.1" && request.version != "HTTP/1.0") return "unsupported version";
    // Only origin-form targets are accepted; "*" and absolute URLs are refused.
    if (request.target.empty() || request.target[0] != '/') return "request target is not a path";
    const size_t q = request.target.find('?');
    request.path = request.target.substr(0, q);
    // hasQuery separates "/a?" (present but empty query) from "/a" (no query).
    if (q != std::string::npos) {
        request.hasQuery = true;
        request.query = request.target.substr(q + 1);
    }
    // Continues while another line starts before the end of the head; the trailing CR LF of the
    // last header then ends the loop.
    while (lineEnd != std::string_view::npos && lineEnd + 2 < head.size()) {
        const size_t start = lineEnd + 2;
        lineEnd = head.find("\r\n", start);
        const std::string_view line =
            head.substr(start, lineEnd == std::string_view::npos ? head.npos : lineEnd - start);
        if (line.empty()) break;
        const size_t colon = line.find(':');
        // Header names are kept as sent and duplicates are appended in order; Header returns the
        // first match.
        if (colon == std::string_view::npos || colon == 0) return "malformed header line";
        request.headers.emplace_back(std::string(line.substr(0, colon)), Trim(line.substr(colon + 1)));
    }
    return {};
}

// The status line always says HTTP/1.1 whatever version the request used. The framing headers come
// first, then the handler's own headers, and Content-Length is always the body's size.
std::string Serialize(const HttpResponse &response, bool keepAlive) {
    std::string out = "HTTP/1.1 " + std::to_string(response.status) + " " + ReasonPhrase(response.status) + "\r\n";
    out += "Content-Type: " + response.contentType + "\r\n";
    out += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
    out += keepAlive ? "Connection: keep-alive\r\n" : "Connection: close\r\n";
    for (const auto &[name, value] : response.headers) out += name + ": " + value + "\r\n";
    out += "\r\n";
    out += response.body;
    return out;
}

// Keeps the default text/plain content type of HttpResponse.
HttpResponse PlainError(int status, std::string text) {
    HttpResponse response;
    response.status = status;
    response.body = std::move(text);
    return response;
}

}  // namespace

// Linear search in arrival order, so the first of duplicate headers wins.
const std::string *HttpRequest::Header(std::string_view name) const {
    for (const auto &header : headers)
        if (EqualsIgnoreCase(header.first, name)) return &header.second;
    return nullptr;
}

// Unknown codes get a generic phrase so the status line still has its three parts.
std::string ReasonPhrase(int status) {
    switch (status) {
    case 100:
        return "Continue";
    case 200:
        return "OK";
    case 302:
        return "Found";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 411:
        return "Length Required";
    case 413:
        return "Payload Too Large";
    case 431:
        return "Request Header Fields Too Large";
    case 500:
        return "Internal Server Error";
    case 501:
        return "Not Implemented";
    case 503:
        return "Service Unavailable";
    default:
        return "Status";
    }
}

HttpServer::~HttpServer() {
    // The descriptor is set by Listen, so a server that never listened has nothing to close.
    if (m_listenFd >= 0) close(m_listenFd);
}

uint16_t HttpServer::Listen(uint16_t port) {
    // The descriptor is stored before any later step can throw, so the destructor still closes it
    // after a failed bind or listen.
    m_listenFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listenFd < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
    const int on = 1;
    // Lets a restarted stub bind the same port while sockets from an earlier run linger in
    // TIME_WAIT.
    setsockopt(m_listenFd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(m_listenFd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
        throw std::runtime_error("bind 127.0.0.1:" + std::to_string(port) + ": " + std::strerror(errno));
    if (listen(m_listenFd, 128) != 0) throw std::runtime_error(std::string("listen: ") + std::strerror(errno));
    socklen_t length = sizeof address;
    // With port 0 the kernel picks the port; reading the address back is the only way to learn it.
    getsockname(m_listenFd, reinterpret_cast<sockaddr *>(&address), &length);
    return ntohs(address.sin_port);
}

void HttpServer::Run() {
    for (;;) {
        const int fd = accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            // Errors such as running out of descriptors would repeat at once, so a short sleep
            // keeps the loop from spinning; EINTR and aborted connections retry immediately.
            if (errno != EINTR && errno != ECONNABORTED)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));  // e.g. out of descriptors
            continue;
        }
        const int on = 1;
        // Replies are written in one piece and are often small; without this, Nagle's algorithm
        // could delay them behind the peer's acknowledgements.
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        // The thread captures this, so the server object must outlive every connection thread.
        std::thread([this, fd] {
            Serve(fd);
            // Runs after Serve returns and its Connection is destroyed, so a TLS close alert goes
            // out before the socket closes.
            close(fd);
        }).detach();
    }
}

void HttpServer::Serve(int fd) {
    Connection connection(fd, m_tls);
    std::string buffer;
    // Reused for every read on this connection; the bytes are copied into buffer, which may hold
    // pipelined data past the current request.
    std::string piece(256 * 1024, '\0');
    for (;;) {
        size_t headEnd;
        while ((headEnd = buffer.find("\r\n\r\n")) == std::string::npos) {
            if (buffer.size() > kMaxHead) {
                connection.SendAll(Serialize(PlainError(431, "request head too large"), false));
                return;
            }
            const ssize_t n = connection.ReadSome(piece.data(), piece.size());
            if (n <= 0) return;  // closed, idle or a probe connection that never spoke
            buffer.append(piece.data(), size_t(n));
        }
        HttpRequest request;
        request.secure = connection.Secure();
        // Keeping the two bytes after headEnd gives the last header its CR LF, which ParseHead
        // uses to find that line's end.
        if (const std::string error = ParseHead(std::string_view(buffer).substr(0, headEnd + 2), request);
            !error.empty()) {
            connection.SendAll(Serialize(PlainError(400, error), false));
            return;
        }
        // Drops the head and the blank line; whatever follows is the start of the body or of a
        // pipelined request.
        buffer.erase(0, headEnd + 4);

        // Any encoding other than identity, such as chunked, is refused because bodies are framed
        // only by Content-Length.
        if (const std::string *te = request.Header("Transfer-Encoding"); te && !EqualsIgnoreCase(*te, "identity")) {
            connection.SendAll(Serialize(PlainError(501, "chunked request bodies are not accepted"), false));
            return;
        }
        size_t contentLength = 0;
        if (const std::string *cl = request.Header("Content-Length")) {
            // from_chars rejects signs, leading blanks and values too large for size_t. The end
            // check also rejects trailing text, so "12abc" or "12 " gives 400.
            const auto [end, ec] = std::from_chars(cl->data(), cl->data() + cl->size(), contentLength);
            if (ec != std::errc() || end != cl->data() + cl->size()) {
                connection.SendAll(Serialize(PlainError(400, "bad Content-Length"), false));
                return;
            }
        } else if (request.method == "POST" || request.method == "PUT") {
            connection.SendAll(Serialize(PlainError(411, "Content-Length required"), false));
            return;
        }

        // The handler sees only the head here; body is still empty.
        const BodyPlan plan = m_handler.PlanBody(request);
        if (contentLength > plan.maxBody) {
            connection.SendAll(Serialize(PlainError(413, "body of " + std::to_string(contentLength) +
                                                             " bytes exceeds " + std::to_string(plan.maxBody)),
                                         false));
            return;
        }
        // The interim reply goes out only after the size check, so a client that waits for it
        // never uploads a body that would be refused.
        if (const std::string *expect = request.Header("Expect"); expect && EqualsIgnoreCase(*expect, "100-continue"))
            if (!connection.SendAll("HTTP/1.1 100 Continue\r\n\r\n")) return;

        // With dropMidBody and a length of 1000, only 500 bytes are read before the connection
        // closes without a reply.
        const size_t wanted = plan.dropMidBody ? contentLength / 2 : contentLength;
        while (buffer.size() < wanted) {
            // Reads never ask for more than the bytes still missing, though buffer may already
            // hold more from earlier reads.
            const ssize_t n = connection.ReadSome(piece.data(), std::min(piece.size(), wanted - buffer.size()));
            if (n <= 0) return;
            buffer.append(piece.data(), size_t(n));
        }
        if (plan.dropMidBody) return;
        // Bytes past contentLength stay in buffer as the start of the next request.
        request.body = buffer.substr(0, contentLength);
        buffer.erase(0, contentLength);

        const HttpResponse response = m_handler.Handle(request);
        // Checked before the delay, so a dropped reply is never held back.
        if (response.closeWithoutReply) return;
        // The sleep blocks only this connection's thread.
        if (response.delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(response.delayMs));
        const std::string *asked = request.Header("Connection");
        // HTTP/1.1 stays open unless Connection lists close; HTTP/1.0 closes unless it lists
        // keep-alive.
        const bool keepAlive = request.version == "HTTP/1.1" ? !(asked && ContainsToken(*asked, "close"))
                                                             : (asked && ContainsToken(*asked, "keep-alive"));
        if (!connection.SendAll(Serialize(response, keepAlive)) || !keepAlive) return;
    }
}

}  // namespace stub
