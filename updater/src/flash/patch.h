// Carrying out the patch plan on RedBoot flash: the backup of every partition, the rewrite of
// each planned partition with up to three attempts of unlock, erase, write and read-back
// verify and the update of its directory entry, the rollback from the backups, and the
// repair that rewrites the whole directory partition of one board and build.
//
// The partition backups are files "mtd_<name>" in the folder "b@ckup" of the work directory.
// Progress goes to the progress file: 'P' 25 + 5k after the k-th backup, and while writing and
// verifying 'P' 60 + 40 x ullBytesDone / ullBytesTotal.
#pragma once

#include <cstdint>
#include <string>

#include "flash/mtd.h"

inline constexpr int kPatchAttempts = 3;
inline constexpr int kCopyBlockSize = 16384;
inline constexpr int kVerifyBlockSize = 8192;

// Saves every partition of the directory `pEntries` (all nEntries, whether the plan writes it
// or not) into the backup folder with dd, after making the folder afresh. 0, or -1 (logged).
int UPDTBackupOldPartition(const PartitionInfo* pEntries, int nEntries);

// Rebalances the plan if needed, then writes every entry marked for writing from its package
// file: moves the partition to its planned place, then up to three attempts of unlock, erase,
// write (16 KiB blocks) and verify (8 KiB blocks), then sends its new directory entry. Returns
// 0, or -1 (logged) leaving the earlier partitions rewritten; recovery is UPDTRollBack.
int UPDTDoPatch(const PartitionInfo* pEntries, int nEntries);

// Copies the file `szSrc` onto `szDst` (both through the platform boundary; a flash device
// takes its writes as the driver does) in blocks of cbBlock bytes. The source must hold
// exactly ullLength bytes: a shorter one fails at its end, a longer one fails before any byte
// beyond ullLength is written. Raises ullBytesDone and the progress after every block.
// 0, or -1 (logged; no message for missing paths, a length of 0 or a block size of 0).
int UPDTCopyFile(const char* szSrc, const char* szDst, uint64_t ullLength, int cbBlock);

// Compares the first ullLength bytes of `szDst` with the file `szSrc` (which must hold exactly
// that many) in blocks of cbBlock bytes. Raises ullBytesDone and the progress after every
// matching block. 0, or -1 (logged with the offset of the first differing block).
int UPDTVerifyFile(const char* szSrc, const char* szDst, uint64_t ullLength, int cbBlock);

// Restores every plan entry marked for writing from its backup: its old place, unlock, erase,
// dd of the backup, and its old directory entry. The first failure ends the rollback (-1,
// logged); the partitions after it are left as they are.
int UPDTRollBack(const PartitionInfo* pEntries, int nEntries);

// Rewrites the directory partition (gszDevMtdPartition) with the built-in six-entry directory
// of the junior board's build 284: unlock, erase, write all 1536 bytes, and lock again on every
// path. 0, or -1 (logged; open and write failures also record 0x0900 and 0x0A00 as last error).
int RecoverFISDirTable_M20Plus_V284();

// The built-in directory image of RecoverFISDirTable_M20Plus_V284 (1536 bytes).
inline constexpr size_t kBuiltinDirectorySize = 1536;
std::string UPDTBuiltinDirectory();

// The progress value of the write and verify passes: 60 + (40 x ullBytesDone) / ullBytesTotal
// (60 while nothing is to be written).
int UPDTPatchProgress();
