// ORBOLogSet1: writes one event record to a class's binary event log.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <string>
#include <string_view>

#include "accounts/account_lookup.h"
#include "base/error.h"
#include "base/path.h"
#include "base/unique_fd.h"
#include "logs/internal/event_log.h"
#include "logs/internal/event_log_conf.h"
#include "orbo/platform.h"
#include "orbo_log.h"
#include "text/kv_line.h"

namespace {

namespace ev = orbo::sdk::eventlog;
using orbo::platform::kLogErr;
using orbo::platform::kLogInfo;
using orbo::platform::Logf;

constexpr int kAttempts = 11;  // the first try and 10 more
constexpr unsigned kRetrySleepUs = 10000;

const char* ProgramName() {
    return program_invocation_short_name != nullptr ? program_invocation_short_name : "";
}

std::string UserName() {
    std::string name;
    if (const char* env = std::getenv("USERNAME"); env != nullptr) {
        name = env;
    } else {
        orbo::sdk::PasswdEntry pw;
        if (orbo::sdk::LookupPasswdByUid(getuid(), &pw)) name = pw.name;
    }
    return name == "root" ? "admin" : name;
}

std::string Field(const char* s) {
    if (s == nullptr) return {};
    if (*s == '\0') return " ";
    return s;
}

// The configuration's text in *text. False when the file is missing (it cannot be opened and
// is not there); a file that is there but cannot be read gives an empty text, in which no key
// is found.
bool ReadConfText(std::string* text) {
    text->clear();
    const std::string real = orbo::sdk::RealPath(ORBO_LOG_CONF);
    orbo::UniqueFd fd(open(real.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) {
        struct stat st {};
        return stat(real.c_str(), &st) == 0;
    }
    char buf[4096];
    for (;;) {
        const ssize_t n = read(fd.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n < 0) text->clear();
            return true;
        }
        text->append(buf, static_cast<size_t>(n));
    }
}

// The value of the first line of the configuration with `key`, as a key/value read into a
// buffer of `buffer` bytes finds it: missing when that line has no value or the value does
// not fit.
bool ConfValue(std::string_view text, const char* key, size_t buffer, std::string* value) {
    while (!text.empty()) {
        const size_t nl = text.find('\n');
        const std::string_view line = text.substr(0, nl == std::string_view::npos ? nl : nl + 1);
        text.remove_prefix(line.size());
        const orbo::sdk::KvLine kv = orbo::sdk::ParseKvLine(line);
        if (kv.comment || !kv.has_key || kv.key != key) continue;
        if (!kv.has_value || kv.value.size() + 1 > buffer) return false;
        value->assign(kv.value);
        return true;
    }
    return false;
}

// The log's maximum size and file, from the configuration (written first when missing). The
// configuration is read once for both keys.
bool ReadConfiguration(const ev::ClassRow& row, uint32_t* max_size, std::string* file) {
    const int change_class = row.log_class <= ORBO_LOG_CLASS_MAN ? 1 : row.log_class;
    std::string text;
    std::string value;
    if (ReadConfText(&text)) {
        if (ConfValue(text, row.size_key, 11, &value)) {
            *max_size = ev::ClampLogSize(std::strtoll(value.c_str(), nullptr, 10));
            ORBOLogChangeSize(static_cast<int>(*max_size), change_class);
        } else {
            *max_size = row.missing_size;
        }
        if (row.log_class >= ORBO_LOG_CLASS_CONN)
            Logf(kLogInfo, "ORBO : log file %s opened", ORBO_LOG_CONF);
    } else {
        if (ORBOLogConfWrite() != 0) return false;
        *max_size = row.missing_size;
        ORBOLogChangeSize(static_cast<int>(*max_size), change_class);
        ReadConfText(&text);
    }
    if (ConfValue(text, row.file_key, 32, &value))
        *file = value;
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
// *st is the open file's status, taken under the lock.
orbo::UniqueFd OpenLocked(const std::string& file, const std::string& real, struct stat* st) {
    for (int replaced = 0; replaced < 3; ++replaced) {
        orbo::UniqueFd fd;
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
        struct stat now {};
        if (fstat(fd.get(), st) == 0 && stat(real.c_str(), &now) == 0 && st->st_ino == now.st_ino &&
            st->st_dev == now.st_dev)
            return fd;
    }
    Logf(kLogErr, "%s:%d logfile %s keeps being replaced", __FILE_NAME__, __LINE__, file.c_str());
    return {};
}

}  // namespace

extern "C" int ORBOLogSet1(int logClass, int logType, unsigned int eventCode, const char* sz1,
                           const char* sz2, const char* sz3, const char* sz4) {
    return orbo::sdk::Guarded(-1, [&]() -> int {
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
        const std::string bytes = ev::EncodeRecord(rec, ev::MaxRecordFor(max_size));

        const std::string real = orbo::sdk::RealPath(file.c_str());
        struct stat st {};
        orbo::UniqueFd fd = OpenLocked(file, real, &st);
        if (!fd.valid()) return -1;
        bool reset = false;
        int result = ev::AppendRecord(fd.get(), max_size, bytes, &reset, st.st_size);
        if (result != 0)
            Logf(kLogErr, "%s:%d writing event to %s failed: %m", __FILE_NAME__, __LINE__,
                 file.c_str());
        if ((st.st_mode & 07777) != 0600) fchmod(fd.get(), 0600);
        flock(fd.get(), LOCK_UN);
        return result;
    });
}
