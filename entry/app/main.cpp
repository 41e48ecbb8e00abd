// The standalone application: the plug-in class in the standalone host.
#include <string>

#include "app/services_gtk.h"
#include "app/tarven_configurator.h"
#include "device/rtmidi_transport.h"
#include "framework/app/app_host.h"

int main(int argc, char** argv) {
    tarven::registerSystemServices(tarven::gtkSystemServices());
    iplug::AppOptions options;
    options.makePlug = iplug::MakePlug;
    options.bundleName = tarven::pluginConfig().bundleName;
    // The instrument's ports are the core's, and ours are no keyboard.
    options.hideMidiPort = [](const std::string& name) {
        return tarven::isOwnPort(name) || tarven::pickInstrumentPort({name}) == 0;
    };
    // For the tests of the running application only.
    options.testProbeVariable = "TARVEN_TEST_PROBE";
    return iplug::RunStandalone(argc, argv, options);
}
