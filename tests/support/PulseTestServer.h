#pragma once

#include <string>
#include <sys/types.h>

namespace sc::test {

// A private PulseAudio daemon for one test program: a null sink (whose monitor a capture list
// must leave out), a 440 Hz sine source "test_sine" (amplitude 0.5) and a silent source
// "test_quiet". While it lives, PULSE_SERVER points this process at it, so the code under
// test connects to it as to any server. Nothing of the user's own sound setup is touched.
class PulseTestServer {
public:
    PulseTestServer();  // throws std::runtime_error with the daemon's log when it cannot start
    ~PulseTestServer();
    PulseTestServer(const PulseTestServer &) = delete;
    PulseTestServer &operator=(const PulseTestServer &) = delete;

    const std::string &address() const { return m_address; }
    // Runs pactl against this daemon and returns its output; throws when pactl fails.
    std::string pactl(const std::string &arguments) const;
    // Volume of a source as the daemon reports it, in percent of normal (average of channels).
    int sourceVolumePercent(const std::string &source) const;
    // Removes a source (its module) from the running daemon, as an unplugged microphone goes.
    void removeSource(const std::string &source);
    // Stops the daemon now, as a crashed or ended server would go away.
    void kill();

private:
    std::string m_folder;
    std::string m_address;
    std::string m_savedServer;
    bool m_hadServer = false;
    pid_t m_pid = -1;
};

}  // namespace sc::test
