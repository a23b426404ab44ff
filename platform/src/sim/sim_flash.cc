// Internal: the simulated flash device (not simulated yet: such paths open as plain files).
#include <cerrno>

#include "sim_device.h"

namespace orbo::platform::sim {

std::unique_ptr<SimDevice> OpenFlashDevice(SimContext& /*ctx*/, const std::string& /*path*/, int /*flags*/) {
    errno = 0;
    return nullptr;
}

}  // namespace orbo::platform::sim
