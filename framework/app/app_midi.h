#pragma once
// The standalone's MIDI devices on RtMidi: one input whose channel messages go to the plug-in as host
// MIDI, and one output that takes the plug-in's MIDI output.
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "framework/midi.h"

class RtMidiIn;
class RtMidiOut;

namespace iplug {

class AppMidi {
public:
    // Ports for which it is true are not offered (the plug-in's own links, for one).
    using PortFilter = std::function<bool(const std::string& name)>;
    // Called on RtMidi's input thread.
    using InputHandler = std::function<void(const IMidiMsg& msg)>;

    AppMidi(std::string clientName, PortFilter hide);
    ~AppMidi();
    AppMidi(const AppMidi&) = delete;
    AppMidi& operator=(const AppMidi&) = delete;

    std::vector<std::string> inputPorts();
    std::vector<std::string> outputPorts();

    // "" closes. False with the reason when the port is not there or does not open.
    bool openInput(const std::string& name, InputHandler handler, std::string& error);
    bool openOutput(const std::string& name, std::string& error);
    void closeInput();
    void closeOutput();
    // False when no output is open or the message was not sent. Any thread.
    bool send(const IMidiMsg& msg);

    // The port of `names` that `wanted` names: the same text, or the same text before the trailing
    // client and port numbers (they change when devices are plugged in another order). -1 for none.
    static int matchPort(const std::vector<std::string>& names, const std::string& wanted);

private:
    std::string client;
    PortFilter hide;
    std::unique_ptr<RtMidiIn> input;
    InputHandler inputHandler;
    std::mutex outputLock;
    std::unique_ptr<RtMidiOut> output;
};

} // namespace iplug
