// orbosim run: runs the real updater from a package directory against a simulated appliance,
// drawing the progress file as the web manager polls it, then shows the outcome.
#include "commands.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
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
    "Runs the real updater from the package folder PKG (it starts as PKG/updater, so PKG is its\n"
    "work folder) with ORBO_SYSROOT=ROOT, draws the progress file /tmp/update.progress as the\n"
    "web manager polls it, and ends with the result code, its message key, any \"extramsg\" of\n"
    "/tmp/update.message and the update log lines of this run.\n"
    "\n"
    "  --updater PATH   the updater program (default: the one installed beside this orbosim,\n"
    "                   else the one built with it)\n"
    "  --plain          print each new progress record on a line of its own (no bar)\n"
    "  --bar            draw the bar even when the output is not a terminal\n"
    "  -- OPTIONS       passed to updater, for example -- -g  or  -- -v /volume2\n"
    "\n"
    "orbosim run exits with the updater's exit status.\n";

// The phases in the order a run goes through them; a failed run stays in the phase it failed in.
constexpr char kPhaseOrder[] = "APCR";

const char* PhaseName(char phase) {
    switch (phase) {
        case 'A': return "analysis";
        case 'P': return "flash partitions";
        case 'C': return "configuration";
        case 'R': return "result";
        default: return "";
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

std::string DefaultUpdater() {
#ifdef ORBO_UPDATER_FROM_BINDIR
    // Installed: the updater in its own folder beside orbosim's (bin and sbin of one prefix).
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) {
        self[n] = '\0';
        fs::path installed = fs::path(self).parent_path() / ORBO_UPDATER_FROM_BINDIR / "updater";
        if (access(installed.c_str(), X_OK) == 0) return installed.lexically_normal().string();
    }
#endif
#ifdef ORBO_UPDATER_BIN
    return ORBO_UPDATER_BIN;
#else
    return "updater";
#endif
}

// The update log lines of the last run: from its last "Start of the update..." line on.
std::vector<std::string> LastRunLog(const std::string& path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (line.find("\tStart of the update...") != std::string::npos) lines.clear();
        lines.push_back(line);
    }
    return lines;
}

struct RunOptions {
    std::string root, pkg;
    std::string updater = DefaultUpdater();
    std::vector<std::string> updater_args;
    bool plain = !isatty(STDOUT_FILENO);
};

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
    return 0;
}

// Starts updater as PKG/updater (argv[0] names its work folder) against the root, its output
// going to `output`. The child's pid, or -1 with the exit status in *status.
pid_t StartUpdater(const RunOptions& o, const std::string& output, int* status) {
    std::error_code ec;
    std::string updater_real = fs::canonical(o.updater, ec).string();
    if (ec || access(updater_real.c_str(), X_OK) != 0) {
        std::fprintf(stderr, "orbosim run: cannot run updater %s\n", o.updater.c_str());
        *status = 2;
        return -1;
    }
    std::string program = o.pkg + "/updater";
    fs::remove(program, ec);
    fs::create_symlink(updater_real, program, ec);
    if (ec) {
        std::fprintf(stderr, "orbosim run: %s: %s\n", program.c_str(), ec.message().c_str());
        *status = 1;
        return -1;
    }
    std::string shown_args;
    for (const auto& a : o.updater_args) shown_args += " " + a;
    std::printf("running %s%s (ORBO_SYSROOT=%s)\n", program.c_str(), shown_args.c_str(),
                o.root.c_str());
    std::fflush(stdout);
    // The updater's command line. ORBOSIM_EMULATOR (the words of a command, such as
    // "qemu-arm-static") starts it through an emulator: a cross build's tests run orbosim under
    // qemu-user, which cannot execute the target's updater as a child by itself.
    std::vector<std::string> command;
    if (const char* emulator = std::getenv("ORBOSIM_EMULATOR"); emulator != nullptr) {
        std::istringstream words(emulator);
        for (std::string w; words >> w;) command.push_back(w);
        if (!command.empty()) command.insert(command.end(), {"-0", program});
    }
    command.push_back(program);
    command.insert(command.end(), o.updater_args.begin(), o.updater_args.end());
    std::vector<char*> argv;
    for (auto& a : command) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        setenv("ORBO_SYSROOT", o.root.c_str(), 1);
        int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (out >= 0) {
            dup2(out, STDOUT_FILENO);
            dup2(out, STDERR_FILENO);
        }
        execvp(argv[0], argv.data());
        std::fprintf(stderr, "orbosim run: cannot start %s: %s\n", program.c_str(),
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
int ShowOutcome(const std::string& root, const std::string& output, int status) {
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
    std::printf("update log:\n");
    for (const auto& line : LastRunLog(root + kUpdateLogFile)) std::printf("  %s\n", line.c_str());
    std::ifstream printed(output);
    std::string text((std::istreambuf_iterator<char>(printed)), std::istreambuf_iterator<char>());
    if (!text.empty()) {
        std::printf("updater printed (%s):\n", output.c_str());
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
    int status = 0;
    pid_t pid = StartUpdater(o, output, &status);
    if (pid < 0) return status;
    status = WatchProgress(pid, o.root + kProgressFile, o.plain);
    return ShowOutcome(o.root, output, status);
}

const char* RunHelp() { return kRunHelp; }

}  // namespace orbo::sim
