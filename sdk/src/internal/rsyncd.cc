// Internal: the rsync daemon's names for appliance accounts, and its hold while its files
// change.
#include "internal/rsyncd.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

#include "internal/path.h"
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
    if (fd_ >= 0 && flock(fd_, LOCK_EX) != 0) {
        close(fd_);
        fd_ = -1;
    }
    if (fd_ < 0) {
        Logf(kLogErr, "%s:%d cannot mark [%s], errno=%d/%m", __FILE_NAME__, __LINE__, kHoldMark,
             errno);
    }
}

RsyncdHold::~RsyncdHold() {
    if (fd_ < 0) return;
    // Removed while still locked: a process that opened the mark before sees it gone (no link
    // left) once it gets the lock, and leaves the daemon alone.
    unlink(RealPath(kHoldMark).c_str());
    close(fd_);
}

void RestartLeftStoppedRsyncd() {
    const std::string mark = RealPath(kHoldMark);
    const int fd = open(mark.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return;  // no hold (the common case)
    struct stat st {};
    // A live holder keeps its lock; a mark already removed was a hold that ended normally.
    if (flock(fd, LOCK_EX | LOCK_NB) == 0 && fstat(fd, &st) == 0 && st.st_nlink > 0) {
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
