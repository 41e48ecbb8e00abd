#pragma once
// An Instance::Shell that writes down what the core asks of its plug-in object: every script, every
// parameter write and height request. Parameter values are held as a host would hold them, readable
// from any thread. Plus a probe into the Instance's private state, and a clock the test moves.
#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/instance.h"
#include "session/device_session.h"

namespace tarven::test {

class RecordingShell : public Instance::Shell {
public:
    struct Reply {
        int id = 0;
        std::string json; // the reply's JSON text, exactly as sent
    };

    void evaluateScript(const std::string& script) override {
        std::lock_guard<std::mutex> lock(mutex);
        scriptLog.push_back(script);
    }
    double getParam(int index) override {
        return index >= 0 && index < hostParamCount ? params[static_cast<std::size_t>(index)].load() : 0.0;
    }
    void setParam(int index, double normalized) override {
        if (index < 0 || index >= hostParamCount) return;
        params[static_cast<std::size_t>(index)].store(normalized);
        {
            std::lock_guard<std::mutex> lock(mutex);
            paramWrites.emplace_back(index, normalized);
        }
        // Some hosts report the change back at once, as if the host had made it.
        if (echoTo) echoTo->markParamChanged(index);
    }
    void fitHeight(int height) override { heights.push_back(height); }
    bool isStandalone() override { return standalone; }
    std::string hostName() override { return host; }
    std::string resourcesDir() override { return resources; }
    Usb* usb() override { return usbDevice; }

    // As the host changes a parameter: the value, then the change notice.
    void hostSets(Instance& instance, int index, double normalized) {
        params[static_cast<std::size_t>(index)].store(normalized);
        instance.markParamChanged(index);
    }

    std::vector<std::string> scripts() {
        std::lock_guard<std::mutex> lock(mutex);
        return scriptLog;
    }
    void clearScripts() {
        std::lock_guard<std::mutex> lock(mutex);
        scriptLog.clear();
    }
    std::vector<std::pair<int, double>> writes() {
        std::lock_guard<std::mutex> lock(mutex);
        return paramWrites;
    }
    void clearWrites() {
        std::lock_guard<std::mutex> lock(mutex);
        paramWrites.clear();
    }

    // The reply scripts, split into id and JSON text; other scripts are skipped.
    std::vector<Reply> replies() {
        static const std::string head = "window.__tarvenReply&&__tarvenReply(";
        std::vector<Reply> out;
        for (const auto& s : scripts()) {
            if (!s.starts_with(head) || s.back() != ')') continue;
            const auto comma = s.find(',', head.size());
            Reply r;
            r.id = std::stoi(s.substr(head.size(), comma - head.size()));
            r.json = s.substr(comma + 1, s.size() - comma - 2);
            out.push_back(std::move(r));
        }
        return out;
    }
    // The JSON texts of the model pushes.
    std::vector<std::string> pushes() {
        static const std::string head = "window.__tarven&&__tarven.emit('model',";
        std::vector<std::string> out;
        for (const auto& s : scripts())
            if (s.starts_with(head) && s.back() == ')')
                out.push_back(s.substr(head.size(), s.size() - head.size() - 1));
        return out;
    }

    bool standalone = true;
    std::string host = "Standalone";
    std::string resources;
    Usb* usbDevice = nullptr;
    Instance* echoTo = nullptr;
    std::vector<int> heights;
    std::array<std::atomic<double>, hostParamCount> params{};

private:
    std::mutex mutex;
    std::vector<std::string> scriptLog;
    std::vector<std::pair<int, double>> paramWrites;
};

// Virtual time for an Instance: moves only when the test says so; readable from any thread.
struct TestClock {
    std::shared_ptr<std::atomic<double>> ms = std::make_shared<std::atomic<double>>(100000.0);

    Instance::Clock clock() const {
        return [ms = ms] { return ms->load(); };
    }
    void advance(double by) { ms->store(ms->load() + by); }
    double now() const { return ms->load(); }
};

struct InstanceProbe {
    static Model& model(Instance& i) { return i.model; }
    static Transport& transport(Instance& i) { return *i.transport; }
    static DeviceSession* session(Instance& i) { return i.session.get(); }
    static std::weak_ptr<AliveFlag> alive(Instance& i) { return i.alive; }
    static std::size_t timerCount(Instance& i) { return i.timers.size(); }
    static std::size_t postedCount(Instance& i) {
        std::lock_guard<std::mutex> lock(i.postMutex);
        return i.posted.size();
    }
    static bool pageOpen(Instance& i) { return i.pageOpen; }
    static bool modelDirty(Instance& i) { return i.modelDirty; }
    static void setModelDirty(Instance& i, bool dirty) { i.modelDirty = dirty; }
    static bool simulated(Instance& i) { return i.simulated; }
    static bool hostMidiIn(Instance& i) { return i.hostMidiIn.load(); }
    static bool noteHeld(Instance& i, int note) { return i.noteHeld[static_cast<std::size_t>(note)].load(); }
    static double notePressMs(Instance& i, int note) {
        return i.notePressMs[static_cast<std::size_t>(note)].load();
    }
    static bool paramChanged(Instance& i, int index) {
        return i.paramChanged[static_cast<std::size_t>(index)].load();
    }
    static void call(Instance& i, int id, const std::string& name, const nlohmann::json& args) {
        i.call(id, name, args);
    }
    static void pushHostChanges(Instance& i) { i.pushHostChanges(); }
    // Gestures go to fn instead of the session.
    static void routeGestures(Instance& i, std::function<void(const nlohmann::json&)> fn) {
        i.gestureRoute = std::move(fn);
    }
    static void setHostParam(Instance& i, int index, int value) { i.setHostParam(index, value); }
    // Only the producer writes the slots, so the producer's thread may read them back.
    static const HostMidiRing& hostMidi(Instance& i) { return i.hostMidi; }
    // The messages queued from slot `first` on: length, status, data 1, data 2 (0 past the length).
    using MidiBytes = std::tuple<int, int, int, int>;
    static std::vector<MidiBytes> hostMidiSince(Instance& i, int first) {
        std::vector<MidiBytes> queued;
        for (int s = first; s != i.hostMidi.writeIndex.load(); s = (s + 1) % HostMidiRing::size) {
            const HostMidiMessage& m = i.hostMidi.slots[static_cast<std::size_t>(s)];
            queued.emplace_back(m.length, m.bytes[0], m.length > 1 ? m.bytes[1] : 0,
                                m.length > 2 ? m.bytes[2] : 0);
        }
        return queued;
    }
};

} // namespace tarven::test
