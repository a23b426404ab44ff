// Flash device access: the MTD operations the flash engine uses (geometry, erase, lock and
// unlock, the boot loader's partition directory, the driver's partition-size and
// directory-entry requests, and the flash-type test), all through the platform boundary.
//
// Every operation opens the device node it is given, issues its requests, closes the node on
// every path, and returns 0 (or a count) on success and -1 on failure after one system-log
// line that names the operation, a source line and the errno value.
#pragma once

#include <cstdint>

#include "orbo/mtd_requests.h"

// One 256-byte entry of the boot loader's partition directory, as read from the directory
// partition (name, flash base, memory base, length, entry point, data length, checksums).
using PartitionInfo = orbo::mtd::DirectoryEntry;
// The record of the directory-entry request (28 bytes).
using FisEntryUpdate = orbo::mtd::EntryUpdateRecord;

inline constexpr int kMtdInfoSize = 32;

// MEMGETINFO of `szDevice` into `pBuf` (cleared first; at least 32 bytes). 0, or -1.
[[nodiscard]] int ORBOMTDGetDeviceInfo(const char* szDevice, void* pBuf, int cbBuf);
// Erases the whole device (MEMGETINFO, then MEMERASE of 0 to its size). 0, or -1.
[[nodiscard]] int ORBOMTDErasePartition(const char* szDevice);
// MEMLOCK (fLock 1) or MEMUNLOCK (otherwise) of the whole device. 0, or -1.
int ORBOMTDILock(const char* szDevice, int fLock);
int ORBOMTDLockPartition(const char* szDevice);
[[nodiscard]] int ORBOMTDUnlockPartition(const char* szDevice);
// Reads the partition directory of `szDevice` 256 bytes at a time up to its first erased entry.
// With no buffer and cbBuf 0 it only counts; otherwise the entries are copied into pBuf
// (cbBuf bytes). Returns the number of entries and stores their byte size in *pcbUsed; -1 on a
// parameter error, an unopenable device, a short read (a directory without an end entry) or a
// buffer too small.
[[nodiscard]] int ORBOMTDGetPartitionInfo(const char* szDevice, void* pBuf, int cbBuf, int* pcbUsed);
// Asks the driver to give the partition `szDevice` this flash base and length. 0, or -1.
[[nodiscard]] int ORBOMTDModifyPartitionSize(const char* szDevice, uint32_t ulBase, uint32_t ulLength);
// Asks the driver to rewrite the directory entry named in `pEntry` on the directory device
// `szDevice`. 0, or -1.
[[nodiscard]] int ORBOMTDModifyFISEntry(const char* szDevice, const FisEntryUpdate* pEntry);
// 1 when the kernel's flash-type call reports an MSys device; 0 otherwise, also when the call
// fails.
int ORBOMTDIsMSysFlash();

// A device descriptor of the platform boundary, closed on every return.
class MtdFd {
public:
    MtdFd() = default;
    explicit MtdFd(int fd) : fd_(fd) {}
    ~MtdFd();
    MtdFd(const MtdFd&) = delete;
    MtdFd& operator=(const MtdFd&) = delete;
    int get() const { return fd_; }
    bool ok() const { return fd_ >= 0; }
    // Closes the descriptor held and takes `fd`.
    void reset(int fd);

private:
    int fd_ = -1;
};
