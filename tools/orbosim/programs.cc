// The appliance programs orbosim starts and packs: those installed beside it, else those built
// with it.
#include <unistd.h>

#include <filesystem>
#include <string>

#include "commands.h"

namespace fs = std::filesystem;

// Without a build beside it, a program is looked for by its name.
#ifndef ORBO_UPDATER_BIN
#define ORBO_UPDATER_BIN "updater"
#endif
#ifndef ORBO_ORBOVERIFY_BIN
#define ORBO_ORBOVERIFY_BIN "orboverify"
#endif

namespace orbo::sim {
namespace {

// The program `name`: installed, the one in its own folder beside orbosim's (bin and sbin of
// one prefix); else `built`, the one built with orbosim.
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
    return built;
}

}  // namespace

std::string UpdaterProgram() {
    return Program("updater", ORBO_UPDATER_BIN);
}

std::string OrboverifyProgram() {
    return Program("orboverify", ORBO_ORBOVERIFY_BIN);
}

}  // namespace orbo::sim
