// The updater's own folder on a data volume.
#include "flash/state_dir.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "context.h"
#include "flash/backup_set.h"
#include "orbo/durable.h"
#include "orbo/platform.h"
#include "orbo/sysroot.h"
#include "progress.h"

namespace {

using orbo::platform::kLogErr;
using orbo::platform::kLogWarning;
using orbo::platform::Logf;

// The volume whose state folder this run uses, when a sealed set chose it.
std::string g_setVolume;

// Turns an appliance path into the real path under the system root. Every file call in this file
// uses the result, while UPDTStateDir returns the appliance form.
std::string Real(const std::string& appliancePath) {
    return orbo::sysroot::Resolve(appliancePath);
}

// The data volumes: the folders "/volume*" of the system root, as appliance paths.
std::vector<std::string> DataVolumes() {
    std::vector<std::string> volumes;
    // The unique_ptr closes the folder on every return. A root that cannot be opened yields no
    // volumes.
    std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(Real("/").c_str()), closedir);
    if (!dir) return volumes;
    while (const dirent* e = readdir(dir.get())) {
        const std::string name = e->d_name;
        // rfind at position 0 is a prefix test: "volume1" passes and "myvolume" does not. Because
        // fstatat does not follow links, a link named "volume2" is left out.
        if (name.rfind("volume", 0) != 0) continue;
        struct stat st {};
        if (fstatat(dirfd(dir.get()), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISDIR(st.st_mode)) {
            volumes.push_back("/" + name);
        }
    }
    return volumes;
}

// Moves an untrusted entry at `real` aside to a fresh name beside it. 0, or -1 (logged).
int MoveAside(const std::string& real) {
    std::string aside;
    if (orbo::platform::MoveAside(real, &aside) != 0) {
        Logf(kLogErr, "%s(%d): fail to move [%s] aside, errno = %d", __func__, __LINE__,
             real.c_str(), errno);
        return -1;
    }
    Logf(kLogWarning,
         "%s(%d): [%s] cannot be trusted as the update's own folder; it is moved to [%s]", __func__,
         __LINE__, real.c_str(), aside.c_str());
    return 0;
}

}  // namespace

// All four tests must pass. lstat makes a link to a folder fail S_ISDIR. The owner must be the
// effective user. The mask includes the setuid, setgid and sticky bits, so 0750 and 01700 both
// fail.
bool UPDTStateDirTrusted(const std::string& real) {
    struct stat st {};
    return lstat(real.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
           (st.st_mode & 07777) == 0700;
}

std::string UPDTStateDir() {
    // g_setVolume is set only by UPDTSelectStateDir. Before that runs, or when it found no sealed
    // set, the context's volume is used.
    const std::string volume = g_setVolume.empty() ? gUpdateContext.szVolume : g_setVolume;
    return volume + "/" + kStateFolder;
}

int UPDTSelectStateDir() {
    std::vector<std::string> sealed;
    for (const std::string& volume : DataVolumes()) {
        const std::string dir = Real(volume + "/" + kStateFolder);
        // An untrusted folder holds no set of the updater's, whatever it contains.
        if (!UPDTStateDirTrusted(dir)) continue;
        struct stat st {};
        // Only the marker's presence counts; the folder's other contents do not make a set sealed.
        if (lstat((dir + "/" + kBackupSetMarker).c_str(), &st) == 0) {
            sealed.push_back(volume);
        } else if (errno != ENOENT) {
            Logf(kLogErr, "%s(%d): cannot look at the backup set in [%s], errno = %d", __func__,
                 __LINE__, dir.c_str(), errno);
            return kUpdtErrBackup;
        }
    }
    if (sealed.size() > 1) {
        Logf(kLogErr,
             "%s(%d): sealed backup sets on [%s] and [%s]: which holds the firmware "
             "cannot be told; both are left as they are",
             __func__, __LINE__, sealed[0].c_str(), sealed[1].c_str());
        return kUpdtErrBackup;
    }
    g_setVolume = sealed.empty() ? std::string() : sealed.front();
    // Warns only when the sealed set lies on a volume other than the one this run was given.
    if (!g_setVolume.empty() && g_setVolume != gUpdateContext.szVolume) {
        Logf(kLogWarning, "%s(%d): the backup set of an interrupted update is on [%s]", __func__,
             __LINE__, g_setVolume.c_str());
    }
    return kUpdtSuccess;
}

int UPDTMakeStateDir() {
    const std::string dir = Real(UPDTStateDir());
    // A trusted folder is kept as it is, contents included.
    if (UPDTStateDirTrusted(dir)) return 0;
    struct stat st {};
    if (lstat(dir.c_str(), &st) == 0) {
        if (MoveAside(dir) != 0) return -1;
    } else if (errno != ENOENT) {
        Logf(kLogErr, "%s(%d): cannot look at [%s], errno = %d", __func__, __LINE__, dir.c_str(),
             errno);
        return -1;
    }
    // chmod follows mkdir because mkdir's mode is reduced by the umask. The last trust check
    // catches a folder that still fails the owner or mode test.
    if (mkdir(dir.c_str(), 0700) != 0 || chmod(dir.c_str(), 0700) != 0 ||
        !UPDTStateDirTrusted(dir)) {
        Logf(kLogErr, "%s(%d): fail to make [%s], errno = %d", __func__, __LINE__, dir.c_str(),
             errno);
        return -1;
    }
    (void)orbo::platform::SyncDir(orbo::platform::FolderOf(dir));
    return 0;
}

int UPDTEmptyStateDir() {
    const std::string dir = Real(UPDTStateDir());
    // A missing or untrusted folder is left alone and 0 is returned, so nothing in it is ever
    // removed.
    if (!UPDTStateDirTrusted(dir)) return 0;
    std::error_code ec;
    // If the folder cannot be opened, ec is set and the loop does not run. A failed removal stops
    // the loop. Either way the error return below is taken.
    for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
        std::filesystem::remove_all(e.path(), ec);
        if (ec) break;
    }
    if (ec) {
        Logf(kLogErr, "%s(%d): fail to empty [%s]: %s", __func__, __LINE__, dir.c_str(),
             ec.message().c_str());
        return -1;
    }
    (void)orbo::platform::SyncDir(dir);
    return 0;
}
