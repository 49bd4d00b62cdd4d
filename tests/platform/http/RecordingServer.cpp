/*
 * Runs a loopback HTTP server for tests that records every request and answers as a test script
 * decides. The constructor binds to a port chosen by the system and starts an accept thread that
 * polls in 50 ms steps; each connection gets its own thread running Serve, which splits the stream
 * into requests using the blank line and Content-Length. Requests are appended under m_lock, so
 * each one gets a number shared across all connections, and the script's Answer for that number
 * decides whether to reply in timed pieces, stay silent or drop the connection midway through the
 * body. The destructor raises m_stopping, which every poll loop checks, and then joins all
 * threads.
 */
#include "RecordingServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

namespace {

// Waits in 100 ms polls so that m_stopping is noticed, then appends a single recv to buffer;
// returns false on stop, on peer close (recv returns 0) or on error.
bool ReadMore(int fd, std::string &buffer, const std::atomic<bool> &stopping) {
    char piece[65536];
    while (!stopping.load()) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        const ssize_t n = recv(fd, piece, sizeof piece, 0);
        if (n <= 0) return false;
        buffer.append(piece, size_t(n));
        return true;
    }
    return false;
}

}  // namespace

RecordingServer::Answer RecordingServer::Reply(int status, const std::string &body) {
    Answer answer;
    // A single piece with a fixed reason phrase; Content-Length is the byte size of body, e.g. 5
    // for "hello".
    answer.pieces.push_back("HTTP/1.1 " + std::to_string(status) +
                            " X\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) +
                            "\r\n\r\n" + body);
    return answer;
}

RecordingServer::RecordingServer(Script script) : m_script(std::move(script)) {
    m_listenFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The zeroed address leaves port 0, so bind picks a free port, and getsockname then reads back
    // the one that was chosen.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (m_listenFd < 0 || bind(m_listenFd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        listen(m_listenFd, 64) != 0 || getsockname(m_listenFd, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        throw std::runtime_error("recording server cannot listen");
    m_port = ntohs(address.sin_port);
    // The accept thread starts last, after m_port is known.
    m_acceptThread = std::thread([this] { AcceptLoop(); });
}

RecordingServer::~RecordingServer() {
    m_stopping.store(true);
    // The accept thread is joined first because it appends to m_threads without a lock; after
    // that, each connection thread ends within one 100 ms poll.
    m_acceptThread.join();
    for (auto &thread : m_threads) thread.join();
    close(m_listenFd);
}

std::string RecordingServer::Url(const std::string &path) const {
    return "http://127.0.0.1:" + std::to_string(m_port) + path;
}

std::vector<RecordingServer::Request> RecordingServer::Requests() const {
    std::lock_guard guard(m_lock);
    return m_requests;
}

void RecordingServer::AcceptLoop() {
    while (!m_stopping.load()) {
        pollfd p{m_listenFd, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        const int fd = accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        // fetch_add returns the previous count, so the first connection is numbered 0.
        const int connection = m_accepted.fetch_add(1);
        m_threads.emplace_back([this, fd, connection] {
            Serve(fd, connection);
            close(fd);
        });
    }
}

void RecordingServer::Serve(int fd, int connection) {
    std::string buffer;
    // Loops so that one connection can carry several requests; bytes beyond one request stay in
    // buffer for the next.
    for (;;) {
        size_t headEnd;
        while ((headEnd = buffer.find("\r\n\r\n")) == std::string::npos)
            if (!ReadMore(fd, buffer, m_stopping)) return;
        Request request{connection, buffer.substr(0, headEnd + 4), {}};
        buffer.erase(0, headEnd + 4);
        size_t length = 0;
        const size_t at = request.head.find("Content-Length: ");
        // Only this exact spelling is matched; stoul stops at the "\r", and a missing header means
        // no body.
        if (at != std::string::npos) length = std::stoul(request.head.substr(at + 16));
        int index;
        {
            std::lock_guard guard(m_lock);
            index = int(m_requests.size());
            m_requests.push_back(request);
        }
        // The script runs before the body is read, so the request it receives has an empty body.
        const Answer answer = m_script(index, request);
        if (answer.closeMidBody) {
            // Reads about half the declared body, e.g. 500 of 1000 bytes, then returns so that the
            // thread closes the socket.
            while (buffer.size() < length / 2)
                if (!ReadMore(fd, buffer, m_stopping)) return;
            return;
        }
        while (buffer.size() < length)
            if (!ReadMore(fd, buffer, m_stopping)) return;
        {
            std::lock_guard guard(m_lock);
            // The body is added to the recorded copy only here, once it has fully arrived.
            m_requests[size_t(index)].body = buffer.substr(0, length);
        }
        buffer.erase(0, length);
        if (answer.silent) {
            // Reads and discards input until the client closes or the server stops.
            while (ReadMore(fd, buffer, m_stopping)) {}
            return;
        }
        for (size_t i = 0; i < answer.pieces.size(); ++i) {
            if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(30));
            // MSG_NOSIGNAL keeps a client that has already gone from raising SIGPIPE; the send
            // result is not checked.
            send(fd, answer.pieces[i].data(), answer.pieces[i].size(), MSG_NOSIGNAL);
        }
    }
}
