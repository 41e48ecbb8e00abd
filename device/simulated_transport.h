#pragma once
// The instrument played inside the program: a small model of it that answers the command set after
// fixed delays, always through Host timers, so the configurator runs and is tested without hardware.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "device/host.h"
#include "device/transport.h"
#include "model/manifest.h"
#include "model/preset_image.h"

namespace tarven {

// 14-bit values as the instrument sends them: high 7 bits first.
std::vector<std::uint8_t> pack14(int value);
int unpack14(const std::vector<std::uint8_t>& bytes);

class SimulatedTransport : public Transport {
public:
    static constexpr const char* simulatedPortName = "TARVEN (simulated)";
    // Six banks of six subs of six presets.
    static constexpr int slotCount = 216;

    explicit SimulatedTransport(Host& host);
    ~SimulatedTransport() override;
    SimulatedTransport(const SimulatedTransport&) = delete;
    SimulatedTransport& operator=(const SimulatedTransport&) = delete;

    void setInitImage(const std::vector<std::uint8_t>& bytes);

    void rescan() override;
    bool isConnected() override { return connected; }
    std::string portName() override { return connected ? simulatedPortName : ""; }
    void sendControlChange(int channel, int controller, int value) override;
    void sendProgramChange(int channel, int bankMsb, int bankLsb, int program) override;
    void sendNote(int channel, int note, int velocity, bool on) override;
    // Raw bytes and pitch bend are accepted and dropped without an answer.
    void sendRaw(const unsigned char*, int) override {}
    void sendPitchBend(int, int) override {}
    void sendSysEx(unsigned char command, unsigned char a, unsigned char b, unsigned char c,
                   const std::vector<std::uint8_t>& payload) override;
    void sendPaced(unsigned char command, unsigned char a, unsigned char b, unsigned char c,
                   const std::vector<std::vector<std::uint8_t>>& payloads) override;
    void sendSystemReset() override;

    // The simulated state; the Instance replaces `firmware`, tests read the rest.
    Host& host;
    bool connected = false;
    std::shared_ptr<std::uint32_t> generation;
    std::optional<PresetImage> editBuffer;
    std::optional<PresetImage> initPreset;
    std::vector<LibraryEntry> slots;
    std::map<int, std::vector<std::uint8_t>> slotImages;
    std::vector<std::uint8_t> settings;
    std::string serial;
    std::string deviceId = "5a1e0000-5e1f-4c0d-9e11-000000000001";
    std::string firmware = "1.2.0";
    std::string build = "2610021200";
    int mode = 0;
    int selectedGroup = 0;
    bool edited = false;
    double listBusyUntil = 0;
    int presetChannel = 0;
    std::vector<int> groupChannels{1, 2, 3, 4, 5, 6};
    int local = 1;
    int pgmIn = 1;
    int pgmOut = 1;
    int catchup = 1;
    int brightness = 2;
    int mpe = 0;
    int catchupDelta = 819;
    int moveDetectDelta = 80;
    int moveThreshold = 128;
    int moveHysteresis = 62;
    int extraSwitch = 1;
    int thdLevel = 2;
    int extInConsumerLevel = 1;
    int voiceLevelExponent = 0;
    int powerUps = 17;
    int totalMinutes = 4321;
    double poweredAt = 0; // on the host's clock, which may have run for hours already

    std::vector<std::uint8_t> buildManifest() const;
    std::optional<PresetImage> loadSlotImage(int bank, int sub, int preset) const;

private:
    using Bytes = std::vector<std::uint8_t>;

    // Slot index of an address, or -1 when a component is above 5: such addresses must not alias
    // onto another slot.
    static int slotOf(int bank, int sub, int preset);

    void later(int ms, std::function<void()> fn);
    void reply(std::uint8_t command, std::uint8_t a, std::uint8_t b, std::uint8_t c, Bytes payload, int ms);
    void replyValue(int type, int group, int c, int value);
    void replyChunked(std::uint8_t command, std::uint8_t a, std::uint8_t b, std::uint8_t c,
                      const Bytes& bytes);
    // Due after 4 ms: later than a value queued at the same moment, which takes 3 ms, and earlier
    // than the first chunk of a long answer, which takes 6.
    void replyStatus(std::uint8_t command, bool accepted) {
        reply(command, 0, 0, 0, {static_cast<std::uint8_t>(accepted ? 1 : 0)}, 4);
    }
    void notifyConnection(bool on);
    void connectJob();
    void disconnectJob();
    void seedSlots();
    void markEdited();
    std::vector<int> targetGroups(int group) const;

    // Commands (simulated_commands.cpp).
    void answer(const sysex::Frame& f);
    void slotTransfer(const sysex::Frame& f);
    void slotTexts(const sysex::Frame& f);
    void deleteSlot(const sysex::Frame& f);
    void groupControl(const sysex::Frame& f);
    void modulationDepth(const sysex::Frame& f);
    void panelKey(int key, bool pressed);
    void presetFlags(const sysex::Frame& f);
    void unison(const sysex::Frame& f);
    void answerSettings();
    void upload(const sysex::Frame& head, const std::vector<Bytes>& payloads);
    Bytes diagnostics();
};

} // namespace tarven
