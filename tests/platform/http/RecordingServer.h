#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A loopback server that records the exact bytes of every request and answers as a test
// script says. Connections that send nothing (the uploader's reachability probes) are
// recorded as having no requests.
class RecordingServer {
public:
    struct Request {
        int connection;    // 0-based, in order of acceptance
        std::string head;  // up to and including the empty line
        std::string body;
    };

    // What to do with a request, by its 0-based number.
    struct Answer {
        std::vector<std::string> pieces;  // sent with a short pause between them
        bool silent = false;              // never answer; wait until the client goes away
        bool closeMidBody = false;        // close after reading part of the body, no answer
    };
    using Script = std::function<Answer(int index, const Request &request)>;

    static Answer Reply(int status, const std::string &body);

    explicit RecordingServer(Script script);
    ~RecordingServer();

    int Port() const { return m_port; }
    std::string Url(const std::string &path) const;
    std::vector<Request> Requests() const;
    int Connections() const { return m_accepted.load(); }

private:
    void AcceptLoop();
    void Serve(int fd, int connection);

    Script m_script;
    int m_listenFd = -1;
    int m_port = 0;
    std::atomic<bool> m_stopping{false};
    std::atomic<int> m_accepted{0};
    mutable std::mutex m_lock;
    std::vector<Request> m_requests;
    std::vector<int> m_openFds;
    std::vector<std::thread> m_threads;
    std::thread m_acceptThread;
};
