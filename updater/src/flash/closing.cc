// The steps around the flash rewrite that both flash kinds share.
#include "flash/closing.h"

#include <sys/stat.h>
#include <cerrno>
#include <string>

#include "context.h"
#include "execute.h"
#include "flash/commands.h"
#include "flash/state_dir.h"
#include "orbo/platform.h"
#include "orbo/sysroot.h"
#include "orbo_board.h"
#include "package.h"
#include "progress.h"

namespace {

using orbo::platform::kLogDebug;
using orbo::platform::kLogErr;
using orbo::platform::Logf;

constexpr const char* kCompleted = "Congratulation!! The update has been completed!!";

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

namespace {}  // namespace

void UPDTMoveArchive() {
    const UpdateContext& ctx = gUpdateContext;
    // The package folder is only read: the archive is copied out of it, never moved, so that
    // nothing the updater does changes what a later check of the folder finds.
    std::string archive = std::string(ctx.szWorkDir) + "/" + kArchiveFile;
    struct stat st {};
    if (lstat(archive.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
    // A link or a folder found at the target's name is moved aside: the copy never lands
    // where someone else chose.
    if (UPDTClearFixedName(std::string(ctx.szVolume) + "/" + kArchiveTarget, false) != 0) return;
    const std::string target =
        orbo::sysroot::Resolve(std::string(ctx.szVolume) + "/" + kArchiveTarget);
    // Through the checked folder: a signed package's archive only as its manifest lists it.
    if (UPDTCopyPackageFile(kArchiveFile, target) != 0) {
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
