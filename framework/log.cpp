#include "framework/log.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <thread>
#include <utility>

namespace iplug {

namespace {

std::atomic<LogSink> sink{nullptr};

struct Route {
    LogRoute::Take take = nullptr;
    const void* context = nullptr;
};
thread_local Route route;

} // namespace

void SetLogSink(LogSink s) {
    sink.store(s, std::memory_order_release);
}

void LogLine(const std::string& line) {
    try {
        if (route.take && route.take(route.context, line)) return;
        const LogSink s = sink.load(std::memory_order_acquire);
        (s ? s : &LogToStandardError)(line);
    } catch (...) {
        // A line that cannot be written is lost; the caller goes on.
    }
}

void LogToStandardError(const std::string& line) {
    // One write per line, so that lines of different threads do not interleave.
    const std::string text = line + "\n";
    const char* data = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        const ssize_t n = ::write(STDERR_FILENO, data, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        data += n;
        left -= static_cast<std::size_t>(n);
    }
}

bool SendStandardStreamsToLog() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    try {
        std::thread([fd = fds[0]] {
            std::string pending;
            char buffer[4096];
            const auto hand = [](const std::string& line) {
                if (const LogSink s = sink.load(std::memory_order_acquire)) s(line);
            };
            for (;;) {
                const ssize_t n = ::read(fd, buffer, sizeof buffer);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) break;
                pending.append(buffer, static_cast<std::size_t>(n));
                std::size_t start = 0;
                for (std::size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1)
                    if (end > start) hand(pending.substr(start, end - start));
                pending.erase(0, start);
                // A writer that never ends its line is still heard, in pieces.
                if (pending.size() >= sizeof buffer) hand(std::exchange(pending, {}));
            }
            if (!pending.empty()) hand(pending);
            ::close(fd);
        }).detach();
    } catch (...) {
        ::close(fds[0]);
        ::close(fds[1]);
        return false;
    }
    // dup2 leaves the new descriptors open across exec: the program's children write here too.
    ::dup2(fds[1], STDOUT_FILENO);
    ::dup2(fds[1], STDERR_FILENO);
    ::close(fds[1]);
    return true;
}

bool SendToSystemLog(const char* socketPath, const std::string& ident, const std::string& message) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (!socketPath || std::strlen(socketPath) >= sizeof address.sun_path) return false;
    std::strcpy(address.sun_path, socketPath);

    // user.info, a local time stamp with English month names whatever the host's locale, the
    // ident and our process id: what syslog() would send.
    static constexpr const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (!localtime_r(&now, &local)) return false;
    char head[64];
    std::snprintf(head, sizeof head, "<14>%s %2d %02d:%02d:%02d ", months[local.tm_mon % 12], local.tm_mday,
                  local.tm_hour, local.tm_min, local.tm_sec);
    const std::string datagram = head + ident + "[" + std::to_string(::getpid()) + "]: " + message;

    // A socket of its own per message: nothing shared between threads, and it never waits for a
    // reader that does not keep up.
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return false;
    ssize_t sent;
    do {
        sent = ::sendto(fd, datagram.data(), datagram.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
                        reinterpret_cast<const sockaddr*>(&address), sizeof address);
    } while (sent < 0 && errno == EINTR);
    ::close(fd);
    return sent == static_cast<ssize_t>(datagram.size());
}

LogRoute::LogRoute(Take take, const void* context) : beforeTake(route.take), beforeContext(route.context) {
    route = {take, context};
}

LogRoute::~LogRoute() {
    route = {beforeTake, beforeContext};
}

} // namespace iplug
