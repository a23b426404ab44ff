// Test support: runs a built tool (orbosim, orbosign) with arguments and collects its exit status
// and output.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <string>

#include "emulator.h"

namespace orbo::test {

struct OrbosimResult {
    int status;       // exit status, -1 when it did not exit normally
    std::string out;  // standard output and error together
};

// Runs the built program `program` with `args` (shell words), `env` (NAME=value words) before it.
inline OrbosimResult RunTool(const std::string& program, const std::string& args,
                             const std::string& env = "") {
    OrbosimResult r{-1, ""};
    FILE* p = popen((env + EmulatedShellCommand(program) + " " + args + " 2>&1").c_str(), "r");
    if (!p) return r;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    int st = pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

#ifdef ORBOSIM_BIN
inline OrbosimResult Orbosim(const std::string& args) {
    // Under an emulator, orbosim also starts the updater through it.
    const std::string emulator = JoinWords(Emulator());
    return RunTool(ORBOSIM_BIN, args,
                   emulator.empty() ? "" : "ORBOSIM_EMULATOR='" + emulator + "' ");
}
#endif

}  // namespace orbo::test
