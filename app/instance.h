#pragma once
// The core object of every deliverable: it owns the model, the link to the instrument and the session,
// runs them from one 5 ms tick on the UI thread, answers the page, and keeps the host's parameters,
// transport and MIDI in step with the instrument.
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "device/host.h"
#include "device/transport.h"
#include "model/model.h"

namespace tarven {

class DeviceSession;

namespace test {
struct InstanceProbe;
}

using json = nlohmann::json;

// Liveness shared with completions that may outlive the Instance (fetches, file dialogs).
struct AliveFlag {
    std::mutex mutex;
    bool alive = true;
};

struct TimerEntry {
    double dueMs = 0;
    std::function<void()> fn;
};

// One value the device side wrote into a host parameter.
struct EchoEntry {
    std::int32_t value = 0;
    double timeMs = 0;
    bool valid = false;
};

// The last 64 device-to-host writes of one parameter.
struct EchoRing {
    static constexpr std::size_t size = 64;
    std::array<EchoEntry, size> entries{};
    std::uint64_t writeIndex = 0;
};

struct HostMidiMessage {
    std::uint8_t length = 0;
    std::array<std::uint8_t, 3> bytes{};
};

// Single producer (the host's MIDI thread), single consumer (the MIDI-thru worker); holds at most
// 1023 messages.
struct HostMidiRing {
    static constexpr int size = 1024;
    std::array<HostMidiMessage, size> slots{};
    std::atomic<int> writeIndex{0};
    std::atomic<int> readIndex{0};

    // Producer side; false when full.
    bool push(const HostMidiMessage& message) {
        const int w = writeIndex.load(std::memory_order_relaxed);
        const int next = (w + 1) % size;
        if (next == readIndex.load(std::memory_order_acquire)) return false;
        slots[static_cast<std::size_t>(w)] = message;
        writeIndex.store(next, std::memory_order_release);
        return true;
    }
    // Consumer side; false when empty.
    bool pop(HostMidiMessage& out) {
        const int r = readIndex.load(std::memory_order_relaxed);
        if (r == writeIndex.load(std::memory_order_acquire)) return false;
        out = slots[static_cast<std::size_t>(r)];
        readIndex.store((r + 1) % size, std::memory_order_release);
        return true;
    }
};

// One file found by scanPresetFolder: its path relative to the folder ("/" separators) and its bytes.
struct FolderFile {
    std::string path;
    std::vector<std::uint8_t> data;
};

// args[i] when args is an array longer than i, else null.
json jsonArg(const json& args, std::size_t i);
// args[i] when that is a string, else "".
std::string stringArg(const json& args, std::size_t i);
// The text after the last "."; "" when there is none.
std::string fileExtension(const std::string& name);
// The text after the last "/" or "\"; the whole text when there is neither.
std::string fileBaseName(const std::string& path);
// `name` as a plain file name to propose: its last path part with control characters replaced, its
// extension kept; `fallbackStem` stands in for a stem that is empty, "." or "..".
std::string plainFileName(const std::string& name, const std::string& fallbackStem);
// Preset files (".trvn" in any case, 1 byte to 1 MiB) among the folder's direct entries, at most
// maxCount of them; entries that cannot be read are left out.
std::vector<FolderFile> scanPresetFolder(const std::string& folder, std::size_t maxCount);

// A JSON text as the page gets it: compact, UTF-8, invalid UTF-8 replaced rather than thrown on.
std::string pageJson(const json& value);

inline constexpr int hostParamCount = 77; // the 76 device parameters and the automation target
inline constexpr int automationTargetParam = 76;
inline constexpr std::size_t openFileLimit = 16u << 20;  // 16 MiB, inclusive
inline constexpr std::size_t folderFileLimit = 1u << 20; // 1 MiB, inclusive
inline constexpr std::size_t folderImportLimit = 1000;

class Instance : public Host {
public:
    // The Instance's view of its plug-in object.
    struct Shell {
        virtual ~Shell() = default;
        // Runs a script in the page; no result.
        virtual void evaluateScript(const std::string& script) = 0;
        // Normalized value 0..1 of host parameter 0..76.
        virtual double getParam(int index) = 0;
        // Sets a host parameter and tells the host.
        virtual void setParam(int index, double normalized) = 0;
        virtual void fitHeight(int height) = 0;
        virtual bool isStandalone() = 0;
        virtual std::string hostName() = 0;
        // UTF-8, without a trailing separator.
        virtual std::string resourcesDir() = 0;
        virtual Usb* usb() = 0;
    };

    // Milliseconds of a monotonic clock; may be called from any thread. Empty: the steady clock.
    using Clock = std::function<double()>;
    // Makes the link to the instrument instead of the simulation switch's choice (tests).
    using TransportFactory = std::function<std::unique_ptr<Transport>(Host& host, Poster poster)>;

    Instance(Shell& shell, std::vector<std::uint8_t> initImage, std::string simulate, Clock clock = {},
             TransportFactory makeTransport = {});
    ~Instance() override;
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    // One step of the core; UI thread, every 5 ms.
    void tick();
    // Any thread.
    void post(std::function<void()> fn);
    Poster poster();

    // Host
    int setTimeout(int ms, std::function<void()> fn) override;
    void clearTimeout(int id) override;
    void log(const std::string& message) override;
    double now() override;
    void fetch(const std::string& url, FetchCallback cb) override;
    Usb* usb() override;

    // Page protocol (UI thread).
    // True when the text was a message of ours; otherwise the framework's handler gets it.
    bool onMessage(const std::string& text);
    void setPageOpen(bool open);

    // Host side.
    void markParamChanged(int index);                          // any host thread
    void setHostTransport(bool playing, double tempo);         // host audio thread
    void queueHostMidi(const std::uint8_t* bytes, int length); // host MIDI thread
    void setHostName(const std::string& name);                 // UI thread
    bool restoreState(const std::string& text);                // UI thread; false: refused, unchanged
    int hostParamValue(int index);
    void syncParams();

    // The plug-in class saves the model into the host's project.
    const Model& deviceModel() const { return model; }

private:
    friend struct test::InstanceProbe;

    // Page protocol.
    void call(int id, const std::string& name, const json& args);
    void reply(int id, const std::string& jsonText);
    void emitModel();
    void gesture(const json& g);
    void saveFile(int id, const json& args);
    void openFile(int id, const json& args);
    void openFolder(int id);
    void openManual();

    // Host sync.
    void setHostParam(int index, int deviceValue);
    void pushHostChanges();
    int effectiveGroup() const;
    void midiThruLoop();

    // Runs one step; whatever it throws is logged, never passed on to the host or the page.
    template <class Fn> void guarded(const char* what, Fn&& fn) {
        try {
            fn();
        } catch (const std::exception& e) {
            log(std::string("Instance: ") + what + " failed: " + e.what());
        } catch (...) {
            log(std::string("Instance: ") + what + " failed");
        }
    }

    Shell& shell;
    Clock clock;
    Model model;
    std::unique_ptr<Transport> transport;
    std::unique_ptr<DeviceSession> session;
    // Where gestures go: the session's gesture entry.
    std::function<void(const json&)> gestureRoute;
    std::shared_ptr<AliveFlag> alive;
    std::map<int, TimerEntry> timers;
    int nextTimerId = 1;
    std::mutex postMutex;
    std::vector<std::function<void()>> posted;
    double lastRescanMs = 0;
    bool pageOpen = false;
    bool modelDirty = false;
    std::atomic<bool> applyingDeviceValues{false};
    bool simulated = false;
    std::array<std::atomic<bool>, hostParamCount> paramChanged{};
    // Host changes taken from paramChanged in this tick and not yet sent (UI thread).
    std::array<bool, paramCount> hostPending{};
    std::array<EchoRing, paramCount> echo{};
    std::atomic<bool> hostTransportChanged{false};
    std::atomic<bool> hostPlaying{false};
    std::atomic<int> hostTempoTenths{0};
    HostMidiRing hostMidi;
    std::atomic<bool> hostMidiIn{false};
    std::array<std::atomic<bool>, 128> noteHeld{};
    std::array<std::atomic<double>, 128> notePressMs{};
    std::mutex workerMutex;
    std::condition_variable workerWake;
    bool workerStop = false;
    std::thread worker;
};

} // namespace tarven
