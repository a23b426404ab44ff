// The progress file, the message file, the update log and the result-code table.
#include "progress.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <string>

#include "oblib_error.h"
#include "oblib_file.h"
#include "orbo/durable.h"
#include "orbo/platform.h"
#include "orbo/sysroot.h"
#include "orbo/unique_fd.h"
#include "orbo_log.h"

namespace {

using orbo::platform::kLogErr;
using orbo::platform::kLogWarning;
using orbo::platform::Logf;

struct ResultCodeEntry {
    int code;
    const char* key;
};

constexpr ResultCodeEntry kResultCodes[] = {
    {0, "upgrade_success"},       {1, "error_dirop"},           {2, "error_dirop"},
    {3, "error_dirop"},           {4, "error_bootmediaop"},     {5, "error_bootmediaop"},
    {6, "error_read_ver"},        {7, "error_read_patch_ver"},  {8, "error_read_mod"},
    {9, "error_read_patch_mod"},  {10, "error_version"},        {11, "error_model"},
    {12, "error_company"},        {13, "error_patch"},          {14, "error_update_unknown"},
    {15, "error_update_unknown"}, {16, "error_update_unknown"}, {17, "error_update_unknown"},
    {18, "error_update_unknown"}, {19, "error_update_unknown"}, {20, "error_update_unknown"},
    {21, "error_update_unknown"}, {22, "error_update_unknown"}, {23, "error_memory"},
    {24, "error_reboot"},         {25, "error_package_signature"},
};
static_assert(std::size(kResultCodes) == kUpdtMaxResult + 1);

bool WriteAll(int fd, const char* data, size_t len, off_t offset) {
    while (len > 0) {
        ssize_t n = offset >= 0 ? pwrite(fd, data, len, offset) : write(fd, data, len);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        len -= static_cast<size_t>(n);
        if (offset >= 0) offset += n;
    }
    return true;
}

// The mode of the progress and message files: the web manager reads them, only root writes.
constexpr mode_t kOwnFileMode = 0644;
// Another process may make or replace the name between two looks: a few rounds settle it.
constexpr int kOwnFileRounds = 4;

// A file the updater may write into: a regular file of root's (or of the user running the
// program) with no other name. A link, a hard link or another user's file in a folder everyone
// can write to would have root write wherever its maker chose.
bool OwnFile(const struct stat& st) {
    return S_ISREG(st.st_mode) && st.st_nlink == 1 && (st.st_uid == 0 || st.st_uid == geteuid());
}

// Puts a new empty file of the updater's own at `real` in place of whatever is there, through a
// temporary file made exclusively beside it and renamed over the name (which replaces a link,
// never what it leads to). The descriptor of the new file, or -1.
int ReplaceWithOwnFile(const std::string& real) {
    std::string temp = real + ".XXXXXX";
    orbo::UniqueFd fd(mkostemp(temp.data(), O_CLOEXEC));
    if (!fd.valid()) return -1;
    if (fchmod(fd.get(), kOwnFileMode) != 0 || orbo::platform::RenameDurably(temp, real) != 0) {
        unlink(temp.c_str());
        return -1;
    }
    Logf(kLogWarning, "%s(%d): %s was not the updater's own file, replaced", __func__, __LINE__,
         real.c_str());
    return fd.release();
}

// Opens the updater's own file at the fixed name `real` (a real path) for reading and writing,
// never following a link: an own file is opened as it is, a missing one is created exclusively
// (mode 0644), and anything else is replaced by a new file of the updater's own. The
// descriptor, or -1 when there is no file and none can be made.
int OpenOwnFile(const std::string& real) {
    for (int round = 0; round < kOwnFileRounds; ++round) {
        // Without blocking: a FIFO planted at the name must not hold the run.
        orbo::UniqueFd fd(open(real.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (!fd.valid() && errno == ENOENT) {
            fd.reset(open(real.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          kOwnFileMode));
            if (!fd.valid() && errno == EEXIST) continue;  // made by another process meanwhile
            if (!fd.valid()) return -1;
            // The mode asked for whatever the umask says.
            if (fchmod(fd.get(), kOwnFileMode) != 0) return -1;
            return fd.release();
        }
        struct stat st {};
        if (fd.valid() && fstat(fd.get(), &st) == 0 && OwnFile(st)) {
            const int flags = fcntl(fd.get(), F_GETFL);
            if (flags < 0 || fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return -1;
            return fd.release();
        }
        return ReplaceWithOwnFile(real);
    }
    return -1;
}

}  // namespace

const char* UPDTResultKey(int code) {
    if (code < 0 || code > kUpdtMaxResult) return nullptr;
    return kResultCodes[code].key;
}

std::string UPDTProgressRecord(char phase, int value) {
    char record[32];
    std::snprintf(record, sizeof record, "%c:%d:      ", phase, value);
    return record;
}

void UPDTSetProgress(char phase, int value) {
    UPDTWriteLockedFile(kProgressFile, UPDTProgressRecord(phase, value).c_str(), 1);
}

int UPDTWriteLockedFile(const char* path, const char* text, int wait) {
    if (path == nullptr || text == nullptr) return -1;
    // Open for update without truncating: the reader may be looking at the old record. Only a
    // missing file is created.
    orbo::UniqueFd file(OpenOwnFile(orbo::sysroot::Resolve(path)));
    if (!file.valid()) return -1;

    int attempts = wait ? kLockAttempts : 1;
    for (int i = 0;; ++i) {
        if (flock(file.get(), LOCK_EX | LOCK_NB) == 0) break;
        if (i + 1 >= attempts) return -2;
        usleep(kLockRetryMicroseconds);
    }
    std::string_view record(text);
    bool written = WriteAll(file.get(), record.data(), record.size(), 0);
    flock(file.get(), LOCK_UN);
    return written ? 0 : -3;
}

void UPDTLog(const char* text) {
    if (text == nullptr) return;
    char stamp[64] = "";
    time_t now = time(nullptr);
    struct tm local {};
    if (localtime_r(&now, &local) != nullptr) {
        if (strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S", &local) == 0) stamp[0] = '\0';
    }
    std::string line;
    line.reserve(std::char_traits<char>::length(text) + 24);
    line += stamp;
    line += '\t';
    line += text;
    // Appended as literal text in one write (the newline added), flushed and synced, so a line
    // is never torn or lost in a power cut right after the run. A failure drops the line.
    OBLIBErrorLogSet(kUpdateLogFile, line.c_str());
}

void UPDTTrimLog() {
    struct stat st {};
    if (stat(orbo::sysroot::Resolve(kUpdateLogFile).c_str(), &st) != 0) return;
    if (static_cast<long long>(st.st_size) <= kUpdateLogTrimSize) return;
    OBLIBFileEmpty(kUpdateLogFile);
}

int UPDTSetExtraMessage(const char* text) {
    // The rewrite keeps the other keys of the file it finds, its owner and its mode: it is
    // given a file of the updater's own, which no one else can rename or remove in /tmp.
    orbo::UniqueFd own(OpenOwnFile(orbo::sysroot::Resolve(kMessageFile)));
    if (!own.valid()) {
        Logf(kLogErr, "%s(%d): fail to open %s, errno = %d", __func__, __LINE__, kMessageFile,
             errno);
        return -1;
    }
    if (OBLIBFileSetKeyValue(kMessageFile, "extramsg", text, "%s=\"%s\"\n") < 0) {
        Logf(kLogErr, "%s(%d): fail to set extramsg in %s, orboerr=0x%04X", __func__, __LINE__,
             kMessageFile, OBLIBLastErrorGet());
        return -1;
    }
    return 0;
}
