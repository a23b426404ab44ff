// The appliance programs orbosim starts and packs: those installed beside it, else those built
// with it.
#include <unistd.h>

#include <filesystem>
#include <string>

#include "commands.h"

namespace fs = std::filesystem;

namespace orbo::sim {
namespace {

// The program `name`: installed, the one in its own folder beside orbosim's (bin and sbin of
// one prefix); else `built`, the one built with orbosim; else the bare name.
std::string Program(const char* name, const char* built) {
#ifdef ORBO_SBIN_FROM_BINDIR
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) {
        self[n] = '\0';
        fs::path installed = fs::path(self).parent_path() / ORBO_SBIN_FROM_BINDIR / name;
        if (access(installed.c_str(), X_OK) == 0) return installed.lexically_normal().string();
    }
#endif
    return built != nullptr ? built : name;
}

}  // namespace

std::string UpdaterProgram() {
#ifdef ORBO_UPDATER_BIN
    return Program("updater", ORBO_UPDATER_BIN);
#else
    return Program("updater", nullptr);
#endif
}

std::string OrboverifyProgram() {
#ifdef ORBO_ORBOVERIFY_BIN
    return Program("orboverify", ORBO_ORBOVERIFY_BIN);
#else
    return Program("orboverify", nullptr);
#endif
}

}  // namespace orbo::sim
