// The orbosim commands (one source each).
#pragma once

#include <string>
#include <vector>

namespace orbo::sim {

// orbosim run ROOT PKG ...: returns the updater's exit status, or 2 for a usage error.
int Run(const std::vector<std::string>& args);
const char* RunHelp();

// orbosim flash ROOT [--svg FILE]: the flash map. 0, 1 without a simulated flash, 2 on usage.
int FlashMap(const std::vector<std::string>& args);
const char* FlashMapHelp();

}  // namespace orbo::sim
