/*
 * Catches ALSA and JACK messages by pointing both libraries' printers at functions that hand each
 * line to the calling thread's innermost collection. A thread-local pointer names that collection,
 * and each collection remembers the one outside it, so they form a stack per thread. The JACK
 * printers are shared by the process and therefore counted under a mutex. The two probes open and
 * close a connection inside a collection of their own, and the last function decides from library
 * load order whether to free ALSA's configuration.
 */
#include "device/midi_libraries.h"

#include <alsa/asoundlib.h>
#include <dlfcn.h>
#include <jack/jack.h>
#include <link.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <utility>

// ALSA's header declares this one outside its C linkage block; the library exports it as C.
extern "C" snd_local_error_handler_t
alsaSetLocalHandler(snd_local_error_handler_t handler) __asm__("snd_lib_error_set_local");

namespace tarven {

namespace {

thread_local MidiLibraryMessages* current = nullptr;

// A collection holds a few dozen lines; a library that keeps talking is cut off there.
constexpr std::size_t lineLimit = 64;

void onAlsaMessage(const char*, int, const char* function, int err, const char* format, va_list args) {
    // Longer messages are cut to 511 characters plus the terminator.
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    std::string line = "ALSA: ";
    if (function) line += std::string(function) + ": ";
    line += text;
    if (err) line += std::string(": ") + snd_strerror(err);
    MidiLibraryMessages::add(std::move(line));
}

using JackPrinter = void (*)(const char*);

// JACK's printers are the process's: ours while any thread collects, then the ones before.
struct JackRouting {
    std::mutex mutex;
    int users = 0;
    // Atomic because the JACK printers read these without taking the mutex.
    std::atomic<JackPrinter> error{nullptr};
    std::atomic<JackPrinter> info{nullptr};
};

JackRouting& jackRouting() {
    static JackRouting routing;
    return routing;
}

void onJackError(const char* text) {
    if (MidiLibraryMessages::add(std::string("JACK: ") + (text ? text : ""))) return;
    if (const JackPrinter before = jackRouting().error.load()) before(text);
}

void onJackInfo(const char* text) {
    if (MidiLibraryMessages::add(std::string("JACK: ") + (text ? text : ""))) return;
    if (const JackPrinter before = jackRouting().info.load()) before(text);
}

// An index of -1 means the object has not been found.
struct LoadOrder {
    const void* code;
    int index = 0;
    int ours = -1;
    int alsa = -1;
};

bool holds(const dl_phdr_info* info, const void* address) {
    const auto at = reinterpret_cast<ElfW(Addr)>(address);
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& segment = info->dlpi_phdr[i];
        if (segment.p_type != PT_LOAD) continue;
        const ElfW(Addr) start = info->dlpi_addr + segment.p_vaddr;
        // The end is exclusive: a segment at 0x1000 of size 0x200 holds 0x11ff but not 0x1200.
        if (at >= start && at < start + segment.p_memsz) return true;
    }
    return false;
}

} // namespace

MidiLibraryMessages::MidiLibraryMessages() : outer(current), outerAlsaHandler(nullptr) {
    current = this;
    outerAlsaHandler = alsaSetLocalHandler(onAlsaMessage);
    JackRouting& jack = jackRouting();
    std::lock_guard<std::mutex> lock(jack.mutex);
    // Only the first user saves the printers. A second one would save onJackError as its own
    // predecessor, and forwarding would then call itself without end.
    if (jack.users++ == 0) {
        jack.error = jack_error_callback;
        jack.info = jack_info_callback;
        jack_set_error_function(onJackError);
        jack_set_info_function(onJackInfo);
    }
}

// Must run on the constructing thread, innermost collection first, since the handler and pointer
// restored here belong to that thread.
MidiLibraryMessages::~MidiLibraryMessages() {
    {
        JackRouting& jack = jackRouting();
        std::lock_guard<std::mutex> lock(jack.mutex);
        // Put back only what is still ours: a printer set since then (the host's) stays.
        if (--jack.users == 0) {
            if (jack_error_callback == onJackError) jack_set_error_function(jack.error.load());
            if (jack_info_callback == onJackInfo) jack_set_info_function(jack.info.load());
        }
    }
    alsaSetLocalHandler(outerAlsaHandler);
    current = outer;
}

std::vector<std::string> MidiLibraryMessages::take() {
    return std::exchange(lines, {});
}

bool MidiLibraryMessages::add(std::string line) {
    if (!current) return false;
    // A line past the limit is dropped yet still counts as taken, so the JACK printers don't pass
    // it on.
    if (current->lines.size() < lineLimit) current->lines.push_back(std::move(line));
    return true;
}

bool alsaSequencerOpens() {
    // Declared first, so it outlives the close below and catches its messages too.
    MidiLibraryMessages quiet;
    snd_seq_t* seq = nullptr;
    if (snd_seq_open(&seq, "default", SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK) < 0) return false;
    snd_seq_close(seq);
    return true;
}

bool jackServerAnswers(const std::string& clientName) {
    MidiLibraryMessages quiet;
    jack_status_t status{};
    jack_client_t* client = jack_client_open(clientName.c_str(), JackNoStartServer, &status);
    if (!client) return false;
    jack_client_close(client);
    return true;
}

void releaseAlsaConfiguration() {
    // The loader lists objects in load order, and an object's libraries come after it.
    LoadOrder order{reinterpret_cast<const void*>(&releaseAlsaConfiguration)};
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* data) {
            auto& o = *static_cast<LoadOrder*>(data);
            if (o.ours < 0 && holds(info, o.code)) o.ours = o.index;
            if (o.alsa < 0 && info->dlpi_name && std::strstr(info->dlpi_name, "/libasound.so"))
                o.alsa = o.index;
            // Counts every object, matched or not, so the two indices compare as load positions.
            ++o.index;
            return 0;
        },
        &order);
    // With ours at 5, ALSA at 9 is freed, while ALSA at 3 or not found (-1) is left alone.
    if (order.ours >= 0 && order.alsa > order.ours) snd_config_update_free_global();
}

} // namespace tarven
