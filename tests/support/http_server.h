#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for fetch tests: fixed answers by path, served one connection
// at a time on its own thread, every request recorded.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tarven::test {

// A proxy from the environment must not stand between a test and its loopback server.
void clearProxyEnvironment();

// Runs step until done() holds or the real-time bound has passed: fetches run on real threads.
template <class Step, class Done>
bool pollUntil(Step step, Done done, std::chrono::seconds bound = std::chrono::seconds(30)) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!done() && std::chrono::steady_clock::now() < deadline) {
        step();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return done();
}

struct HttpAnswer {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // > 0: announce this Content-Length and close after sending the body (a cut-off answer).
    std::size_t announcedLength = 0;
    // Hold the answer until release() is called.
    bool held = false;
};

struct HttpRequest {
    std::string method;
    std::string target;
    std::map<std::string, std::string> headers; // names lower-cased
};

class HttpServer {
public:
    HttpServer();
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    int port() const { return listenPort; }
    std::string url(const std::string& path) const;
    // Unknown paths get 404 with a short body.
    void route(const std::string& path, HttpAnswer answer);
    // Lets held answers go out.
    void release();
    // Waits (up to timeoutMs) until n requests have arrived.
    bool waitForRequests(std::size_t n, int timeoutMs = 20000);
    // Waits (up to timeoutMs) until n answers have been sent in full.
    bool waitForAnswers(std::size_t n, int timeoutMs = 20000);
    std::vector<HttpRequest> requests();
    // Connections accepted, whether or not they carried an HTTP request.
    std::size_t connections();

private:
    void serve();
    void answer(int fd);

    int listenFd = -1;
    int listenPort = 0;
    std::mutex mutex;
    std::condition_variable changed;
    std::map<std::string, HttpAnswer> routes;
    std::vector<HttpRequest> seen;
    std::size_t answered = 0;
    std::size_t accepted = 0;
    bool released = false;
    bool stopping = false;
    std::thread thread;
};

} // namespace tarven::test
