/*
 * Serves prepared answers over loopback from one background thread, one connection at a time and
 * one request per connection. serve accepts, and answer reads the request head, logs it, looks up
 * the route and replies. The mutex guards the routes, logs, counters and flags shared with the
 * test thread, and changed wakes those waiting on them. A held answer blocks the serving thread,
 * so later connections wait as well until release or the destructor.
 */
#include "tests/support/http_server.h"

#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace tarven::test {

// Clients that honour these variables could otherwise send loopback requests to a proxy. It
// changes the environment of the whole process.
void clearProxyEnvironment() {
    for (const char* v : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"})
        ::unsetenv(v);
}
namespace {

std::string reasonOf(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 404:
        return "Not Found";
    case 500:
        return "Internal Server Error";
    default:
        return "Status";
    }
}

// send may take only part of the data, so it repeats from where it stopped. MSG_NOSIGNAL turns a
// closed peer into an error instead of a SIGPIPE that would end the test.
bool sendAll(int fd, const std::string& data) {
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

HttpServer::HttpServer() {
    listenFd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (listenFd < 0) throw std::runtime_error("socket");
    int one = 1;
    ::setsockopt(listenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system choose a free one, which is read back below.
    addr.sin_port = 0;
    if (::bind(listenFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listenFd, 16) != 0)
        throw std::runtime_error("bind");
    socklen_t len = sizeof addr;
    ::getsockname(listenFd, reinterpret_cast<sockaddr*>(&addr), &len);
    listenPort = ntohs(addr.sin_port);
    // Started last, when the socket is listening and the port known, so url works as soon as the
    // constructor returns.
    thread = std::thread([this] { serve(); });
}

HttpServer::~HttpServer() {
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
        // Also frees a held answer; otherwise the join below would wait forever.
        released = true;
    }
    changed.notify_all();
    ::shutdown(listenFd, SHUT_RDWR);
    thread.join();
    ::close(listenFd);
}

std::string HttpServer::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(listenPort) + path;
}

// The path is compared with the whole request target, query string included. Setting it again
// replaces the answer for later requests.
void HttpServer::route(const std::string& path, HttpAnswer answer) {
    std::lock_guard<std::mutex> lock(mutex);
    routes[path] = std::move(answer);
}

void HttpServer::release() {
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Stays set, so held answers to later requests go out at once.
        released = true;
    }
    changed.notify_all();
}

bool HttpServer::waitForRequests(std::size_t n, int timeoutMs) {
    std::unique_lock<std::mutex> lock(mutex);
    // Counts from the server's start, not from this call; false means the time ran out first.
    return changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return seen.size() >= n; });
}

bool HttpServer::waitForAnswers(std::size_t n, int timeoutMs) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return answered >= n; });
}

std::vector<HttpRequest> HttpServer::requests() {
    std::lock_guard<std::mutex> lock(mutex);
    return seen;
}

std::size_t HttpServer::connections() {
    std::lock_guard<std::mutex> lock(mutex);
    return accepted;
}

void HttpServer::serve() {
    for (;;) {
        pollfd p{listenFd, POLLIN, 0};
        // The 100 ms limit lets the loop notice stopping even when nobody connects.
        const int ready = ::poll(&p, 1, 100);
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (stopping) return;
        }
        if (ready <= 0) continue;
        const int fd = ::accept(listenFd, nullptr, nullptr);
        if (fd < 0) continue;
        {
            std::lock_guard<std::mutex> lock(mutex);
            ++accepted;
        }
        answer(fd);
        ::close(fd);
    }
}

void HttpServer::answer(int fd) {
    std::string head;
    char buffer[4096];
    // Reads up to the blank line that ends the headers; a request body is not parsed. A client
    // that closes or stays silent for five seconds is dropped and appears in neither requests nor
    // the answer count.
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 5000) <= 0) return;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) return;
        head.append(buffer, static_cast<std::size_t>(n));
    }
    HttpRequest request;
    std::size_t lineEnd = head.find("\r\n");
    const std::string first = head.substr(0, lineEnd);
    const auto sp1 = first.find(' ');
    const auto sp2 = first.find(' ', sp1 + 1);
    request.method = first.substr(0, sp1);
    request.target = first.substr(sp1 + 1, sp2 - sp1 - 1);
    std::size_t pos = lineEnd + 2;
    while (pos < head.size()) {
        const std::size_t end = head.find("\r\n", pos);
        // An empty line ends the headers.
        if (end == std::string::npos || end == pos) break;
        const std::string line = head.substr(pos, end - pos);
        const auto colon = line.find(':');
        if (colon != std::string::npos) {
            std::string name = line.substr(0, colon);
            // Names are stored in lower case, so a test looks up "range" however the client wrote
            // it. A repeated header keeps its last value.
            for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            std::size_t v = colon + 1;
            while (v < line.size() && line[v] == ' ') ++v;
            request.headers[name] = line.substr(v);
        }
        pos = end + 2;
    }

    HttpAnswer reply;
    {
        std::unique_lock<std::mutex> lock(mutex);
        seen.push_back(request);
        auto it = routes.find(request.target);
        if (it != routes.end()) {
            reply = it->second;
        } else {
            reply.status = 404;
            reply.body = "not here";
        }
        // Announced before the hold, so a test can wait for the request to arrive and then decide
        // when to release it.
        changed.notify_all();
        if (reply.held) changed.wait(lock, [&] { return released; });
    }
    std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " " + reasonOf(reply.status) + "\r\n";
    for (const auto& [name, value] : reply.headers) out += name + ": " + value + "\r\n";
    // An announced length above the body's size imitates a broken transfer: with 100 announced and
    // 10 sent, the client sees the connection end 90 bytes early.
    const std::size_t length = reply.announcedLength > 0 ? reply.announcedLength : reply.body.size();
    out += "Content-Length: " + std::to_string(length) + "\r\nConnection: close\r\n\r\n" + reply.body;
    sendAll(fd, out);
    ::shutdown(fd, SHUT_WR);
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Counted after the sending is over, even if the client had gone away meanwhile.
        ++answered;
    }
    changed.notify_all();
}

} // namespace tarven::test
