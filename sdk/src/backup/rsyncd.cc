// Internal: the rsync daemon's names for appliance accounts, and its hold while its files
// change.
#include "backup/rsyncd.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <string_view>

#include "base/path.h"
#include "base/pid_signal.h"
#include "orbo/platform.h"
#include "orbo_board.h"

namespace orbo::sdk {
namespace {

using orbo::platform::kLogErr;
using orbo::platform::kLogWarning;
using orbo::platform::Logf;

constexpr const char kHoldMark[] = "/var/run/rsyncd.held";

}  // namespace

std::string RsyncAccount(const char* name) {
    return strcasecmp(name, "admin") == 0 ? std::string("root") : std::string(name);
}

RsyncdHold::RsyncdHold() {
    const std::string mark = RealPath(kHoldMark);
    fd_ = open(mark.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    int rc = fd_ < 0 ? -1 : 0;
    if (rc == 0) {
        do {
            rc = flock(fd_, LOCK_EX);
        } while (rc != 0 && errno == EINTR);
    }
    // The mark names its holder, so that a lock held after the holder died is known to be its
    // stop's.
    if (rc == 0) {
        const std::string pid = std::to_string(getpid()) + "\n";
        if (ftruncate(fd_, 0) != 0 ||
            pwrite(fd_, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size())) {
            rc = -1;
        }
    }
    if (rc != 0) {
        Logf(kLogErr, "%s:%d cannot mark [%s], errno=%d/%m", __FILE_NAME__, __LINE__, kHoldMark,
             errno);
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
    }
}

RsyncdHold::~RsyncdHold() {
    if (fd_ < 0) return;
    // Removed while still locked: a process that opened the mark before sees it gone (no link
    // left) once it gets the lock, and leaves the daemon alone.
    unlink(RealPath(kHoldMark).c_str());
    close(fd_);
}

int RsyncdHold::RunShared(const char* script, const char* verb) {
    // Inherited only for this call: the script started by a later call (the daemon's start,
    // whose daemon lives on) never holds the mark.
    const bool shared = fd_ >= 0 && fcntl(fd_, F_SETFD, 0) == 0;
    const int rc = OBLIBProcExec(script, verb, nullptr, nullptr, nullptr);
    if (shared) fcntl(fd_, F_SETFD, FD_CLOEXEC);
    return rc;
}

namespace {

// Whether the process the mark names still runs. A mark that names no process was locked by a
// holder that has not yet written its name: it runs.
bool HolderRuns(int fd) {
    char text[32];
    const ssize_t n = pread(fd, text, sizeof text, 0);
    if (n <= 0) return true;
    const int pid = ParsePidText(std::string_view(text, static_cast<size_t>(n)));
    if (pid <= 0) return true;
    return kill(pid, 0) == 0 || errno == EPERM;
}

// How long a stop that a killed holder started may take before the next operation gives up
// waiting for it (and leaves the start to a later operation).
constexpr int kStopWaitMs = 60'000;
constexpr int kStopPollMs = 10;

}  // namespace

void RestartLeftStoppedRsyncd() {
    const std::string mark = RealPath(kHoldMark);
    const int fd = open(mark.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return;  // no hold (the common case)
    bool locked = false;
    for (int waited = 0;; waited += kStopPollMs) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
            locked = true;
            break;
        }
        // A live holder starts the daemon itself. Otherwise the lock is held by the stop a
        // killed holder started: the daemon is started once that stop has ended.
        if (errno != EWOULDBLOCK && errno != EINTR) break;
        if (HolderRuns(fd)) break;
        if (waited >= kStopWaitMs) {
            Logf(kLogWarning, "%s:%d the rsync daemon's stop is still running; not starting it",
                 __FILE_NAME__, __LINE__);
            break;
        }
        usleep(kStopPollMs * 1000);
    }
    struct stat st {};
    // A mark already removed was a hold that ended normally.
    if (locked && fstat(fd, &st) == 0 && st.st_nlink > 0) {
        Logf(kLogWarning,
             "%s:%d the rsync daemon was left stopped by a change that did not "
             "finish; starting it",
             __FILE_NAME__, __LINE__);
        if (OBLIBProcExec(kRsyncdScript, "start", nullptr, nullptr, nullptr) != 0) {
            Logf(kLogErr, "%s:%d(%s): failed to start S84rsyncd.sh.", __FILE_NAME__, __LINE__,
                 __func__);
        } else {
            unlink(mark.c_str());
        }
    }
    close(fd);
}

}  // namespace orbo::sdk
