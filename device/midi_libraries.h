#pragma once
// The libraries below RtMidi (ALSA, JACK) print their complaints on standard error, which in a
// plug-in is the host's. These keep them off it and ask whether a MIDI system is there at all.
#include <cstdarg>
#include <string>
#include <vector>

namespace tarven {

// While one lives on a thread, what ALSA and JACK report for calls made on that thread is collected
// here instead of printed. ALSA's handler is the thread's own; JACK's functions are the process's,
// put back as they were when the last collection on any thread ends, and messages of threads that
// collect nothing pass on to them. Collections nest: an inner one keeps what it gathers.
class MidiLibraryMessages {
public:
    MidiLibraryMessages();
    ~MidiLibraryMessages();
    MidiLibraryMessages(const MidiLibraryMessages&) = delete;
    MidiLibraryMessages& operator=(const MidiLibraryMessages&) = delete;

    // What was collected since the last call.
    std::vector<std::string> take();

    // Adds a line to the thread's current collection; false when the thread collects nothing.
    static bool add(std::string line);

private:
    using AlsaHandler = void (*)(const char*, int, const char*, int, const char*, va_list);
    MidiLibraryMessages* outer;
    AlsaHandler outerAlsaHandler;
    std::vector<std::string> lines;
};

// Whether ALSA's sequencer opens, and whether a JACK server answers (never started for the
// question). What the libraries say while they are asked is dropped: the answer says it.
bool alsaSequencerOpens();
bool jackServerAnswers(const std::string& clientName);

// ALSA keeps its parsed configuration for the process's life, out of reach once ALSA is unloaded:
// a module that brought ALSA into the process frees it as it goes, or every load leaves one behind.
// Left alone when ALSA was loaded before the module that holds this code (its owner still uses it).
void releaseAlsaConfiguration();

} // namespace tarven
