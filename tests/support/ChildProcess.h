#pragma once

// Children a test starts must not outlive it. A test that crashes, aborts under a sanitizer or
// is killed at its time-out would otherwise leave them running, and a child that still holds
// the test's standard output keeps CTest waiting for ever.

#include <csignal>
#include <sys/prctl.h>
#include <sys/types.h>
#include <unistd.h>

namespace sc::test {

// Call first in a forked child, with the test's getpid() taken before fork(). The kernel kills
// the child (SIGKILL) when the thread that forked it ends, however it ends; a test already gone
// ends the child at once. Only async-signal-safe calls, so a threaded test may use it between
// fork() and exec(). Fork on the test's main thread: a worker thread's exit would end the child.
inline void DieWithTest(pid_t test) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != test) ::_exit(126);
}

}  // namespace sc::test
