// Fuzz support: a private system root for the targets that work on the appliance's own paths,
// reading a file whole, and the check that stops a run.
#pragma once

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>

#include "orbo/platform.h"

namespace orbo::fuzz {

// The root of this process's fuzz runs: made on the first call as "/tmp/orbo-fuzz-<name>-XXXXXX"
// with `folders` (appliance paths) in it, named by ORBO_SYSROOT from then on and removed when
// the process exits. Later calls return the same root.
inline const std::string& SystemRoot(const char* name, std::initializer_list<const char*> folders) {
    static std::string root;
    if (!root.empty()) return root;
    std::string tmpl = std::string("/tmp/orbo-fuzz-") + name + "-XXXXXX";
    if (mkdtemp(tmpl.data()) == nullptr) std::abort();
    root = tmpl;
    for (const char* d : folders) std::filesystem::create_directories(root + d);
    setenv("ORBO_SYSROOT", root.c_str(), 1);
    orbo::platform::ResetForTesting();
    std::atexit([] { std::filesystem::remove_all(root); });
    return root;
}

// A whole file by real path; "" when it cannot be read.
inline std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Stops the run (so the fuzzer keeps the input) when a property `what` names does not hold.
inline void Check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, what);
        std::abort();
    }
}

}  // namespace orbo::fuzz
