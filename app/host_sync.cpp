// Host parameters, transport and MIDI: device values into the host, host changes into gestures, and
// host MIDI through a lock-free ring to the MIDI-thru worker.
#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <utility>

#include "app/instance.h"
#include "session/device_session.h"

namespace tarven {

namespace {

constexpr double echoWindowMs = 2000;
constexpr double pageNoteHoldMs = 250;

int listSpan(const ParamDescriptor& row) {
    return std::max(row.listCount - 1, 1);
}

double toNormalized(const ParamDescriptor& row, int v) {
    switch (row.type) {
    case ParamType::Continuous:
        return midiToNormalized(v);
    case ParamType::Toggle:
        return v != 0 ? 1.0 : 0.0;
    case ParamType::List:
        return static_cast<double>(v) / listSpan(row);
    }
    return 0.0;
}

int fromNormalized(const ParamDescriptor& row, double x) {
    switch (row.type) {
    case ParamType::Continuous:
        return normalizedToMidi(static_cast<float>(x));
    case ParamType::Toggle:
        return x >= 0.5 ? 1 : 0;
    case ParamType::List: {
        const double scaled = x * listSpan(row);
        if (!(scaled > 0)) return 0; // also NaN
        const long long v = std::llround(std::min(scaled, 1e9));
        return static_cast<int>(std::clamp<long long>(v, 0, std::max(row.listCount - 1, 0)));
    }
    }
    return 0;
}

// Clears a flag on every way out, so that an exception cannot leave host changes muted.
struct FlagScope {
    std::atomic<bool>& flag;
    explicit FlagScope(std::atomic<bool>& f) : flag(f) { flag.store(true, std::memory_order_release); }
    ~FlagScope() { flag.store(false, std::memory_order_release); }
};

} // namespace

void Instance::markParamChanged(int index) {
    if (applyingDeviceValues.load(std::memory_order_acquire)) return;
    if (index < 0 || index >= hostParamCount) return;
    paramChanged[static_cast<std::size_t>(index)].store(true, std::memory_order_release);
}

int Instance::hostParamValue(int index) {
    if (index < 0 || index >= static_cast<int>(paramCount)) return 0;
    return fromNormalized(paramTable[static_cast<std::size_t>(index)], shell.getParam(index));
}

int Instance::effectiveGroup() const {
    if (model.automationTarget >= 0) return model.automationTarget;
    return model.uiSelected.empty() ? 0 : *model.uiSelected.begin();
}

void Instance::syncParams() {
    hostMidiIn.store(model.hostMidiIn, std::memory_order_release);
    if (!model.current) {
        modelDirty = true;
        return;
    }
    const int g = effectiveGroup();
    {
        FlagScope applying(applyingDeviceValues);
        for (std::size_t i = 0; i < paramCount; ++i) {
            // A host change not yet sent would be overwritten by the value it is about to replace.
            if (hostPending[i] || paramChanged[i].load(std::memory_order_acquire)) continue;
            const int c = model.paramValue(g, paramTable[i]);
            if (c != hostParamValue(static_cast<int>(i))) setHostParam(static_cast<int>(i), c);
        }
        modelDirty = true;
    }
}

void Instance::setHostParam(int index, int deviceValue) {
    if (index < 0 || index >= static_cast<int>(paramCount)) return;
    const auto i = static_cast<std::size_t>(index);
    shell.setParam(index, toNormalized(paramTable[i], deviceValue));
    EchoRing& ring = echo[i];
    ring.entries[ring.writeIndex] = EchoEntry{deviceValue, now(), true};
    ring.writeIndex = (ring.writeIndex + 1) % EchoRing::size;
}

void Instance::pushHostChanges() {
    if (!session) return;
    if (paramChanged[automationTargetParam].exchange(false, std::memory_order_acq_rel)) {
        const double x = std::clamp(shell.getParam(automationTargetParam), 0.0, 1.0);
        model.automationTarget = static_cast<int>(std::llround(x * 6)) - 1;
        syncParams();
    }
    // All of them are taken before any is sent: each gesture changes the model, and the sync that
    // follows must not write the model's old values over the host changes still to come.
    for (std::size_t i = 0; i < paramCount; ++i)
        hostPending[i] = paramChanged[i].exchange(false, std::memory_order_acq_rel);
    struct PendingScope {
        std::array<bool, paramCount>& rows;
        ~PendingScope() { rows.fill(false); }
    } pendingScope{hostPending};
    const int g = effectiveGroup();
    for (std::size_t i = 0; i < paramCount; ++i) {
        if (!std::exchange(hostPending[i], false)) continue;
        if (!model.current || model.projectPending) continue; // dropped; the next sync resets the host
        const ParamDescriptor& row = paramTable[i];
        const int c = model.paramValue(g, row);
        const int e = hostParamValue(static_cast<int>(i));
        if (c == e) continue;
        const double t = now();
        const bool isEcho =
            std::any_of(echo[i].entries.begin(), echo[i].entries.end(), [&](const EchoEntry& x) {
                return x.valid && x.value == e && t - x.timeMs <= echoWindowMs;
            });
        if (isEcho) {
            // The host only sent back a value the device side wrote: give it the model's again.
            FlagScope applying(applyingDeviceValues);
            setHostParam(static_cast<int>(i), c);
            continue;
        }
        json gesture = json::object();
        gesture["type"] = "setParam";
        gesture["id"] = row.key;
        if (row.type == ParamType::Continuous)
            gesture["f"] = shell.getParam(static_cast<int>(i));
        else
            gesture["v"] = e;
        if (model.automationTarget >= 0) gesture["group"] = model.automationTarget;
        guarded("a host change", [&] { gestureRoute(gesture); });
    }
}

void Instance::setHostTransport(bool playing, double tempo) {
    const double scaled = std::isfinite(tempo) ? std::clamp(tempo * 10, -1e9, 1e9) : 0.0;
    const int t = static_cast<int>(std::llround(scaled));
    if (playing == hostPlaying.load(std::memory_order_relaxed) &&
        t == hostTempoTenths.load(std::memory_order_relaxed))
        return;
    hostPlaying.store(playing, std::memory_order_release);
    hostTempoTenths.store(t, std::memory_order_release);
    hostTransportChanged.store(true, std::memory_order_release);
}

void Instance::setHostName(const std::string& name) {
    guarded("the host name", [&] {
        model.host = simulated ? name + " (simulated TARVEN)" : name;
        syncParams();
    });
}

bool Instance::restoreState(const std::string& text) {
    bool taken = false;
    guarded("restoring the state", [&] {
        taken = model.loadState(text);
        // The host's values follow the restored model, never values stored beside it.
        if (taken) syncParams();
    });
    return taken;
}

void Instance::queueHostMidi(const std::uint8_t* bytes, int length) {
    if (!hostMidiIn.load(std::memory_order_acquire) || !bytes) return;
    if (length < 1 || length > 3) return;
    const std::uint8_t status = bytes[0];
    if (status < 0x80 || status > 0xEF) return; // channel messages only
    if (status < 0xA0 && length > 1) {
        const std::size_t note = bytes[1] & 0x7F;
        // The page plays this note itself; the host would only send it back a second time.
        if (noteHeld[note].load(std::memory_order_acquire)) return;
        if (now() - notePressMs[note].load(std::memory_order_acquire) < pageNoteHoldMs) return;
    }
    HostMidiMessage message;
    message.length = static_cast<std::uint8_t>(length);
    for (int i = 0; i < length; ++i) message.bytes[static_cast<std::size_t>(i)] = bytes[i];
    if (!hostMidi.push(message)) return; // full
    // Without workerMutex: a missed wake-up only waits for the worker's next 5 ms round.
    workerWake.notify_one();
}

void Instance::midiThruLoop() {
    std::unique_lock<std::mutex> lock(workerMutex);
    while (!workerStop) {
        workerWake.wait_for(lock, std::chrono::milliseconds(5));
        if (workerStop) break; // what is still in the ring is dropped
        HostMidiMessage message;
        while (hostMidi.pop(message))
            if (transport) transport->sendRaw(message.bytes.data(), message.length);
    }
}

} // namespace tarven
