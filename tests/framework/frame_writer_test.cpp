// The queue in front of the editor program's pipe, against a reader the test plays: everything arrives
// in order however slowly it is taken, pushing never waits, a queue past its bound is refused, a reader
// that takes nothing is given up on (once, on the writer's thread), and a reader that closed its end
// costs the program no SIGPIPE.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "framework/editor/frame_writer.h"

namespace {

using iplug::editor::FrameWriter;
using Push = FrameWriter::Push;
using Clock = std::chrono::steady_clock;

struct Pipe {
    int fds[2] = {-1, -1};
    Pipe() { EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0); }
    ~Pipe() {
        if (fds[0] >= 0) ::close(fds[0]);
    }
    int takeWriteEnd() { return std::exchange(fds[1], -1); }
};

bool eventually(const std::function<bool()>& done) {
    const auto end = Clock::now() + std::chrono::seconds(20);
    while (!done() && Clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return done();
}

TEST(FrameWriter, EverythingArrivesInOrderWhileASlowReaderTakesIt) {
    Pipe pipe;
    std::atomic<int> stalls{0};
    FrameWriter writer(pipe.takeWriteEnd(), 8u << 20, 5000, [&] { ++stalls; });
    std::string expected;
    std::string got;
    std::thread reader([&] {
        char buffer[1000];
        for (;;) {
            const ssize_t n = ::read(pipe.fds[0], buffer, sizeof buffer);
            if (n <= 0) return;
            got.append(buffer, static_cast<std::size_t>(n));
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    const auto start = Clock::now();
    for (int i = 0; i < 300; ++i) {
        const std::string frame =
            std::to_string(i) + ":" + std::string(static_cast<std::size_t>(i) * 37, 'a' + i % 26);
        expected += frame;
        EXPECT_EQ(writer.push(frame), Push::Queued);
    }
    EXPECT_LT(std::chrono::duration<double>(Clock::now() - start).count(), 1.0) << "pushing waited";
    writer.finish();
    EXPECT_EQ(writer.push("late"), Push::Closed);
    reader.join(); // the reader ends on the writer's close
    EXPECT_EQ(got, expected);
    EXPECT_EQ(stalls, 0);
    EXPECT_EQ(writer.waiting(), 0u);
}

TEST(FrameWriter, AQueuePastItsBoundIsRefusedAndAReaderThatTakesNothingIsGivenUpOnOnce) {
    Pipe pipe;
    std::atomic<int> stalls{0};
    std::atomic<bool> onWriterThread{false};
    const auto testThread = std::this_thread::get_id();
    FrameWriter writer(pipe.takeWriteEnd(), 1u << 20, 200, [&] {
        // Before the count, which the test waits for.
        onWriterThread = std::this_thread::get_id() != testThread;
        ++stalls;
    });
    // More than a pipe holds always fits an empty queue, and then nothing fits beside it.
    EXPECT_EQ(writer.push(std::string(2u << 20, 'x')), Push::Queued);
    EXPECT_EQ(writer.push(std::string(10, 'y')), Push::Full);
    // The writer marks the stall before it calls back: the call is what ends the wait.
    ASSERT_TRUE(eventually([&] { return stalls > 0; }));
    EXPECT_TRUE(writer.stalled());
    EXPECT_EQ(stalls, 1);
    EXPECT_TRUE(onWriterThread);
    EXPECT_EQ(writer.push("more"), Push::Stalled);
    EXPECT_EQ(stalls, 1);
}

TEST(FrameWriter, AReaderThatClosedItsEndIsNoticedWithoutASignal) {
    Pipe pipe;
    FrameWriter writer(pipe.takeWriteEnd(), 1u << 20, 5000, {});
    ::close(std::exchange(pipe.fds[0], -1));
    EXPECT_EQ(writer.push("to nobody"), Push::Queued);
    // Had the write raised SIGPIPE, the test program would have ended here.
    EXPECT_TRUE(eventually([&] { return writer.push("again") == Push::Closed; }));
    EXPECT_FALSE(writer.stalled());
}

TEST(FrameWriter, PushesFromSeveralThreadsAllArrive) {
    Pipe pipe;
    FrameWriter writer(pipe.takeWriteEnd(), 8u << 20, 5000, {});
    std::size_t received = 0;
    std::thread reader([&] {
        char buffer[4096];
        for (ssize_t n; (n = ::read(pipe.fds[0], buffer, sizeof buffer)) > 0;)
            received += static_cast<std::size_t>(n);
    });
    std::vector<std::thread> pushers;
    for (int t = 0; t < 4; ++t)
        pushers.emplace_back([&] {
            for (int i = 0; i < 200; ++i) EXPECT_EQ(writer.push(std::string(100, 'p')), Push::Queued);
        });
    for (auto& p : pushers) p.join();
    writer.finish();
    reader.join();
    EXPECT_EQ(received, 4u * 200u * 100u);
}

} // namespace
