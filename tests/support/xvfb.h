#pragma once
// A private X server for a test: Xvfb on a display number it picks itself, stopped by its pid.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include <poll.h>

namespace tarven::test {

class Xvfb {
public:
    // False with the reason when no server could be started.
    bool start(std::string& error) {
        if (::access("/usr/bin/Xvfb", X_OK) != 0) {
            error = "Xvfb is not installed";
            return false;
        }
        int fds[2];
        if (::pipe(fds) != 0) {
            error = "pipe failed";
            return false;
        }
        pid = ::fork();
        if (pid == 0) {
            ::close(fds[0]);
            const std::string fd = std::to_string(fds[1]);
            ::execl("/usr/bin/Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1600x1000x24",
                    "-nolisten", "tcp", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(fds[1]);
        std::string number;
        // The server writes its display number once it accepts connections.
        for (;;) {
            pollfd p{fds[0], POLLIN, 0};
            if (::poll(&p, 1, 60000) <= 0) break;
            char c = 0;
            if (::read(fds[0], &c, 1) != 1 || c == '\n') break;
            number += c;
        }
        ::close(fds[0]);
        if (number.empty()) {
            error = "Xvfb did not report a display";
            stop();
            return false;
        }
        display = ":" + number;
        return true;
    }
    void stop() {
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
        pid = -1;
    }
    ~Xvfb() { stop(); }
    std::string display;
    pid_t pid = -1;
};

} // namespace tarven::test
