/*
 * Plays the plug-in's output through RtAudio on one stream, asked for at 48 kHz in blocks of 512
 * frames. open() replaces an earlier stream, finds the device by name, stores the render function
 * and starts; from then on the library's thread enters callback(), which hands the plug-in one
 * pointer per channel. The render function and the pointers must not change until close() has
 * stopped the stream. devices() probes with an object of its own and so leaves an open stream
 * alone.
 */
#include "framework/app/app_audio.h"

#include <cstring>
#include <utility>

#include <RtAudio.h>
#include <alsa/asoundlib.h>

namespace iplug {

namespace {
constexpr unsigned kRate = 48000;
constexpr unsigned kBlock = 512;

// Silent: the audio systems' own complaints are not for the user (the host logs one line).
void quietAlsa(const char*, int, const char*, int, const char*, ...) {}

// The first compiled audio system that has a device, in the library's own order (JACK, PulseAudio,
// ALSA), each asked with its warnings off.
std::unique_ptr<RtAudio> makeAudio() {
    // ALSA's error handler is process-wide, so a static sets it once however often this runs.
    static const bool silenced = [] {
        snd_lib_error_set_handler(quietAlsa);
        return true;
    }();
    (void)silenced;
    std::vector<RtAudio::Api> apis;
    RtAudio::getCompiledApi(apis);
    for (RtAudio::Api api : apis) {
        try {
            auto audio = std::make_unique<RtAudio>(api);
            audio->showWarnings(false);
            // A system without devices, or one that throws while it is tried, is passed over for
            // the next.
            if (audio->getDeviceCount() > 0) return audio;
        } catch (const std::exception&) {}
    }
    return nullptr;
}
} // namespace

AppAudio::AppAudio() = default;

AppAudio::~AppAudio() {
    close();
}

std::vector<std::string> AppAudio::devices() {
    std::vector<std::string> names;
    auto probe = makeAudio();
    if (!probe) return names;
    try {
        const unsigned count = probe->getDeviceCount();
        for (unsigned i = 0; i < count; ++i) {
            const RtAudio::DeviceInfo info = probe->getDeviceInfo(i);
            if (info.probed && info.outputChannels > 0 && !info.name.empty()) names.push_back(info.name);
        }
    } catch (const std::exception&) {}
    return names;
}

bool AppAudio::open(const std::string& device, int channels, Render fill, std::string& error) {
    close();
    audio = makeAudio();
    if (!audio) {
        error = "no audio device";
        return false;
    }
    try {
        const unsigned count = audio->getDeviceCount();
        if (count == 0) {
            error = "no audio device";
            audio.reset();
            return false;
        }
        // The default stands only when no name is given: a named device that is missing is an
        // error, not a reason to play elsewhere.
        unsigned id = audio->getDefaultOutputDevice();
        if (!device.empty()) {
            bool found = false;
            for (unsigned i = 0; i < count && !found; ++i) {
                const RtAudio::DeviceInfo info = audio->getDeviceInfo(i);
                if (info.probed && info.name == device) {
                    id = i;
                    found = true;
                }
            }
            if (!found) {
                error = "audio device \"" + device + "\" is not there";
                audio.reset();
                return false;
            }
        }
        RtAudio::StreamParameters out;
        out.deviceId = id;
        out.nChannels = static_cast<unsigned>(channels);
        RtAudio::StreamOptions options;
        options.flags = RTAUDIO_NONINTERLEAVED;
        options.streamName = "TARVEN Configurator";
        unsigned frames = kBlock;
        // Set before the stream starts, because callback() reads them on the audio thread; the
        // pointer list gets its size here so that no block has to allocate.
        render = std::move(fill);
        nChannels = channels;
        pointers.assign(static_cast<std::size_t>(channels), nullptr);
        audio->openStream(&out, nullptr, RTAUDIO_FLOAT64, kRate, &frames, &AppAudio::callback, this,
                          &options);
        // The library may change the rate and the frame count it was asked for, so both are taken
        // from the open stream.
        rate = audio->getStreamSampleRate();
        block = static_cast<int>(frames);
        audio->startStream();
    } catch (const std::exception& e) {
        error = e.what();
        audio.reset();
        return false;
    }
    isOpen = true;
    return true;
}

void AppAudio::close() {
    if (!audio) return;
    try {
        if (audio->isStreamRunning()) audio->stopStream();
        if (audio->isStreamOpen()) audio->closeStream();
    } catch (const std::exception&) {}
    audio.reset();
    isOpen = false;
}

int AppAudio::callback(void* out, void*, unsigned int frames, double, unsigned int, void* data) {
    auto* self = static_cast<AppAudio*>(data);
    auto* samples = static_cast<double*>(out);
    if (!samples) return 0;
    // The buffer holds the channels end to end: with 512 frames, channel 1 starts at sample 512.
    for (int c = 0; c < self->nChannels; ++c)
        self->pointers[static_cast<std::size_t>(c)] = samples + c * frames;
    // Without a render function the buffer is zeroed, since whatever it holds gets played.
    if (self->render)
        self->render(self->pointers.data(), self->nChannels, static_cast<int>(frames));
    else
        std::memset(samples, 0, sizeof(double) * frames * static_cast<unsigned>(self->nChannels));
    return 0;
}

} // namespace iplug
