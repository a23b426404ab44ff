// Test support: runs the built orbosim with arguments and collects its exit status and output.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <string>

#include "emulator.h"

namespace orbo::test {

struct OrbosimResult {
    int status;        // exit status, -1 when it did not exit normally
    std::string out;   // standard output and error together
};

inline OrbosimResult Orbosim(const std::string& args) {
    OrbosimResult r{-1, ""};
    // Under an emulator, orbosim also starts the updater through it.
    const std::string emulator = JoinWords(Emulator());
    const std::string env = emulator.empty() ? "" : "ORBOSIM_EMULATOR='" + emulator + "' ";
    FILE* p = popen((env + EmulatedShellCommand(ORBOSIM_BIN) + " " + args + " 2>&1").c_str(), "r");
    if (!p) return r;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    int st = pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

}  // namespace orbo::test
