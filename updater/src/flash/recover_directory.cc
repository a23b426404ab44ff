// The directory repair of the junior board's build 284: the directory partition is rewritten
// whole from a built-in six-entry directory.
#include <cerrno>
#include <fcntl.h>
#include <iterator>
#include <string>

#include "context.h"
#include "flash/mtd.h"
#include "flash/recover_directory.h"
#include "oblib_error.h"
#include "orbo/platform.h"

namespace {

using orbo::platform::Get;
using orbo::platform::kLogErr;
using orbo::platform::Logf;

// One row of the built-in directory: the name and the three values that UPDTBuiltinDirectory hands
// to PartitionInfo::Image to build one directory entry.
struct BuiltinEntry {
    const char* name;
    uint32_t base;
    uint32_t length;
    uint32_t datalen;
};

constexpr BuiltinEntry kBuiltinDirectory[] = {
    {"RedBoot", 0xFFF00000, 0x40000, 0x3A448},
    {"zImage", 0xFFE00000, 0xD0000, 0xC5EDA},
    {"rd.gz", 0xFFF40000, 0xB0000, 0xAEE2C},
    {"vendor", 0xFFED0000, 0x10000, 0x10000},
    {"RedBoot Config", 0xFFEE0000, 0x10000, 0x10000},
    {"FIS Directory", 0xFFFF0000, 0x10000, 0x600},
};
// Ties the table to kBuiltinDirectorySize: six rows of PartitionInfo must come to 1536 bytes, so
// each entry takes 256 bytes. Adding or dropping a row without changing the size stops the build.
static_assert(std::size(kBuiltinDirectory) * sizeof(PartitionInfo) == kBuiltinDirectorySize);

// Locks the directory partition again when the repair ends, whatever its result.
class RelockOnExit {
public:
    explicit RelockOnExit(const char* device) : device_(device) {}
    // Relocks on every way out of the repair, including the case where the unlock itself failed.
    // It keeps only the pointer, so the device string must outlive this object.
    ~RelockOnExit() { ORBOMTDLockPartition(device_); }
    RelockOnExit(const RelockOnExit&) = delete;
    RelockOnExit& operator=(const RelockOnExit&) = delete;

private:
    const char* device_;
};

}  // namespace

// Appends each entry's raw bytes in table order, so the image is the six entries back to back,
// with no header or padding between them.
std::string UPDTBuiltinDirectory() {
    std::string image;
    for (const BuiltinEntry& b : kBuiltinDirectory) {
        const PartitionInfo e = PartitionInfo::Image(b.name, b.base, b.length, b.datalen);
        image.append(reinterpret_cast<const char*>(&e), sizeof e);
    }
    return image;
}

int RecoverFISDirTable_M20Plus_V284() {
    const char* device = gUpdateContext.gszDevMtdPartition;
    // Made before the unlock so that each later return, whether success or failure, locks the
    // partition again.
    RelockOnExit relock(device);
    if (ORBOMTDUnlockPartition(device) != 0) {
        Logf(kLogErr, "%s:%d(%s) ORBOMTDUnlockPartition(%s) fail", __FILE_NAME__, __LINE__,
             __func__, device);
        return -1;
    }
    // The whole partition is erased before anything is written. A failure from here on leaves the
    // partition erased, not holding the old directory.
    if (ORBOMTDErasePartition(device) != 0) {
        Logf(kLogErr, "%s:%d(%s) ORBOMTDErasePartition(%s) fail", __FILE_NAME__, __LINE__,
             __func__, device);
        return -1;
    }
    MtdFd fd(Get().DevOpen(device, O_WRONLY));
    if (!fd.ok()) {
        Logf(kLogErr, "%s:%d(%s) open(%s) fail", __FILE_NAME__, __LINE__, __func__, device);
        OBLIBLastErrorSetCode(ERR_OPEN_FAILED);
        return -1;
    }
    const std::string image = UPDTBuiltinDirectory();
    size_t written = 0;
    // A short write advances `written`, and the next call writes the rest. For example, 1000 bytes
    // written of 1536 means the next call writes 536 bytes from offset 1000. EINTR repeats the
    // same call. A zero or other negative return fails with ERR_IO_FAILED.
    while (written < image.size()) {
        ssize_t n = Get().DevWrite(fd.get(), image.data() + written, image.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            Logf(kLogErr, "%s:%d(%s) write(%s) fail", __FILE_NAME__, __LINE__, __func__, device);
            OBLIBLastErrorSetCode(ERR_IO_FAILED);
            return -1;
        }
        written += static_cast<size_t>(n);
    }
    return 0;
}
