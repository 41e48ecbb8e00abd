#pragma once
// A host's process of its own for one case: body(report) runs in a forked child whose standard output
// and error are collected, and which ends with _exit, so that no exit-time check of this process runs
// over what the child's modules left. What the body writes to `report` comes back beside them.
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

namespace tarven::test {

struct ForkedHost {
    int status = -1; // the exit code, or 128 + the signal that ended it
    std::string stdoutText;
    std::string stderrText;
    std::string report;
};

// Reads each pipe to its end, all at once: no writer can fill one and stall while another is read.
inline void readAllToEnd(int (&fds)[3], std::string* (&texts)[3]) {
    for (;;) {
        pollfd polls[3];
        nfds_t n = 0;
        int which[3];
        for (int i = 0; i < 3; ++i)
            if (fds[i] >= 0) {
                polls[n] = {fds[i], POLLIN, 0};
                which[n++] = i;
            }
        if (n == 0) return;
        if (::poll(polls, n, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        for (nfds_t k = 0; k < n; ++k) {
            if (!polls[k].revents) continue;
            const int i = which[k];
            char buffer[4096];
            const ssize_t got = ::read(fds[i], buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) {
                ::close(fds[i]);
                fds[i] = -1;
                continue;
            }
            texts[i]->append(buffer, static_cast<std::size_t>(got));
        }
    }
}

template <class Body> ForkedHost inForkedHost(Body body) {
    int out[2], err[2], rep[2];
    if (::pipe(out) != 0 || ::pipe(err) != 0 || ::pipe(rep) != 0) return {};
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(out[0]);
        ::close(err[0]);
        ::close(rep[0]);
        ::dup2(out[1], STDOUT_FILENO);
        ::dup2(err[1], STDERR_FILENO);
        ::close(out[1]);
        ::close(err[1]);
        FILE* report = ::fdopen(rep[1], "w");
        const int code = body(report);
        std::fflush(report);
        std::fflush(stdout);
        ::_exit(code);
    }
    ::close(out[1]);
    ::close(err[1]);
    ::close(rep[1]);
    ForkedHost child;
    int fds[3] = {rep[0], out[0], err[0]};
    std::string* texts[3] = {&child.report, &child.stdoutText, &child.stderrText};
    readAllToEnd(fds, texts);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    child.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return child;
}

} // namespace tarven::test
