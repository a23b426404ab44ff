// ORBOLogSet1: writes one event record to a class's binary event log.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <string>

#include "internal/account_lookup.h"
#include "internal/error.h"
#include "internal/event_log.h"
#include "internal/event_log_conf.h"
#include "internal/path.h"
#include "internal/unique_fd.h"
#include "oblib_file.h"
#include "orbo/platform.h"
#include "orbo_log.h"

namespace {

namespace ev = orbo::sdk::eventlog;
using orbo::platform::kLogErr;
using orbo::platform::kLogInfo;
using orbo::platform::Logf;

constexpr int kAttempts = 11;  // the first try and 10 more
// Sleeps come only between attempts, so an open or a lock gives up after ten 10 ms sleeps, about
// 100 ms.
constexpr unsigned kRetrySleepUs = 10000;

// program_invocation_short_name is the GNU short program name; a null one is recorded as an empty
// string.
const char* ProgramName() {
    return program_invocation_short_name != nullptr ? program_invocation_short_name : "";
}

// USERNAME from the environment wins; otherwise the real uid is looked up in passwd, and a failed
// lookup leaves the name empty.
std::string UserName() {
    std::string name;
    if (const char* env = std::getenv("USERNAME"); env != nullptr) {
        name = env;
    } else {
        orbo::sdk::PasswdEntry pw;
        if (orbo::sdk::LookupPasswdByUid(getuid(), &pw)) name = pw.name;
    }
    // A user named "root" is recorded as "admin".
    return name == "root" ? "admin" : name;
}

// A null string becomes empty, while an empty string becomes one space: Field("") gives " ",
// Field(nullptr) gives "".
std::string Field(const char* s) {
    if (s == nullptr) return {};
    if (*s == '\0') return " ";
    return s;
}

// The log's maximum size and file, from the configuration (written first when missing).
bool ReadConfiguration(const ev::ClassRow& row, uint32_t* max_size, std::string* file) {
    // Every class up to ORBO_LOG_CLASS_MAN reports its size change as class 1; higher classes
    // report as themselves.
    const int change_class = row.log_class <= ORBO_LOG_CLASS_MAN ? 1 : row.log_class;
    struct stat st {};
    if (stat(orbo::sdk::RealPath(ORBO_LOG_CONF).c_str(), &st) == 0) {
        // Eleven bytes hold ten digits and the terminator.
        char value[11] = "";
        if (OBLIBFileGetKeyValue(ORBO_LOG_CONF, row.size_key, value, sizeof value, 0) > 0) {
            *max_size = ev::ClampLogSize(std::strtoll(value, nullptr, 10));
            ORBOLogChangeSize(static_cast<int>(*max_size), change_class);
        } else {
            *max_size = row.missing_size;
        }
        if (row.log_class >= ORBO_LOG_CLASS_CONN)
            Logf(kLogInfo, "ORBO : log file %s opened", ORBO_LOG_CONF);
    } else {
        // With no configuration file, one is written first; if that fails, the event is dropped.
        if (ORBOLogConfWrite() != 0) return false;
        *max_size = row.missing_size;
        ORBOLogChangeSize(static_cast<int>(*max_size), change_class);
    }
    char path[32] = "";
    if (OBLIBFileGetKeyValue(ORBO_LOG_CONF, row.file_key, path, sizeof path, 0) > 0)
        *file = path;
    else
        *file = row.default_file;
    // The size change compacts the class's default file; a configured file elsewhere is
    // compacted here, so that its records are kept rather than found out of range.
    if (*file != ev::SizeChangeFile(change_class))
        ev::CompactRing(orbo::sdk::RealPath(file->c_str()), *max_size);
    return true;
}

// Opens the log and takes its lock. A file replaced by a compaction while this process waited
// for the lock is opened again, so the record goes into the file that stays.
orbo::UniqueFd OpenLocked(const std::string& file, const std::string& real) {
    // Each pass opens the path afresh; after three replacements in a row the event is dropped.
    for (int replaced = 0; replaced < 3; ++replaced) {
        orbo::UniqueFd fd;
        // O_CREAT makes the log when it is missing; a failed open is retried up to kAttempts
        // times.
        for (int i = 0; i < kAttempts && !fd.valid(); ++i) {
            int raw = open(real.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
            if (raw >= 0)
                fd = orbo::UniqueFd(raw);
            else if (i + 1 < kAttempts)
                usleep(kRetrySleepUs);
        }
        if (!fd.valid()) {
            Logf(kLogErr, "logfile %s open error while writing!", file.c_str());
            return {};
        }
        if (!ev::LockRing(fd.get(), kAttempts, kRetrySleepUs)) {
            Logf(kLogErr, "%s:%d logfile %s lock not obtained, event dropped", __FILE_NAME__,
                 __LINE__, file.c_str());
            return {};
        }
        // The descriptor's inode and device are compared with the file now at the path; a mismatch
        // means a compaction renamed a new file over it, so the next pass reopens and the old
        // descriptor closes with its lock.
        struct stat mine {
        }, now{};
        if (fstat(fd.get(), &mine) == 0 && stat(real.c_str(), &now) == 0 &&
            mine.st_ino == now.st_ino && mine.st_dev == now.st_dev)
            return fd;
    }
    Logf(kLogErr, "%s:%d logfile %s keeps being replaced", __FILE_NAME__, __LINE__, file.c_str());
    return {};
}

}  // namespace

extern "C" int ORBOLogSet1(int logClass, int logType, unsigned int eventCode, const char* sz1,
                           const char* sz2, const char* sz3, const char* sz4) {
    return orbo::sdk::Guarded(-1, [&]() -> int {
        // A class with no row is refused; class 4 is refused without a log line.
        const ev::ClassRow* row = ev::FindClass(logClass);
        if (row == nullptr) {
            if (logClass != 4) Logf(kLogErr, "logclass error!");
            return -1;
        }
        uint32_t max_size = 0;
        std::string file;
        if (!ReadConfiguration(*row, &max_size, &file)) return -1;

        ev::Record rec;
        rec.type = static_cast<uint16_t>(logType);
        rec.time = static_cast<uint32_t>(time(nullptr));
        rec.code = eventCode;
        rec.program = ProgramName();
        rec.user = UserName();
        rec.str[0] = Field(sz1);
        rec.str[1] = Field(sz2);
        rec.str[2] = Field(sz3);
        rec.str[3] = Field(sz4);
        // Strings are cut so the encoded record fits the largest record allowed for max_size.
        const std::string bytes = ev::EncodeRecord(rec, ev::MaxRecordFor(max_size));

        const std::string real = orbo::sdk::RealPath(file.c_str());
        orbo::UniqueFd fd = OpenLocked(file, real);
        if (!fd.valid()) return -1;
        bool reset = false;
        // reset tells whether the ring was started afresh; this caller does not use it.
        int result = ev::AppendRecord(fd.get(), max_size, bytes, &reset);
        if (result != 0)
            Logf(kLogErr, "%s:%d writing event to %s failed: %m", __FILE_NAME__, __LINE__,
                 file.c_str());
        // The mode is set to 0600 whether or not the append succeeded.
        fchmod(fd.get(), 0600);
        // The lock is released before the descriptor closes on return.
        flock(fd.get(), LOCK_UN);
        return result;
    });
}
