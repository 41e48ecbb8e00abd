#pragma once
// An Instance on the simulated instrument, driven only by page messages and ticks on virtual time,
// seen through what the recording shell got.
#include <gtest/gtest.h>

#include "app/services.h"
#include "device/simulated_transport.h"
#include "tests/app/instance_fixture.h"

namespace tarven::test {

class EndToEnd : public InstanceFixture {
protected:
    void SetUp() override {
        make("1", sixGroupImage().encode());
        // The page's first call opens it; from then on every model change is pushed.
        ASSERT_TRUE(call("requestModel").is_object());
    }
    void TearDown() override {
        setDialogHandler({});
        InstanceFixture::TearDown();
    }
    // The last model the page got, or null.
    nlohmann::json lastPush() {
        const auto pushes = shell.pushes();
        return pushes.empty() ? nlohmann::json() : nlohmann::json::parse(pushes.back());
    }
    // Read straight from the model only to know when to stop ticking; what counts is what the page got.
    bool connectedAndSynced() {
        return model().connection == ConnectionState::Connected && model().synced && model().busy.empty();
    }
    SimulatedTransport& sim() {
        return dynamic_cast<SimulatedTransport&>(InstanceProbe::transport(*instance));
    }
};

} // namespace tarven::test
