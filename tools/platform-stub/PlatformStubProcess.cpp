/*
 * Starts the platform-stub executable as a child process with pipes on its standard input and
 * output, reads the one or two port lines it prints, then leaves it running until Stop, which the
 * destructor calls. The stdin pipe stays open for the object's whole life, because the stub runs
 * with --watch-stdin and exits once that pipe closes. Requests opens a fresh loopback connection
 * to the plain port and fetches the stub's request log as JSON. When no folder is given, a
 * temporary one is made here and deleted by Stop.
 */
#include "PlatformStubProcess.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <stdexcept>

extern char **environ;

namespace {

// Each ReadLine call gets its own deadline, so with --tls the two port lines may take up to 40 s
// together.
constexpr int kStartTimeoutMs = 20000;

// Reads one byte at a time so nothing past the newline is consumed. A poll that times out or fails
// just loops back to the deadline check, which then throws. Returns the line without its '\n'; a
// read of 0 bytes (child closed stdout) or an error throws.
std::string ReadLine(int fd) {
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartTimeoutMs);
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) throw std::runtime_error("platform-stub did not report its port in time");
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, int(left.count())) <= 0) continue;
        char c;
        const ssize_t n = read(fd, &c, 1);
        if (n <= 0) throw std::runtime_error("platform-stub exited before reporting its port");
        if (c == '\n') return line;
        line += c;
    }
}

uint16_t ReadPort(int fd, const std::string &prefix) {
    const std::string line = ReadLine(fd);
    if (line.rfind(prefix, 0) != 0) throw std::runtime_error("unexpected line from platform-stub: " + line);
    return uint16_t(std::stoi(line.substr(prefix.size())));
}

}  // namespace

std::string PlatformStubProcess::Executable() { return PLATFORM_STUB_EXECUTABLE; }

PlatformStubProcess::PlatformStubProcess(std::vector<std::string> extraArguments, std::string folder)
    : m_folder(std::move(folder)) {
    if (m_folder.empty()) {
        // mkdtemp replaces XXXXXX in place, so pattern holds the created folder's name afterwards;
        // m_ownsFolder marks it for removal in Stop.
        std::string pattern = std::filesystem::temp_directory_path().string() + "/stub-files-XXXXXX";
        if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot create a folder for platform-stub");
        m_folder = pattern;
        m_ownsFolder = true;
    }
    // The stub prints its TLS port line only with --tls, so only then is a second line awaited.
    const bool tls = std::find(extraArguments.begin(), extraArguments.end(), "--tls") != extraArguments.end();
    // "--port 0" lets the stub bind any free port and report it; caller arguments follow the fixed
    // ones.
    std::vector<std::string> arguments{Executable(), "--port", "0", "--folder", m_folder, "--watch-stdin"};
    arguments.insert(arguments.end(), extraArguments.begin(), extraArguments.end());
    std::vector<char *> argv;
    // argv points into the buffers of arguments, so arguments must stay alive until posix_spawn
    // returns.
    for (auto &argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);

    int out[2], in[2];
    // O_CLOEXEC keeps these ends out of other spawned children; the dup2 into fds 0 and 1 makes
    // copies without that flag, so only those copies survive exec in the stub.
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    const int spawned = posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent closes the child's ends so that reading out[0] sees end of file when the child
    // exits, and the child sees end of file on stdin once m_stdinFd is closed.
    close(in[0]);
    close(out[1]);
    m_stdinFd = in[1];
    // posix_spawn returns an error number instead of setting errno, which is why strerror takes
    // spawned.
    if (spawned != 0) {
        close(out[0]);
        close(m_stdinFd);
        throw std::runtime_error("cannot start " + Executable() + ": " + std::strerror(spawned));
    }
    try {
        m_port = ReadPort(out[0], "listening on 127.0.0.1:");
        if (tls) m_tlsPort = ReadPort(out[0], "tls on 127.0.0.1:");
    } catch (...) {
        close(out[0]);
        Stop();
        throw;
    }
    close(out[0]);  // nothing else is written there
}

PlatformStubProcess::~PlatformStubProcess() { Stop(); }

void PlatformStubProcess::Stop() {
    if (m_pid > 0) {
        // SIGTERM then a blocking waitpid, retried only on EINTR, so the child is reaped before
        // the folder it writes to is removed.
        kill(m_pid, SIGTERM);
        int status;
        while (waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {}
        m_pid = -1;
    }
    if (m_stdinFd >= 0) close(m_stdinFd);
    m_stdinFd = -1;
    if (m_ownsFolder) {
        std::error_code ignored;
        // Removal errors are ignored because Stop also runs from the destructor.
        std::filesystem::remove_all(m_folder, ignored);
        m_ownsFolder = false;
    }
}

// Each call opens a new connection and sends Connection: close, so the reply is read until the
// server closes the socket.
nlohmann::json PlatformStubProcess::Requests() const {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(m_port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        if (fd >= 0) close(fd);
        throw std::runtime_error("cannot reach platform-stub");
    }
    const std::string request = "GET /_stub/requests HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string reply;
    char buffer[65536];
    ssize_t n;
    while ((n = recv(fd, buffer, sizeof buffer, 0)) > 0) reply.append(buffer, size_t(n));
    close(fd);
    // Only the status line and the header separator are checked; everything after "\r\n\r\n" is
    // parsed as JSON, and parse throws if it is not.
    const size_t bodyAt = reply.find("\r\n\r\n");
    if (reply.rfind("HTTP/1.1 200", 0) != 0 || bodyAt == std::string::npos)
        throw std::runtime_error("platform-stub request log unavailable");
    return nlohmann::json::parse(reply.substr(bodyAt + 4));
}
