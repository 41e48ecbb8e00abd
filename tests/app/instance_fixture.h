#pragma once
// An Instance with the recording shell on virtual time, driven by ticks and page messages.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/instance.h"
#include "model/preset_image.h"
#include "tests/support/recording_shell.h"

namespace tarven::test {

// Six voice groups, each with one voice and a few values set apart from the defaults.
inline PresetImage sixGroupImage(const std::string& name = "Init") {
    PresetImage image;
    image.name = name;
    image.header = {0, 0, 0, 1, 1, 0, 0, 0};
    for (int g = 0; g < 6; ++g) {
        VoiceGroup group;
        group.header[0] = static_cast<std::uint8_t>(g);
        group.voices = {static_cast<std::uint8_t>(g)};
        group.setSoundParam(0, 0.1f * static_cast<float>(g + 1));
        image.groups.push_back(group);
    }
    return image;
}

class InstanceFixture : public ::testing::Test {
protected:
    void TearDown() override { instance.reset(); }

    void make(std::string simulate = "1", std::vector<std::uint8_t> image = {},
              Instance::TransportFactory factory = {}) {
        instance = std::make_unique<Instance>(shell, std::move(image), std::move(simulate), clock.clock(),
                                              std::move(factory));
    }
    void tick(double ms = 5) {
        clock.advance(ms);
        instance->tick();
    }
    // Ticks every 5 ms for ms milliseconds.
    void run(double ms) {
        for (double t = 0; t < ms; t += 5) tick(5);
    }
    // Ticks until done() holds, at most limitMs of virtual time.
    template <class Done> bool runUntil(Done done, double limitMs = 60000) {
        for (double t = 0; t < limitMs; t += 5) {
            if (done()) return true;
            tick(5);
        }
        return done();
    }

    bool message(const nlohmann::json& m) { return instance->onMessage(m.dump()); }
    // Sends one call and returns the JSON text of its reply ("" when there was none).
    std::string callText(const std::string& name, const nlohmann::json& args = nlohmann::json::array(),
                         int id = 7) {
        const auto before = shell.replies().size();
        message({{"msg", "TARVEN"}, {"id", id}, {"name", name}, {"args", args}});
        const auto replies = shell.replies();
        for (std::size_t i = before; i < replies.size(); ++i)
            if (replies[i].id == id) return replies[i].json;
        return "";
    }
    nlohmann::json call(const std::string& name, const nlohmann::json& args = nlohmann::json::array(),
                        int id = 7) {
        const std::string text = callText(name, args, id);
        return text.empty() ? nlohmann::json() : nlohmann::json::parse(text);
    }
    void gesture(const nlohmann::json& g) { call("gesture", nlohmann::json::array({g})); }

    Model& model() { return InstanceProbe::model(*instance); }

    TestClock clock;
    RecordingShell shell;
    std::unique_ptr<Instance> instance;
};

} // namespace tarven::test
