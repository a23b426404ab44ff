// Test support for the updater's end-to-end tests: a simulated appliance (built by the board
// builder orbosim uses) with an unpacked package in it, the real updater binary linked into the
// package directory, a way to run it as the appliance would, and readers for what it leaves.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "simboard.h"
#include "temp_root.h"

namespace orbo::test {

struct UpdaterRun {
    int status = -1;  // exit status; 128 + signal number when a signal ended it
    std::string out;  // standard output
    std::string err;  // standard error
};

struct RunOptions {
    // argv[0]; default: the updater linked into the package directory (a path with '/').
    std::string argv0;
    // Working directory appliance path to start in; default: the root's /tmp.
    std::string cwd;
    // Start without the capabilities that let root ignore file permissions (CAP_DAC_OVERRIDE,
    // CAP_DAC_READ_SEARCH), so a directory's permissions apply to the run as to any process.
    bool withoutDacOverride = false;
};

// The VERSION file of an acceptable package for the default board (installed build 842).
std::map<std::string, std::string> AcceptableVersion();

class Appliance {
public:
    // Builds the board of `spec` in a new temporary root (ORBO_SYSROOT names it meanwhile).
    explicit Appliance(const sim::BoardSpec& spec = {});
    // The same, with a package of these VERSION keys unpacked in /volume1/upd@te.
    Appliance(const sim::BoardSpec& spec, const std::map<std::string, std::string>& version);

    const TempRoot& root() const { return root_; }
    // Builds the board again over the same root with `spec` (the package stays).
    void Rebuild(const sim::BoardSpec& spec);
    // The package directory (appliance path), /volume1/upd@te unless changed.
    const std::string& packageDir() const { return package_dir_; }

    // Unpacks a package: writes its VERSION file (KEY="value" lines, in the map's order) with
    // `mode` into `dir` (appliance path) and links the updater binary there.
    void WritePackage(const std::map<std::string, std::string>& version, int mode = 0644,
                      const std::string& dir = "/volume1/upd@te");
    // Writes the package's VERSION file as raw bytes.
    void WritePackageVersionText(const std::string& text, int mode = 0644);

    // Runs the updater with `args` and waits for it.
    UpdaterRun Run(const std::vector<std::string>& args, const RunOptions& options = {}) const;

    // What a run leaves behind.
    std::string Progress() const { return root_.Read("/tmp/update.progress"); }
    std::string Message() const { return root_.Read("/tmp/update.message"); }
    std::string UpdateLog() const { return root_.Read("/var/log/orboupdate.log"); }
    std::string SystemLog() const { return root_.Read("/var/log/messages"); }
    std::string KernelCalls() const { return root_.Read("/orbosim/calls.log"); }
    // The update log's texts without their time stamps, one per line.
    std::vector<std::string> UpdateLogTexts() const;
    // A settings value of a key/value file (the value between the quotes), "" when missing.
    std::string Setting(const std::string& file, const std::string& key) const;

private:
    TempRoot root_;
    std::string package_dir_ = "/volume1/upd@te";
};

// True when the process can start children without the file-permission override (it is not
// root, or it may drop the capabilities).
bool CanRunWithoutDacOverride();

}  // namespace orbo::test
