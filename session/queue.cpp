// The session object and its operation queue: one op at a time, answer time-outs and resends, busy
// refusals, breathers between task steps, and the library status the page shows.
#include <algorithm>
#include <utility>

#include "session/device_session.h"

namespace tarven {

// Joins the transport's listeners. A port that was already open gives no new event, so
// connectionChanged is called by hand for it.
DeviceSession::DeviceSession(Model& model, Transport& transport, Host& host, std::function<void()> onChange)
    : model(model), transport(transport), host(host), onChange(std::move(onChange)) {
    transport.listeners.push_back(this);
    model.firmwareUpdate.available = host.usb() != nullptr;
    if (transport.isConnected()) connectionChanged(true, transport.portName());
}

// Raising the epoch disarms the timers made by later(). The send is wrapped because an exception
// leaving a destructor would end the program.
DeviceSession::~DeviceSession() {
    clearTimer(keepaliveTimer);
    ++*epoch;
    try {
        // Editor mode off, so the instrument's panel works alone again.
        if (model.subscribed && transport.isConnected()) transport.sendSysEx(0x2A, 0, 0, 0, {0});
    } catch (...) {}
    std::erase(transport.listeners, this);
}

// Timer bodies may capture this: the callback holds a weak pointer to the epoch and does nothing
// once the epoch is gone or has moved on. Returns the host's timer id for clearTimer.
int DeviceSession::later(int ms, std::function<void()> body) {
    std::weak_ptr<std::uint32_t> cell = epoch;
    const std::uint32_t at = *epoch;
    return host.setTimeout(ms, [cell, at, body = std::move(body)] {
        const auto e = cell.lock();
        if (!e || *e != at) return;
        body();
    });
}

// An id of -1 means no timer is set, so clearing twice does no harm.
void DeviceSession::clearTimer(int& id) {
    if (id >= 0) host.clearTimeout(id);
    id = -1;
}

// On an idle session this can run the op's send before it returns, so state that send relies on
// must be in place first.
void DeviceSession::enqueue(Op&& op) {
    queue.push_back(std::move(op));
    if (!busy) runNextOp();
}

void DeviceSession::enqueueTask(Op&& op) {
    op.taskStep = true;
    enqueue(std::move(op));
}

// Leaves busy, the op timer and the generation to the caller.
void DeviceSession::dropQueue() {
    // No fallback, no onDone. An op's functions are always copied or moved out before they run, so
    // dropping the ops here is safe even from inside one of them.
    queue.clear();
    busyRefusals = 0;
    opSent = false;
}

void DeviceSession::resetTasks() {
    backupTask = {};
    restoreTask = {};
    importTask = {};
}

bool DeviceSession::taskStepQueued() const {
    return std::any_of(queue.begin(), queue.end(), [](const Op& op) { return op.taskStep; });
}

bool DeviceSession::frontAwaits(std::uint8_t command) const {
    return frontSent() && queue.front().completesOnAnswer && queue.front().answerCommand == command;
}

// Starts the op at the front without removing it; finishOp does that. Resends come through here
// again for the same reason.
void DeviceSession::runNextOp() {
    if (queue.empty()) {
        busy = false;
        clearTaskProgress();
        if (model.libraryBusy) {
            model.libraryBusy = false;
            changed();
        }
        return;
    }
    if (!transport.isConnected()) {
        dropQueue();
        busy = waiting = false;
        model.libraryBusy = false;
        resetTasks();
        listRefreshSuppressed = false;
        clearTaskProgress();
        libraryStatus("no TARVEN connected", true);
        return;
    }
    const Op& op = queue.front();
    // The op stays in front and busy stays true, so enqueue does not start it early. The
    // breather's timer picks it up again through the waiting flag.
    if (op.taskStep && (model.readingPresetList || listRefreshPending || breathing)) {
        busy = waiting = true;
        opSent = false;
        if (!model.libraryBusy) {
            model.libraryBusy = true;
            changed();
        }
        return;
    }
    busy = true;
    waiting = false;
    opSent = false;
    model.libraryBusy = true;
    model.libraryStatus = op.label + "\u2026";
    model.libraryError = false;
    ++model.libraryStatusSeq;
    // With a total of 9 and 7 ops left, 2 are done. Ops added later can make the queue longer than
    // the total, hence the floor of 0.
    if (!model.libraryTask.empty())
        model.taskDone = std::max(0, model.taskTotal - static_cast<int>(queue.size()));
    // Read before changed(), so that op is not used after it.
    const int delay = op.startDelayMs;
    changed();

    // Timers remember this number and return if another op, or the end of this one, has raised it
    // since.
    const std::uint32_t generation = ++opGeneration;
    if (delay > 0)
        later(delay, [this, generation] { startOp(generation); });
    else
        startOp(generation);
}

// The timer and opSent are set before send runs, so a finishOp from inside send finds a timer to
// clear. An op with a fixed duration succeeds when its timer fires; another op fails or is resent
// when its answer is late.
void DeviceSession::startOp(std::uint32_t generation) {
    if (generation != opGeneration || !busy || queue.empty()) return;
    clearTimer(opTimer);
    const Op& op = queue.front();
    if (op.fixedDurationMs > 0) {
        opTimer = later(op.fixedDurationMs, [this, generation] {
            opTimer = -1;
            if (generation == opGeneration && busy) finishOp(true, "");
        });
    } else {
        opTimer = later(op.answerTimeoutMs, [this, generation] { answerTimeout(generation); });
    }
    opSent = true;
    // A copy: send may change the queue, which would move or destroy the op it belongs to.
    auto send = op.send;
    if (send) send();
}

void DeviceSession::answerTimeout(std::uint32_t generation) {
    opTimer = -1;
    if (generation != opGeneration || !busy || queue.empty()) return;
    Op& op = queue.front();
    // The old value decides: with one retry the first time-out reads 1 and resends, the second
    // reads 0 and fails.
    const int left = op.timeoutRetries--;
    if (left > 0) {
        host.log("DeviceSession: no answer to " + op.label + ", sending it again");
        ++model.silentRetries;
        --opGeneration; // the restart hands out the same number
        runNextOp();
    } else {
        finishOp(false, "no answer from TARVEN");
    }
}

// Ends the front op and moves the queue on. Its fields are taken out and it is removed before
// onDone or the fallback runs, as both may change the queue.
void DeviceSession::finishOp(bool ok, const std::string& message) {
    if (!busy || queue.empty()) return;
    // A success may carry a note for the final status (a backup that left slots out).
    const std::string note = ok ? message : std::string();
    clearTimer(opTimer);
    ++opGeneration;
    opSent = false;

    Op& front = queue.front();
    const std::string label = front.label;
    const bool continueOnFailure = front.continueOnFailure;
    const bool taskStep = front.taskStep;
    const bool refreshListAfter = front.refreshListAfter;
    const std::vector<int> slots = std::move(front.slots);
    auto fallback = std::move(front.fallback);
    auto onDone = std::move(front.onDone);
    busyRefusals = 0;
    queue.pop_front();

    // Before onDone, which may know what the slots hold after all.
    if (!slots.empty() && predictedList) {
        // Done on failure too, since a failed write or delete may still have reached the slot.
        for (int slot : slots) {
            touchedSlots.insert(slot);
            std::erase_if(expectations, [slot](const Expectation& e) { return e.slot == slot; });
        }
    }
    if (ok && onDone) onDone();
    // A fallback turns the failure into a success here, so the queue survives and the op it put in
    // front runs next.
    if (!ok && fallback) {
        host.log("DeviceSession: " + label + " failed (" + message + "), trying another way");
        fallback();
        ok = true;
    }
    if (taskStep) breather();
    // While task steps are queued the refresh is put off, because a pending one would hold them
    // up. Three moves in a row thus lead to one list read at the end.
    if (ok && refreshListAfter && libraryWanted && !listRefreshSuppressed) {
        if (taskStepQueued())
            refreshAfterQueue = true;
        else
            scheduleManifest(300);
    }
    // Must happen before runNextOp, which may start a read that sets these again.
    readTarget.reset();
    readDone = nullptr;
    slotAssembler.reset();
    settingsReadPending = false;

    // A final failure drops the ops behind it as well. A refresh put off earlier is still
    // scheduled, because ops before this one did change slots.
    if (!ok && !continueOnFailure) {
        backupTask = {};
        importTask = {};
        restoreTask.active = false;
        listRefreshSuppressed = false;
        dropQueue();
        busy = waiting = false;
        model.libraryBusy = false;
        model.busy.clear();
        if (refreshAfterQueue) {
            refreshAfterQueue = false;
            if (libraryWanted) scheduleManifest(300);
        }
        clearTaskProgress();
        libraryStatus(label + " failed: " + message, true);
        return;
    }
    // The op may fail without stopping its task; the failure is counted for the closing words.
    if (!ok) {
        if (backupTask.active) ++backupTask.failures;
        if (restoreTask.active) ++restoreTask.failures;
        if (importTask.active) ++importTask.failures;
        host.log("DeviceSession: " + label + " failed: " + message);
    }

    if (!queue.empty()) {
        runNextOp();
        return;
    }
    busy = waiting = false;
    if (refreshAfterQueue) {
        refreshAfterQueue = false;
        if (libraryWanted && !listRefreshSuppressed) scheduleManifest(300);
    }
    model.libraryBusy = false;
    clearTaskProgress();
    // During a factory reset the text set by statusAnswer stays in place of the usual "done".
    libraryStatus(model.factoryResetting ? model.libraryStatus : label + " done" + note, false);
}

// On failure the label is extended so that the status reads "import of 3 presets done, but reading
// the preset list failed: ...".
void DeviceSession::finishListReadOp(bool ok, const std::string& message) {
    if (!frontSent() || !queue.front().completesOnListRead) return;
    if (!ok) queue.front().label += " done, but reading the preset list";
    finishOp(ok, message);
}

// Needs a queued op and a payload of at least one byte. Bit 0 of that byte means accepted.
void DeviceSession::statusAnswer(const sysex::Frame& frame) {
    Op& op = queue.front();
    const bool accepted = (frame.payload[0] & 1) != 0;
    if (accepted) {
        if (frame.command == 0x7A) model.libraryStatus = "factory reset done, TARVEN is restarting";
        finishOp(true, "");
        return;
    }
    const auto refusedText = [this] {
        // The refusal just received is not yet in busyRefusals, hence the + 1: with a limit of 3
        // the fourth refusal ends the op and the text says 4 times.
        return busyRefusals > 0 ? "TARVEN was busy and refused it " + std::to_string(busyRefusals + 1) +
                                      " times; try it again in a moment"
                                : std::string("TARVEN refused it");
    };
    if (frame.command == 0x7A) {
        // A refused factory reset is final: the instrument keeps its presets.
        model.factoryResetting = false;
        ++factoryResetGeneration;
        listRefreshSuppressed = false;
        finishOp(false, refusedText());
        return;
    }
    if (busyRefusals < op.maxRefusals) {
        ++busyRefusals;
        // No time-out runs during the 400 ms pause, as no answer is due.
        clearTimer(opTimer);
        // The refusal answered this send; until the resend nothing else can.
        opSent = false;
        host.log("DeviceSession: " + op.label + " refused, sending it again (" +
                 std::to_string(busyRefusals) + ")");
        const std::uint32_t generation = opGeneration;
        later(400, [this, generation] {
            if (generation != opGeneration || !busy || queue.empty()) return;
            // runNextOp raises the number again, so the resend keeps the generation of the first
            // send.
            --opGeneration;
            runNextOp();
        });
        return;
    }
    finishOp(false, refusedText());
}

// Keeps task steps 500 ms apart. A new call restarts the pause, and when it ends an op that was
// held back is started.
void DeviceSession::breather() {
    breathing = true;
    clearTimer(breatherTimer);
    breatherTimer = later(500, [this] {
        breatherTimer = -1;
        breathing = false;
        if (waiting && busy) runNextOp();
    });
}

// The sequence number rises even if the text is the same, so a repeated message still counts as a
// new one.
void DeviceSession::libraryStatus(const std::string& text, bool error) {
    model.libraryStatus = text;
    model.libraryError = error;
    ++model.libraryStatusSeq;
    if (error) host.log("DeviceSession: library: " + text);
    changed();
}

void DeviceSession::adminStatus(const std::string& text, bool error) {
    model.admin.status = text;
    model.admin.error = error;
    ++model.admin.statusSeq;
    changed();
}

// With no task named it returns early and reports no change.
void DeviceSession::clearTaskProgress() {
    if (model.libraryTask.empty()) return;
    model.libraryTask.clear();
    model.taskDone = 0;
    model.taskTotal = 0;
    changed();
}

} // namespace tarven
