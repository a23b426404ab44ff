// The configuration snapshot in the backup set.
#include "migration/config_snapshot.h"

#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "context.h"
#include "flash/state_dir.h"
#include "migration/durable_file.h"
#include "migration/migration.h"
#include "orbo/durable.h"
#include "orbo/platform.h"
#include "orbo/sysroot.h"
#include "orbo_group.h"
#include "orbo_user.h"
#include "progress.h"

namespace {

using orbo::platform::kLogDebug;
using orbo::platform::kLogErr;
using orbo::platform::Logf;

constexpr const char* kHeader = "orbo config snapshot 1";

struct SavedFile {
    int index = 0;
    bool present = false;
    long long bytes = 0;
    std::string path;  // appliance path
};

std::string BackupFolder() {
    return orbo::sysroot::Resolve(UPDTStateDir());
}
std::string Folder() {
    return BackupFolder() + "/config";
}
std::string Manifest() {
    return Folder() + "/manifest";
}
std::string CopyOf(int index) {
    return Folder() + "/" + std::to_string(index);
}

// The files of every due step, each once, in table order.
std::vector<std::string> DueFiles() {
    std::vector<std::string> files;
    for (const MigrationStep& step : UPDTMigrationSteps()) {
        if (step.files == nullptr || !UPDTStepDue(step)) continue;
        for (const char* const* f = step.files; *f != nullptr; ++f) {
            if (std::find(files.begin(), files.end(), *f) == files.end()) files.emplace_back(*f);
        }
    }
    return files;
}

}  // namespace

void UPDTCompleteAccountChanges() {
    if (access(orbo::sysroot::Resolve(ORBO_USER_FILES_RECORD).c_str(), F_OK) == 0) {
        ORBOUserDBClose(UserDbOpenAndCheck());
    }
    if (access(orbo::sysroot::Resolve(ORBO_GROUP_FILES_RECORD).c_str(), F_OK) == 0) {
        ORBOGroupDBClose(GroupDbOpenAndCheck());
    }
}

namespace {

// Reads the manifest. False when it is missing (*pMissing) or unreadable.
bool ReadManifest(std::vector<SavedFile>* pFiles, bool* pMissing) {
    std::string text;
    *pMissing = false;
    // A folder that is not the updater's own holds no snapshot of its.
    if (!UPDTStateDirTrusted(BackupFolder())) {
        *pMissing = true;
        return false;
    }
    if (!UPDTReadWholeFile(Manifest(), &text)) {
        *pMissing = errno == ENOENT;
        return false;
    }
    size_t pos = text.find('\n');
    if (pos == std::string::npos || text.compare(0, pos, kHeader) != 0) return false;
    for (++pos; pos < text.size();) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) return false;
        std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        SavedFile f;
        char state[8] = {};
        int at = 0;
        if (std::sscanf(line.c_str(), "%d %7s %lld %n", &f.index, state, &f.bytes, &at) != 3 ||
            at == 0 || line[static_cast<size_t>(at)] != '/') {
            return false;
        }
        f.present = std::strcmp(state, "file") == 0;
        if (!f.present && std::strcmp(state, "absent") != 0) return false;
        f.path = line.substr(static_cast<size_t>(at));
        pFiles->push_back(std::move(f));
    }
    return true;
}

bool CopyIsWhole(const SavedFile& f) {
    if (!f.present) return true;
    struct stat st {};
    return stat(CopyOf(f.index).c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           static_cast<long long>(st.st_size) == f.bytes;
}

// Saves one file as copy `index`. False (logged) on failure.
bool SaveFile(int index, const std::string& path, std::string* pManifest) {
    const std::string real = orbo::sysroot::Resolve(path);
    struct stat st {};
    char line[64];
    if (lstat(real.c_str(), &st) != 0) {
        if (errno != ENOENT) {
            Logf(kLogErr, "%s(%d): fail to read [%s], errno = %d", __func__, __LINE__, path.c_str(),
                 errno);
            return false;
        }
        std::snprintf(line, sizeof line, "%d absent 0 ", index);
        *pManifest += line + path + "\n";
        return true;
    }
    if (!S_ISREG(st.st_mode)) {
        // A folder, link or device: the steps remove or rewrite regular files only, and a
        // restore must not put a file in its place. It is left out of the snapshot.
        Logf(kLogDebug, "%s(%d): [%s] is not a regular file and is not saved", __func__, __LINE__,
             path.c_str());
        return true;
    }
    std::string text;
    if (!UPDTReadWholeFile(real, &text) || UPDTReplaceFile(CopyOf(index), text, st) != 0) {
        Logf(kLogErr, "%s(%d): fail to save [%s], errno = %d", __func__, __LINE__, path.c_str(),
             errno);
        return false;
    }
    std::snprintf(line, sizeof line, "%d file %zu ", index, text.size());
    *pManifest += line + path + "\n";
    return true;
}

// Puts one saved file back. False (logged) on failure.
bool RestoreFile(const SavedFile& f) {
    const std::string real = orbo::sysroot::Resolve(f.path);
    if (!f.present) {
        if (unlink(real.c_str()) != 0 && errno != ENOENT) {
            Logf(kLogErr, "%s(%d): fail to remove [%s], errno = %d", __func__, __LINE__,
                 f.path.c_str(), errno);
            return false;
        }
        (void)orbo::platform::SyncDir(orbo::platform::FolderOf(real));
        return true;
    }
    std::string text;
    struct stat st {};
    // The file keeps the owner and mode it has now; one that is gone gets those it was saved
    // with.
    struct stat live {};
    if (lstat(real.c_str(), &live) == 0 && S_ISREG(live.st_mode)) {
        st = live;
    } else if (stat(CopyOf(f.index).c_str(), &st) != 0) {
        Logf(kLogErr, "%s(%d): fail to restore [%s], errno = %d", __func__, __LINE__,
             f.path.c_str(), errno);
        return false;
    }
    if (!UPDTReadWholeFile(CopyOf(f.index), &text) || UPDTReplaceFile(real, text, st) != 0) {
        Logf(kLogErr, "%s(%d): fail to restore [%s], errno = %d", __func__, __LINE__,
             f.path.c_str(), errno);
        return false;
    }
    return true;
}

}  // namespace

ConfigSnapshot UPDTFindConfigSnapshot() {
    std::vector<SavedFile> files;
    bool missing = false;
    if (!ReadManifest(&files, &missing))
        return missing ? ConfigSnapshot::kNone : ConfigSnapshot::kDamaged;
    for (const SavedFile& f : files) {
        if (!CopyIsWhole(f)) return ConfigSnapshot::kDamaged;
    }
    return ConfigSnapshot::kWhole;
}

int UPDTSnapshotConfig() {
    if (UPDTFindConfigSnapshot() == ConfigSnapshot::kWhole) {
        Logf(kLogErr, "%s(%d): the configuration saved by an interrupted update is kept", __func__,
             __LINE__);
        return 0;
    }
    if (UPDTMakeStateDir() != 0 || UPDTEmptyStateDir() != 0 || mkdir(Folder().c_str(), 0700) != 0) {
        Logf(kLogErr, "%s(%d): fail to make [%s], errno = %d", __func__, __LINE__, Folder().c_str(),
             errno);
        return -1;
    }
    std::string manifest = std::string(kHeader) + "\n";
    int index = 0;
    for (const std::string& path : DueFiles()) {
        if (!SaveFile(index++, path, &manifest)) return -1;
    }
    struct stat like {};
    like.st_uid = geteuid();
    like.st_gid = getegid();
    like.st_mode = 0600;
    // The manifest last: it tells that every copy before it is on the disk.
    if (UPDTReplaceFile(Manifest(), manifest, like) != 0 ||
        orbo::platform::SyncDir(BackupFolder()) != 0) {
        Logf(kLogErr, "%s(%d): fail to write [%s], errno = %d", __func__, __LINE__,
             Manifest().c_str(), errno);
        return -1;
    }
    return 0;
}

int UPDTRestoreConfig() {
    std::vector<SavedFile> files;
    bool missing = false;
    if (!ReadManifest(&files, &missing)) {
        if (missing) return 0;  // nothing was saved: no step ran
        Logf(kLogErr, "%s(%d): the configuration snapshot [%s] cannot be read", __func__, __LINE__,
             Manifest().c_str());
        return -1;
    }
    // Only the files the steps may change are ever written back: a snapshot that names any
    // other is not the one this run made, and none of it is used.
    const std::vector<std::string> due = DueFiles();
    for (const SavedFile& f : files) {
        if (std::find(due.begin(), due.end(), f.path) == due.end()) {
            Logf(kLogErr, "%s(%d): the configuration snapshot names [%s], which no step changes; "
                 "nothing is restored from it", __func__, __LINE__, f.path.c_str());
            return -1;
        }
    }
    int result = 0;
    for (const SavedFile& f : files) {
        if (!RestoreFile(f)) result = -1;
    }
    Logf(kLogErr, "%s(%d): the configuration was restored from [%s]%s", __func__, __LINE__,
         Folder().c_str(), result == 0 ? "" : " with failures");
    return result;
}

void UPDTDropConfigSnapshot() {
    std::error_code ec;
    std::filesystem::remove_all(Folder(), ec);
    (void)orbo::platform::SyncDir(BackupFolder());
    // A folder that held nothing else goes too (no partition was backed up).
    if (rmdir(BackupFolder().c_str()) == 0) {
        (void)orbo::platform::SyncDir(orbo::platform::FolderOf(BackupFolder()));
    }
}
