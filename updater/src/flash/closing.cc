// The steps around the flash rewrite that both flash kinds share.
#include "flash/closing.h"

#include <sys/stat.h>
#include <cerrno>
#include <string>

#include "context.h"
#include "execute.h"
#include "flash/commands.h"
#include "orbo/durable.h"
#include "orbo/platform.h"
#include "orbo/sysroot.h"
#include "orbo_board.h"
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

void UPDTMoveArchive() {
    const UpdateContext& ctx = gUpdateContext;
    std::string archive = std::string(ctx.szWorkDir) + "/" + kArchiveFile;
    struct stat st {};
    if (stat(archive.c_str(), &st) != 0) return;
    // mv would move the archive into a folder (or a link's folder) found at the target's name.
    if (UPDTClearFixedName(std::string(ctx.szVolume) + "/" + kArchiveTarget, false) != 0) return;
    std::string cmd = UPDTCmdMoveArchive(ctx.szWorkDir, ctx.szVolume);
    if (UPDTExecute(cmd.c_str()) != 0) {
        Logf(kLogErr, "%s(%d): mv %s to %s/%s fail.", __func__, __LINE__, kArchiveFile,
             ctx.szVolume, kArchiveTarget);
        return;
    }
    // The archive's new name survives a power cut only once the volume's folder is synced.
    if (orbo::platform::SyncDir(orbo::sysroot::Resolve(ctx.szVolume)) != 0) {
        Logf(kLogErr, "%s(%d): fail to sync %s, errno = %d", __func__, __LINE__, ctx.szVolume,
             errno);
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
    std::string cmd = UPDTCmdRemoveBackups(gUpdateContext.szWorkDir);
    Logf(kLogDebug, "szCmd=[%s]", cmd.c_str());
    UPDTExecute(cmd.c_str());
}
