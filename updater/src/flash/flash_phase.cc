// The flash phase of an update run, one named step after another.
#include "flash/flash_phase.h"

#include <cerrno>
#include <cstdlib>

#include "context.h"
#include "flash/closing.h"
#include "flash/geometry.h"
#include "flash/msys.h"
#include "flash/patch.h"
#include "flash/patch_plan.h"
#include "orbo/platform.h"
#include "progress.h"

namespace {

using orbo::platform::kLogDebug;
using orbo::platform::kLogErr;
using orbo::platform::Logf;

// The partition directory as read at the start of the phase: the reference of the plan and
// of the rollback. Held until ReleaseFlashPhase.
PartitionInfo* gDirectory = nullptr;
int gDirectoryEntries = 0;

// Reads the directory in two calls: its size, then its entries. 0, or the result code.
int ReadDirectory() {
    const char* device = gUpdateContext.gszDevMtdPartition;
    int used = 0;
    if (ORBOMTDGetPartitionInfo(device, nullptr, 0, &used) < 0) {
        Logf(kLogErr, "%s(%d): fail to get partition info", __func__, __LINE__);
        return kUpdtErrPartitionInfo;
    }
    std::free(gDirectory);
    gDirectory = nullptr;
    if (used == 0) {
        // An empty directory: there is nothing to read into (the second read would count
        // again instead), and nothing to plan.
        Logf(kLogErr, "%s(%d): fail to get partition info", __func__, __LINE__);
        return kUpdtErrPartitionInfo;
    }
    gDirectory = static_cast<PartitionInfo*>(std::malloc(static_cast<size_t>(used)));
    if (gDirectory == nullptr) {
        Logf(kLogErr, "%s(%d): malloc fail, errno = %d", __func__, __LINE__, errno);
        return kUpdtErrSpace;
    }
    gDirectoryEntries = ORBOMTDGetPartitionInfo(device, gDirectory, used, &used);
    if (gDirectoryEntries < 0) {
        gDirectoryEntries = 0;
        Logf(kLogErr, "%s(%d): fail to get partition info", __func__, __LINE__);
        return kUpdtErrPartitionInfo;
    }
    UPDTLogDirectory(gDirectory, gDirectoryEntries);
    return kUpdtSuccess;
}

// Steps 11 to 14: directory, plan, backup and patch. 0, or the result code.
int PatchPartitions(char& phase) {
    const UpdateContext& ctx = gUpdateContext;
    phase = kPhasePartitions;
    UPDTSetProgress(phase, 0);
    if (int rc = ReadDirectory(); rc != kUpdtSuccess) return rc;
    UPDTSetProgress(phase, 10);
    if (UPDTInitPatchInfo(gDirectory, gDirectoryEntries) < 0) {
        Logf(kLogErr, "%s(%d): fail to initialize patch info ", __func__, __LINE__);
        return kUpdtErrPatchPlan;
    }
    UPDTSetProgress(phase, 20);
    if (!ctx.fGroupUpdate && UPDTBackupOldPartition(gDirectory, gDirectoryEntries) < 0) {
        Logf(kLogErr, "%s(%d): fail to backup old patch info ", __func__, __LINE__);
        return kUpdtErrBackup;
    }
    UPDTSetProgress(phase, 60);
    if (UPDTDoPatch(gDirectory, gDirectoryEntries) < 0) {
        Logf(kLogErr, "%s(%d): fail to patch new binaries!!", __func__, __LINE__);
        return kUpdtErrPatchWrite;
    }
    Logf(kLogDebug, "%s(%d): Turn on the reinstall library flag...!!", __func__, __LINE__);
    UPDTSetProgress(phase, 100);
    phase = kPhaseConfiguration;
    UPDTSetProgress(phase, 0);
    return kUpdtSuccess;
}

// The rollback after a failed patch or migration (not with -g).
void RollBack() {
    if (!gUpdateContext.fGroupUpdate && UPDTRollBack(gDirectory, gDirectoryEntries) != 0) {
        Logf(kLogErr, "%s: UPDTRollBack() fail", __func__);
    }
    Logf(kLogDebug, "%s(%d): Turn on the reinstall library flag...!!", __func__, __LINE__);
}

// Steps 16 and 17: the run completed.
void Complete(char& phase) {
    UPDTSetProgress(phase, 100);
    UPDTMoveArchive();
    UPDTMarkCleanShutdown();
    phase = kPhaseResult;
    UPDTSetProgress(phase, 0);
    UPDTLogCompleted();
}

}  // namespace

int RunFlashPhase(char& phase) {
    const UpdateContext& ctx = gUpdateContext;
    if (ORBOMTDIsMSysFlash() == 1) return UPDTMSysUpdate(&phase);

    // Before any partition is read or written: the directory repair of build 284, then the
    // configuration steps that must run before the flash changes (not part of this program
    // yet).
    if (ctx.HasFlag(kFlagRecoverFisDirectory) && RecoverFISDirTable_M20Plus_V284() < 0) {
        return kUpdtErrPatchWrite;
    }

    int result = PatchPartitions(phase);
    // The configuration steps after the flash (photo folders, databases, UPDTUpdateConfig)
    // belong here, unless -g; they are not part of this program yet.
    if (result == kUpdtErrPatchWrite || result == kUpdtErrConfig) {
        RollBack();
    } else if (result != kUpdtSuccess) {
        return result;
    } else {
        Complete(phase);
    }
    UPDTRemoveBackups();
    return result;
}

void ReleaseFlashPhase() {
    std::free(gDirectory);
    gDirectory = nullptr;
    gDirectoryEntries = 0;
    UPDTGeometryClear();
}
