// The backup set: durable partition backups and the marker that says the set is complete.
#include "flash/backup_set.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>

#include "context.h"
#include "flash/commands.h"
#include "flash/digest.h"
#include "flash/patch_plan.h"
#include "flash/state_dir.h"
#include "migration/config_snapshot.h"
#include "orbo/durable.h"
#include "orbo/platform.h"
#include "orbo/sysroot.h"
#include "orbo/unique_fd.h"

namespace {

using orbo::UniqueFd;
using orbo::platform::Get;
using orbo::platform::kLogErr;
using orbo::platform::Logf;

// The marker's first line. ReadMarker accepts a marker only when its first line is exactly this
// text followed by a newline, so a marker with any other header reads as kDamaged.
constexpr const char* kMarkerHeader = "orbo backup set 2";
// The marker's line for the configuration snapshot (migration/config_snapshot.h).
constexpr const char* kConfigLine = "config snapshot";
// UPDTMatchesBackup reads the backup in chunks of this size and compares each chunk with the
// device, using two heap buffers of this size.
constexpr size_t kCompareBlock = 64 * 1024;

// This is resolved against the system root on each call. The marker path and every backup path are
// built from it, so the seal, the reads and the unseal all refer to the same folder.
std::string Folder() {
    return orbo::sysroot::Resolve(UPDTStateDir());
}

std::string MarkerPath() {
    return Folder() + "/" + kBackupSetMarker;
}

// fsync of a backup file. False (logged) on failure.
bool SyncFile(const std::string& path) {
    UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid() || fsync(fd.get()) != 0) {
        Logf(kLogErr, "%s(%d): fail to sync [%s], errno = %d", __func__, __LINE__, path.c_str(),
             errno);
        return false;
    }
    return true;
}

// fsync of the backup folder. False (logged) on failure.
bool SyncFolder() {
    if (orbo::platform::SyncDir(Folder()) == 0) return true;
    Logf(kLogErr, "%s(%d): fail to sync [%s], errno = %d", __func__, __LINE__, Folder().c_str(),
         errno);
    return false;
}

// Returns the size of a regular file, or -1 when stat fails or the path (after stat follows any
// link) is not a regular file. The seal records this size, and UPDTFindBackupSet compares the
// file's size against it.
int64_t FileBytes(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    return static_cast<int64_t>(st.st_size);
}

}  // namespace

// The file name comes from the device map entry, not from the directory entry. The "" result for
// an unknown partition is treated as a missing backup by every caller in this file.
std::string UPDTBackupFile(const char* szPartition) {
    const DeviceMapEntry* entry = UPDTFindDeviceMapEntry(szPartition);
    if (entry == nullptr) return "";
    return Folder() + "/mtd_" + entry->name;
}

// Order matters here: each file's size is taken, then the file is synced and hashed, then the
// config line is added, the folder is synced, the temporary marker is written and synced, renamed
// into place, and the folder is synced again. Every failure before the rename leaves no marker
// behind.
int UPDTSealBackupSet(const PartitionInfo* pEntries, int nEntries) {
    std::string text = std::string(kMarkerHeader) + "\n";
    for (int i = 0; i < nEntries; ++i) {
        std::string name(pEntries[i].Name());
        std::string file = UPDTBackupFile(name.c_str());
        // An empty path gives -1, so a partition the device map does not know fails the seal
        // before any sync or hash.
        int64_t bytes = file.empty() ? -1 : FileBytes(file);
        std::string digest;
        if (bytes < 0 || !SyncFile(file) || !UPDTSha256File(file, &digest)) {
            Logf(kLogErr, "%s(%d): backup of [%s] is missing", __func__, __LINE__, name.c_str());
            return -1;
        }
        // Each line holds three 8-digit hex fields and a decimal size, so it fits well within 160
        // bytes. For example, base 0xFFF00000, size 0x40000, data length 0x3A448 and 262144 bytes
        // give "FFF00000 00040000 0003A448 262144 ", and then the digest and name are appended.
        char line[160];
        std::snprintf(line, sizeof line, "%08" PRIX32 " %08" PRIX32 " %08" PRIX32 " %" PRId64 " ",
                      pEntries[i].FlashBase(), pEntries[i].Size(), pEntries[i].DataLength(), bytes);
        text += line + digest + " " + name + "\n";
    }
    // The configuration snapshot (synced when it was made) belongs to the set.
    switch (UPDTFindConfigSnapshot()) {
        case ConfigSnapshot::kWhole:
            text += std::string(kConfigLine) + "\n";
            break;
        case ConfigSnapshot::kNone:
            break;
        case ConfigSnapshot::kDamaged:
            Logf(kLogErr, "%s(%d): the configuration snapshot is not whole", __func__, __LINE__);
            return -1;
    }
    // The files and their names in the folder first; the marker only after them.
    if (!SyncFolder()) return -1;
    const std::string marker = MarkerPath();
    const std::string temp = marker + ".tmp";
    {
        UniqueFd fd(
            open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
        bool ok = fd.valid();
        // This loop retries on EINTR and continues after short writes. A write that returns 0
        // counts as a failure, so the loop cannot spin forever.
        for (size_t done = 0; ok && done < text.size();) {
            ssize_t n = write(fd.get(), text.data() + done, text.size() - done);
            if (n < 0 && errno == EINTR) continue;
            ok = n > 0;
            if (ok) done += static_cast<size_t>(n);
        }
        if (!ok || fsync(fd.get()) != 0) {
            Logf(kLogErr, "%s(%d): fail to write [%s], errno = %d", __func__, __LINE__,
                 temp.c_str(), errno);
            // The temporary file is removed on failure, so the next seal starts from O_TRUNC on a
            // fresh file.
            unlink(temp.c_str());
            return -1;
        }
    }
    // The marker must reach the disk: a folder sync that fails fails the set, unlike a settings
    // rewrite, since the flash is written only once the set is known to be durable.
    if (rename(temp.c_str(), marker.c_str()) != 0) {
        Logf(kLogErr, "%s(%d): fail to rename [%s], errno = %d", __func__, __LINE__, temp.c_str(),
             errno);
        unlink(temp.c_str());
        return -1;
    }
    // If this last folder sync fails, the result is -1 even though the marker may already carry
    // its final name.
    return SyncFolder() ? 0 : -1;
}

namespace {

// One partition line of the marker.
struct SealedBackup {
    PartitionInfo entry;
    // The backup's length in bytes, as recorded when the set was sealed.
    long long bytes = 0;
    std::string digest;  // SHA-256, lower-case hexadecimal
};

// Accepts exactly 64 lower-case hex digits, which is the form UPDTDigestHex writes. An upper-case
// digest makes the marker kDamaged.
bool IsDigest(const std::string& text) {
    if (text.size() != 64) return false;
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

// Reads the marker. kNone when there is none (ENOENT only); kDamaged when it cannot be read or
// a line is not one the seal writes.
BackupSet ReadMarker(std::vector<SealedBackup>* pBackups, bool* pConfig) {
    *pConfig = false;
    // A folder that is not the updater's own holds no set of its.
    if (!UPDTStateDirTrusted(Folder())) return BackupSet::kNone;
    // With O_NOFOLLOW, a link at the marker's name fails to open with an errno other than ENOENT,
    // so it reads as kDamaged. O_NONBLOCK keeps a FIFO at that name from blocking the open.
    UniqueFd fd(open(MarkerPath().c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!fd.valid()) {
        if (errno == ENOENT) return BackupSet::kNone;
        Logf(kLogErr, "%s(%d): cannot read [%s], errno = %d", __func__, __LINE__,
             MarkerPath().c_str(), errno);
        return BackupSet::kDamaged;
    }
    // fdopen takes over the descriptor only on success, so UniqueFd gives it up only after that.
    // If fdopen fails, UniqueFd still closes it.
    std::unique_ptr<FILE, int (*)(FILE*)> in(fdopen(fd.get(), "re"), std::fclose);
    if (!in) return BackupSet::kDamaged;
    (void)fd.release();
    // A line longer than 511 bytes, or a last line without a newline, arrives without its trailing
    // '\n'. The check below then marks the marker as damaged.
    char line[512];
    if (std::fgets(line, sizeof line, in.get()) == nullptr ||
        std::strcmp(line, (std::string(kMarkerHeader) + "\n").c_str()) != 0) {
        return BackupSet::kDamaged;
    }
    while (std::fgets(line, sizeof line, in.get()) != nullptr) {
        unsigned base = 0, length = 0, datalen = 0;
        long long bytes = 0;
        char digest[65] = {};
        int name_at = 0;
        size_t len = std::strlen(line);
        if (len == 0 || line[len - 1] != '\n') return BackupSet::kDamaged;
        line[len - 1] = '\0';
        if (std::strcmp(line, kConfigLine) == 0) {
            *pConfig = true;
            continue;
        }
        // The %n conversion is not counted, so a good line returns 5. The space before %n skips
        // the separator, so name_at points at the first character of the name and the name may
        // contain spaces. If the name is missing, line[name_at] is '\0' and the line is rejected.
        if (std::sscanf(line, "%8X %8X %8X %lld %64s %n", &base, &length, &datalen, &bytes, digest,
                        &name_at) != 5 ||
            name_at == 0 || line[name_at] == '\0' || !IsDigest(digest)) {
            return BackupSet::kDamaged;
        }
        pBackups->push_back(
            {PartitionInfo::Image(line + name_at, base, length, datalen), bytes, digest});
    }
    // A read error fails here, and so does a marker that has only the header, or only the header
    // and the config line.
    if (std::ferror(in.get()) || pBackups->empty()) return BackupSet::kDamaged;
    return BackupSet::kComplete;
}

}  // namespace

// Only presence and recorded length are checked here; digests are checked by UPDTBackupIntact.
// *pEntries is written only on kComplete, so any other result leaves the caller's vector
// unchanged.
BackupSet UPDTFindBackupSet(std::vector<PartitionInfo>* pEntries) {
    std::vector<SealedBackup> backups;
    bool config = false;
    BackupSet found = ReadMarker(&backups, &config);
    if (found != BackupSet::kComplete) return found;
    // A set that listed the snapshot but whose snapshot is now not whole counts as damaged.
    if (config && UPDTFindConfigSnapshot() != ConfigSnapshot::kWhole) return BackupSet::kDamaged;
    std::vector<PartitionInfo> entries;
    for (const SealedBackup& b : backups) {
        std::string file = UPDTBackupFile(std::string(b.entry.Name()).c_str());
        if (file.empty() || FileBytes(file) != b.bytes) return BackupSet::kDamaged;
        entries.push_back(b.entry);
    }
    *pEntries = std::move(entries);
    return BackupSet::kComplete;
}

// Sealed lines are matched by the device map entry they resolve to, not by text, and the file is
// hashed again on every call.
bool UPDTBackupIntact(const char* szPartition) {
    std::vector<SealedBackup> backups;
    bool config = false;
    if (ReadMarker(&backups, &config) != BackupSet::kComplete) {
        Logf(kLogErr, "%s(%d): no sealed backup set to check [%s] against", __func__, __LINE__,
             szPartition);
        return false;
    }
    const DeviceMapEntry* entry = UPDTFindDeviceMapEntry(szPartition);
    for (const SealedBackup& b : backups) {
        const DeviceMapEntry* sealed = UPDTFindDeviceMapEntry(std::string(b.entry.Name()).c_str());
        // If the partition is unknown to the device map, nothing matches, and the call ends in the
        // "holds no backup" result.
        if (entry == nullptr || sealed != entry) continue;
        std::string digest;
        if (!UPDTSha256File(UPDTBackupFile(szPartition), &digest)) return false;
        if (digest == b.digest) return true;
        Logf(kLogErr, "%s(%d): the backup of [%s] is not the one sealed: sha256 %s, sealed %s",
             __func__, __LINE__, szPartition, digest.c_str(), b.digest.c_str());
        return false;
    }
    Logf(kLogErr, "%s(%d): the sealed backup set holds no backup of [%s]", __func__, __LINE__,
         szPartition);
    return false;
}

int UPDTUnsealBackupSet() {
    // ENOENT counts as success, so unsealing a set that is already unsealed still syncs the folder
    // and returns 0.
    if (unlink(MarkerPath().c_str()) != 0 && errno != ENOENT) {
        Logf(kLogErr, "%s(%d): fail to remove [%s], errno = %d", __func__, __LINE__,
             MarkerPath().c_str(), errno);
        return -1;
    }
    if (orbo::platform::SyncDir(Folder()) != 0) {
        Logf(kLogErr, "%s(%d): fail to sync [%s], errno = %d", __func__, __LINE__, Folder().c_str(),
             errno);
        return -1;
    }
    return 0;
}

// Compares the device against the backup for the backup's length only, so device bytes past that
// length are not checked. Each chunk of n bytes is read from the device until it is full.
bool UPDTMatchesBackup(const char* szDevice, const char* szPartition) {
    const std::string file = UPDTBackupFile(szPartition);
    UniqueFd backup(file.empty() ? -1 : open(file.c_str(), O_RDONLY | O_CLOEXEC));
    MtdFd device(Get().DevOpen(szDevice, O_RDONLY));
    if (!backup.valid() || !device.ok()) return false;
    std::unique_ptr<char[]> want(new char[kCompareBlock]), have(new char[kCompareBlock]);
    for (;;) {
        ssize_t n = read(backup.get(), want.get(), kCompareBlock);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        size_t got = 0;
        while (got < static_cast<size_t>(n)) {
            ssize_t m = Get().DevRead(device.get(), have.get() + got, static_cast<size_t>(n) - got);
            // A device read that returns 0 or a negative value before the chunk is full makes the
            // comparison fail.
            if (m <= 0) return false;
            got += static_cast<size_t>(m);
        }
        if (std::memcmp(want.get(), have.get(), static_cast<size_t>(n)) != 0) return false;
    }
}
