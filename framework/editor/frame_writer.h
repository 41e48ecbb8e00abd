#pragma once
// Frames to the editor program go out on a thread of their own, so that no host thread ever waits on
// the pipe: a bounded queue, written whenever the pipe takes more. A reader that takes nothing for a
// while though frames wait is given up on.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace iplug::editor {

class FrameWriter {
public:
    // Takes `fd` (made non-blocking here) and closes it when done. `onStall` runs once, on the
    // writer's thread, when bytes have waited `stallMs` without the reader taking any.
    FrameWriter(int fd, std::size_t limitBytes, int stallMs, std::function<void()> onStall);
    // Stops at once; what is still queued is dropped.
    ~FrameWriter();
    FrameWriter(const FrameWriter&) = delete;
    FrameWriter& operator=(const FrameWriter&) = delete;

    enum class Push { Queued, Full, Stalled, Closed };
    // Never waits. Full when the bytes do not fit beside what waits already (a frame always fits an
    // empty queue); Stalled after a stall; Closed once the reader closed its end or after finish().
    Push push(std::string bytes);
    // Writes what waits, then closes the fd, so that the reader sees the end; no push after it.
    void finish();

    bool stalled() const;
    // Bytes not yet taken by the reader.
    std::size_t waiting() const;

private:
    void run();
    void wake();

    const int fd;
    const std::size_t limit;
    const std::chrono::milliseconds stallTime;
    const std::function<void()> onStall;
    int wakeFd = -1;

    mutable std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::string> queue;
    std::size_t waitingBytes = 0;
    bool finishing = false;
    bool stopping = false;
    bool isStalled = false;
    bool broken = false;
    std::thread thread;
};

} // namespace iplug::editor
