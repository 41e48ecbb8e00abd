#pragma once
// The standalone's audio output on RtAudio: one stream of 64-bit non-interleaved channels whose
// blocks the plug-in fills.
#include <functional>
#include <memory>
#include <string>
#include <vector>

class RtAudio;

namespace iplug {

class AppAudio {
public:
    // Called on the audio thread: fill `channels` buffers of `frames` samples.
    using Render = std::function<void(double** outputs, int channels, int frames)>;

    AppAudio();
    ~AppAudio(); // stops the stream: no Render runs after it
    AppAudio(const AppAudio&) = delete;
    AppAudio& operator=(const AppAudio&) = delete;

    // Output devices by name.
    std::vector<std::string> devices();
    // "" picks the default output. False with the reason when nothing could be opened.
    bool open(const std::string& device, int channels, Render render, std::string& error);
    void close();
    bool running() const { return isOpen; }
    double sampleRate() const { return rate; }
    int blockSize() const { return block; }

private:
    static int callback(void* out, void* in, unsigned int frames, double time, unsigned int status,
                        void* self);

    std::unique_ptr<RtAudio> audio;
    Render render;
    int nChannels = 0;
    std::vector<double*> pointers;
    bool isOpen = false;
    double rate = 0;
    int block = 0;
};

} // namespace iplug
