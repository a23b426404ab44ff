// The progress file, the message file, the update log and the result-code table.
#include "progress.h"

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "oblib_error.h"
#include "oblib_file.h"
#include "orbo/platform.h"
#include "orbo/sysroot.h"
#include "orbo/unique_fd.h"
#include "orbo_log.h"

namespace {

using orbo::platform::kLogErr;
using orbo::platform::Logf;

struct ResultCodeEntry {
    int code;
    const char* key;
};

constexpr ResultCodeEntry kResultCodes[] = {
    {0, "upgrade_success"},       {1, "error_dirop"},
    {2, "error_dirop"},           {3, "error_dirop"},
    {4, "error_bootmediaop"},     {5, "error_bootmediaop"},
    {6, "error_read_ver"},        {7, "error_read_patch_ver"},
    {8, "error_read_mod"},        {9, "error_read_patch_mod"},
    {10, "error_version"},        {11, "error_model"},
    {12, "error_company"},        {13, "error_patch"},
    {14, "error_update_unknown"}, {15, "error_update_unknown"},
    {16, "error_update_unknown"}, {17, "error_update_unknown"},
    {18, "error_update_unknown"}, {19, "error_update_unknown"},
    {20, "error_update_unknown"}, {21, "error_update_unknown"},
    {22, "error_update_unknown"}, {23, "error_memory"},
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
    std::string real = orbo::sysroot::Resolve(path);
    // Open for update without truncating: the reader may be looking at the old record. Only a
    // file that cannot be opened so is created.
    int fd = open(real.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) fd = open(real.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return -1;
    orbo::UniqueFd file(fd);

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
    if (OBLIBFileSetKeyValue(kMessageFile, "extramsg", text, "%s=\"%s\"\n") < 0) {
        Logf(kLogErr, "%s(%d): fail to set extramsg in %s, orboerr=0x%04X", __func__, __LINE__,
             kMessageFile, OBLIBLastErrorGet());
        return -1;
    }
    return 0;
}
