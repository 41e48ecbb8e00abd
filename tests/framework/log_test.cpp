// The program's log: one sink for every line, routes of a thread before it, the system log's datagram,
// which never waits for a reader, and a program's standard streams taken into the log.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "framework/log.h"
#include "tests/support/forked_host.h"
#include "tests/support/recorded_log.h"

namespace {

TEST(Log, LinesGoToTheSinkAndAThreadsRouteComesFirst) {
    // Has to come before the RecordedLog below, which takes the default sink's place.
    testing::internal::CaptureStderr();
    iplug::LogLine("to standard error");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "to standard error\n") << "the default sink";

    tarven::test::RecordedLog sink;
    testing::internal::CaptureStderr();
    iplug::LogLine("one");
    struct Recorder {
        // Mutable because a route gets its context as a pointer to const and still has to store
        // lines through it.
        mutable std::vector<std::string> lines;
        bool take = true;
    } routed;
    {
        // The route's answer decides: true keeps the line from the sink, false passes it on. The
        // state comes in through the context pointer, as the lambda captures nothing.
        iplug::LogRoute route(
            [](const void* context, const std::string& line) {
                const auto* r = static_cast<const Recorder*>(context);
                if (!r->take) return false;
                r->lines.push_back(line);
                return true;
            },
            &routed);
        iplug::LogLine("two");
        // Joined at once, so the order of lines in the sink is fixed. The route belongs to the
        // thread that made it, so this line goes past it.
        std::thread([] { iplug::LogLine("from another thread"); }).join();
        routed.take = false;
        iplug::LogLine("refused by the route");
    }
    // The route ended with its scope, so the line goes straight to the sink.
    iplug::LogLine("three");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(routed.lines, std::vector<std::string>{"two"});
    EXPECT_EQ(sink.take(),
              (std::vector<std::string>{"one", "from another thread", "refused by the route", "three"}));
}

// A datagram socket of the test's own, bound to a path, standing in for the system log's.
struct LogSocket {
    LogSocket() {
        // The process id keeps test programs running side by side apart. A file left at this path
        // is removed first, because bind fails on a path that exists.
        path = testing::TempDir() + "tarven-log-" + std::to_string(::getpid()) + ".sock";
        ::unlink(path.c_str());
        fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        path.copy(address.sun_path, sizeof address.sun_path - 1);
        // A constructor cannot use ASSERT, so the outcome is kept here for each test to check.
        bound = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~LogSocket() { close(); }
    // A test may close early and the destructor then calls this again; the -1 keeps a descriptor
    // number from being closed twice.
    void close() {
        if (fd >= 0) ::close(fd);
        fd = -1;
        ::unlink(path.c_str());
    }
    std::string receive() const {
        // The wait is bounded at 30 seconds: a datagram that never comes gives an empty text, not
        // a test that hangs.
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 30000) != 1) return "";
        char buffer[65536];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : "";
    }
    std::string path;
    int fd = -1;
    bool bound = false;
};

TEST(SystemLog, OneDatagramAsSyslogFormatsIt) {
    LogSocket socket;
    ASSERT_TRUE(socket.bound) << socket.path;
    const std::string line = "TARVEN Configurator: DeviceSession: TARVEN v1.2.0 (build 2610021200)";
    ASSERT_TRUE(iplug::SendToSystemLog(socket.path.c_str(), "TARVEN Configurator", line));
    const std::string datagram = socket.receive();
    // <14> is syslog's priority for facility 1 (user) and severity 6 (informational): 1 * 8 + 6. A
    // day below 10 is padded with a blank.
    const std::regex expected("<14>(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [ 123][0-9] "
                              "[0-2][0-9]:[0-5][0-9]:[0-6][0-9] TARVEN Configurator\\[" +
                              std::to_string(::getpid()) + "\\]: ");
    std::smatch head;
    // The match must begin at the first byte, and what follows it must be exactly the line, with
    // no newline added.
    ASSERT_TRUE(std::regex_search(datagram, head, expected, std::regex_constants::match_continuous))
        << datagram;
    EXPECT_EQ(head.suffix().str(), line);
}

TEST(SystemLog, AMissingOrFullSocketDropsTheLineAtOnce) {
    EXPECT_FALSE(iplug::SendToSystemLog((testing::TempDir() + "tarven-no-log.sock").c_str(), "T", "lost"));

    LogSocket socket;
    ASSERT_TRUE(socket.bound);
    // Written on a thread of its own: a writer that waits for the reader never comes back, and the
    // socket's close below then sets it free.
    auto writes = std::async(std::launch::async, [&] {
        int sent = 0;
        // Ends at the first refused line; the upper bound stops the loop if the socket never
        // fills.
        while (sent < 100000 && iplug::SendToSystemLog(socket.path.c_str(), "T", "a line nobody reads"))
            ++sent;
        // Nobody has read anything since, so the socket is still full and this line must be
        // dropped too.
        const bool next = iplug::SendToSystemLog(socket.path.c_str(), "T", "one more");
        return std::make_pair(sent, next);
    });
    const bool returned = writes.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    // Needed before the ASSERT returns: a future from std::async waits for its task in its
    // destructor, so a stuck writer would hang the test there.
    if (!returned) socket.close();
    ASSERT_TRUE(returned) << "a write waited for a socket nobody reads";
    const auto [sent, next] = writes.get();
    // At least one line got through, so the later refusal comes from a full socket and not from a
    // wrong address.
    EXPECT_GT(sent, 0);
    EXPECT_LT(sent, 100000) << "the socket never filled";
    EXPECT_FALSE(next);
}

// In a process of its own, whose streams the test reads.
TEST(StandardStreamsToLog, WhatTheProgramAndItsChildrenPrintIsLoggedLineByLine) {
    // The streams of the whole process are redirected, which would swallow the test program's own
    // output, hence the fork. Different return values show which step failed.
    const auto child = tarven::test::inForkedHost([](FILE* report) {
        tarven::test::RecordedLog log;
        if (!iplug::SendStandardStreamsToLog()) return 1;
        std::fprintf(stderr, "from standard error\n");
        std::printf("from standard output\n");
        // Output to stdout may sit in its buffer; without the flush this line could reach the log
        // after the ones written to stderr below.
        std::fflush(stdout);
        // Two writes make one line; a line with nothing on it is no line.
        std::fputs("one line in ", stderr);
        std::fputs("two writes\n\n", stderr);
        // The shell inherits only file descriptors, so this line arrives only if the descriptor
        // itself was redirected, not just the C stream.
        if (std::system("echo from a child process >&2") != 0) return 2;
        std::vector<std::string> lines;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // The lines may arrive some time after they were printed, so they are gathered over
        // several rounds until all four are there or 20 seconds have passed.
        while (lines.size() < 4 && std::chrono::steady_clock::now() < end) {
            for (auto& line : log.take()) lines.push_back(std::move(line));
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // Goes through the separate report file, as stdout and stderr now lead into the log.
        for (const auto& line : lines) std::fprintf(report, "%s\n", line.c_str());
        return 0;
    });
    EXPECT_EQ(child.status, 0);
    EXPECT_EQ(child.report,
              "from standard error\nfrom standard output\none line in two writes\nfrom a child process\n");
    EXPECT_EQ(child.stdoutText, "");
    EXPECT_EQ(child.stderrText, "");
}

} // namespace
