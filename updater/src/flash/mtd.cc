// Flash device access through the platform boundary.
#include "flash/mtd.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>

#include "orbo/platform.h"

namespace {

using orbo::platform::Get;
using orbo::platform::kLogErr;
using orbo::platform::Logf;

// The directory is read one record at a time. Any read that does not return exactly one full
// record counts as a failure.
constexpr int kEntrySize = static_cast<int>(sizeof(PartitionInfo));

int Open(const char* szDevice, int flags) { return Get().DevOpen(szDevice, flags); }

// Opens a device for a changing request; logs the failure for `caller`.
int OpenForChange(const char* caller, int line, const char* szDevice) {
    // Opened read-write because each caller sends a changing request. A negative descriptor is
    // returned as it is, after logging.
    int fd = Open(szDevice, O_RDWR);
    if (fd < 0) {
        Logf(kLogErr, "%s(%d): fail to open mtd device %s, errno = %d", caller, line, szDevice,
             errno);
    }
    return fd;
}

// MEMGETINFO then one region request (MEMERASE, MEMLOCK or MEMUNLOCK) over the whole device.
int WholeDeviceRequest(const char* caller, int line, const char* szDevice, unsigned long request) {
    if (szDevice == nullptr) {
        Logf(kLogErr, "%s(%d): parameter error", caller, line);
        return -1;
    }
    MtdFd fd(OpenForChange(caller, line, szDevice));
    if (!fd.ok()) return -1;
    orbo::mtd::InfoRecord info{};
    if (Get().DevIoctl(fd.get(), orbo::mtd::kMemGetInfo, &info) != 0) {
        Logf(kLogErr, "%s(%d): Could not get MTD device info for %s, errno = %d", caller, line,
             szDevice, errno);
        return -1;
    }
    // The region starts at offset 0 and spans the size the driver reported, so the request covers
    // the whole device.
    orbo::mtd::EraseRecord region{0, info.size};
    if (Get().DevIoctl(fd.get(), request, &region) != 0) {
        // The log line depends on the request kind. Lock and unlock share one message.
        if (request == orbo::mtd::kMemErase) {
            Logf(kLogErr, "Could not erase MTD device: %s, errno = %d\n", szDevice, errno);
        } else {
            Logf(kLogErr, "Could not lock/unlock MTD device: %s, errno = %d\n", szDevice, errno);
        }
        return -1;
    }
    return 0;
}

}  // namespace

MtdFd::~MtdFd() { reset(-1); }

void MtdFd::reset(int fd) {
    // Only a valid descriptor is closed. The destructor passes -1, so the object ends up holding
    // none.
    if (fd_ >= 0) Get().DevClose(fd_);
    fd_ = fd;
}

int ORBOMTDGetDeviceInfo(const char* szDevice, void* pBuf, int cbBuf) {
    if (szDevice == nullptr || pBuf == nullptr || cbBuf < kMtdInfoSize) {
        Logf(kLogErr, "%s(%d): parameter error", __func__, __LINE__);
        return -1;
    }
    // The buffer is zeroed before the device is opened, so every failure below leaves it all
    // zeros.
    std::memset(pBuf, 0, static_cast<size_t>(cbBuf));
    MtdFd fd(Open(szDevice, O_RDONLY));
    if (!fd.ok()) {
        Logf(kLogErr, "%s(%d): fail to open mtd device, errno = %d", __func__, __LINE__, errno);
        return -1;
    }
    if (Get().DevIoctl(fd.get(), orbo::mtd::kMemGetInfo, pBuf) != 0) {
        Logf(kLogErr, "%s(%d): fail to get mtd size, errno = %d", __func__, __LINE__, errno);
        return -1;
    }
    return 0;
}

int ORBOMTDErasePartition(const char* szDevice) {
    return WholeDeviceRequest(__func__, __LINE__, szDevice, orbo::mtd::kMemErase);
}

int ORBOMTDILock(const char* szDevice, int fLock) {
    // Only fLock == 1 locks; any other value unlocks.
    return WholeDeviceRequest(__func__, __LINE__, szDevice,
                              fLock == 1 ? orbo::mtd::kMemLock : orbo::mtd::kMemUnlock);
}

int ORBOMTDLockPartition(const char* szDevice) { return ORBOMTDILock(szDevice, 1); }
int ORBOMTDUnlockPartition(const char* szDevice) { return ORBOMTDILock(szDevice, 0); }

int ORBOMTDGetPartitionInfo(const char* szDevice, void* pBuf, int cbBuf, int* pcbUsed) {
    // Passing a null pBuf with cbBuf 0 asks only for the count. This is the first of two calls:
    // the records are read to the end marker but not copied, and *pcbUsed tells how large a buffer
    // the second call needs.
    bool countOnly = pBuf == nullptr && cbBuf == 0;
    if (szDevice == nullptr || pcbUsed == nullptr || (!countOnly && (pBuf == nullptr || cbBuf <= 0))) {
        Logf(kLogErr, "%s(%d): parameter error", __func__, __LINE__);
        return -1;
    }
    MtdFd fd(Open(szDevice, O_RDONLY));
    if (!fd.ok()) {
        Logf(kLogErr, "%s(%d): fail to open mtd device, errno = %d", __func__, __LINE__, errno);
        return -1;
    }
    auto* out = static_cast<unsigned char*>(pBuf);
    int count = 0;
    for (;;) {
        PartitionInfo record;
        std::memset(&record, 0, sizeof record);
        // errno is reset before each read, so a short read without an error is logged with errno
        // 0.
        errno = 0;
        ssize_t n = Get().DevRead(fd.get(), &record, sizeof record);
        if (n != kEntrySize) {
            Logf(kLogErr, "%s(%d): failed to read from %s(errno = %d)", __func__, __LINE__,
                 szDevice, errno);
            return -1;
        }
        // The end marker is neither counted nor copied. *pcbUsed is count × kEntrySize bytes.
        if (record.IsEnd()) {
            *pcbUsed = count * kEntrySize;
            return count;
        }
        if (!countOnly) {
            // Only whole records count. With cbBuf = 3 × kEntrySize + 10, three records fit, and a
            // fourth record that is not the end marker fails with -1.
            if ((count + 1) > cbBuf / kEntrySize) {
                Logf(kLogErr, "%s(%d): not enough memory", __func__, __LINE__);
                return -1;
            }
            std::memcpy(out + static_cast<size_t>(count) * kEntrySize, &record, sizeof record);
        }
        ++count;
    }
}

int ORBOMTDModifyPartitionSize(const char* szDevice, uint32_t ulBase, uint32_t ulLength) {
    if (szDevice == nullptr) {
        Logf(kLogErr, "%s(%d): parameter error", __func__, __LINE__);
        return -1;
    }
    MtdFd fd(OpenForChange(__func__, __LINE__, szDevice));
    if (!fd.ok()) return -1;
    // Base and length go to the driver exactly as given. The request changes the driver's
    // partition table, not the flash contents.
    orbo::mtd::GeometryRecord geometry{ulBase, ulLength};
    if (Get().DevIoctl(fd.get(), orbo::mtd::kMemSetPartitionGeometry, &geometry) != 0) {
        Logf(kLogErr, "Failed to set the mtd info of %s by ioctl, errno = %d\n", szDevice, errno);
        return -1;
    }
    return 0;
}

int ORBOMTDModifyFISEntry(const char* szDevice, const FisEntryUpdate* pEntry) {
    if (szDevice == nullptr || pEntry == nullptr) {
        Logf(kLogErr, "%s(%d): parameter error", __func__, __LINE__);
        return -1;
    }
    MtdFd fd(OpenForChange(__func__, __LINE__, szDevice));
    if (!fd.ok()) return -1;
    // A local copy is made so the caller's entry stays as it was. Its name is forced to end in a
    // NUL byte even if the caller filled the whole field.
    FisEntryUpdate record = *pEntry;
    record.name[sizeof record.name - 1] = '\0';
    if (Get().DevIoctl(fd.get(), orbo::mtd::kMemSetDirectoryEntry, &record) != 0) {
        Logf(kLogErr, "%s: Failed to set the mtd info of %s by ioctl, errno = %d\n", __func__,
             szDevice, errno);
        return -1;
    }
    return 0;
}

int ORBOMTDIsMSysFlash() {
    uint32_t word = 0;
    // A failed flash-type call yields 0, so UPDTFlashKind then picks RedBoot. Otherwise only bit 0
    // of the word decides.
    if (Get().FlashTypeCall(&word) != 0) return 0;
    return (word & 1u) != 0 ? 1 : 0;
}
