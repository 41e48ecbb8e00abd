#pragma once
// A host's process of its own for one case: body(report) runs in a forked child whose standard error
// is collected, and which ends with _exit, so that no exit-time check of this process runs over what
// the child's modules left. What the body writes to `report` comes back beside it.
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

namespace tarven::test {

struct ForkedHost {
    int status = -1; // the exit code, or 128 + the signal that ended it
    std::string stderrText;
    std::string report;
};

inline std::string readToEnd(int fd) {
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return text;
}

template <class Body> ForkedHost inForkedHost(Body body) {
    int err[2], rep[2];
    if (::pipe(err) != 0 || ::pipe(rep) != 0) return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(err[0]);
        ::close(rep[0]);
        ::dup2(err[1], STDERR_FILENO);
        ::close(err[1]);
        FILE* report = ::fdopen(rep[1], "w");
        const int code = body(report);
        std::fflush(report);
        ::_exit(code);
    }
    ::close(err[1]);
    ::close(rep[1]);
    ForkedHost child;
    // Both pipes are read to their end before the wait: neither side can fill up and stall.
    child.report = readToEnd(rep[0]);
    child.stderrText = readToEnd(err[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    child.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return child;
}

} // namespace tarven::test
