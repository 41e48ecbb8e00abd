/*
 * Hands frames from its callers to one writer thread: push() queues under the mutex, run() writes
 * with the mutex released, and both keep waitingBytes in step. The thread ends on a stall, a write
 * error, finish() with an empty queue, or destruction, and closes fd itself. Destruction must not
 * happen on that thread, since it joins it.
 */
#include "framework/editor/frame_writer.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>

namespace iplug::editor {

using Clock = std::chrono::steady_clock;

FrameWriter::FrameWriter(int f, std::size_t limitBytes, int stallMs, std::function<void()> stall)
    : fd(f), limit(limitBytes), stallTime(stallMs), onStall(std::move(stall)) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    // Must exist before the thread starts, as run() polls it. If it fails, poll() skips the
    // negative fd and stopping waits for the poll to time out.
    wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    thread = std::thread(&FrameWriter::run, this);
}

FrameWriter::~FrameWriter() {
    {
        std::lock_guard lock(mutex);
        stopping = true;
    }
    changed.notify_all();
    // The thread may be in poll() rather than on the condition variable; the eventfd stays
    // readable, so a wake sent just before the poll still counts.
    wake();
    thread.join();
    if (wakeFd >= 0) ::close(wakeFd);
}

FrameWriter::Push FrameWriter::push(std::string bytes) {
    {
        std::lock_guard lock(mutex);
        if (isStalled) return Push::Stalled;
        if (stopping || finishing || broken) return Push::Closed;
        // With a limit of 100 and 60 waiting, 50 more are refused, while 150 go into an empty
        // queue.
        if (waitingBytes > 0 && waitingBytes + bytes.size() > limit) return Push::Full;
        waitingBytes += bytes.size();
        queue.push_back(std::move(bytes));
    }
    changed.notify_all();
    return Push::Queued;
}

void FrameWriter::finish() {
    {
        std::lock_guard lock(mutex);
        finishing = true;
    }
    changed.notify_all();
}

bool FrameWriter::stalled() const {
    std::lock_guard lock(mutex);
    return isStalled;
}

std::size_t FrameWriter::waiting() const {
    std::lock_guard lock(mutex);
    return waitingBytes;
}

void FrameWriter::wake() {
    if (wakeFd < 0) return;
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(wakeFd, &one, sizeof one);
}

void FrameWriter::run() {
    // The host's signals are not for this thread. A reader that is gone makes write() raise SIGPIPE
    // on the writing thread: blocked here, it stays pending and goes with the thread.
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);

    std::string current;
    std::size_t offset = 0;
    Clock::time_point since = Clock::now(); // the reader's last progress
    std::unique_lock lock(mutex);
    while (!stopping) {
        if (offset == current.size()) {
            current.clear();
            offset = 0;
            if (queue.empty()) {
                if (finishing) break;
                changed.wait(lock, [&] { return stopping || finishing || !queue.empty(); });
                continue;
            }
            current = std::move(queue.front());
            queue.pop_front();
            // Idle time does not count towards a stall: the clock starts anew with each frame.
            since = Clock::now();
        }
        lock.unlock();
        const ssize_t n = ::write(fd, current.data() + offset, current.size() - offset);
        const int error = errno;
        if (n > 0) {
            offset += static_cast<std::size_t>(n);
            since = Clock::now();
            lock.lock();
            // A partly written frame counts by what is left: 30 of 100 bytes taken leaves 70
            // waiting.
            waitingBytes -= static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && (error == EAGAIN || error == EWOULDBLOCK)) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(stallTime - (Clock::now() - since));
            if (left.count() <= 0) {
                lock.lock();
                isStalled = true;
                break;
            }
            // One more than the truncated rest: 250.6 ms left waits 251, so the loop does not spin
            // on the last fraction.
            pollfd polls[2] = {{fd, POLLOUT, 0}, {wakeFd, POLLIN, 0}};
            ::poll(polls, 2, static_cast<int>(left.count()) + 1);
            lock.lock();
            continue;
        }
        lock.lock();
        if (n < 0 && error == EINTR) continue;
        broken = true; // the reader closed its end
        break;
    }
    const bool stall = isStalled;
    queue.clear();
    waitingBytes = 0;
    lock.unlock();
    ::close(fd);
    // Called unlocked, so the callback may use stalled() or waiting().
    if (stall && onStall) onStall();
}

} // namespace iplug::editor
