// The core behind the page under test: an Instance on the simulated instrument, ticked every 5 ms of
// real time, whose web view is a browser driven by the test. Standard input and output carry one JSON
// object per line, so any page text or script survives the trip:
//   in:  {"t":"message","text":...}  a text the page posted
//        {"t":"answer","path":...}   the answer to the next (or the waiting) file dialog
//        {"t":"open","on":bool}      the editor opens or closes
//   out: {"t":"ready"}, {"t":"script","text":...}, {"t":"fitHeight","h":...},
//        {"t":"dialog","kind":"open"|"save"|"folder","title":...,"name":...,"patterns":[...]}
//        and, with --params, {"t":"params","rows":[...]} (the parameter table) before anything else.
// With --fake-loader the USB link is an in-memory firmware loader, so installations run to the end;
// --host NAME gives the host name a plug-in would report.
// A save dialog that has no answer waiting writes into the --save-dir folder under the proposed name;
// an open or folder dialog waits for its answer.
#include <poll.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/instance.h"
#include "app/services.h"
#include "device/simulated_transport.h"
#include "model/json_limits.h"
#include "model/param_table.h"
#include "model/preset_image.h"
#include "tests/support/fake_dfu_loader.h"

namespace {

using nlohmann::json;

// A line of the test's: a JSON object (nesting bounded while it is read), else null.
json lineObject(const std::string& line) {
    std::string error;
    auto value = tarven::parseBoundedJson(line, error);
    if (!value || !value->is_object()) return nullptr;
    return std::move(*value);
}

// A member of the type asked for, else the fallback.
std::string textOf(const json& j, const char* key, const std::string& fallback = "") {
    const auto it = j.find(key);
    return it != j.end() && it->is_string() ? it->get<std::string>() : fallback;
}
bool flagOf(const json& j, const char* key, bool fallback) {
    const auto it = j.find(key);
    return it != j.end() && it->is_boolean() ? it->get<bool>() : fallback;
}

void emit(const json& line) {
    std::string text = line.dump(-1, ' ', false, json::error_handler_t::replace);
    text += '\n';
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

// Reads standard input line by line without blocking the tick for longer than asked.
class LineReader {
public:
    // The next whole line within timeoutMs, or nothing; eof is set once input has ended.
    std::optional<std::string> next(int timeoutMs) {
        for (;;) {
            const auto nl = buffer.find('\n');
            if (nl != std::string::npos) {
                std::string line = buffer.substr(0, nl);
                buffer.erase(0, nl + 1);
                return line;
            }
            if (eof) return std::nullopt;
            pollfd p{STDIN_FILENO, POLLIN, 0};
            const int r = poll(&p, 1, timeoutMs);
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) return std::nullopt;
            char chunk[65536];
            const ssize_t n = read(STDIN_FILENO, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                eof = true;
                continue;
            }
            buffer.append(chunk, static_cast<std::size_t>(n));
            timeoutMs = 0;
        }
    }
    bool eof = false;

private:
    std::string buffer;
};

class PipeShell : public tarven::Instance::Shell {
public:
    void evaluateScript(const std::string& script) override { emit({{"t", "script"}, {"text", script}}); }
    double getParam(int index) override {
        return index >= 0 && index < tarven::hostParamCount ? params[static_cast<std::size_t>(index)] : 0.0;
    }
    void setParam(int index, double normalized) override {
        if (index >= 0 && index < tarven::hostParamCount)
            params[static_cast<std::size_t>(index)] = normalized;
    }
    void fitHeight(int height) override { emit({{"t", "fitHeight"}, {"h", height}}); }
    bool isStandalone() override { return true; }
    std::string hostName() override { return host; }
    std::string resourcesDir() override { return resources; }
    tarven::Usb* usb() override { return loader; }

    std::string resources;
    std::string host = "Standalone";
    tarven::Usb* loader = nullptr;

private:
    std::array<double, tarven::hostParamCount> params{};
};

// With the fake loader the simulated instrument stays away from MIDI while it is "in update mode", as
// the instrument does, until the installation waits for its restart; without this the core's
// once-a-second rescan would bring it back in the middle of the installation.
class UpdateModeSimulation : public tarven::SimulatedTransport {
public:
    using SimulatedTransport::SimulatedTransport;
    void rescan() override {
        if (inUpdateMode && !(model && model->firmwareUpdate.awaitingRestart)) return;
        inUpdateMode = false;
        SimulatedTransport::rescan();
    }
    void sendSysEx(unsigned char command, unsigned char a, unsigned char b, unsigned char c,
                   const std::vector<std::uint8_t>& payload) override {
        if (command != 0x79 || !connected) {
            SimulatedTransport::sendSysEx(command, a, b, c, payload);
            return;
        }
        inUpdateMode = true;
        host.setTimeout(300, [this] {
            if (!connected) return;
            connected = false;
            notifyConnectionChanged(false, "");
        });
    }
    const tarven::Model* model = nullptr;

private:
    bool inUpdateMode = false;
};

// Six voice groups, one voice each, at the rows' defaults with a few values apart so that views differ.
tarven::PresetImage startImage() {
    tarven::PresetImage image;
    image.name = "Glass Harp";
    image.header = {0, 0, 0, 1, 1, 0, 0, 0};
    for (int g = 0; g < 6; ++g) {
        tarven::VoiceGroup group;
        group.header[0] = static_cast<std::uint8_t>(g);
        group.voices = {static_cast<std::uint8_t>(g)};
        for (const auto& row : tarven::paramTable) {
            if (row.defaultValue < 0) continue;
            const auto at = tarven::resolveParam(row);
            const float x = tarven::midiToNormalized(row.defaultValue);
            if (at.kind == tarven::ParamKind::SoundParam)
                group.setSoundParam(at.index, x);
            else if (at.kind == tarven::ParamKind::VoiceField)
                group.setVoiceField(at.index, x);
        }
        group.setSoundParam(0, 0.1f * static_cast<float>(g + 1));
        group.setSoundParam(10, 0.25f);
        group.setSoundParam(15, 0.75f);
        image.groups.push_back(group);
    }
    return image;
}

json paramTableJson() {
    json rows = json::array();
    for (const auto& row : tarven::paramTable) {
        json labels = json::array();
        json values = json::array();
        for (int i = 0; i < row.listCount; ++i) {
            labels.push_back(row.listLabels[static_cast<std::size_t>(i)]);
            values.push_back(row.listValues[static_cast<std::size_t>(i)]);
        }
        rows.push_back({{"key", row.key},
                        {"label", row.label},
                        {"group", row.group},
                        {"cc", row.cc},
                        {"type", static_cast<int>(row.type)},
                        {"deviceParam", row.deviceParam},
                        {"defaultValue", row.defaultValue},
                        {"lfo", row.lfo},
                        {"listLabels", labels},
                        {"listValues", values}});
    }
    return rows;
}

// A proposed name as a plain file name inside the save folder, never a way out of it.
std::string safeFileName(const std::string& proposed) {
    std::string name = tarven::fileBaseName(proposed);
    if (name.empty() || name == "." || name == "..") name = "saved.bin";
    return name;
}

struct Options {
    std::string saveDir;
    std::string resources;
    std::string simulate = "1";
    std::string host = "Standalone";
    bool params = false;
    bool fakeLoader = false;
};

std::optional<Options> parseOptions(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool hasValue = i + 1 < argc;
        if (a == "--save-dir" && hasValue)
            o.saveDir = argv[++i];
        else if (a == "--resources" && hasValue)
            o.resources = argv[++i];
        else if (a == "--simulate" && hasValue)
            o.simulate = argv[++i];
        else if (a == "--params")
            o.params = true;
        else if (a == "--fake-loader")
            o.fakeLoader = true;
        else if (a == "--host" && hasValue)
            o.host = argv[++i];
        else {
            std::cerr << "pagehost: unknown argument '" << a << "'\n"
                      << "usage: pagehost [--save-dir DIR] [--resources DIR] [--simulate TEXT] [--params]"
                         " [--fake-loader] [--host NAME]\n";
            return std::nullopt;
        }
    }
    if (o.saveDir.empty()) o.saveDir = std::filesystem::temp_directory_path().string();
    return o;
}

} // namespace

int main(int argc, char** argv) {
    const auto options = parseOptions(argc, argv);
    if (!options) return 2;
    if (options->params) emit({{"t", "params"}, {"rows", paramTableJson()}});

    LineReader reader;
    std::deque<std::string> pending; // lines read while a dialog waited, handled after it
    std::deque<std::string> answers;

    // Takes the next answer line, keeping other lines for later; "" after 60 s without one.
    auto waitForAnswer = [&]() -> std::string {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (answers.empty() && !reader.eof && std::chrono::steady_clock::now() < until) {
            auto line = reader.next(100);
            if (!line) continue;
            const json j = lineObject(*line);
            if (textOf(j, "t") == "answer")
                answers.push_back(textOf(j, "path"));
            else
                pending.push_back(*line);
        }
        if (answers.empty()) return "";
        std::string path = answers.front();
        answers.pop_front();
        return path;
    };

    tarven::setDialogHandler([&](const tarven::DialogRequest& r) -> std::string {
        using Kind = tarven::DialogRequest::Kind;
        const char* kind = r.kind == Kind::Save ? "save" : r.kind == Kind::Folder ? "folder" : "open";
        emit({{"t", "dialog"},
              {"kind", kind},
              {"title", r.title},
              {"name", r.proposedName},
              {"patterns", r.patterns}});
        if (r.kind == Kind::Save && answers.empty())
            return (std::filesystem::path(options->saveDir) / safeFileName(r.proposedName)).string();
        return waitForAnswer();
    });

    PipeShell shell;
    shell.resources = options->resources;
    shell.host = options->host;
    std::unique_ptr<tarven::test::FakeDfuLoader> loader; // outlives the instance that uses it
    UpdateModeSimulation* simulation = nullptr;
    tarven::Instance::TransportFactory makeTransport;
    if (options->fakeLoader)
        makeTransport = [&](tarven::Host& host, tarven::Poster) -> std::unique_ptr<tarven::Transport> {
            auto sim = std::make_unique<UpdateModeSimulation>(host);
            sim->setInitImage(startImage().encode());
            if (options->simulate.find('.') != std::string::npos) sim->firmware = options->simulate;
            simulation = sim.get();
            return sim;
        };
    auto instance = std::make_unique<tarven::Instance>(shell, startImage().encode(), options->simulate,
                                                       tarven::Instance::Clock{}, makeTransport);
    if (options->fakeLoader) {
        loader = std::make_unique<tarven::test::FakeDfuLoader>(instance->poster(), false);
        shell.loader = loader.get();
        simulation->model = &instance->deviceModel();
    }
    instance->setPageOpen(true);
    emit({{"t", "ready"}});

    auto handle = [&](const std::string& line) {
        const json j = lineObject(line);
        if (!j.is_object()) {
            std::cerr << "pagehost: not a JSON object: " << line.substr(0, 200) << "\n";
            return;
        }
        const std::string t = textOf(j, "t");
        if (t == "message" && j.contains("text") && j["text"].is_string()) {
            instance->onMessage(j["text"].get<std::string>());
        } else if (t == "answer") {
            answers.push_back(textOf(j, "path"));
        } else if (t == "open") {
            instance->setPageOpen(flagOf(j, "on", true));
        } else {
            std::cerr << "pagehost: unknown line type '" << t << "'\n";
        }
    };

    using clock = std::chrono::steady_clock;
    auto nextTick = clock::now();
    while (!(reader.eof && pending.empty())) {
        while (!pending.empty()) {
            const std::string line = pending.front();
            pending.pop_front();
            handle(line);
        }
        const auto now = clock::now();
        if (now >= nextTick) {
            instance->tick();
            nextTick = std::max(nextTick + std::chrono::milliseconds(5), now);
            continue;
        }
        const int waitMs =
            static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(nextTick - now).count());
        if (auto line = reader.next(waitMs)) handle(*line);
    }
    instance.reset();
    tarven::setDialogHandler({});
    // Fetches and the opener's reaper end before the program does (the leak check sees the rest).
    if (!tarven::waitForDetachedThreads(10000)) {
        std::cerr << "pagehost: a detached thread still runs\n";
        return 3;
    }
    return 0;
}
