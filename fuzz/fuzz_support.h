#pragma once
// Shared by the harnesses: a host on a virtual clock and a reader that turns fuzz bytes into choices.
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "device/host.h"

namespace tarven::fuzz {

// Timers run in due-time then id order, only inside advance.
struct ClockHost : Host {
    int setTimeout(int ms, std::function<void()> fn) override {
        const int id = next++;
        const Key key{clock + (ms < 1 ? 0 : ms), id};
        timers[key] = std::move(fn);
        keys[id] = key;
        return id;
    }
    void clearTimeout(int id) override {
        auto it = keys.find(id);
        if (it == keys.end()) return;
        timers.erase(it->second);
        keys.erase(it);
    }
    void log(const std::string&) override {}
    double now() override { return clock; }
    void fetch(const std::string&, FetchCallback) override {}
    Usb* usb() override { return nullptr; }
    void advance(double ms) {
        const double end = clock + ms;
        while (!timers.empty() && timers.begin()->first.first <= end) {
            auto node = timers.extract(timers.begin());
            keys.erase(node.key().second);
            clock = node.key().first;
            node.mapped()();
        }
        clock = end;
    }

    using Key = std::pair<double, int>;
    double clock = 0;
    int next = 1;
    std::map<Key, std::function<void()>> timers;
    std::map<int, Key> keys;
};

// Reads past the end as zeros, so a harness never needs to check what is left.
struct Reader {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t pos = 0;

    bool more() const { return pos < size; }
    std::uint8_t byte() { return pos < size ? data[pos++] : 0; }
    std::vector<std::uint8_t> bytes(std::size_t n) {
        std::vector<std::uint8_t> out;
        while (n-- > 0 && more()) out.push_back(byte());
        return out;
    }
    std::string text(std::size_t n) {
        std::string out;
        while (n-- > 0 && more()) out.push_back(static_cast<char>(byte()));
        return out;
    }
    template <typename T> T raw() {
        T v{};
        std::uint8_t b[sizeof(T)] = {};
        for (auto& x : b) x = byte();
        std::memcpy(&v, b, sizeof(T));
        return v;
    }
    // Mostly 7-bit values, now and then anything an int can hold.
    int signedValue() {
        const std::uint8_t b = byte();
        if (b < 0xF0) return b & 0x7F;
        std::int32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v = static_cast<std::int32_t>((static_cast<std::uint32_t>(v) << 8) | byte());
        return v;
    }
    float real() {
        std::uint32_t bits = 0;
        for (int i = 0; i < 4; ++i) bits = (bits << 8) | byte();
        float f;
        std::memcpy(&f, &bits, sizeof f);
        return f;
    }
};

} // namespace tarven::fuzz
