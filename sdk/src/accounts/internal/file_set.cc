// Internal: replacing several files as one change (see file_set.h).
//
// The record, "<record>" beside the files:
//
//     orbo file set 1
//     <temporary suffix> <inode> <size> <mtime s> <mtime ns> <appliance path>
//     ...
//     end
//
// The temporary file of a path is "<real path>.<suffix>". Inode, size and modification time
// are those of the file as it was when the change was decided (all 0 for a file that did not
// exist): a temporary file is renamed over its file only while that file is still the one the
// change was decided against. A file replaced by someone else since (a restore that puts back
// a saved configuration, say) makes the record stale for that file, and its temporary file is
// dropped instead of overwriting the newer file.
#include "accounts/internal/file_set.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "base/path.h"
#include "base/unique_fd.h"
#include "oblib_error.h"
#include "orbo/durable.h"
#include "orbo/platform.h"

namespace orbo::sdk {
namespace {

using orbo::platform::kLogErr;
using orbo::platform::kLogWarning;
using orbo::platform::Logf;

constexpr const char kHeader[] = "orbo file set 1";
constexpr const char kEnd[] = "end";
constexpr size_t kSuffixLen = 6;  // mkstemp's XXXXXX
constexpr size_t kRecordMax = 64 * 1024;

struct Identity {
    uint64_t ino = 0;
    int64_t size = 0;
    int64_t mtime_s = 0;
    int64_t mtime_ns = 0;
    bool operator==(const Identity&) const = default;
};

Identity IdentityOf(const struct stat& st) {
    return {static_cast<uint64_t>(st.st_ino), static_cast<int64_t>(st.st_size),
            static_cast<int64_t>(st.st_mtim.tv_sec), static_cast<int64_t>(st.st_mtim.tv_nsec)};
}

struct Entry {
    std::string suffix;
    Identity was;
    std::string path;  // appliance path
};

// The set's own name of a path, or null.
const char* InSet(const FileSet& set, const std::string& path) {
    for (const char* f : set.files) {
        if (path == f) return f;
    }
    return nullptr;
}

bool ValidSuffix(const std::string& s) {
    if (s.size() != kSuffixLen) return false;
    for (char c : s) {
        if (std::isalnum(static_cast<unsigned char>(c)) == 0) return false;
    }
    return true;
}

// Parses a record; false when it is not whole or names a file outside the set.
bool ParseRecord(const FileSet& set, const std::string& text, std::vector<Entry>* entries) {
    size_t pos = 0;
    bool header = false;
    while (pos < text.size()) {
        const size_t end = text.find('\n', pos);
        if (end == std::string::npos) return false;
        const std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        if (!header) {
            if (line != kHeader) return false;
            header = true;
            continue;
        }
        if (line == kEnd) return pos == text.size();
        char suffix[kSuffixLen + 2] = {};
        Entry e;
        int used = 0;
        if (std::sscanf(line.c_str(), "%7s %" SCNu64 " %" SCNd64 " %" SCNd64 " %" SCNd64 " %n",
                        suffix, &e.was.ino, &e.was.size, &e.was.mtime_s, &e.was.mtime_ns,
                        &used) != 5 ||
            used <= 0) {
            return false;
        }
        e.suffix = suffix;
        e.path = line.substr(static_cast<size_t>(used));
        if (!ValidSuffix(e.suffix) || InSet(set, e.path) == nullptr) return false;
        entries->push_back(std::move(e));
    }
    return false;
}

bool ReadRecord(const std::string& path, std::string* text, int* err) {
    UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd.valid()) {
        *err = errno;
        return false;
    }
    char buf[4096];
    for (;;) {
        const ssize_t n = read(fd.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            *err = errno;
            return false;
        }
        if (n == 0) return true;
        text->append(buf, static_cast<size_t>(n));
        if (text->size() > kRecordMax) {
            *err = EFBIG;
            return false;
        }
    }
}

// Removes the record; `durably` syncs its folder after the unlink.
void RemoveRecord(const std::string& record, bool durably = true) {
    if (unlink(record.c_str()) != 0 && errno != ENOENT) {
        Logf(kLogErr, "%s:%d unlink [%s] failed!! errno=%d/%m", __FILE_NAME__, __LINE__,
             record.c_str(), errno);
        return;
    }
    if (durably && platform::SyncDir(platform::FolderOf(record)) != 0) {
        Logf(kLogErr, "%s:%d sync folder of [%s] failed!! errno=%d/%m", __FILE_NAME__, __LINE__,
             record.c_str(), errno);
    }
}

// Puts the temporary files the entries name in place (those still there, over files that are
// still the ones the change was decided against), syncs their folders and removes the record.
// 0, or ERR_RENAME_FAILED with the record left.
//
// Once every folder of a renamed file is synced, the record names nothing left to do: each of
// its temporary files is renamed (durably) or was dropped over a file replaced since. A record
// that a crash brings back from then on is completed by the next FinishFileSet without a
// change to any file (every temporary file it names is gone or dropped again) and removed. Its
// removal therefore need not be synced; it is synced when a folder sync failed, so that it never
// reaches the disk before a rename that may not have.
int ApplyEntries(const FileSet& set, const std::vector<Entry>& entries, const std::string& record,
                 const char** failed) {
    std::set<std::string> folders;
    for (const Entry& e : entries) {
        const std::string target = RealPath(e.path.c_str());
        const std::string temp = target + "." + e.suffix;
        struct stat st {};
        if (lstat(temp.c_str(), &st) != 0) {
            if (errno == ENOENT) continue;  // already in place
            Logf(kLogErr, "%s:%d stat [%s] failed!! errno=%d/%m", __FILE_NAME__, __LINE__,
                 temp.c_str(), errno);
            if (failed != nullptr) *failed = InSet(set, e.path);
            return ERR_RENAME_FAILED;
        }
        Identity now;
        if (lstat(target.c_str(), &st) == 0) {
            now = IdentityOf(st);
        } else if (errno != ENOENT) {
            Logf(kLogErr, "%s:%d stat [%s] failed!! errno=%d/%m", __FILE_NAME__, __LINE__,
                 target.c_str(), errno);
            if (failed != nullptr) *failed = InSet(set, e.path);
            return ERR_RENAME_FAILED;
        }
        if (now != e.was) {
            Logf(kLogWarning,
                 "%s:%d [%s] was replaced since its change was decided; its new "
                 "version is dropped",
                 __FILE_NAME__, __LINE__, e.path.c_str());
            unlink(temp.c_str());
            continue;
        }
        if (std::rename(temp.c_str(), target.c_str()) != 0) {
            Logf(kLogErr, "%s:%d rename [%s] failed!! errno=%d/%m", __FILE_NAME__, __LINE__,
                 target.c_str(), errno);
            if (failed != nullptr) *failed = InSet(set, e.path);
            return ERR_RENAME_FAILED;
        }
        folders.insert(platform::FolderOf(target));
    }
    bool synced = true;
    for (const std::string& folder : folders) {
        if (platform::SyncDir(folder) != 0) {
            Logf(kLogErr, "%s:%d sync folder [%s] failed!! errno=%d/%m", __FILE_NAME__, __LINE__,
                 folder.c_str(), errno);
            synced = false;
        }
    }
    RemoveRecord(record, !synced);
    return 0;
}

}  // namespace

int FinishFileSet(const FileSet& set, const char** failed) {
    const std::string record = RealPath(set.record);
    std::string text;
    int err = 0;
    if (!ReadRecord(record, &text, &err)) {
        if (err == ENOENT) return 0;
        // A reader without the right to read the record cannot complete the change either (the
        // files are the system's); it reads on, and the next privileged caller completes it.
        if (err == EACCES) return 0;
        Logf(kLogErr, "%s:%d read [%s] failed!! errno=%d/%s", __FILE_NAME__, __LINE__,
             record.c_str(), err, std::strerror(err));
        return ERR_OPEN_FAILED;
    }
    std::vector<Entry> entries;
    if (!ParseRecord(set, text, &entries)) {
        Logf(kLogErr, "%s:%d drop unusable record [%s]", __FILE_NAME__, __LINE__, record.c_str());
        RemoveRecord(record);
        return 0;
    }
    return ApplyEntries(set, entries, record, failed);
}

int CommitFileSet(const FileSet& set, std::span<FileRewrite* const> rewrites, const char** failed) {
    if (rewrites.size() != set.files.size()) return ERR_WRITE_FAILED;
    std::string text = std::string(kHeader) + "\n";
    std::vector<Entry> entries;
    for (size_t i = 0; i < rewrites.size(); ++i) {
        FileRewrite* rw = rewrites[i];
        if (rw == nullptr) continue;
        if (const int code = rw->Prepare(); code != 0) return code;
        const std::string prefix = rw->path() + ".";
        const std::string& temp = rw->temp_path();
        if (temp.size() != prefix.size() + kSuffixLen ||
            temp.compare(0, prefix.size(), prefix) != 0)
            return ERR_WRITE_FAILED;
        // The file as it is now: the lock the caller holds keeps it so until the renames.
        Identity was;
        struct stat st {};
        if (lstat(rw->path().c_str(), &st) == 0) {
            was = IdentityOf(st);
        } else if (errno != ENOENT) {
            return ERR_WRITE_FAILED;
        }
        entries.push_back({temp.substr(prefix.size()), was, set.files[i]});
        const Entry& e = entries.back();
        char line[160];
        std::snprintf(line, sizeof line, "%s %" PRIu64 " %" PRId64 " %" PRId64 " %" PRId64 " ",
                      e.suffix.c_str(), was.ino, was.size, was.mtime_s, was.mtime_ns);
        text.append(line).append(e.path).push_back('\n');
    }
    text.append(kEnd).push_back('\n');

    const std::string record_path = RealPath(set.record);
    FileRewrite record(record_path);
    int code = record.CreateTempForNewFile(0600);
    if (code == 0) code = record.Write(text);
    if (code == 0) code = record.Commit();
    if (code != 0) {
        Logf(kLogErr, "%s:%d write [%s] failed!! errno=%d/%m", __FILE_NAME__, __LINE__, set.record,
             errno);
        return ERR_WRITE_FAILED;
    }
    // The change is decided: the temporary files are the record's now.
    for (FileRewrite* rw : rewrites) {
        if (rw != nullptr) rw->HandOver();
    }
    return ApplyEntries(set, entries, record_path, failed);
}

}  // namespace orbo::sdk
