// The core object: construction and destruction, the tick, timers, the post queue and fetches.
#include "app/instance.h"

#include <chrono>
#include <exception>
#include <system_error>
#include <utility>

#include "app/services.h"
#include "device/rtmidi_transport.h"
#include "device/simulated_transport.h"
#include "session/device_session.h"

namespace tarven {

namespace {

// The division is done in double, so parts of a millisecond survive: 1,500,000 ns gives 1.5. The
// clock is monotonic, so setting the system time moves no timer.
double steadyMs() {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
    return static_cast<double>(ns.count()) / 1'000'000.0;
}

} // namespace

Instance::Instance(Shell& shell, std::vector<std::uint8_t> initImage, std::string simulate, Clock clock,
                   TransportFactory makeTransport)
    : shell(shell), clock(std::move(clock)), alive(std::make_shared<AliveFlag>()) {
    model.host = shell.hostName();
    if (makeTransport) {
        // A given factory wins over the simulation switch, and simulated then stays false.
        transport = makeTransport(*this, poster());
    } else if (!simulate.empty()) {
        auto sim = std::make_unique<SimulatedTransport>(*this);
        sim->setInitImage(initImage);
        // Only a text with a dot is taken as the firmware: "1.20" replaces the simulator's own
        // value, while "on" merely selects the simulator.
        if (simulate.find('.') != std::string::npos) sim->firmware = simulate;
        transport = std::move(sim);
        simulated = true;
        model.host += " (simulated TARVEN)";
    } else {
        transport = std::make_unique<RtMidiTransport>(poster(), [](const std::string& m) { debugLog(m); });
    }
    session = std::make_unique<DeviceSession>(model, *transport, *this, [this] { syncParams(); });
    // The check matters during destruction, when the session is already reset but this function
    // still exists.
    gestureRoute = [this](const json& g) {
        if (session) session->handleGesture(g);
    };
    if (!initImage.empty()) session->setInitImage(initImage);
    // A thread that cannot start throws std::system_error: then there is no Instance. Undo what is
    // built so far in the destructor's order.
    try {
        worker = std::thread([this] { midiThruLoop(); });
    } catch (...) {
        session.reset();
        transport.reset();
        throw;
    }
    // Posted rather than called, so the first scan runs in a tick and under its guard, after the
    // constructor has finished.
    post([this] { transport->rescan(); });
}

// The order is fixed: first no completion can post any more, then the worker stops because it
// sends through the transport, then the session goes while it still has its link.
Instance::~Instance() {
    {
        std::lock_guard<std::mutex> lock(alive->mutex);
        alive->alive = false;
    }
    {
        std::lock_guard<std::mutex> lock(workerMutex);
        workerStop = true;
    }
    workerWake.notify_all();
    if (worker.joinable()) worker.join();
    // The session's destructor may still send to the instrument.
    guarded("closing the session", [this] { session.reset(); });
    guarded("closing the link", [this] { transport.reset(); });
    timers.clear();
    std::vector<std::function<void()>> dropped;
    {
        // Swapped out and destroyed without the lock: destroying a captured object may run code
        // that posts again, and postMutex is not recursive.
        std::lock_guard<std::mutex> lock(postMutex);
        dropped.swap(posted);
    }
    dropped.clear();
}

void Instance::tick() {
    std::vector<std::function<void()>> due;
    {
        // Functions run outside the lock, so they may post themselves; what they add lands in the
        // emptied queue and waits for the next tick.
        std::lock_guard<std::mutex> lock(postMutex);
        due.swap(posted);
    }
    for (auto& fn : due) guarded("a posted function", fn);
    due.clear();

    const double t = now();
    for (;;) {
        // The search starts over each round because a callback may add or clear timers. Equal due
        // times go to the lower id, since the map is ordered by id and the comparison is strict.
        auto pick = timers.end();
        for (auto it = timers.begin(); it != timers.end(); ++it)
            if (pick == timers.end() || it->second.dueMs < pick->second.dueMs) pick = it;
        if (pick == timers.end() || pick->second.dueMs > t) break;
        // Taken out of the map before it runs, so the callback can clear its own id or set new
        // timers without destroying itself.
        std::function<void()> fn = std::move(pick->second.fn);
        timers.erase(pick);
        guarded("a timer", fn);
    }

    if (t - lastRescanMs > 1000) {
        // Stored before the scan, so one that throws is also retried only after a second.
        lastRescanMs = t;
        guarded("the port rescan", [this] { transport->rescan(); });
    }

    // The flag is cleared before the values are read. A change arriving in between raises it
    // again, and the next tick picks it up.
    if (hostTransportChanged.exchange(false, std::memory_order_acq_rel)) {
        guarded("the host transport", [this] {
            model.transportPlaying = hostPlaying.load(std::memory_order_acquire);
            model.tempo = hostTempoTenths.load(std::memory_order_acquire) / 10.0;
            syncParams();
        });
    }
    guarded("the host parameters", [this] { pushHostChanges(); });
    // Last, so that everything changed earlier in this tick reaches the page in one push.
    if (modelDirty) guarded("the model push", [this] { emitModel(); });
}

void Instance::post(std::function<void()> fn) {
    std::lock_guard<std::mutex> lock(postMutex);
    posted.push_back(std::move(fn));
}

Poster Instance::poster() {
    return [this](std::function<void()> fn) { post(std::move(fn)); };
}

int Instance::setTimeout(int ms, std::function<void()> fn) {
    const int id = nextTimerId++;
    // A delay below 1 ms is due at once, but still runs from tick, not from here.
    timers[id] = TimerEntry{now() + (ms < 1 ? 0 : ms), std::move(fn)};
    return id;
}

void Instance::clearTimeout(int id) {
    timers.erase(id);
}

void Instance::log(const std::string& message) {
    debugLog(message);
}

double Instance::now() {
    return clock ? clock() : steadyMs();
}

Usb* Instance::usb() {
    return shell.usb();
}

void Instance::fetch(const std::string& url, FetchCallback cb) {
    auto flag = alive;
    // Shared because the completion is moved into startFetchThread; if the thread cannot start,
    // the catch branch still needs the callback.
    auto callback = std::make_shared<FetchCallback>(std::move(cb));
    // Runs on the fetch thread. While the flag is up under its mutex, the destructor cannot have
    // passed its first step, so posting into this Instance is safe.
    FetchCallback completion = [this, flag, callback](bool ok, std::vector<std::uint8_t> body,
                                                      std::string error) {
        std::lock_guard<std::mutex> lock(flag->mutex);
        if (!flag->alive) return;
        post([flag, callback, ok, body = std::move(body), error = std::move(error)]() mutable {
            {
                std::lock_guard<std::mutex> check(flag->mutex);
                if (!flag->alive) return;
            }
            (*callback)(ok, std::move(body), std::move(error));
        });
    };
    try {
        startFetchThread(url, std::move(completion));
    } catch (const std::system_error& e) {
        log(std::string("Instance: no fetch thread: ") + e.what());
        // The failure is posted too, so the caller's callback does not run before fetch has
        // returned.
        post([flag, callback] {
            {
                std::lock_guard<std::mutex> check(flag->mutex);
                if (!flag->alive) return;
            }
            (*callback)(false, {}, "no connection");
        });
    }
}

} // namespace tarven
