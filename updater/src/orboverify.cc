// orboverify: the installed firmware's check of an upgrade package, before anything of the
// package runs. The package's own updater is the package's program, so a check inside it alone
// proves nothing: the web manager starts an update through `orboverify --run`, which checks the
// package folder against the unit's keyring, copies the package's updater into the updater's
// own folder while hashing it (the copy must be the signed one), and only then runs that copy
// as the package's program would run.
//
//   orboverify DIR                                exit status: the check's result (0 accepted)
//   orboverify --run DIR [-- UPDATER-OPTIONS...]  exit status: the updater's, or 25 refused
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "context.h"
#include "flash/state_dir.h"
#include "orbo/platform.h"
#include "orbo/sysroot.h"
#include "orbo_package.h"
#include "progress.h"
#include "sequence.h"

namespace {

using orbo::platform::kLogErr;
using orbo::platform::Logf;

constexpr int kExitUsage = 64;  // EX_USAGE: apart from every result of the check
constexpr const char* kProgram = "updater";
constexpr const char* kCopyName = "updater.run";

struct PackageDeleter {
    void operator()(ORBOPACKAGE* p) const { ORBOPackageFree(p); }
};
using Package = std::unique_ptr<ORBOPACKAGE, PackageDeleter>;

void Usage() {
    std::fprintf(stderr,
                 "usage: orboverify DIR\n"
                 "       orboverify --run DIR [-- UPDATER-OPTIONS...]\n");
}

// Checks DIR; prints what was found. The check's result.
int Check(const char* dir, Package* pPackage) {
    ORBOPACKAGE* package = nullptr;
    const int rc = ORBOPackageCheck(dir, &package);
    if (rc != ORBO_PACKAGE_OK) {
        std::fprintf(stderr, "orboverify: %s: refused: %s\n", dir,
                     rc > 0 ? ORBOPackageResultText(rc) : "it cannot be checked");
        return rc > 0 ? rc : ORBO_PACKAGE_IO;
    }
    pPackage->reset(package);
    if (ORBOPackageSignatureChecked(package) == 1) {
        std::printf("orboverify: %s: accepted: signed by key %s\n", dir, ORBOPackageKeyId(package));
    } else if (ORBOPackageManifestChecked(package) == 1) {
        std::printf(
            "orboverify: %s: accepted: manifest checked; this unit has no keys, the "
            "signature was not checked\n",
            dir);
    } else {
        std::printf(
            "orboverify: %s: accepted unchecked: this unit has no keys and the package "
            "has no manifest\n",
            dir);
    }
    return ORBO_PACKAGE_OK;
}

// A refusal of --run, reported as the updater reports its own: 'A' -25 and "extramsg".
int Refuse(const char* reason) {
    char text[160];
    std::snprintf(text, sizeof text,
                  "The upgrade package was refused: %s. Please download the package again.",
                  reason);
    UPDTSetExtraMessage(text);
    UPDTSetProgress(kPhaseAnalysis, -kUpdtErrPackageSignature);
    return kUpdtErrPackageSignature;
}

int Run(const std::string& dir, int argc, char** argv) {
    // The updater's own options, read by its own parser: -v names the volume of its folder.
    std::vector<char*> options = {const_cast<char*>(kProgram)};
    for (int i = 0; i < argc; ++i) options.push_back(argv[i]);
    options.push_back(nullptr);
    std::snprintf(gUpdateContext.szVolume, sizeof gUpdateContext.szVolume, "%s", "/volume1");
    UPDTSetProgress(kPhaseAnalysis, 0);
    if (int status = 0; UPDTParseCommandLine(static_cast<int>(options.size()) - 1, options.data(),
                                             &status) == CommandLine::kExit) {
        return status;
    }
    Package package;
    if (int rc = Check(dir.c_str(), &package); rc != ORBO_PACKAGE_OK) {
        return Refuse(ORBOPackageResultText(rc));
    }
    // The program that runs is a copy in the updater's own folder, made while hashed: a file
    // of the package folder may change after the check, the copy may not.
    if (UPDTMakeStateDir() != 0) return Refuse("the update's own folder cannot be made");
    const std::string copy = orbo::sysroot::Resolve(UPDTStateDir() + "/" + kCopyName);
    const int rc = ORBOPackageCopyFile(package.get(), kProgram, copy.c_str());
    if (rc != ORBO_PACKAGE_OK) {
        return Refuse(rc > 0 ? ORBOPackageResultText(rc) : "its updater cannot be copied");
    }
    if (chmod(copy.c_str(), 0700) != 0) return Refuse("its updater cannot be copied");

    // Run as the package's program: argv[0] names DIR/updater, DIR is the current folder.
    const std::string argv0 = dir + "/" + kProgram;
    if (chdir(orbo::sysroot::Resolve(dir).c_str()) != 0) {
        Logf(kLogErr, "%s(%d): fail to chdir, errno = %d", __func__, __LINE__, errno);
        return Refuse("its folder cannot be entered");
    }
    std::vector<std::string> command;
    // On a simulated appliance only: a cross build's tests run the copy through their emulator
    // (the words of ORBOSIM_EMULATOR, such as "qemu-arm-static").
    const char* emulator = std::getenv("ORBOSIM_EMULATOR");
    if (emulator != nullptr && !orbo::sysroot::IsHostRoot()) {
        std::istringstream words(emulator);
        for (std::string w; words >> w;) command.push_back(w);
        if (!command.empty()) command.insert(command.end(), {"-0", argv0, copy});
    }
    if (command.empty()) command = {copy};
    std::vector<char*> args;
    for (std::string& w : command) args.push_back(w.data());
    if (args.size() == 1) args[0] = const_cast<char*>(argv0.c_str());
    for (int i = 0; i < argc; ++i) args.push_back(argv[i]);
    args.push_back(nullptr);
    // What was printed about the check must not stay in a buffer that the program replaces.
    std::fflush(stdout);
    execv(command.front().c_str(), args.data());
    Logf(kLogErr, "%s(%d): fail to run [%s], errno = %d", __func__, __LINE__, copy.c_str(), errno);
    return Refuse("its updater cannot be started");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && argv[1][0] != '-') {
        Package package;
        return Check(argv[1], &package);
    }
    if (argc >= 3 && std::strcmp(argv[1], "--run") == 0) {
        int first = 3;
        if (argc > 3) {
            if (std::strcmp(argv[3], "--") != 0) {
                Usage();
                return kExitUsage;
            }
            first = 4;
        }
        return Run(argv[2], argc - first, argv + first);
    }
    Usage();
    return kExitUsage;
}
