// The flash phase of an update run: one list of phases over the row of the board's flash.
#include "flash/flash_phase.h"

#include <cerrno>
#include <new>

#include "context.h"
#include "flash/backup.h"
#include "flash/backup_set.h"
#include "flash/closing.h"
#include "flash/commands.h"
#include "flash/msys.h"
#include "flash/patch.h"
#include "flash/patch_plan.h"
#include "flash/recover_directory.h"
#include "flash/state_dir.h"
#include "migration/config_snapshot.h"
#include "migration/migration.h"
#include "orbo/platform.h"
#include "progress.h"

namespace {

using orbo::platform::kLogDebug;
using orbo::platform::kLogErr;
using orbo::platform::Logf;

constexpr const char* kKeptSetMessage =
    "The backups of an interrupted update are kept: a rollback restores the firmware they hold.";

int ReadFisDirectory(FlashState& state) {
    int rc = UPDTReadFisDirectory(&state.directory);
    if (rc == kUpdtSuccess) UPDTLogDirectory(state.entries(), state.count());
    return rc;
}

// Asks the MSys driver for its eight partitions.
int ReadMsysDirectory(FlashState& state) {
    state.directory.assign(kMsysPartitions, PartitionInfo{});
    if (UPDTMSysGetPartitionInfo(state.directory.data()) < 0) {
        state.directory.clear();
        return kUpdtErrPartitionInfo;
    }
    UPDTLogDirectory(state.entries(), state.count());
    return kUpdtSuccess;
}

// The directory entries name the original places, sizes and data lengths again.
bool FisLayoutRestored(const FlashState& state) {
    std::vector<PartitionInfo> now;
    if (UPDTReadFisDirectory(&now) != kUpdtSuccess) return false;
    for (const PartitionInfo& want : state.original()) {
        std::string name(want.Name());
        int i = UPDTFindEntryByName(name.c_str(), now.data(), static_cast<int>(now.size()));
        if (i < 0) return false;
        const PartitionInfo& have = now[static_cast<size_t>(i)];
        if (have.FlashBase() != want.FlashBase() || have.Size() != want.Size() ||
            have.DataLength() != want.DataLength()) {
            return false;
        }
    }
    return true;
}

// The medium has its original partition sizes again.
bool MsysLayoutRestored(const FlashState& state) { return UPDTMSysHasSizesOf(state.original()); }

constexpr FlashKind kRedBoot = {"RedBoot",    ReadFisDirectory,  UPDTInitPatchInfo, UPDTDoPatch,
                                UPDTRollBack, FisLayoutRestored, true,              true,
                                false,        true};
constexpr FlashKind kMsys = {"MSys",           ReadMsysDirectory,  UPDTMSysInitPatchInfo,
                             UPDTMSysDoPatch,  UPDTMSysRollBack,   MsysLayoutRestored,
                             false,            false,              true,
                             false};

// Looks for the complete set of an interrupted earlier run and keeps it in state.kept
// (*pfKept). 0, or 15 for a set marked complete that is not whole.
int KeepInterruptedSet(FlashState& state, bool* pfKept) {
    std::vector<PartitionInfo> kept;
    *pfKept = false;
    switch (UPDTFindBackupSet(&kept)) {
        case BackupSet::kComplete:
            state.kept = std::move(kept);
            *pfKept = true;
            return kUpdtSuccess;
        case BackupSet::kDamaged:
            // Marked complete, so possibly the only copy of the firmware: never replaced.
            Logf(kLogErr, "%s(%d): the backup set in %s is marked complete but is not whole; "
                 "it is left as it is", __func__, __LINE__, UPDTStateDir().c_str());
            return kUpdtErrBackup;
        case BackupSet::kNone:
            break;
    }
    return kUpdtSuccess;
}

// Before the first migration step: a complete set of an interrupted earlier run is kept (with
// the configuration it saved); otherwise the configuration is saved into a new set. 0, or 15.
int PrepareBackupSet(FlashState& state) {
    UPDTCompleteAccountChanges();
    if (int rc = UPDTSelectStateDir(); rc != kUpdtSuccess) return rc;
    if (UPDTMakeStateDir() != 0) return kUpdtErrBackup;
    bool kept = false;
    if (int rc = KeepInterruptedSet(state, &kept); rc != kUpdtSuccess || kept) return rc;
    if (UPDTSnapshotConfig() == 0) return kUpdtSuccess;
    UPDTDropConfigSnapshot();  // what was saved before the failure
    return kUpdtErrBackup;
}

// Puts the configuration back after a failed run and says what cannot be put back.
void RestoreConfiguration(const FlashKind& kind, int result) {
    if (result == kUpdtErrConfig && kind.migratesAroundFlash) UPDTLogIrreversibleSteps();
    (void)UPDTRestoreConfig();
}

// Step 13: the backup set. A complete set of an interrupted earlier run is kept; otherwise the
// partitions are backed up and the set sealed. 0, or the result code.
int SecureBackups(FlashState& state) {
    bool kept = false;
    if (int rc = KeepInterruptedSet(state, &kept); rc != kUpdtSuccess) return rc;
    if (kept) {
        Logf(kLogErr, "%s(%d): %s", __func__, __LINE__, kKeptSetMessage);
        UPDTLog(kKeptSetMessage);
        return kUpdtSuccess;
    }
    if (UPDTBackupOldPartition(state.entries(), state.count()) < 0) return kUpdtErrBackup;
    return kUpdtSuccess;
}

// "Turn on the reinstall library flag" marks, in the log, the point after which the installed
// library no longer matches the flash (after a complete patch, and again after a rollback):
// the new firmware reinstalls its library from the package at the next boot. The updater sets
// no flag of its own for it.
void LogReinstallLibrary(const char* func, int line) {
    Logf(kLogDebug, "%s(%d): Turn on the reinstall library flag...!!", func, line);
}

// Directory, plan, backup and patch. 0, or the result code.
int PatchPartitions(const FlashKind& kind, FlashState& state, char& phase) {
    const UpdateContext& ctx = gUpdateContext;
    phase = kPhasePartitions;
    UPDTSetProgress(phase, 0);
    if (int rc = kind.readDirectory(state); rc != kUpdtSuccess) return rc;
    UPDTSetProgress(phase, 10);
    if (kind.makePlan(state.entries(), state.count()) < 0) {
        Logf(kLogErr, "%s(%d): fail to initialize patch info ", __func__, __LINE__);
        return kUpdtErrPatchPlan;
    }
    UPDTSetProgress(phase, 20);
    if (!ctx.fGroupUpdate && SecureBackups(state) != kUpdtSuccess) {
        Logf(kLogErr, "%s(%d): fail to backup old patch info ", __func__, __LINE__);
        return kUpdtErrBackup;
    }
    UPDTSetProgress(phase, 60);
    if (kind.patch(state) < 0) {
        Logf(kLogErr, "%s(%d): fail to patch new binaries!!", __func__, __LINE__);
        return kUpdtErrPatchWrite;
    }
    LogReinstallLibrary(__func__, __LINE__);
    UPDTSetProgress(phase, 100);
    phase = kPhaseConfiguration;
    UPDTSetProgress(phase, 0);
    // The configuration steps after the flash, unless -g: the photo folders and the databases
    // (RedBoot boards), then UPDTUpdateConfig.
    if (!ctx.fGroupUpdate) {
        if (kind.migratesAroundFlash) (void)UPDTRunMigrationPoint(MigrationPoint::kAfterFlash);
        if (UPDTUpdateConfig() != 0) return kUpdtErrConfig;
    }
    return kUpdtSuccess;
}

// The run completed: the backup set is no longer an interrupted run's, then the closing
// progress, the archive, the clean-shutdown marker.
void Complete(const FlashKind& kind, char& phase) {
    if (!gUpdateContext.fGroupUpdate && UPDTUnsealBackupSet() != 0) {
        Logf(kLogErr, "%s(%d): the backup set could not be unsealed; it is removed with the "
             "backups", __func__, __LINE__);
    }
    UPDTSetProgress(phase, 100);
    UPDTMoveArchive();
    if (kind.marksCleanShutdown) UPDTMarkCleanShutdown();
    phase = kPhaseResult;
    UPDTSetProgress(phase, 0);
    UPDTLogCompleted();
}

// The rollback after a failed patch or migration (not with -g). True when it ran and every
// partition it restored was checked against its backup, so the backups may go.
bool RollBack(const FlashKind& kind, FlashState& state) {
    bool verified = false;
    if (!gUpdateContext.fGroupUpdate) {
        if (kind.rollBack(state) != 0) {
            Logf(kLogErr, "%s: UPDTRollBack() fail", __func__);
        } else {
            verified = kind.layoutRestored(state);
            for (const auto& r : state.restored) {
                verified = verified && UPDTMatchesBackup(r.device.c_str(), r.name.c_str());
            }
            if (!verified) Logf(kLogErr, "%s(%d): the rollback left the flash unlike its backups",
                                __func__, __LINE__);
        }
    }
    LogReinstallLibrary(__func__, __LINE__);
    if (kind.movesArchiveAfterRollback) UPDTMoveArchive();
    return verified;
}

}  // namespace

int UPDTReadFisDirectory(std::vector<PartitionInfo>* pEntries) {
    const char* device = gUpdateContext.gszDevMtdPartition;
    pEntries->clear();
    int used = 0;
    int n = ORBOMTDGetPartitionInfo(device, nullptr, 0, &used);
    // An empty directory has nothing to read into (the second read would count again
    // instead), and nothing to plan.
    if (n <= 0 || used <= 0) {
        Logf(kLogErr, "%s(%d): fail to get partition info", __func__, __LINE__);
        return kUpdtErrPartitionInfo;
    }
    try {
        pEntries->assign(static_cast<size_t>(n), PartitionInfo{});
    } catch (const std::bad_alloc&) {
        Logf(kLogErr, "%s(%d): malloc fail, errno = %d", __func__, __LINE__, ENOMEM);
        return kUpdtErrSpace;
    }
    const int cb = static_cast<int>(pEntries->size() * sizeof(PartitionInfo));
    n = ORBOMTDGetPartitionInfo(device, pEntries->data(), cb, &used);
    if (n < 0) {
        pEntries->clear();
        Logf(kLogErr, "%s(%d): fail to get partition info", __func__, __LINE__);
        return kUpdtErrPartitionInfo;
    }
    pEntries->resize(static_cast<size_t>(n));
    return kUpdtSuccess;
}

const FlashKind& UPDTFlashKind() { return ORBOMTDIsMSysFlash() == 1 ? kMsys : kRedBoot; }

int RunFlashPhase(char& phase) {
    const FlashKind& kind = UPDTFlashKind();
    FlashState state;
    const bool migrates = !gUpdateContext.fGroupUpdate;

    // Before any partition is read or written: the directory repair of build 284, the
    // configuration saved into the backup set, then the configuration steps that must run
    // before the flash changes.
    if (kind.repairsDirectory && gUpdateContext.HasFlag(kFlagRecoverFisDirectory) &&
        RecoverFISDirTable_M20Plus_V284() < 0) {
        return kUpdtErrPatchWrite;
    }
    if (migrates) {
        if (int rc = PrepareBackupSet(state); rc != kUpdtSuccess) return rc;
    }
    int result = migrates && kind.migratesAroundFlash
                     ? UPDTRunMigrationPoint(MigrationPoint::kBeforeFlash)
                     : kUpdtSuccess;
    if (result == kUpdtSuccess) result = PatchPartitions(kind, state, phase);
    bool backupsDone = true;
    if (result == kUpdtErrPatchWrite || result == kUpdtErrConfig) {
        backupsDone = RollBack(kind, state);
        if (migrates) RestoreConfiguration(kind, result);
    } else if (result != kUpdtSuccess) {
        // The flash is untouched and the partition backups stay; the configuration goes back
        // as it was, and its snapshot goes unless it belongs to a kept set.
        if (migrates) {
            RestoreConfiguration(kind, result);
            if (state.kept.empty()) UPDTDropConfigSnapshot();
        }
        return result;
    } else {
        Complete(kind, phase);
    }
    if (backupsDone) {
        UPDTRemoveBackups();
    } else {
        Logf(kLogErr, "%s(%d): the partition backups are kept in %s", __func__, __LINE__,
             UPDTStateDir().c_str());
    }
    return result;
}

int UPDTPreviewFlashPlan(const FlashKind& kind, FlashState& state, bool* pfRebalance) {
    UpdateContext& ctx = gUpdateContext;
    *pfRebalance = false;
    if (int rc = kind.readDirectory(state); rc != kUpdtSuccess) return rc;
    if (kind.makePlan(state.entries(), state.count()) < 0) return kUpdtErrPatchPlan;
    *pfRebalance = UPDTHasNegativeBalance(ctx.patchInfo, ctx.partitionCount) != 0;
    if (*pfRebalance && ErrUPDTAdjustPartitionSize(ctx.patchInfo, ctx.partitionCount) != 0) {
        return kUpdtErrPatchWrite;
    }
    return kUpdtSuccess;
}
