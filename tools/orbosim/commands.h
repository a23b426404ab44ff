// The orbosim commands (one source each).
#pragma once

#include <string>
#include <vector>

namespace orbo::sim {

// orbosim run ROOT PKG ...: returns the updater's exit status, or 2 for a usage error.
int Run(const std::vector<std::string>& args);
const char* RunHelp();

// orbosim package DIR [options]: writes an upgrade package. 0, 1 on a write failure, 2 on usage.
int Package(const std::vector<std::string>& args);
const char* PackageHelp();

// orbosim plan ROOT PKG: the patch plan, nothing changed. 0, 1 when it does not fit, 2 on usage.
int Plan(const std::vector<std::string>& args);
const char* PlanHelp();

// orbosim flash ROOT [--svg FILE]: the flash map. 0, 1 without a simulated flash, 2 on usage.
int FlashMap(const std::vector<std::string>& args);
const char* FlashMapHelp();

// The appliance programs orbosim starts (run) and packs (package --sign): the one installed
// beside this orbosim (the sbin folder of its prefix), else the one built with it.
std::string UpdaterProgram();
std::string OrboverifyProgram();

// orbosim events ROOT [--class N]: the unit's events, oldest first. 0, 1 when the log is missing
// or damaged, 2 on usage.
int Events(const std::vector<std::string>& args);
const char* EventsHelp();

}  // namespace orbo::sim
