// The steps around the flash rewrite that both flash kinds share.
#include "flash/closing.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string>

#include "context.h"
#include "execute.h"
#include "flash/commands.h"
#include "flash/state_dir.h"
#include "orbo/durable.h"
#include "orbo/platform.h"
#include "orbo/sysroot.h"
#include "orbo/unique_fd.h"
#include "orbo_board.h"
#include "package.h"
#include "progress.h"

namespace {

using orbo::platform::kLogDebug;
using orbo::platform::kLogErr;
using orbo::platform::Logf;

constexpr const char* kCompleted = "Congratulation!! The update has been completed!!";
constexpr size_t kCopyBlock = 64 * 1024;

}  // namespace

void UPDTLogDirectory(const PartitionInfo* pEntries, int nEntries) {
    Logf(kLogDebug, "number of partitions = [%d]", nEntries);
    for (int i = 0; pEntries != nullptr && i < nEntries; ++i) {
        std::string name(pEntries[i].Name());
        Logf(kLogDebug, "[%s]  0x%08lX  0x%08lX  0x%08lX\n", name.c_str(),
             static_cast<unsigned long>(pEntries[i].FlashBase()),
             static_cast<unsigned long>(pEntries[i].Size()),
             static_cast<unsigned long>(pEntries[i].DataLength()));
    }
}

void UPDTLogCompleted() {
    Logf(kLogDebug, "%s", kCompleted);
    UPDTLog(kCompleted);
}

namespace {

// Copies the open file `in` to a fresh temporary beside `target` (a real path), syncs it and
// renames it over `target` durably. False (logged) on failure, with the temporary removed.
bool CopyInto(int in, const std::string& target) {
    std::string temp = target + ".XXXXXX";
    orbo::UniqueFd out(mkostemp(temp.data(), O_CLOEXEC));
    if (!out.valid()) {
        Logf(kLogErr, "%s(%d): fail to create a file beside [%s], errno = %d", __func__, __LINE__,
             target.c_str(), errno);
        return false;
    }
    std::unique_ptr<char[]> buf(new char[kCopyBlock]);
    bool ok = fchmod(out.get(), 0644) == 0;
    while (ok) {
        ssize_t n = read(in, buf.get(), kCopyBlock);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        for (ssize_t done = 0; ok && done < n;) {
            ssize_t m = write(out.get(), buf.get() + done, static_cast<size_t>(n - done));
            if (m < 0 && errno == EINTR) continue;
            ok = m > 0;
            if (ok) done += m;
        }
    }
    ok = ok && fsync(out.get()) == 0 && orbo::platform::RenameDurably(temp, target) == 0;
    if (!ok) {
        Logf(kLogErr, "%s(%d): fail to write [%s], errno = %d", __func__, __LINE__, temp.c_str(),
             errno);
        unlink(temp.c_str());
    }
    return ok;
}

}  // namespace

void UPDTMoveArchive() {
    const UpdateContext& ctx = gUpdateContext;
    // The package folder is only read: the archive is copied out of it, never moved, so that
    // nothing the updater does changes what a later check of the folder finds.
    std::string archive = std::string(ctx.szWorkDir) + "/" + kArchiveFile;
    orbo::UniqueFd in(open(archive.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    struct stat st {};
    if (!in.valid() || fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode)) return;
    // A link or a folder found at the target's name is moved aside: the copy never lands
    // where someone else chose.
    if (UPDTClearFixedName(std::string(ctx.szVolume) + "/" + kArchiveTarget, false) != 0) return;
    const std::string target =
        orbo::sysroot::Resolve(std::string(ctx.szVolume) + "/" + kArchiveTarget);
    // A signed package's archive is copied only as the manifest lists it.
    const int signedCopy = UPDTCopySignedFile(kArchiveFile, target);
    if (signedCopy < 0 || (signedCopy == 0 && !CopyInto(in.get(), target))) {
        Logf(kLogErr, "%s(%d): mv %s to %s/%s fail.", __func__, __LINE__, kArchiveFile,
             ctx.szVolume, kArchiveTarget);
    }
}

void UPDTMarkCleanShutdown() {
    if (gUpdateContext.fNoInitrd) {
        std::string mount = UPDTCmdMountSystem(ORBOIsRaidSupported() == 1);
        UPDTExecute(mount.c_str());
        std::string touch = UPDTCmdTouch("/tmpRoot/.NormalShutdown");
        UPDTExecute(touch.c_str());
    } else {
        std::string touch = UPDTCmdTouch("/.NormalShutdown");
        UPDTExecute(touch.c_str());
    }
}

void UPDTRemoveBackups() {
    // A group update makes no backups: it removes only its copies of the images, never a
    // sealed set an interrupted update left.
    std::string cmd = UPDTCmdRemoveBackups(gUpdateContext.fGroupUpdate ? UPDTStateDir() + "/images"
                                                                       : UPDTStateDir());
    Logf(kLogDebug, "szCmd=[%s]", cmd.c_str());
    UPDTExecute(cmd.c_str());
}
