// ORBOLogSet1: writes one event record to a class's binary event log.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "accounts/account_lookup.h"
#include "base/error.h"
#include "base/file_state.h"
#include "base/path.h"
#include "base/unique_fd.h"
#include "files/line_file.h"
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

// What the configuration says for one class: the values of its size and file keys, each as a
// key/value read into a buffer of 11 and 32 bytes finds it (missing when the first line of the
// key has no value or the value does not fit).
struct ClassConf {
    bool has_size = false;
    uint32_t max_size = 0;  // clamped
    bool has_file = false;
    std::string file;
};

// The value of the first line of the configuration with `key`, as a key/value read into a
// buffer of `buffer` bytes finds it.
bool ConfValue(std::string_view text, const char* key, size_t buffer, std::string_view* value) {
    std::string_view line;
    while (orbo::sdk::NextLine(&text, &line)) {
        if (!orbo::sdk::MayHaveKey(line, key)) continue;
        const orbo::sdk::KvLine kv = orbo::sdk::ParseKvLine(line);
        if (kv.comment || !kv.has_key || kv.key != key) continue;
        if (!kv.has_value || kv.value.size() + 1 > buffer) return false;
        *value = kv.value;
        return true;
    }
    return false;
}

ClassConf ParseClassConf(std::string_view text, const ev::ClassRow& row) {
    ClassConf conf;
    std::string_view value;
    if (ConfValue(text, row.size_key, 11, &value)) {
        conf.has_size = true;
        conf.max_size = ev::ClampLogSize(std::strtoll(std::string(value).c_str(), nullptr, 10));
    }
    if (ConfValue(text, row.file_key, 32, &value)) {
        conf.has_file = true;
        conf.file.assign(value);
    }
    return conf;
}

// The configuration file as last read, kept between events while it stays the same file in
// the same state (its status is compared on every event: device, inode, size, mode, owner,
// modification and change times to the nanosecond), with what it says for each class once a
// class has asked. Only a file that had been still for a moment when it was read is kept, so
// that any later change, also one in place within the same second, shows in its times.
struct KeptConf {
    std::mutex mutex;
    bool valid = false;
    std::string path;   // the real path it was read from
    struct stat st {};  // the open file's status when it was read
    std::string text;
    std::map<int, ClassConf> classes;
};

KeptConf& Kept() {
    static KeptConf kept;
    return kept;
}

// Reads the configuration file at `real` into *text. False when it cannot be opened; a read
// that fails gives an empty text. *st is the status of the file read, with inode 0 when there
// is nothing to keep.
bool ReadConfFile(const std::string& real, std::string* text, struct stat* st) {
    text->clear();
    orbo::UniqueFd fd(open(real.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) return false;
    if (fstat(fd.get(), st) != 0) st->st_ino = 0;
    char buf[4096];
    for (;;) {
        const ssize_t n = read(fd.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n < 0) {
                text->clear();
                st->st_ino = 0;
            }
            return true;
        }
        text->append(buf, static_cast<size_t>(n));
    }
}

// What the configuration says for the class of `row`, in *conf. False when the file is missing
// (it cannot be opened and is not there); a file that is there but cannot be read says
// nothing.
bool ReadClassConf(const ev::ClassRow& row, ClassConf* conf) {
    const std::string real = orbo::sdk::RealPath(ORBO_LOG_CONF);
    KeptConf& kept = Kept();
    std::lock_guard<std::mutex> hold(kept.mutex);
    struct stat now {};
    if (!kept.valid || kept.path != real || stat(real.c_str(), &now) != 0 ||
        !orbo::sdk::SameFileState(now, kept.st)) {
        kept.valid = false;
        kept.classes.clear();
        std::string text;
        struct stat st {};
        if (!ReadConfFile(real, &text, &st)) {
            *conf = ClassConf();
            return stat(real.c_str(), &now) == 0;
        }
        if (st.st_ino == 0 || orbo::sdk::RecentlyChanged(st)) {
            *conf = ParseClassConf(text, row);
            return true;
        }
        kept.path = real;
        kept.st = st;
        kept.text = std::move(text);
        kept.valid = true;
    }
    auto found = kept.classes.find(row.log_class);
    if (found == kept.classes.end())
        found = kept.classes.emplace(row.log_class, ParseClassConf(kept.text, row)).first;
    *conf = found->second;
    return true;
}

// The class whose default file a size change compacts.
int ChangeClass(const ev::ClassRow& row) {
    return row.log_class <= ORBO_LOG_CLASS_MAN ? 1 : row.log_class;
}

// The log's maximum size and file, from the configuration (written first when missing). The
// configuration is read once for both keys. A configured size (or the size of a configuration
// just written) applies to the class's default file (ORBOLogChangeSize); when that is the file
// written, *check_locked is set and the writer checks its size under its own lock instead.
bool ReadConfiguration(const ev::ClassRow& row, uint32_t* max_size, std::string* file,
                       bool* check_locked) {
    const int change_class = ChangeClass(row);
    ClassConf conf;
    bool size_change = false;
    if (ReadClassConf(row, &conf)) {
        if (conf.has_size) {
            *max_size = conf.max_size;
            size_change = true;
        } else {
            *max_size = row.missing_size;
        }
        if (row.log_class >= ORBO_LOG_CLASS_CONN)
            Logf(kLogInfo, "ORBO : log file %s opened", ORBO_LOG_CONF);
    } else {
        if (ORBOLogConfWrite() != 0) return false;
        *max_size = row.missing_size;
        size_change = true;
        ReadClassConf(row, &conf);
    }
    if (conf.has_file)
        *file = std::move(conf.file);
    else
        *file = row.default_file;
    const bool default_file = *file == ev::SizeChangeFile(change_class);
    *check_locked = size_change && default_file;
    if (default_file) return true;
    // The default file not written now is compacted here, and so is a configured file
    // elsewhere, so that its records are kept rather than found out of range.
    if (size_change) ORBOLogChangeSize(static_cast<int>(*max_size), change_class);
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
            // The writer's own read of the header does not count as an access of the log (no
            // access time written on every event), where the file's owner may say so.
            int raw = open(real.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOATIME, 0600);
            if (raw < 0 && errno == EPERM)
                raw = open(real.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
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
        // Looks that leave the file's times out, so that the writes that follow need no
        // fine-grained time of their own.
        if (orbo::sdk::StatWithoutTimes(fd.get(), "", AT_EMPTY_PATH, st) == 0 &&
            orbo::sdk::StatWithoutTimes(AT_FDCWD, real.c_str(), 0, &now) == 0 &&
            st->st_ino == now.st_ino && st->st_dev == now.st_dev)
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
        bool check_locked = false;
        if (!ReadConfiguration(*row, &max_size, &file, &check_locked)) return -1;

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
        if (check_locked && static_cast<uint64_t>(st.st_size) + ev::kEndMarkerSize > max_size) {
            // Larger than the configured size allows: compacted first (under the ring's own
            // lock, as a size change does), then opened again.
            flock(fd.get(), LOCK_UN);
            fd.reset();
            ORBOLogChangeSize(static_cast<int>(max_size), ChangeClass(*row));
            fd = OpenLocked(file, real, &st);
            if (!fd.valid()) return -1;
        }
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
