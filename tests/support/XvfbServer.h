#pragma once

#include <string>
#include <sys/types.h>

namespace sc::test {

// A private X server (Xvfb) for one test program, with one screen of the given size. While it
// lives, DISPLAY points this process (and the children it starts) at it; it dies with the
// test. Create it before the Qt application, which reads DISPLAY once.
class XvfbServer {
public:
    XvfbServer(int width = 1280, int height = 800);  // throws std::runtime_error when it cannot start
    ~XvfbServer();
    XvfbServer(const XvfbServer &) = delete;
    XvfbServer &operator=(const XvfbServer &) = delete;

    const std::string &display() const { return m_display; }

private:
    std::string m_display;
    std::string m_savedDisplay;
    bool m_hadDisplay = false;
    pid_t m_pid = -1;
};

}  // namespace sc::test
