// Carrying out the patch plan on RedBoot flash: the rewrite of each planned partition with up
// to three attempts of unlock, erase, write and read-back verify, and the update of its
// directory entry. Progress goes to the progress file while writing and verifying:
// 'P' 60 + 40 x ullBytesDone / ullBytesTotal.
#pragma once

#include <cstdint>

#include "flash/mtd.h"

struct FlashState;

inline constexpr int kPatchAttempts = 3;
inline constexpr int kCopyBlockSize = 16384;
inline constexpr int kVerifyBlockSize = 8192;

// Rebalances the plan if needed, then writes every entry marked for writing from its package
// file: moves the partition to its planned place (the driver's table is tracked in
// state.geometry, starting from state.directory), then up to three attempts of unlock, erase,
// write (16 KiB blocks) and verify (8 KiB blocks), then sends its new directory entry. Returns
// 0, or -1 (logged) leaving the earlier partitions rewritten; recovery is UPDTRollBack.
[[nodiscard]] int UPDTDoPatch(FlashState& state);

// Copies the file `szSrc` onto `szDst` (both through the platform boundary; a flash device
// takes its writes as the driver does) in blocks of cbBlock bytes. The source must hold
// exactly ullLength bytes: a shorter one fails at its end, a longer one fails before any byte
// beyond ullLength is written. Raises ullBytesDone and the progress after every block.
// 0, or -1 (logged; no message for missing paths, a length of 0 or a block size of 0).
[[nodiscard]] int UPDTCopyFile(const char* szSrc, const char* szDst, uint64_t ullLength, int cbBlock);

// Compares the first ullLength bytes of `szDst` with the file `szSrc` (which must hold exactly
// that many) in blocks of cbBlock bytes. Raises ullBytesDone and the progress after every
// matching block. 0, or -1 (logged with the offset of the first differing block).
[[nodiscard]] int UPDTVerifyFile(const char* szSrc, const char* szDst, uint64_t ullLength, int cbBlock);

// The progress value of the write and verify passes: 60 + (40 x ullBytesDone) / ullBytesTotal
// (60 while nothing is to be written).
int UPDTPatchProgress();
