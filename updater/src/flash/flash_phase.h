// The flash phase of an update run: from the flash-type test to the removal of the partition
// backups. Both flash kinds run one list of phases (repair, directory, plan, backup, patch,
// outcome, rollback, closing steps); a row per kind says how each phase is done on it:
//
//   kind     directory               plan                    patch             rollback
//   RedBoot  FIS directory partition UPDTInitPatchInfo       UPDTDoPatch       UPDTRollBack
//   MSys     driver's partition list UPDTMSysInitPatchInfo   UPDTMSysDoPatch   UPDTMSysRollBack
//
// RedBoot boards also run the directory repair before the directory is read, the migration
// steps before the flash and right after it, and mark a clean shutdown after success; MSys
// boards move the archive after a rollback as well. Both run UPDTUpdateConfig after the patch
// (never with -g).
//
// Unless -g, the configuration snapshot (migration/config_snapshot.h) goes into the backup set
// before the first migration step; a failed run puts the configuration back from it before the
// set is removed.
//
// The backup set (flash/backup_set.h) reaches the disk, marked complete, before the flash is
// touched. A complete set that an interrupted earlier run left is kept as the rollback source
// instead of being backed up over, and a rollback restores the firmware it holds. The set is
// removed after a successful run, or after a rollback whose every restored partition was
// checked against it; otherwise it stays for the next run.
#pragma once

#include <string>
#include <vector>

#include "flash/geometry.h"
#include "flash/mtd.h"

// Everything one flash phase holds, owned by the phase and passed to the steps that need it.
struct FlashState {
    // The partition directory as read at the start of the phase: the reference of the plan and
    // the backup.
    std::vector<PartitionInfo> directory;
    // The directory entries the backup set was taken from, when they are not `directory`: the
    // complete set an interrupted earlier run left (kept, never backed up over). Empty otherwise.
    std::vector<PartitionInfo> kept;
    // The driver's partition table as the patch and the rollback changed it (RedBoot).
    GeometryTable geometry;
    // Set when the patch re-formatted and re-partitioned the medium (MSys).
    bool repartitioned = false;
    // The partitions the rollback rewrote from their backups, for its check.
    struct Restored {
        std::string device;  // "/dev/mtdN"
        std::string name;    // the partition's name in the device map (names its backup)
    };
    std::vector<Restored> restored;

    const PartitionInfo* entries() const { return directory.data(); }
    int count() const { return static_cast<int>(directory.size()); }
    // What a rollback restores: the kept set's entries, else the directory read at the start.
    const std::vector<PartitionInfo>& original() const { return kept.empty() ? directory : kept; }
};

// How the phases are done on one kind of flash.
struct FlashKind {
    const char* name;
    // Reads the directory into state.directory and logs it. 0, or the result code (16, 18).
    int (*readDirectory)(FlashState& state);
    // Fills the context's patch plan from the directory and the package. 0, or -1 (logged).
    int (*makePlan)(const PartitionInfo* pEntries, int nEntries);
    // Writes the plan (rebalancing or re-partitioning first when needed). 0, or -1 (logged).
    int (*patch)(FlashState& state);
    // Restores from the backups what the patch may have changed (recording the devices in
    // state.restored). 0, or -1 (logged).
    int (*rollBack)(FlashState& state);
    // True when the flash's layout is the original one again: the directory entries, or the
    // MSys partition sizes.
    bool (*layoutRestored)(const FlashState& state);
    // The build-284 directory repair runs before the directory is read (when asked for).
    bool repairsDirectory;
    // A successful run marks a clean shutdown of the system partition.
    bool marksCleanShutdown;
    // The archive is moved to the volume after a rollback too, not only after success.
    bool movesArchiveAfterRollback;
    // The migration steps before the flash and right after it (photo folders, databases) run
    // on this kind; UPDTUpdateConfig runs on every kind.
    bool migratesAroundFlash;
};

// Reads the FIS directory of gszDevMtdPartition in two calls (its size, then its entries).
// 0, or the result code: 18 when it cannot be read or is empty, 16 without memory for it.
[[nodiscard]] int UPDTReadFisDirectory(std::vector<PartitionInfo>* pEntries);

// The row of the board's flash: MSys when the kernel's flash-type call says so, else RedBoot.
const FlashKind& UPDTFlashKind();

// Runs the flash phase with the context's board tables, flags and work directory; the
// process is in the work directory. Moves `phase` on ('P', 'C', 'R') as the phase goes and
// returns the run's result code (0 when the update completed).
[[nodiscard]] int RunFlashPhase(char& phase);

// What the flash phase would do, without touching the flash: reads the directory and makes the
// plan as the phase does, then, when an image outgrows its partition, rebalances the plan as
// the patch step would (*pfRebalance says so; an MSys medium is then re-partitioned to the new
// sizes). Returns 0, or the result code the update would end with (16, 18, 19, 20).
[[nodiscard]] int UPDTPreviewFlashPlan(const FlashKind& kind, FlashState& state, bool* pfRebalance);
