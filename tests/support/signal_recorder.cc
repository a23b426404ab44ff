// A stand-in daemon for tests: `signal_recorder PIDFILE LOGFILE` writes its process id to
// PIDFILE (through a temporary file and a rename, so a reader never sees half of it), then
// appends one line "NAME NUMBER" (e.g. "SIGHUP 1") to LOGFILE for every signal it receives, in
// the order they arrive. SIGTERM is recorded too and ends it: it removes PIDFILE and exits 0.
// Every catchable signal is blocked before the pid file exists and taken with sigwaitinfo, so
// no signal sent to the written pid can kill it or be lost.
#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

bool WriteAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

bool WritePidFile(const std::string& path) {
    const std::string temp = path + ".new";
    int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    bool ok = WriteAll(fd, std::to_string(getpid()) + "\n");
    ok = close(fd) == 0 && ok;
    return ok && rename(temp.c_str(), path.c_str()) == 0;
}

std::string SignalName(int sig) {
    const char* abbrev = sigabbrev_np(sig);
    return abbrev != nullptr ? std::string("SIG") + abbrev : "SIG" + std::to_string(sig);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s PIDFILE LOGFILE\n", argv[0]);
        return 2;
    }
    const std::string pid_file = argv[1];
    sigset_t all;
    sigfillset(&all);
    if (sigprocmask(SIG_BLOCK, &all, nullptr) != 0) return 1;
    int log = open(argv[2], O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (log < 0 || !WritePidFile(pid_file)) {
        std::fprintf(stderr, "%s: %s\n", argv[0], std::strerror(errno));
        return 1;
    }
    while (true) {
        siginfo_t info;
        const int sig = sigwaitinfo(&all, &info);
        if (sig < 0) {
            if (errno == EINTR) continue;
            return 1;
        }
        if (!WriteAll(log, SignalName(sig) + " " + std::to_string(sig) + "\n")) return 1;
        if (sig == SIGTERM) {
            unlink(pid_file.c_str());
            return 0;
        }
    }
}
