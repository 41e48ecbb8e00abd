// Stands in for the preset library's gestures until they have their own file, which replaces this one.
#include "session/device_session.h"

namespace tarven {

bool DeviceSession::gestureLibrary(const std::string&, const nlohmann::json&) {
    return false;
}

void DeviceSession::cancelTask() {}

} // namespace tarven
