// Stands in for the firmware gestures until they have their own file, which replaces this one.
#include "session/device_session.h"

namespace tarven {

bool DeviceSession::gestureFirmware(const std::string&, const nlohmann::json&) {
    return false;
}

} // namespace tarven
