/*
 * Drives a CLAP plug-in from a test and turns breaches of host rules into gtest failures. The C
 * records handed to the plug-in carry a pointer back to their C++ object, which static callbacks
 * use to reach its state. Calls run in order: load the module, attach a plug-in, init, then
 * process, flush or the loop functions, which run timers, fds and callbacks when the test asks.
 * One mutex guards the tables and logs that callbacks fill, while plain counters are atomic. Event
 * builders supply the input, and pushed output is copied and checked after each call.
 */
#include "tests/support/clap_test_host.h"

#include <dlfcn.h>
#include <poll.h>

#include <gtest/gtest.h>

namespace tarven::test {

// A failed load leaves both handle and entry null and the reason in loadError; loadError stays
// empty when the entry was found. The constructor does not throw, so a test has to look at entry()
// or error() first.
ClapModuleFile::ClapModuleFile(const std::string& path) {
    // RTLD_NOW resolves the module's undefined functions here, so a missing one is a load error
    // with a text instead of a crash in a later call. RTLD_LOCAL keeps its symbols out of the
    // lookup for modules loaded later.
    handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* e = dlerror();
        loadError = e ? e : "dlopen failed";
        return;
    }
    // When the symbol is missing the handle is kept, so the destructor still unloads the module.
    entryRecord = static_cast<const clap::PluginEntry*>(dlsym(handle, "clap_entry"));
    if (!entryRecord) loadError = "no clap_entry symbol";
}

// The entry record lies inside the module, so neither it nor a plug-in made from it may be used
// after this.
ClapModuleFile::~ClapModuleFile() {
    if (handle) dlclose(handle);
}

// The record holds this object's address, so the list has to stay where it was built for as long
// as input() is in use.
EventList::EventList() {
    in.ctx = this;
    in.size = &EventList::size;
    in.get = &EventList::get;
}

std::uint32_t EventList::size(const clap::InputEvents* list) {
    return static_cast<std::uint32_t>(static_cast<EventList*>(list->ctx)->events.size());
}

// The returned pointer leads into the list's own copy of the bytes and dies with clear(). An index
// at or past the end gives null.
const clap::EventHeader* EventList::get(const clap::InputEvents* list, std::uint32_t index) {
    auto* self = static_cast<EventList*>(list->ctx);
    if (index >= self->events.size()) return nullptr;
    return reinterpret_cast<const clap::EventHeader*>(self->events[index].data());
}

OutputList::OutputList() {
    out.ctx = this;
    out.tryPush = &OutputList::tryPush;
}

// Comparing the function pointer identifies the record before its ctx is cast; a record with
// another tryPush, or a null one, gives null.
OutputList* OutputList::from(const clap::OutputEvents* list) {
    return list && list->tryPush == &OutputList::tryPush ? static_cast<OutputList*>(list->ctx) : nullptr;
}

// An event out of order is still stored and accepted, so the plug-in carries on and checkOrder
// reports it after the call. Equal times are in order. With pushes at 5, 3 and 4, only the 3 is
// noted, since lastTime then becomes 3.
bool OutputList::tryPush(const clap::OutputEvents* list, const clap::EventHeader* event) {
    auto* self = static_cast<OutputList*>(list->ctx);
    // Attempts count from 0 over the list's whole life, not per call: refuseAt = 2 refuses the
    // third push, and the fourth is accepted again. A refused push changes neither events nor
    // lastTime.
    if (self->attempts++ == self->refuseAt) return false;
    if (!event || event->size < sizeof(clap::EventHeader)) return false;
    if (event->time < self->lastTime)
        self->disorder.push_back("event of type " + std::to_string(event->type) + " at " +
                                 std::to_string(event->time) + " after one at " +
                                 std::to_string(self->lastTime));
    self->lastTime = event->time;
    const auto* p = reinterpret_cast<const std::uint8_t*>(event);
    // The event's own size decides how much is copied, so the fields behind the header are kept as
    // well.
    self->events.emplace_back(p, p + event->size);
    return true;
}

namespace {
// The record takes time before type, the reverse of this function's arguments.
clap::EventHeader header(std::uint32_t size, std::uint16_t type, std::uint32_t time) {
    return clap::EventHeader{size, time, clap::coreEventSpace, type, 0};
}
} // namespace

clap::EventNote noteEvent(std::uint16_t type, int channel, int key, double velocity, std::uint32_t time) {
    clap::EventNote e{};
    e.header = header(sizeof e, type, time);
    // In CLAP -1 stands for an unspecified note id, so the note is matched by port, channel and
    // key.
    e.noteId = -1;
    e.portIndex = 0;
    e.channel = static_cast<std::int16_t>(channel);
    e.key = static_cast<std::int16_t>(key);
    e.velocity = velocity;
    return e;
}

clap::EventMidi midiEvent(std::uint8_t status, std::uint8_t data1, std::uint8_t data2, std::uint32_t time) {
    clap::EventMidi e{};
    e.header = header(sizeof e, clap::event::midi, time);
    e.data[0] = status;
    e.data[1] = data1;
    e.data[2] = data2;
    return e;
}

clap::EventParamValue paramEvent(clap::Id id, double value, std::uint32_t time) {
    clap::EventParamValue e{};
    e.header = header(sizeof e, clap::event::paramValue, time);
    e.paramId = id;
    // With -1 in all four fields the value addresses the parameter as a whole, not a single note
    // or voice.
    e.noteId = -1;
    e.portIndex = -1;
    e.channel = -1;
    e.key = -1;
    e.value = value;
    return e;
}

clap::EventTransport transportEvent(bool playing, double tempo) {
    clap::EventTransport e{};
    e.header = header(sizeof e, clap::event::transport, 0);
    // A plug-in may read the tempo only when its flag is set, so the flag is there whether or not
    // the transport plays.
    e.flags = clap::transportflag::hasTempo | (playing ? clap::transportflag::isPlaying : 0u);
    e.tempo = tempo;
    e.tsigNum = 4;
    e.tsigDenom = 4;
    return e;
}

// The thread that constructs the host becomes its main thread, and later registrations are
// measured against it.
ClapTestHost::ClapTestHost(Offer o) : offer(o), mainThread(std::this_thread::get_id()) {
    record.clapVersion = clap::abiVersion;
    record.hostData = this;
    record.name = "tarven-test-host";
    record.vendor = "tests";
    record.url = "";
    record.version = "1.0";
    record.getExtension = &ClapTestHost::getExtension;
    record.requestRestart = [](const clap::Host*) {};
    record.requestProcess = [](const clap::Host*) {};
    // CLAP allows this request from any thread, hence the atomics. Several requests before the
    // next runCallback leave one pending run but are each counted.
    record.requestCallback = [](const clap::Host* h) {
        ++self(h).callbacks;
        self(h).callbackPending = true;
    };
}

// The extension records are static and shared by all hosts, so their lambdas capture nothing and
// find their host through hostData. A withheld extension looks to the plug-in like an unknown one:
// null.
const void* ClapTestHost::getExtension(const clap::Host* h, const char* id) {
    if (!h || !id) return nullptr;
    const Offer& offer = self(h).offer;
    // Any thread but the constructing one counts as the audio thread, so a process call made on
    // the main thread sees the audio check answer false.
    static const clap::HostThreadCheck threadCheck{
        [](const clap::Host* h) { return std::this_thread::get_id() == self(h).mainThread; },
        [](const clap::Host* h) { return std::this_thread::get_id() != self(h).mainThread; }};
    static const clap::HostTimerSupport timers{
        [](const clap::Host* h, std::uint32_t period, clap::Id* timerId) {
            ClapTestHost& s = self(h);
            if (!timerId || !s.mayRegister("register_timer", s.pluginTimers)) return false;
            std::lock_guard lock(s.mutex);
            *timerId = s.nextTimer++;
            // Ids count up from 7 and are not handed out again after an unregister. The period is
            // only recorded, since fireTimers runs timers regardless of it.
            s.timerTable[*timerId] = period;
            s.periods.push_back(period);
            return true;
        },
        [](const clap::Host* h, clap::Id timerId) {
            ClapTestHost& s = self(h);
            std::lock_guard lock(s.mutex);
            return s.timerTable.erase(timerId) == 1;
        }};
    static const clap::HostPosixFdSupport fds{[](const clap::Host* h, int fd, std::uint32_t flags) {
                                                  ClapTestHost& s = self(h);
                                                  if (!s.mayRegister("register_fd", s.pluginFds))
                                                      return false;
                                                  std::lock_guard lock(s.mutex);
                                                  // Registering an fd twice returns false and keeps
                                                  // the first flags.
                                                  return s.fdTable.emplace(fd, flags).second;
                                              },
                                              [](const clap::Host* h, int fd, std::uint32_t flags) {
                                                  ClapTestHost& s = self(h);
                                                  std::lock_guard lock(s.mutex);
                                                  auto it = s.fdTable.find(fd);
                                                  if (it == s.fdTable.end()) return false;
                                                  it->second = flags;
                                                  return true;
                                              },
                                              [](const clap::Host* h, int fd) {
                                                  ClapTestHost& s = self(h);
                                                  // The wrong thread fails the test, but the fd is
                                                  // still removed.
                                                  if (std::this_thread::get_id() != s.mainThread)
                                                      ADD_FAILURE() << "unregister_fd called outside the "
                                                                       "main thread";
                                                  std::lock_guard lock(s.mutex);
                                                  return s.fdTable.erase(fd) == 1;
                                              }};
    static const clap::HostParams params{[](const clap::Host* h, std::uint32_t flags) {
                                             ClapTestHost& s = self(h);
                                             std::lock_guard lock(s.mutex);
                                             s.rescanFlags.push_back(flags);
                                         },
                                         [](const clap::Host*, clap::Id, std::uint32_t) {},
                                         [](const clap::Host* h) { ++self(h).flushes; }};
    static const clap::HostState state{[](const clap::Host* h) { ++self(h).dirty; }};
    static const clap::HostLog log{[](const clap::Host* h, clap::LogSeverity, const char* message) {
        ClapTestHost& s = self(h);
        std::lock_guard lock(s.mutex);
        s.logs.emplace_back(message ? message : "");
    }};
    static const clap::HostGui gui{[](const clap::Host*) {},
                                   [](const clap::Host* h, std::uint32_t w, std::uint32_t hgt) {
                                       ClapTestHost& s = self(h);
                                       std::lock_guard lock(s.mutex);
                                       // The request is recorded and granted, but no window
                                       // changes; the test has to carry out the resize itself.
                                       s.resizes.emplace_back(w, hgt);
                                       return true;
                                   },
                                   [](const clap::Host*) { return true; },
                                   [](const clap::Host*) { return true; }, [](const clap::Host*, bool) {}};
    static const clap::HostLatency latency{[](const clap::Host*) {}};

    // As a std::string the id is compared by its text, not by its address.
    const std::string name = id;
    if (name == clap::ext::threadCheck && offer.threadCheck) return &threadCheck;
    if (name == clap::ext::timerSupport && offer.timerSupport) return &timers;
    if (name == clap::ext::posixFdSupport && offer.posixFd) return &fds;
    if (name == clap::ext::params && offer.params) return &params;
    if (name == clap::ext::state && offer.state) return &state;
    if (name == clap::ext::log && offer.log) return &log;
    if (name == clap::ext::gui && offer.gui) return &gui;
    if (name == clap::ext::latency && offer.latency) return &latency;
    return nullptr;
}

// Until the lookups below, both receivers are null, which is how mayRegister recognises a
// registration made inside init. They are looked up even when init fails.
bool ClapTestHost::init() {
    if (!plugin) return false;
    const bool ok = plugin->init(plugin);
    pluginTimers = plugin->getExtension(plugin, clap::ext::timerSupport);
    pluginFds = plugin->getExtension(plugin, clap::ext::posixFdSupport);
    return ok;
}

// ADD_FAILURE does not stop the test, so the false result is what makes the caller refuse the
// registration.
bool ClapTestHost::mayRegister(const char* what, const void* receiver) {
    if (std::this_thread::get_id() != mainThread) {
        ADD_FAILURE() << what << " called outside the main thread";
        return false;
    }
    if (!receiver) {
        ADD_FAILURE() << what << " called before the host knew the plug-in's extension for it (inside "
                      << "init, or without one)";
        return false;
    }
    return true;
}

void ClapTestHost::checkOrder(OutputList& out, const char* call) {
    for (const std::string& d : out.disorder) ADD_FAILURE() << call << ": output out of time order: " << d;
    // Cleared so that the next call on the same list does not report the same events again.
    out.disorder.clear();
}

// Needs an attached plug-in. An output record that is not an OutputList is passed through
// unchecked.
clap::ProcessStatus ClapTestHost::process(const clap::Process& process) {
    OutputList* out = OutputList::from(process.outEvents);
    // Without this, an event at 0 would be measured against the last time of the previous block
    // and reported as going back.
    if (out) out->begin();
    const clap::ProcessStatus status = plugin->process(plugin, &process);
    if (!out) return status;
    checkOrder(*out, "process");
    for (std::size_t i = out->firstOfCall; i < out->events.size(); ++i) {
        clap::EventHeader h;
        std::memcpy(&h, out->events[i].data(), sizeof h);
        // Times are offsets into the block: with 64 frames, 63 passes and 64 fails. A block of 0
        // frames has no such limit.
        if (process.framesCount > 0 && h.time >= process.framesCount)
            ADD_FAILURE() << "process: output event at " << h.time << " in a block of "
                          << process.framesCount;
    }
    return status;
}

// Does nothing when the plug-in has no params extension. A flush has no block length, so only the
// order of times is checked.
void ClapTestHost::flush(const EventList& in, OutputList& out) {
    const auto* params =
        static_cast<const clap::PluginParams*>(plugin->getExtension(plugin, clap::ext::params));
    if (!params) return;
    out.begin();
    params->flush(plugin, in.input(), out.output());
    checkOrder(out, "flush");
}

int ClapTestHost::fireTimers() {
    // The ids are copied and the lock released before any onTimer, because the plug-in may
    // register or unregister a timer in there and would deadlock on the mutex. A timer added
    // during the round waits for the next one.
    std::vector<clap::Id> ids;
    {
        std::lock_guard lock(mutex);
        for (const auto& [id, period] : timerTable) ids.push_back(id);
    }
    if (!plugin) return 0;
    auto* ext =
        static_cast<const clap::PluginTimerSupport*>(plugin->getExtension(plugin, clap::ext::timerSupport));
    if (!ext || !ext->onTimer) return 0;
    for (clap::Id id : ids) ext->onTimer(plugin, id);
    return static_cast<int>(ids.size());
}

bool ClapTestHost::runCallback() {
    // The flag is cleared before the call, so a request made inside onMainThread stays pending for
    // the next runCallback. Without a plug-in it is left untouched.
    if (!plugin || !callbackPending.exchange(false)) return false;
    plugin->onMainThread(plugin);
    return true;
}

int ClapTestHost::pollFds(int timeoutMs) {
    std::vector<pollfd> polls;
    {
        // The fds are copied for the same reason as the timers: poll may wait and onFd may change
        // the table, both without the lock.
        std::lock_guard lock(mutex);
        for (const auto& [fd, flags] : fdTable) {
            short events = 0;
            if (flags & clap::fdflag::read) events |= POLLIN;
            if (flags & clap::fdflag::write) events |= POLLOUT;
            polls.push_back(pollfd{fd, events, 0});
        }
    }
    if (polls.empty() || !plugin) return 0;
    // A timeout and a failed poll both count as nothing handled.
    if (poll(polls.data(), polls.size(), timeoutMs) <= 0) return 0;
    auto* ext = static_cast<const clap::PluginPosixFdSupport*>(
        plugin->getExtension(plugin, clap::ext::posixFdSupport));
    int handled = 0;
    for (const pollfd& p : polls) {
        if (!p.revents) continue;
        std::uint32_t flags = 0;
        if (p.revents & POLLIN) flags |= clap::fdflag::read;
        if (p.revents & POLLOUT) flags |= clap::fdflag::write;
        // poll reports these three even when they were not asked for, so an fd registered for
        // reading alone can arrive with the error flag.
        if (p.revents & (POLLERR | POLLHUP | POLLNVAL)) flags |= clap::fdflag::error;
        if (ext && ext->onFd) ext->onFd(plugin, p.fd, flags);
        // Counts fds with events, even if the plug-in offers no onFd to receive them.
        ++handled;
    }
    return handled;
}

std::set<clap::Id> ClapTestHost::timers() const {
    std::lock_guard lock(mutex);
    std::set<clap::Id> ids;
    for (const auto& [id, period] : timerTable) ids.insert(id);
    return ids;
}

// A copy, so a test can walk it while the plug-in changes the table.
std::map<int, std::uint32_t> ClapTestHost::fds() const {
    std::lock_guard lock(mutex);
    return fdTable;
}

std::vector<std::string> ClapTestHost::logLines() const {
    std::lock_guard lock(mutex);
    return logs;
}

std::vector<std::pair<std::uint32_t, std::uint32_t>> ClapTestHost::resizeRequests() const {
    std::lock_guard lock(mutex);
    return resizes;
}

std::vector<std::uint32_t> ClapTestHost::rescans() const {
    std::lock_guard lock(mutex);
    return rescanFlags;
}

// Holds one entry per successful registration in order, including timers unregistered since;
// timers() shows those still registered.
std::vector<std::uint32_t> ClapTestHost::timerPeriods() const {
    std::lock_guard lock(mutex);
    return periods;
}

} // namespace tarven::test
