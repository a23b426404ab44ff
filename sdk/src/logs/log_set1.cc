// ORBOLogSet1: writes one event record to a class's binary event log.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "accounts/account_lookup.h"
#include "base/error.h"
#include "base/file_state.h"
#include "base/path.h"
#include "base/unique_fd.h"
#include "files/line_file.h"
#include "logs/internal/event_log.h"
#include "logs/internal/event_log_conf.h"
#include "orbo/platform.h"
#include "orbo/sysroot.h"
#include "orbo_log.h"
#include "text/kv_line.h"

namespace {

namespace ev = orbo::sdk::eventlog;
using orbo::platform::kLogErr;
using orbo::platform::kLogInfo;
using orbo::platform::Logf;

constexpr int kAttempts = 11;  // the first try and 10 more
constexpr unsigned kRetrySleepUs = 10000;
constexpr size_t kKeptRoom = 1024;  // the largest room for a record that a thread keeps

const char* ProgramName() {
    return program_invocation_short_name != nullptr ? program_invocation_short_name : "";
}

// The user name recorded; `storage` holds it when it is not the environment's own text.
std::string_view UserName(std::string* storage) {
    std::string_view name;
    if (const char* env = std::getenv("USERNAME"); env != nullptr) {
        name = env;
    } else {
        orbo::sdk::PasswdEntry pw;
        if (orbo::sdk::LookupPasswdByUid(getuid(), &pw)) name = *storage = std::move(pw.name);
    }
    return name == "root" ? "admin" : name;
}

std::string_view Field(const char* s) {
    if (s == nullptr) return {};
    if (*s == '\0') return " ";
    return s;
}

// The class whose default file a size change compacts.
int ChangeClass(const ev::ClassRow& row) {
    return row.log_class <= ORBO_LOG_CLASS_MAN ? 1 : row.log_class;
}

// What the configuration says for one class: the values of its size and file keys, each as a
// key/value read into a buffer of 11 and 32 bytes finds it (missing when the first line of the
// key has no value or the value does not fit).
struct ClassConf {
    bool has_size = false;
    uint32_t max_size = 0;          // clamped
    std::string file;               // the configured file, or the class's default one
    std::string real;               // the file's real path
    bool size_change_file = false;  // whether it is the file a size change of the class compacts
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

std::shared_ptr<const ClassConf> ParseClassConf(std::string_view text, const ev::ClassRow& row) {
    auto conf = std::make_shared<ClassConf>();
    std::string_view value;
    if (ConfValue(text, row.size_key, 11, &value)) {
        conf->has_size = true;
        conf->max_size = ev::ClampLogSize(std::strtoll(std::string(value).c_str(), nullptr, 10));
    }
    if (ConfValue(text, row.file_key, 32, &value))
        conf->file.assign(value);
    else
        conf->file = row.default_file;
    conf->real = orbo::sdk::RealPath(conf->file.c_str());
    conf->size_change_file = conf->file == ev::SizeChangeFile(ChangeClass(row));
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
    std::string root;   // the system root that `path` was made in
    std::string path;   // the file's real path
    struct stat st {};  // the open file's status when it was read
    std::string text;
    std::map<int, std::shared_ptr<const ClassConf>> classes;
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
bool ReadClassConf(const ev::ClassRow& row, std::shared_ptr<const ClassConf>* conf) {
    KeptConf& kept = Kept();
    std::lock_guard<std::mutex> hold(kept.mutex);
    // The file's real path, made again (and what was kept forgotten) when the root changes.
    if (const std::string& root = orbo::sysroot::Root(); kept.path.empty() || kept.root != root) {
        kept.valid = false;
        kept.root = root;
        kept.path = orbo::sdk::RealPath(ORBO_LOG_CONF);
    }
    const std::string& real = kept.path;
    struct stat now;  // filled by stat
    if (!kept.valid || stat(real.c_str(), &now) != 0 || !orbo::sdk::SameFileState(now, kept.st)) {
        kept.valid = false;
        kept.classes.clear();
        std::string text;
        struct stat st {};
        if (!ReadConfFile(real, &text, &st)) {
            *conf = ParseClassConf({}, row);
            return stat(real.c_str(), &now) == 0;
        }
        if (st.st_ino == 0 || orbo::sdk::RecentlyChanged(st)) {
            *conf = ParseClassConf(text, row);
            return true;
        }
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

// The log's maximum size and file (in *conf), from the configuration (written first when
// missing). The configuration is read once for both keys. A configured size (or the size of a
// configuration just written) applies to the class's default file (ORBOLogChangeSize); when that
// is the file written, *check_locked is set and the writer checks its size under its own lock
// instead.
bool ReadConfiguration(const ev::ClassRow& row, uint32_t* max_size,
                       std::shared_ptr<const ClassConf>* conf, bool* check_locked) {
    const int change_class = ChangeClass(row);
    bool size_change = false;
    if (ReadClassConf(row, conf)) {
        if ((*conf)->has_size) {
            *max_size = (*conf)->max_size;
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
        ReadClassConf(row, conf);
    }
    const bool default_file = (*conf)->size_change_file;
    *check_locked = size_change && default_file;
    if (default_file) return true;
    // The default file not written now is compacted here, and so is a configured file
    // elsewhere, so that its records are kept rather than found out of range.
    if (size_change) ORBOLogChangeSize(static_cast<int>(*max_size), change_class);
    ev::CompactRing((*conf)->real, *max_size);
    return true;
}

// An open log file: the descriptor, the process that opened it, the file it was opened on and
// the real path it was opened at.
struct OpenLog {
    orbo::UniqueFd fd;
    pid_t pid = 0;
    dev_t dev = 0;
    ino_t ino = 0;
    std::string real;
};

// The log file last written, kept open (O_CLOEXEC) between events so that an event costs no
// open and close of it. It serves only the process that opened it: a child shares the open
// file description, and flock on a shared description gives no exclusion between the two, so
// a child opens its own. It serves only while the descriptor still shows the file it was
// opened on (a program that closes descriptors it did not open may have the number reused),
// and only the same real path; the check under the lock that the path still names the open
// file then sends the writer from a replaced log to the new one. A descriptor of another
// process, or whose number now shows another file, is forgotten, never closed nor unlocked.
// A writer takes the log out of here for the length of its event, so that two threads never
// write through one description (where flock would not keep them apart either); one that
// finds none opens its own, and leaves it here afterwards.
std::atomic<OpenLog*> g_kept_log{nullptr};

// Whether `log` was opened by this process (`pid`) and its descriptor still shows its file.
bool OwnAndStillOpen(const OpenLog& log, pid_t pid) {
    struct stat st;  // filled by StatWithoutTimes
    return log.fd.valid() && log.pid == pid &&
           orbo::sdk::StatWithoutTimes(log.fd.get(), "", AT_EMPTY_PATH, &st) == 0 &&
           st.st_dev == log.dev && st.st_ino == log.ino;
}

// Lets go of the descriptor of `log`: closed when it is this process's and still shows its
// file, else forgotten.
void LetGo(OpenLog* log, pid_t pid) {
    if (!OwnAndStillOpen(*log, pid)) static_cast<void>(log->fd.release());
    log->fd.reset();
}

// The kept log, taken out of the keeping, with its descriptor when that serves the log at
// `real` in this process (`pid`); else without one.
std::unique_ptr<OpenLog> TakeKept(const std::string& real, pid_t pid) {
    std::unique_ptr<OpenLog> log(g_kept_log.exchange(nullptr));
    if (log == nullptr) return std::make_unique<OpenLog>();
    if (log->real != real)
        LetGo(log.get(), pid);
    else if (!OwnAndStillOpen(*log, pid))
        static_cast<void>(log->fd.release());
    return log;
}

// Leaves `log` in the keeping for the next event, and lets go of one that another thread left
// there meanwhile.
void Keep(std::unique_ptr<OpenLog> log, pid_t pid) {
    if (!log->fd.valid()) return;
    std::unique_ptr<OpenLog> displaced(g_kept_log.exchange(log.release()));
    if (displaced != nullptr) LetGo(displaced.get(), pid);
}

// Opens the log at `real` (retried as the open of a busy file may fail for a moment) and notes
// the file opened. False, with the failure logged, when it cannot be opened.
bool OpenLogFile(const std::string& file, const std::string& real, pid_t pid, OpenLog* log) {
    for (int i = 0; i < kAttempts && !log->fd.valid(); ++i) {
        // The writer's own read of the header does not count as an access of the log (no
        // access time written on every event), where the file's owner may say so.
        int raw = open(real.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOATIME, 0600);
        if (raw < 0 && errno == EPERM) raw = open(real.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (raw >= 0)
            log->fd = orbo::UniqueFd(raw);
        else if (i + 1 < kAttempts)
            usleep(kRetrySleepUs);
    }
    struct stat st;  // filled by StatWithoutTimes
    if (!log->fd.valid() ||
        orbo::sdk::StatWithoutTimes(log->fd.get(), "", AT_EMPTY_PATH, &st) != 0) {
        log->fd.reset();
        Logf(kLogErr, "logfile %s open error while writing!", file.c_str());
        return false;
    }
    log->pid = pid;
    log->dev = st.st_dev;
    log->ino = st.st_ino;
    log->real = real;
    return true;
}

// Takes the lock of the log at `real`, on the descriptor in *log (opened first when it holds
// none). A file replaced by a compaction, before this event or while it waited for the lock,
// is left and the one at the path opened, so the record goes into the file that stays.
// *st is the status of the file at the path, taken under the lock: the open file's.
bool LockLog(const std::string& file, const std::string& real, pid_t pid, OpenLog* log,
             struct stat* st) {
    for (int replaced = 0; replaced < 3; ++replaced) {
        if (!log->fd.valid() && !OpenLogFile(file, real, pid, log)) return false;
        if (!ev::LockRing(log->fd.get(), kAttempts, kRetrySleepUs)) {
            Logf(kLogErr, "%s:%d logfile %s lock not obtained, event dropped", __FILE_NAME__,
                 __LINE__, file.c_str());
            return false;
        }
        // A look that leaves the file's times out, so that the writes that follow need no
        // fine-grained time of their own.
        if (orbo::sdk::StatWithoutTimes(AT_FDCWD, real.c_str(), 0, st) == 0 &&
            st->st_ino == log->ino && st->st_dev == log->dev)
            return true;
        flock(log->fd.get(), LOCK_UN);
        log->fd.reset();
    }
    Logf(kLogErr, "%s:%d logfile %s keeps being replaced", __FILE_NAME__, __LINE__, file.c_str());
    return false;
}

// Writes the encoded record `bytes` to the log of `conf`, under the log's lock.
int WriteEvent(const ev::ClassRow& row, const ClassConf& conf, uint32_t max_size, bool check_locked,
               std::string_view bytes) {
    const std::string& file = conf.file;
    const std::string& real = conf.real;
    const pid_t pid = getpid();
    std::unique_ptr<OpenLog> log = TakeKept(real, pid);
    struct stat st;  // filled by LockLog
    if (!LockLog(file, real, pid, log.get(), &st)) {
        Keep(std::move(log), pid);
        return -1;
    }
    if (check_locked && static_cast<uint64_t>(st.st_size) + ev::kEndMarkerSize > max_size) {
        // Larger than the configured size allows: compacted first (under the ring's own
        // lock, as a size change does), then the file that stays locked.
        flock(log->fd.get(), LOCK_UN);
        ORBOLogChangeSize(static_cast<int>(max_size), ChangeClass(row));
        if (!LockLog(file, real, pid, log.get(), &st)) {
            Keep(std::move(log), pid);
            return -1;
        }
    }
    bool reset = false;
    const int result = ev::AppendRecord(log->fd.get(), max_size, bytes, &reset, st.st_size);
    if (result != 0)
        Logf(kLogErr, "%s:%d writing event to %s failed: %m", __FILE_NAME__, __LINE__,
             file.c_str());
    if ((st.st_mode & 07777) != 0600) fchmod(log->fd.get(), 0600);
    flock(log->fd.get(), LOCK_UN);
    Keep(std::move(log), pid);
    return result;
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
        std::shared_ptr<const ClassConf> conf;
        bool check_locked = false;
        if (!ReadConfiguration(*row, &max_size, &conf, &check_locked)) return -1;

        std::string user;
        ev::RecordView rec;
        rec.type = static_cast<uint16_t>(logType);
        rec.time = static_cast<uint32_t>(time(nullptr));
        rec.code = eventCode;
        rec.program = ProgramName();
        rec.user = UserName(&user);
        rec.str[0] = Field(sz1);
        rec.str[1] = Field(sz2);
        rec.str[2] = Field(sz3);
        rec.str[3] = Field(sz4);
        // Encoded in room kept by the thread between events; the room of a large record is
        // given back afterwards.
        thread_local std::string room;
        ev::EncodeRecord(rec, ev::MaxRecordFor(max_size), &room);
        const int result = WriteEvent(*row, *conf, max_size, check_locked, room);
        if (room.capacity() > kKeptRoom) std::string().swap(room);
        return result;
    });
}
