/*
 * Serves tests as a device link: sendRaw copies each message into a list under one mutex, and the
 * other send methods do nothing. One condition variable serves both waits, that of a test in
 * waitFor until the list is long enough and that of a sender held in sendRaw until the gate opens.
 * To catch a sender in the middle of a send, call closeGate before it starts, then waitFor, then
 * openGate; a sender stays blocked until openGate is called.
 */
#pragma once
// A link that only writes down the raw messages sent to it, from any thread; a gate can hold the
// sender inside sendRaw.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

#include "device/transport.h"

namespace tarven::test {

class RecordingTransport : public Transport {
public:
    using Message = std::vector<unsigned char>;

    void rescan() override {
        if (onRescan) onRescan();
    }
    bool isConnected() override { return false; }
    std::string portName() override { return ""; }
    void sendControlChange(int, int, int) override {}
    void sendProgramChange(int, int, int, int) override {}
    void sendNote(int, int, int, bool) override {}
    void sendRaw(const unsigned char* data, int length) override {
        std::unique_lock<std::mutex> lock(mutex);
        raw.emplace_back(data, data + length);
        changed.notify_all();
        // The message is already in the list when the sender blocks, so waitFor can return it
        // while the sender is still held. Waiting releases the mutex.
        changed.wait(lock, [&] { return !gateClosed; });
    }
    void sendPitchBend(int, int) override {}
    void sendSysEx(unsigned char, unsigned char, unsigned char, unsigned char,
                   const std::vector<std::uint8_t>&) override {}
    void sendPaced(unsigned char, unsigned char, unsigned char, unsigned char,
                   const std::vector<std::vector<std::uint8_t>>&) override {}
    void sendSystemReset() override {}

    void closeGate() {
        std::lock_guard<std::mutex> lock(mutex);
        gateClosed = true;
    }
    void openGate() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            gateClosed = false;
        }
        changed.notify_all();
    }
    // Waits (with a generous bound) until n messages have been sent; returns them.
    std::vector<Message> waitFor(std::size_t n, int timeoutMs = 20000) {
        std::unique_lock<std::mutex> lock(mutex);
        // After a timeout the returned list is shorter than n.
        changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return raw.size() >= n; });
        return raw;
    }
    std::vector<Message> sent() {
        std::lock_guard<std::mutex> lock(mutex);
        return raw;
    }

    std::function<void()> onRescan; // UI thread

private:
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Message> raw;
    bool gateClosed = false;
};

} // namespace tarven::test
