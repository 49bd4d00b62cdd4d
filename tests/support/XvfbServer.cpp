/*
 * Starts an Xvfb X server with the given screen size and reads the display number it chooses from
 * a pipe, then points DISPLAY at it. Start-up fails with an exception when no number arrives. The
 * destructor stops the server and puts back the previous DISPLAY, or unsets it.
 */
#include "tests/support/XvfbServer.h"

#include "tests/support/ChildProcess.h"

#include <cerrno>
#include <cstdio>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace sc::test {

namespace {
constexpr int kStartLimitMs = 20000;
}

XvfbServer::XvfbServer(int width, int height) {
    int fds[2];
    // O_CLOEXEC keeps both ends out of the child's exec; the child reopens only the write end for
    // Xvfb.
    if (::pipe2(fds, O_CLOEXEC) != 0)
        throw std::runtime_error(std::string("XvfbServer: pipe: ") + std::strerror(errno));
    // Xvfb picks a free display number and writes it to the descriptor it is given.
    char writeEnd[16], screen[48];
    std::snprintf(writeEnd, sizeof writeEnd, "%d", fds[1]);
    // Example: 1280 by 720 gives "1280x720x24", a 24-bit screen 0.
    std::snprintf(screen, sizeof screen, "%dx%dx24", width, height);
    const char *const argv[] = {"Xvfb", "-displayfd", writeEnd, "-screen",  "0",
                                screen, "-nolisten",  "tcp",    "-noreset", nullptr};
    const pid_t test = getpid();
    m_pid = fork();
    if (m_pid == 0) {
        DieWithTest(test);
        ::fcntl(fds[1], F_SETFD, 0);  // the write end stays open across exec
        const int quiet = ::open("/dev/null", O_RDWR);
        if (quiet < 0) _exit(126);
        ::dup2(quiet, STDIN_FILENO);
        ::dup2(quiet, STDOUT_FILENO);
        ::dup2(quiet, STDERR_FILENO);
        execvp(argv[0], const_cast<char *const *>(argv));
        _exit(127);
    }
    ::close(fds[1]);
    if (m_pid < 0) {
        ::close(fds[0]);
        throw std::runtime_error(std::string("XvfbServer: fork: ") + std::strerror(errno));
    }
    std::string number;
    pollfd readable{fds[0], POLLIN, 0};
    // Reads until a newline arrives; each poll may wait up to 20 seconds, and end of file, a read
    // error or a poll timeout stops the loop.
    while (number.find('\n') == std::string::npos && ::poll(&readable, 1, kStartLimitMs) > 0) {
        char chunk[16];
        const ssize_t got = ::read(fds[0], chunk, sizeof chunk);
        if (got <= 0) break;
        number.append(chunk, size_t(got));
    }
    ::close(fds[0]);
    // No full line means no display number: the child is killed and reaped before throwing.
    if (number.find('\n') == std::string::npos) {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
        m_pid = -1;
        throw std::runtime_error("XvfbServer: Xvfb did not start (is the xvfb package installed?)");
    }
    // Example: "99\n" becomes ":99".
    number.erase(number.find('\n'));
    m_display = ':';
    m_display += number;
    if (const char *previous = std::getenv("DISPLAY")) {
        m_hadDisplay = true;
        m_savedDisplay = previous;
    }
    setenv("DISPLAY", m_display.c_str(), 1);
}

XvfbServer::~XvfbServer() {
    // m_pid is positive only after a successful start, so only a running server is stopped and
    // reaped.
    if (m_pid > 0) {
        ::kill(m_pid, SIGTERM);
        ::waitpid(m_pid, nullptr, 0);
    }
    if (m_hadDisplay) setenv("DISPLAY", m_savedDisplay.c_str(), 1);
    else unsetenv("DISPLAY");
}

}  // namespace sc::test
