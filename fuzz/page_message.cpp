// Arbitrary text as a message from the page, into an Instance on a simulated instrument that has just
// connected, then a tick; then the same text in an envelope, and nested deep. The Instance is built for
// each input, so that a saved input replays alone.
// The file dialogs are answered "cancelled" and the desktop opener is out of reach.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "app/instance.h"
#include "app/services.h"
#include "tests/support/recording_shell.h"

using namespace tarven;

namespace {

struct FuzzShell : Instance::Shell {
    void evaluateScript(const std::string& script) override {
        // Every script is a reply or a push: both end in ")".
        if (script.empty() || script.back() != ')') __builtin_trap();
    }
    double getParam(int index) override {
        if (index < 0 || index >= hostParamCount) __builtin_trap();
        return params[static_cast<std::size_t>(index)];
    }
    void setParam(int index, double x) override {
        if (index < 0 || index >= hostParamCount || !(x >= 0.0 && x <= 1.0)) __builtin_trap();
        params[static_cast<std::size_t>(index)] = x;
    }
    void fitHeight(int) override {}
    bool isStandalone() override { return true; }
    std::string hostName() override { return "Standalone"; }
    std::string resourcesDir() override { return "/nonexistent"; }
    Usb* usb() override { return nullptr; }
    std::array<double, hostParamCount> params{};
};

double fakeMs = 100000;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool once = [] {
        ::setenv("PATH", "/nonexistent", 1); // no browser windows from "openUrl"
        setDialogHandler([](const DialogRequest&) { return std::string(); });
        return true;
    }();
    (void)once;
    FuzzShell shell;
    Instance core(shell, std::vector<std::uint8_t>{}, "1", [] { return fakeMs; });
    core.setPageOpen(true);
    // Until the simulated instrument is connected and read, or ten virtual seconds.
    const Model& model = test::InstanceProbe::model(core);
    for (int i = 0; i < 2000 && !(model.synced && model.busy.empty()); ++i) {
        fakeMs += 5;
        core.tick();
    }
    const std::string text(reinterpret_cast<const char*>(data), size);
    core.onMessage(text);
    // The same text inside a well-formed envelope reaches the calls more often.
    core.onMessage("{\"msg\":\"TARVEN\",\"id\":1,\"name\":\"gesture\",\"args\":[" + text + "]}");
    // And nested as deep as its first bytes say: up to 239 levels, or from 0xF0 on 512 to 131,072
    // levels of arrays and objects, depths that no input within the fuzzer's size limit could spell out.
    if (size >= 2) {
        const std::size_t levels = data[0] < 0xF0 ? data[0] : (static_cast<std::size_t>(data[1]) + 1) * 512;
        std::string open, close;
        for (std::size_t i = 0; i < levels; ++i) {
            open += i % 2 ? "{\"k\":" : "[";
            close += i % 2 ? "}" : "]";
        }
        std::reverse(close.begin(), close.end());
        core.onMessage("{\"msg\":\"TARVEN\",\"id\":2,\"name\":\"gesture\",\"args\":" + open + text.substr(2) +
                       close + "}");
    }
    fakeMs += 5;
    core.tick();
    return 0;
}
