#pragma once
// A small CLAP host for the tests: it loads a module with dlopen, offers the host extensions the
// plug-in asks for (each one can be withheld), runs the plug-in's timers and callbacks when the test
// says so, and builds and collects event lists. It is as strict as the strictest hosts: it learns
// the plug-in's timer and fd extensions only once init has returned and fails the test on a
// registration before that or an fd registered or given back off its main thread, and it fails the
// test on output events whose times go back.
#include <atomic>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "framework/clap/clap_abi.h"

namespace tarven::test {

namespace clap = iplug::clap;

// The loaded module; unloaded by the destructor.
class ClapModuleFile {
public:
    explicit ClapModuleFile(const std::string& path);
    ~ClapModuleFile();
    ClapModuleFile(const ClapModuleFile&) = delete;
    ClapModuleFile& operator=(const ClapModuleFile&) = delete;

    const clap::PluginEntry* entry() const { return entryRecord; }
    const std::string& error() const { return loadError; }

private:
    void* handle = nullptr;
    const clap::PluginEntry* entryRecord = nullptr;
    std::string loadError;
};

// Events the test hands to process or flush, kept as copies of their bytes.
class EventList {
public:
    EventList();
    template <typename E> void add(const E& e) {
        const auto* p = reinterpret_cast<const std::uint8_t*>(&e);
        events.emplace_back(p, p + sizeof(E));
    }
    void clear() { events.clear(); }
    const clap::InputEvents* input() const { return &in; }

private:
    static std::uint32_t size(const clap::InputEvents* list);
    static const clap::EventHeader* get(const clap::InputEvents* list, std::uint32_t index);
    std::vector<std::vector<std::uint8_t>> events;
    clap::InputEvents in{};
};

// What the plug-in pushes; copies of each event.
class OutputList {
public:
    OutputList();
    const clap::OutputEvents* output() const { return &out; }
    // The list behind an output record, when it is one of these.
    static OutputList* from(const clap::OutputEvents* list);
    // A new process or flush call: times may start again from 0.
    void begin() {
        lastTime = 0;
        firstOfCall = events.size();
    }
    std::vector<std::vector<std::uint8_t>> events;
    // Push attempts so far; the attempt with this number is refused, as a full host queue would.
    std::size_t attempts = 0;
    std::size_t refuseAt = SIZE_MAX;
    // Events pushed at an earlier time than the one before them in the same call.
    std::vector<std::string> disorder;
    std::size_t firstOfCall = 0;
    template <typename E> std::vector<E> of(std::uint16_t type) const {
        std::vector<E> found;
        for (const auto& e : events) {
            clap::EventHeader h;
            std::memcpy(&h, e.data(), sizeof h);
            if (h.type != type || e.size() < sizeof(E)) continue;
            E copy;
            std::memcpy(&copy, e.data(), sizeof(E));
            found.push_back(copy);
        }
        return found;
    }

private:
    static bool tryPush(const clap::OutputEvents* list, const clap::EventHeader* event);
    clap::OutputEvents out{};
    std::uint32_t lastTime = 0;
};

// Event builders.
clap::EventNote noteEvent(std::uint16_t type, int channel, int key, double velocity, std::uint32_t time = 0);
clap::EventMidi midiEvent(std::uint8_t status, std::uint8_t data1, std::uint8_t data2,
                          std::uint32_t time = 0);
clap::EventParamValue paramEvent(clap::Id id, double value, std::uint32_t time = 0);
clap::EventTransport transportEvent(bool playing, double tempo);

class ClapTestHost {
public:
    struct Offer {
        bool timerSupport = true;
        bool threadCheck = true;
        bool posixFd = true;
        bool params = true;
        bool state = true;
        bool log = true;
        bool gui = true;
        bool latency = true;
    };
    explicit ClapTestHost(Offer offer);
    ClapTestHost() : ClapTestHost(Offer{}) {}
    ClapTestHost(const ClapTestHost&) = delete;
    ClapTestHost& operator=(const ClapTestHost&) = delete;

    const clap::Host* host() const { return &record; }
    // The plug-in the host drives, for timers, fds and callbacks.
    void attach(const clap::Plugin* p) { plugin = p; }
    // The plug-in's init; its timer and fd extensions are looked up after it returns.
    bool init();
    // process and params.flush, with the output's times checked.
    clap::ProcessStatus process(const clap::Process& process);
    void flush(const EventList& in, OutputList& out);

    // Runs every registered timer once (the host's main thread is the caller's); how many ran.
    int fireTimers();
    // Runs on_main_thread when the plug-in asked for it.
    bool runCallback();
    // Calls on_fd for every registered fd that polls readable within timeoutMs; how many.
    int pollFds(int timeoutMs);

    std::set<clap::Id> timers() const;
    std::map<int, std::uint32_t> fds() const;
    std::vector<std::string> logLines() const;
    int flushRequests() const { return flushes; }
    int dirtyMarks() const { return dirty; }
    int callbackRequests() const { return callbacks; }
    // The flags of each params.rescan.
    std::vector<std::uint32_t> rescans() const;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> resizeRequests() const;
    std::vector<std::uint32_t> timerPeriods() const;

private:
    static const void* getExtension(const clap::Host* h, const char* id);
    static ClapTestHost& self(const clap::Host* h) { return *static_cast<ClapTestHost*>(h->hostData); }
    // False, and the test failed, unless the plug-in may register now: on the main thread, once the
    // host has looked up the extension that receives the events.
    bool mayRegister(const char* what, const void* receiver);
    void checkOrder(OutputList& out, const char* call);

    Offer offer;
    clap::Host record{};
    std::thread::id mainThread;
    const clap::Plugin* plugin = nullptr;
    std::atomic<const void*> pluginTimers{nullptr};
    std::atomic<const void*> pluginFds{nullptr};

    mutable std::mutex mutex;
    std::map<clap::Id, std::uint32_t> timerTable; // id -> period
    std::vector<std::uint32_t> periods;
    clap::Id nextTimer = 7;
    std::map<int, std::uint32_t> fdTable;
    std::vector<std::string> logs;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> resizes;
    std::vector<std::uint32_t> rescanFlags;
    std::atomic<int> flushes{0};
    std::atomic<int> dirty{0};
    std::atomic<int> callbacks{0};
    std::atomic<bool> callbackPending{false};
};

} // namespace tarven::test
