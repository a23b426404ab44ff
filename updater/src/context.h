// UpdateContext: the one process-wide record of an updater run. Static, zero at process start
// except where a start value is given, never freed.
#pragma once

#include <cstdint>

#include "flash/partition_tables.h"
#include "flash/patch_info.h"

// The migration flags of UpdateContext::migrationFlags, one bit each. The analysis sets
// kFlagRecoverFisDirectory and kFlagSaveWriteableConfig itself; the others come from the
// installed build number. The photo database flag is a small bit set of its own two bits.
enum MigrationFlag : uint32_t {
    kFlagRecoverFisDirectory = 1u << 0,
    kFlagSaveWriteableConfig = 1u << 1,
    kFlagUpdateFtpPortRange = 1u << 2,
    kFlagUpdateRsyncdConf = 1u << 3,
    kFlagUpdateRsyncdSecrets = 1u << 4,
    kFlagUpdateSmmspGroup = 1u << 5,
    kFlagMigrateUsbBackup = 1u << 6,
    kFlagMigrateNetBackupSets = 1u << 7,
    kFlagUpdateCodepageKeys = 1u << 8,
    kFlagChmodPhotoEaDir = 1u << 9,
    kFlagPhotoDbAlterColumns = 1u << 10,  // fPhotoDbUpgrade bit 0 (value 1)
    kFlagPhotoDbVideoTables = 1u << 11,   // fPhotoDbUpgrade bit 1 (value 2)
    kFlagDropMediaServerDb = 1u << 12,
    kFlagDumpPgsqlDb = 1u << 13,
    kFlagRemoveAtalkRc = 1u << 14,
    kFlagRemovePapdConf = 1u << 15,
    kFlagAddFtpAccount = 1u << 16,
    kFlagRemoveProfile = 1u << 17,
    kFlagRemoveJumboFrameRc = 1u << 18,
    kFlagFixMtuValue = 1u << 19,
    kFlagMoveMtuToEth0 = 1u << 20,
    kFlagRewritePasswdHome = 1u << 21,
    kFlagCreateUserConf = 1u << 22,
    kFlagAddMailUsers = 1u << 23,
    kFlagFixLanguageKeys = 1u << 24,
    kFlagCopyBond0Mtu = 1u << 25,
};

struct UpdateContext {
    char szVolume[32] = {};           // data volume, at most 31 characters ("/volume1" at start)
    char szWorkDir[256] = {};         // absolute path of the package directory
    char gszDevMtdPartition[10] = {}; // device of the boot loader's partition directory
    int fJunior = 0;                  // the board is a junior board
    int fNoInitrd = 0;                // the path /initrd does not exist
    int fGroupUpdate = 0;             // -g was given
    int fMtdDriverBuffer = 1;         // the MTD driver buffer call is used around the flash phase
    int partitionCount = 0;           // entries of the patch plan: 6 junior, 8 standard
    PatchInfo patchInfo[kMaxPatchEntries] = {};
    DeviceMapEntry deviceMap[kMaxDeviceMapEntries] = {};  // ended by an empty entry
    uint32_t gEraseBlockSize = 0;     // erase block size of the flash, bytes
    uint64_t ullBytesDone = 0;        // progress of the write and verify passes
    uint64_t ullBytesTotal = 0;
    uint32_t migrationFlags = 0;      // MigrationFlag bits

    bool HasFlag(uint32_t flag) const { return (migrationFlags & flag) != 0; }
    void SetFlag(uint32_t flag) { migrationFlags |= flag; }
};

// The run's record.
extern UpdateContext gUpdateContext;

// Puts the record back to its start state. For tests that run several sequences in one process.
void UPDTResetContext();

// Copies a board class's partition table into the patch plan and its device map into the
// device map, and sets the directory device and the partition count.
void UPDTUseBoardTables(const BoardClassTables& tables);
