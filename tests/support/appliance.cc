// Test support for the updater's end-to-end tests.
#include "appliance.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>

#include <gtest/gtest.h>

#include "emulator.h"

namespace fs = std::filesystem;

namespace orbo::test {
namespace {

// Drops CAP_DAC_OVERRIDE and CAP_DAC_READ_SEARCH from this process and from what a program it
// starts may gain. False when that is not allowed.
bool DropDacOverride() {
    // A process that is not root holds no override to lose, so the call counts as done without
    // touching anything.
    if (geteuid() != 0) return true;
    for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) {
        // Dropping from the bounding set first means no later exec, not even of a set-user-id root
        // program, can gain these capabilities back; without CAP_SETPCAP the kernel refuses and
        // the function returns false.
        if (prctl(PR_CAPBSET_DROP, cap, 0, 0, 0) != 0) return false;
    }
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    // Reads the current sets so the write below clears only these two bits and keeps every other
    // capability as it was.
    if (syscall(SYS_capget, &header, data) != 0) return false;
    for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) {
        // Version 3 spreads capability bits over 32-bit words, with word cap / 32 and bit cap %
        // 32: CAP_DAC_OVERRIDE (1) is bit 1 of data[0] and CAP_DAC_READ_SEARCH (2) is bit 2 of
        // data[0].
        const unsigned bit = 1u << (cap % 32);
        data[cap / 32].effective &= ~bit;
        data[cap / 32].permitted &= ~bit;
        data[cap / 32].inheritable &= ~bit;
    }
    return syscall(SYS_capset, &header, data) == 0;
}

}  // namespace

std::map<std::string, std::string> AcceptableVersion() {
    return {{"unique", "korvanta_powerpc_2hd"}, {"majorversion", "2"}, {"minorversion", "1"},
            {"buildphase", "0"},                {"buildnumber", "900"}, {"extractsize", "100000"}};
}

// The drop is tried in a forked child, so the test process keeps its own capabilities. Only a
// child that exits with status 0 counts as proof.
bool CanRunWithoutDacOverride() {
    if (geteuid() != 0) return true;
    pid_t pid = fork();
    if (pid == 0) _exit(DropDacOverride() ? 0 : 1);
    int status = 0;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

// A failed board build adds a non-fatal gtest failure. The object still exists, so the test goes
// on and reports what else breaks.
Appliance::Appliance(const sim::BoardSpec& spec) {
    std::string error;
    if (!sim::BuildBoard(root_.dir(), spec, &error)) ADD_FAILURE() << "BuildBoard: " << error;
}

// The board is built first through the delegated constructor, so the package is written into a
// root that already has its folders.
Appliance::Appliance(const sim::BoardSpec& spec, const std::map<std::string, std::string>& version)
    : Appliance(spec) {
    WritePackage(version);
}

void Appliance::Rebuild(const sim::BoardSpec& spec) {
    std::string error;
    if (!sim::BuildBoard(root_.dir(), spec, &error)) ADD_FAILURE() << "BuildBoard: " << error;
}

void Appliance::WritePackage(const std::map<std::string, std::string>& version, int mode,
                             const std::string& dir) {
    // The directory is set before writing, so WritePackageVersionText and later Run calls use this
    // package directory.
    package_dir_ = dir;
    std::string text;
    // std::map iterates in key order, so lines come out sorted, not in insertion order:
    // {"b":"2","a":"1"} gives a="1" and then b="2". Values go in unescaped.
    for (const auto& [k, v] : version) text += k + "=\"" + v + "\"\n";
    WritePackageVersionText(text, mode);
}

void Appliance::WritePackageVersionText(const std::string& text, int mode) {
    root_.Write(package_dir_ + "/VERSION", text, mode);
    std::string link = root_.Path(package_dir_ + "/updater");
    std::error_code ec;
    // Removes an earlier link or file so create_symlink does not fail when a package is rewritten.
    // The error_code overload clears ec when it succeeds, so the check below sees only the
    // symlink's result.
    fs::remove(link, ec);
    fs::create_symlink(UPDATER_PROGRAM, link, ec);
    if (ec) ADD_FAILURE() << link << ": " << ec.message();
}

UpdaterRun Appliance::Run(const std::vector<std::string>& args, const RunOptions& options) const {
    std::string argv0 = options.argv0.empty() ? root_.Path(package_dir_ + "/updater") : options.argv0;
    std::string cwd = root_.Path(options.cwd.empty() ? "/tmp" : options.cwd);
    // Output goes to files inside the root rather than to pipes, so the parent only has to wait
    // and then read them. No pipe can fill up and stall the updater.
    std::string out_path = root_.Path("/orbosim/updater.out");
    std::string err_path = root_.Path("/orbosim/updater.err");
    // The program itself, or the emulator that runs it (a cross build).
    std::vector<std::string> named = {argv0};
    named.insert(named.end(), args.begin(), args.end());
    // On a native build the file is UPDATER_PROGRAM itself, with argv0 as its argv[0]. Under an
    // emulator, the emulator gets argv0 through its own option.
    const Command command = EmulatedCommand(named, UPDATER_PROGRAM);
    // The pointers refer to strings inside command, which lives until after exec and waitpid.
    std::vector<char*> argv = command.Argv();

    UpdaterRun run;
    pid_t pid = fork();
    if (pid == 0) {
        // Standard input comes from /dev/null so the updater can never wait on the test's
        // terminal.
        int in = open("/dev/null", O_RDONLY);
        int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 ||
            dup2(err, 2) < 0 || chdir(cwd.c_str()) != 0) {
            // Status 126 marks a setup failure in the child and 127 a failed exec, so the run's
            // status shows which step failed.
            _exit(126);
        }
        // The drop happens in the child only, after the redirections, so it limits the updater and
        // what it starts but not the test.
        if (options.withoutDacOverride && !DropDacOverride()) _exit(126);
        // Its own process group, as a unit's updater is: a simulated power cut ends it and
        // every command it started, and nothing else.
        setpgid(0, 0);
        execvp(command.file.c_str(), argv.data());
        _exit(127);
    }
    int status = 0;
    // If fork or wait fails, run keeps status -1 and empty output.
    if (pid < 0 || waitpid(pid, &status, 0) != pid) {
        ADD_FAILURE() << "cannot run the updater";
        return run;
    }
    // A signal death maps to 128 plus its number: SIGKILL (9) gives 137.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.out = ReadFile(out_path);
    run.err = ReadFile(err_path);
    return run;
}

std::vector<std::string> Appliance::UpdateLogTexts() const {
    std::vector<std::string> texts;
    std::istringstream in(UpdateLog());
    for (std::string line; std::getline(in, line);) {
        size_t tab = line.find('\t');
        // The text after the first tab is kept; a line with no tab is kept whole, so
        // "stamp\tstarting" gives "starting".
        texts.push_back(tab == std::string::npos ? line : line.substr(tab + 1));
    }
    return texts;
}

std::string Appliance::Setting(const std::string& file, const std::string& key) const {
    std::istringstream in(root_.Read(file));
    std::string value;
    for (std::string line; std::getline(in, line);) {
        // A prefix test on "key=", so key "build" does not match a "buildnumber=" line.
        if (line.rfind(key + "=", 0) != 0) continue;
        // Every matching line overwrites value, so when a key repeats, the last line wins.
        value = line.substr(key.size() + 1);
        // Quotes are stripped only when they sit at both ends: build="900" and build=900 both give
        // 900, and a lone " stays as it is.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
            value = value.substr(1, value.size() - 2);
        }
    }
    return value;
}

}  // namespace orbo::test
