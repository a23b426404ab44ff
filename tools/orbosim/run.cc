// orbosim run: runs the real updater from a package directory against a simulated appliance
// (on a keyed unit through orboverify --run, as the web manager does), drawing the progress
// file as the web manager polls it, then shows the outcome.
#include "commands.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "orbo/board_desc.h"
#include "progress.h"

namespace fs = std::filesystem;

namespace orbo::sim {
namespace {

const char kRunHelp[] =
    "usage: orbosim run ROOT PKG [--updater PATH] [--plain] [-- UPDATER-OPTIONS...]\n"
    "\n"
    "Runs the real updater from the package folder PKG with ORBO_SYSROOT=ROOT, draws the\n"
    "progress file /tmp/update.progress as the web manager polls it, and ends with the result\n"
    "code, its message key, any \"extramsg\" of /tmp/update.message and the update log lines of\n"
    "this run. Nothing is written into PKG.\n"
    "\n"
    "On a unit without keys (no entry in ROOT/etc.defaults/orbo/keys) the updater starts as the\n"
    "package's program: named PKG/updater, so PKG is its work folder. On a keyed unit the update\n"
    "starts as the web manager must start it, through orboverify --run PKG -- UPDATER-OPTIONS:\n"
    "the package is checked against the unit's keyring first, and only the checked copy of its\n"
    "own updater runs (a refused package ends with 25, error_package_signature).\n"
    "\n"
    "  --updater PATH   the updater program on a unit without keys (default: the one installed\n"
    "                   beside this orbosim, else the one built with it); refused on a keyed\n"
    "                   unit, where the package's own updater runs\n"
    "  --plain          print each new progress record on a line of its own (no bar)\n"
    "  --bar            draw the bar even when the output is not a terminal\n"
    "  -- OPTIONS       passed to updater, for example -- -g  or  -- -v /volume2\n"
    "\n"
    "orbosim run exits with the updater's exit status (orboverify's on a keyed unit).\n";

// The phases in the order a run goes through them; a failed run stays in the phase it failed in.
constexpr char kPhaseOrder[] = "APCR";

const char* PhaseName(char phase) {
    switch (phase) {
        case 'A':
            return "analysis";
        case 'P':
            return "flash partitions";
        case 'C':
            return "configuration";
        case 'R':
            return "result";
        default:
            return "";
    }
}

int PhaseRank(char phase) {
    const char* at = std::strchr(kPhaseOrder, phase);
    return phase != 0 && at != nullptr ? static_cast<int>(at - kPhaseOrder) : -1;
}

// The progress record as a reader takes it: the text up to the second ':'.
bool ReadProgress(const std::string& path, char* phase, int* value) {
    char buf[32] = {};
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    ssize_t n = read(fd, buf, sizeof buf - 1);
    close(fd);
    if (n < 4 || buf[1] != ':') return false;
    char* end = nullptr;
    long v = std::strtol(buf + 2, &end, 10);
    if (end == buf + 2 || *end != ':') return false;
    *phase = buf[0];
    *value = static_cast<int>(v);
    return true;
}

// The progress display: one row per phase, redrawn in place while its phase lasts.
class ProgressView {
  public:
    explicit ProgressView(bool plain) : plain_(plain) {}

    // Shows a record read from the progress file (records between two polls are missed).
    void Show(char phase, int value) {
        if (phase == phase_ && value == value_) return;
        if (plain_) {
            std::printf("progress %c:%d\n", phase, value);
        } else {
            // The run has moved past the phase on screen, and past any phase it went through
            // between two polls (every run starts with the analysis): their rows end complete.
            if (phase != phase_) {
                if (phase_ != 0) {
                    DrawRow(phase_, 100, true);
                    std::printf("\n");
                }
                for (int r = PhaseRank(phase_) + 1; r >= 0 && r < PhaseRank(phase); ++r) {
                    DrawRow(kPhaseOrder[r], 100, true);
                    std::printf("\n");
                }
            }
            // The result record of a completed run ('R' 0) is a full bar.
            DrawRow(phase, value, phase == 'R' && value == 0);
        }
        std::fflush(stdout);
        phase_ = phase;
        value_ = value;
    }

    void Finish() {
        if (!plain_ && phase_ != 0) std::printf("\n");
    }

  private:
    // A bar for the phase's percentage; a failed run shows its negated result code.
    static void DrawRow(char phase, int value, bool done) {
        constexpr int kWidth = 40;
        int pct = done ? 100 : value < 0 ? 0 : (value > 100 ? 100 : value);
        int filled = pct * kWidth / 100;
        std::string bar(static_cast<size_t>(filled), '#');
        bar.append(static_cast<size_t>(kWidth - filled), '.');
        if (done) {
            std::printf("\r  %c %-16s [%s] done   ", phase, PhaseName(phase), bar.c_str());
        } else {
            std::printf("\r  %c %-16s [%s] %4d%s  ", phase, PhaseName(phase), bar.c_str(), value,
                        value < 0 ? " (failed)" : "%");
        }
    }

    bool plain_;
    char phase_ = 0;
    int value_ = -1000;
};

// The update log lines of this run: those written after the log had `before` bytes (all of a
// log that the run emptied and wrote anew), from their last "Start of the update..." line on.
std::vector<std::string> RunLog(const std::string& path, uintmax_t before) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    std::error_code ec;
    const uintmax_t size = fs::file_size(path, ec);
    if (ec) return lines;
    if (size >= before) in.seekg(static_cast<std::streamoff>(before));
    std::string line;
    while (std::getline(in, line)) {
        if (line.find("\tStart of the update...") != std::string::npos) lines.clear();
        lines.push_back(line);
    }
    return lines;
}

struct RunOptions {
    std::string root, pkg;
    std::string updater;  // --updater; empty: UpdaterProgram()
    std::vector<std::string> updater_args;
    bool plain = !isatty(STDOUT_FILENO);
};

// A keyed unit: its keyring folder holds any entry (a broken keyring too: it refuses every
// package). Only a missing or empty folder makes a unit without keys.
bool KeyedUnit(const std::string& root) {
    const std::string keys = root + "/etc.defaults/orbo/keys";
    std::error_code ec;
    const fs::file_status st = fs::symlink_status(keys, ec);
    if (ec || !fs::exists(st)) return false;
    return !fs::is_directory(st) || !fs::is_empty(keys, ec) || ec;
}

// The command line. 0, or the exit status for a bad one (or for --help).
int ParseRunArgs(const std::vector<std::string>& args, RunOptions* o, bool* help) {
    std::vector<std::string> positional;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--help" || a == "-h") {
            std::fputs(kRunHelp, stdout);
            *help = true;
            return 0;
        } else if (a == "--") {
            o->updater_args.assign(args.begin() + static_cast<long>(i) + 1, args.end());
            break;
        } else if (a == "--updater" && i + 1 < args.size()) {
            o->updater = args[++i];
        } else if (a == "--plain") {
            o->plain = true;
        } else if (a == "--bar") {
            o->plain = false;
        } else if (!a.empty() && a[0] == '-') {
            std::fprintf(stderr, "orbosim run: unknown option %s\n%s", a.c_str(), kRunHelp);
            return 2;
        } else {
            positional.push_back(a);
        }
    }
    if (positional.size() != 2) {
        std::fputs(kRunHelp, stderr);
        return 2;
    }
    o->root = fs::absolute(positional[0]).lexically_normal().string();
    o->pkg = fs::absolute(positional[1]).lexically_normal().string();
    while (o->root.size() > 1 && o->root.back() == '/') o->root.pop_back();
    while (o->pkg.size() > 1 && o->pkg.back() == '/') o->pkg.pop_back();
    if (!fs::exists(platform::BoardDescription::PathInRoot(o->root))) {
        std::fprintf(stderr, "orbosim run: %s is not a simulated appliance (orbosim board)\n",
                     o->root.c_str());
        return 2;
    }
    if (!fs::is_directory(o->pkg)) {
        std::fprintf(stderr, "orbosim run: %s is not a package folder\n", o->pkg.c_str());
        return 2;
    }
    if (!o->updater.empty() && KeyedUnit(o->root)) {
        std::fprintf(
            stderr,
            "orbosim run: %s is a keyed unit: the update starts through orboverify --run,\n"
            "which runs the package's own updater once the package is checked;\n"
            "--updater cannot be used there (sign a package with orbosim package --sign)\n",
            o->root.c_str());
        return 2;
    }
    return 0;
}

// The command that starts the update, as execvp takes it: `file`, and `argv` with argv[0];
// `program` is the program that runs (orboverify or the updater), without an emulator.
struct Launch {
    std::string program;
    std::string file;
    std::vector<std::string> argv;
};

// On a keyed unit: orboverify --run PKG [-- OPTIONS], as the web manager starts an update.
// Otherwise: the updater named PKG/updater (argv[0] names its work folder), nothing put into
// PKG. ORBOSIM_EMULATOR (the words of a command, such as "qemu-arm-static") starts the program
// through an emulator: a cross build's tests run orbosim under qemu-user, which cannot execute
// the target's programs as children by themselves (orboverify hands it on to the updater).
// False, with the exit status in *status, when the program cannot be run.
bool MakeLaunch(const RunOptions& o, bool keyed, Launch* launch, int* status) {
    const std::string chosen =
        keyed ? OrboverifyProgram() : (o.updater.empty() ? UpdaterProgram() : o.updater);
    std::error_code ec;
    const std::string program = fs::canonical(chosen, ec).string();
    if (ec || access(program.c_str(), X_OK) != 0) {
        std::fprintf(stderr, "orbosim run: cannot run %s\n", chosen.c_str());
        *status = 2;
        return false;
    }
    std::vector<std::string> named;
    if (keyed) {
        named = {program, "--run", o.pkg};
        if (!o.updater_args.empty()) named.push_back("--");
    } else {
        named = {o.pkg + "/updater"};
    }
    named.insert(named.end(), o.updater_args.begin(), o.updater_args.end());
    std::vector<std::string> emulator;
    if (const char* words = std::getenv("ORBOSIM_EMULATOR"); words != nullptr) {
        std::istringstream in(words);
        for (std::string w; in >> w;) emulator.push_back(w);
    }
    launch->program = program;
    if (emulator.empty()) {
        launch->file = program;
        launch->argv = named;
        return true;
    }
    launch->file = emulator.front();
    launch->argv = emulator;
    launch->argv.insert(launch->argv.end(), {"-0", named.front(), program});
    launch->argv.insert(launch->argv.end(), named.begin() + 1, named.end());
    return true;
}

// Starts the update against the root, its output going to `output`. The child's pid, or -1
// with the exit status in *status.
pid_t StartUpdate(const RunOptions& o, const std::string& output, int* status) {
    const bool keyed = KeyedUnit(o.root);
    Launch launch;
    if (!MakeLaunch(o, keyed, &launch, status)) return -1;
    std::string shown = keyed ? "orboverify --run " + o.pkg + (o.updater_args.empty() ? "" : " --")
                              : o.pkg + "/updater";
    for (const auto& a : o.updater_args) shown += " " + a;
    std::printf("running %s (ORBO_SYSROOT=%s)\n", shown.c_str(), o.root.c_str());
    if (keyed) {
        std::printf(
            "  keyed unit: orboverify (%s) checks the package against the\n"
            "  unit's keyring, then runs the checked copy of the package's own updater\n",
            launch.program.c_str());
    } else {
        std::printf("  unit without keys: %s runs as the package's program\n",
                    launch.program.c_str());
    }
    std::fflush(stdout);
    std::vector<char*> argv;
    for (auto& a : launch.argv) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        setenv("ORBO_SYSROOT", o.root.c_str(), 1);
        int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (out >= 0) {
            dup2(out, STDOUT_FILENO);
            dup2(out, STDERR_FILENO);
        }
        execvp(launch.file.c_str(), argv.data());
        std::fprintf(stderr, "orbosim run: cannot start %s: %s\n", launch.file.c_str(),
                     std::strerror(errno));
        _exit(127);
    }
    if (pid < 0) {
        std::perror("orbosim run: fork");
        *status = 1;
    }
    return pid;
}

// Polls the progress file as the web manager does until the child ends; its wait status.
int WatchProgress(pid_t pid, const std::string& progress, bool plain) {
    // A record left by an earlier run is not this run's: draw only once the file changes.
    struct stat before {};
    const bool had_progress = stat(progress.c_str(), &before) == 0;
    ProgressView view(plain);
    int status = 0;
    for (;;) {
        pid_t r = waitpid(pid, &status, WNOHANG);
        char phase;
        int value;
        struct stat now {};
        bool fresh = !had_progress || (stat(progress.c_str(), &now) == 0 &&
                                       (now.st_mtim.tv_sec != before.st_mtim.tv_sec ||
                                        now.st_mtim.tv_nsec != before.st_mtim.tv_nsec));
        if (fresh && ReadProgress(progress, &phase, &value)) view.Show(phase, value);
        if (r == pid) break;
        if (r < 0 && errno != EINTR) break;
        usleep(50 * 1000);
    }
    view.Finish();
    return status;
}

// The outcome: result code and key, "extramsg", this run's update log, what updater printed.
int ShowOutcome(const std::string& root, const std::string& output, uintmax_t log_before,
                int status) {
    if (!WIFEXITED(status)) {
        std::printf("updater ended abnormally (signal %d)\n",
                    WIFSIGNALED(status) ? WTERMSIG(status) : 0);
        return 1;
    }
    int code = WEXITSTATUS(status);
    const char* key = UPDTResultKey(code);
    std::printf("result: %d (%s)\n", code, key ? key : code == 255 ? "command line error" : "?");
    std::ifstream msg(root + kMessageFile);
    for (std::string line; std::getline(msg, line);) {
        if (line.rfind("extramsg=", 0) == 0) std::printf("message: %s\n", line.c_str());
    }
    const std::vector<std::string> log = RunLog(root + kUpdateLogFile, log_before);
    std::printf(log.empty() ? "update log: (no lines from this run)\n" : "update log:\n");
    for (const auto& line : log) std::printf("  %s\n", line.c_str());
    std::ifstream printed(output);
    std::string text((std::istreambuf_iterator<char>(printed)), std::istreambuf_iterator<char>());
    if (!text.empty()) {
        std::printf("printed (%s):\n", output.c_str());
        std::istringstream lines(text);
        int shown = 0;
        for (std::string line; std::getline(lines, line) && shown < 12; ++shown) {
            std::printf("  %s\n", line.c_str());
        }
        if (shown == 12) std::printf("  ...\n");
    }
    std::printf("system log: %s/var/log/messages\n", root.c_str());
    return code;
}

}  // namespace

int Run(const std::vector<std::string>& args) {
    RunOptions o;
    bool help = false;
    if (int rc = ParseRunArgs(args, &o, &help); rc != 0 || help) return rc;
    // What updater and the commands it starts print goes to a file of the simulated board,
    // so the bar stays readable; it is shown after the run.
    const std::string output = o.root + "/orbosim/updater.out";
    std::error_code ec;
    const uintmax_t log_before = fs::file_size(o.root + kUpdateLogFile, ec);
    int status = 0;
    pid_t pid = StartUpdate(o, output, &status);
    if (pid < 0) return status;
    status = WatchProgress(pid, o.root + kProgressFile, o.plain);
    return ShowOutcome(o.root, output, ec ? 0 : log_before, status);
}

const char* RunHelp() {
    return kRunHelp;
}

}  // namespace orbo::sim
