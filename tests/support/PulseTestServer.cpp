/*
 * Starts a private pulseaudio daemon in a fresh folder under /tmp, with a start script written
 * here, and waits until its unix socket accepts connections before pointing PULSE_SERVER and
 * PULSE_COOKIE at it. pactl() runs the pactl tool against the same address and cookie path.
 * sourceVolumePercent() and removeSource() read and change the running daemon through pactl().
 * kill() and the destructor stop the daemon through the one shared m_pid, and the destructor also
 * restores the environment and deletes the folder.
 */
#include "tests/support/PulseTestServer.h"

#include "tests/support/ChildProcess.h"

#include <array>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace sc::test {
namespace {

// True only when a connect succeeds, so a socket file that exists before the daemon listens still
// counts as not ready; the zeroed address keeps sun_path terminated even when the path is cut to
// fit.
bool socketAnswers(const std::string &path) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    bool connected = ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

// A file that cannot be opened gives an empty string, so a failed start still throws, only with an
// empty log.
std::string readFile(const std::string &path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

PulseTestServer::PulseTestServer() {
    // mkdtemp rewrites the XXXXXX in place, so the pattern must be a writable array and not a
    // string literal.
    char pattern[] = "/tmp/sc-pulse-XXXXXX";
    if (!mkdtemp(pattern)) throw std::runtime_error(std::string("PulseTestServer: mkdtemp: ") + std::strerror(errno));
    m_folder = pattern;
    const std::string runtime = m_folder + "/run", state = m_folder + "/state";
    std::filesystem::create_directories(runtime);
    std::filesystem::create_directories(state);
    const std::string socket = runtime + "/native";
    // The "unix:" form is the one PULSE_SERVER takes; pactl() passes the same value.
    m_address = "unix:" + socket;

    // The protocol module comes last: once the socket answers, every source exists.
    std::ofstream script(m_folder + "/test.pa");
    // With ".fail" any line that fails aborts the daemon's start, so a missing module shows up as
    // an early exit in the wait loop below, with the reason in the log.
    script << ".fail\n"
           << "load-module module-null-sink sink_name=test_sink rate=48000 channels=2\n"
           << "load-module module-sine-source source_name=test_sine rate=48000 frequency=440 "
              "source_properties=\"device.description='Test Sine Microphone'\"\n"
           << "load-module module-null-source source_name=test_quiet channels=2 rate=44100 "
              "description=\"Quiet Line In\"\n"
           << "set-default-sink test_sink\n"
           << "set-default-source test_sine\n"
           << "load-module module-native-protocol-unix auth-anonymous=1 socket=" << socket << "\n";
    script.close();

    const std::string logFile = m_folder + "/pulse.log";
    const std::string scriptArg = m_folder + "/test.pa", logArg = "--log-target=file:" + logFile;
    // Argument and environment lists are made before fork(): a child of a threaded test may only
    // make async-signal-safe calls.
    std::vector<std::string> variables{"PULSE_RUNTIME_PATH=" + runtime, "PULSE_STATE_PATH=" + state,
                                       "HOME=" + m_folder};
    // Copies the rest of the environment, minus the three variables set above, so the child sees
    // exactly one value for each of them.
    for (char **entry = environ; *entry; ++entry) {
        const std::string_view variable(*entry);
        if (!variable.starts_with("PULSE_RUNTIME_PATH=") && !variable.starts_with("PULSE_STATE_PATH=") &&
            !variable.starts_with("HOME="))
            variables.emplace_back(variable);
    }
    std::vector<char *> envp;
    // envp points into the strings of `variables`, which must stay unchanged and alive until
    // execvpe; the child runs in this same frame, so they do.
    for (std::string &variable : variables) envp.push_back(variable.data());
    envp.push_back(nullptr);
    const char *const argv[] = {"pulseaudio",
                                "-n",
                                "-F",
                                scriptArg.c_str(),
                                "--daemonize=no",
                                "--exit-idle-time=-1",
                                "--disallow-exit",
                                "--use-pid-file=no",
                                logArg.c_str(),
                                nullptr};
    // Taken before fork() so the child holds the test's pid, not its own.
    const pid_t test = getpid();
    m_pid = fork();
    if (m_pid == 0) {
        // The daemon goes with the test, and never holds the test's output: what it says
        // besides its log goes into the log as well.
        DieWithTest(test);
        const int input = ::open("/dev/null", O_RDONLY);
        const int output = ::open(logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        // Exit code 126 means the redirection failed, 127 that pulseaudio could not be run; either
        // one reaches the wait loop as an early exit.
        if (input < 0 || output < 0) _exit(126);
        ::dup2(input, STDIN_FILENO);
        ::dup2(output, STDOUT_FILENO);
        ::dup2(output, STDERR_FILENO);
        execvpe(argv[0], const_cast<char *const *>(argv), envp.data());
        _exit(127);
    }
    if (m_pid < 0) throw std::runtime_error(std::string("PulseTestServer: fork: ") + std::strerror(errno));

    // Polls every 20 ms for at most 20 seconds.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!socketAnswers(socket)) {
        int status = 0;
        // WNOHANG reaps a daemon that has already exited; m_pid is then cleared so kill() does not
        // signal a pid that may have been reused.
        const bool exited = waitpid(m_pid, &status, WNOHANG) == m_pid;
        if (exited || std::chrono::steady_clock::now() > deadline) {
            if (exited) m_pid = -1;
            std::string log = readFile(logFile);
            kill();  // one that hangs at start-up goes too
            std::filesystem::remove_all(m_folder);
            throw std::runtime_error("PulseTestServer: the daemon did not start; its log:\n" + log);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The earlier value is kept so the destructor can put it back, or unset the variable when
    // there was none.
    if (const char *previous = std::getenv("PULSE_SERVER")) {
        m_hadServer = true;
        m_savedServer = previous;
    }
    setenv("PULSE_SERVER", m_address.c_str(), 1);
    setenv("PULSE_COOKIE", (m_folder + "/cookie").c_str(), 1);
}

// Stops the daemon before restoring the variables; the error_code form of remove_all keeps a
// failed delete from throwing out of the destructor.
PulseTestServer::~PulseTestServer() {
    kill();
    if (m_hadServer) setenv("PULSE_SERVER", m_savedServer.c_str(), 1);
    else unsetenv("PULSE_SERVER");
    unsetenv("PULSE_COOKIE");
    std::error_code ignored;
    std::filesystem::remove_all(m_folder, ignored);
}

void PulseTestServer::kill() {
    // m_pid <= 0 covers both a daemon that never started and one already stopped, so kill() may be
    // called more than once; waitpid blocks until the daemon has exited after SIGTERM.
    if (m_pid <= 0) return;
    ::kill(m_pid, SIGTERM);
    int status = 0;
    waitpid(m_pid, &status, 0);
    m_pid = -1;
}

// The command goes through the shell: `arguments` is pasted in unquoted, so it may hold several
// words; 2>&1 puts pactl's errors into the returned text.
std::string PulseTestServer::pactl(const std::string &arguments) const {
    std::string command =
        "PULSE_SERVER='" + m_address + "' PULSE_COOKIE='" + m_folder + "/cookie' pactl " + arguments + " 2>&1";
    FILE *pipe = popen(command.c_str(), "r");
    if (!pipe) throw std::runtime_error("PulseTestServer: cannot run " + command);
    std::string output;
    std::array<char, 512> chunk;
    while (size_t got = fread(chunk.data(), 1, chunk.size(), pipe)) output.append(chunk.data(), got);
    // Any nonzero status from pclose throws, with whatever pactl printed.
    if (pclose(pipe) != 0) throw std::runtime_error("PulseTestServer: `pactl " + arguments + "` failed: " + output);
    return output;
}

int PulseTestServer::sourceVolumePercent(const std::string &source) const {
    std::string output = pactl("get-source-volume " + source);
    // "Volume: front-left: 32768 /  50% / -18.06 dB,   front-right: ...": the numbers before '%'.
    int total = 0, channels = 0;
    // Each '%' is read back over the digits before it; a '%' with no digit before it is skipped.
    // Example: "50%" for front-left and "51%" for front-right give total 101 and channels 2.
    for (size_t percent = output.find('%'); percent != std::string::npos; percent = output.find('%', percent + 1)) {
        size_t first = percent;
        while (first > 0 && std::isdigit(static_cast<unsigned char>(output[first - 1]))) --first;
        if (first == percent) continue;
        total += std::stoi(output.substr(first, percent - first));
        ++channels;
    }
    if (channels == 0) throw std::runtime_error("PulseTestServer: no volume in: " + output);
    // Rounds half up: (101 + 1) / 2 = 51.
    return (total + channels / 2) / channels;
}

void PulseTestServer::removeSource(const std::string &source) {
    // "17\tmodule-sine-source\tsource_name=test_sine rate=48000 ...": the module that made it.
    std::istringstream modules(pactl("list short modules"));
    const std::string argument = "source_name=" + source;
    // Only the first matching line is unloaded; the match must end at a space, a tab or the line's
    // end, so "source_name=test_sine" does not match a source named test_sine2.
    for (std::string line; std::getline(modules, line);) {
        const size_t at = line.find(argument);
        const size_t end = at + argument.size();
        if (at == std::string::npos || (end < line.size() && line[end] != ' ' && line[end] != '\t')) continue;
        // The module's index is the field before the first tab.
        pactl("unload-module " + line.substr(0, line.find('\t')));
        return;
    }
    throw std::runtime_error("PulseTestServer: no module made the source " + source);
}

}  // namespace sc::test
