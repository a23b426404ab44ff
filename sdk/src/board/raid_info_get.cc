// ORBORaidInfoGet: the state of one md array in one record.
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/major.h>
#include <linux/raid/md_u.h>
#include <sys/ioctl.h>
#include <memory>

#include "base/error.h"
#include "board/internal/raid_md_path.h"
#include "orbo/platform.h"
#include "orbo_raid.h"

namespace {

using orbo::platform::kLogDebug;
using orbo::platform::Logf;

// Lets InfoPtr free a partly filled record through ORBORaidInfoFree, members included, on every
// early return.
struct InfoDeleter {
    void operator()(ORBO_RAID_INFO* p) const { ORBORaidInfoFree(p); }
};
using InfoPtr = std::unique_ptr<ORBO_RAID_INFO, InfoDeleter>;

// An md device opened through the platform layer, closed on every return.
class MdDevice {
public:
    explicit MdDevice(int fd) : fd_(fd) {}
    // A negative descriptor from a failed DevOpen is never passed to DevClose.
    ~MdDevice() {
        if (fd_ >= 0) orbo::platform::Get().DevClose(fd_);
    }
    MdDevice(const MdDevice&) = delete;
    MdDevice& operator=(const MdDevice&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// The record's level for an md level; 0 (logged) for one this system does not know.
int RecordLevel(int mdLevel) {
    // md numbers linear as -1; any md level not listed maps to 0.
    switch (mdLevel) {
        case 0: return ORBO_RAID_LEVEL_0;
        case 1: return ORBO_RAID_LEVEL_1;
        case 5: return ORBO_RAID_LEVEL_5;
        case 6: return ORBO_RAID_LEVEL_6;
        case -1: return ORBO_RAID_LEVEL_LINEAR;
        default:
            Logf(kLogDebug, "%s:%d Not supported RAID level: %d", __FILE_NAME__, __LINE__, mdLevel);
            return 0;
    }
}

// -1, or the position of the first of exactly two letters after "/dev/sd" in `path`.
int DiskIndex(const char* path) {
    // Example: "/dev/sdcb2" gives 2. "/dev/sdb" and "/dev/sdb3" have only one letter and give -1,
    // and so does "/dev/sdabc" with three letters.
    constexpr size_t kPrefix = sizeof "/dev/sd" - 1;
    if (std::strncmp(path, "/dev/sd", kPrefix) != 0) return -1;
    const char* p = path + kPrefix;
    auto letter = [](char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; };
    if (!letter(p[0]) || !letter(p[1]) || letter(p[2])) return -1;
    return std::tolower(static_cast<unsigned char>(p[0])) - 'a';
}

}  // namespace

extern "C" int ORBORaidInfoGet(const char* szDevPath, ORBO_RAID_INFO** ppInfo) {
    return orbo::sdk::Guarded(-1, [&]() -> int {
        if (szDevPath == nullptr || ppInfo == nullptr) {
            OBLIB_SET_ERROR(ERR_BAD_PARAMETERS);
            return -1;
        }
        int md = 0;
        if (!orbo::sdk::ParseMdPath(szDevPath, &md, __FILE_NAME__, __LINE__)) return -1;
        // calloc zeroes every field, so any field not set below stays zero or null.
        InfoPtr info(static_cast<ORBO_RAID_INFO*>(std::calloc(1, sizeof(ORBO_RAID_INFO))));
        if (!info) {
            Logf(kLogDebug, "%s:%d Failed to calloc, errno=%m", __FILE_NAME__, __LINE__);
            OBLIB_SET_ERROR(ERR_OUT_OF_MEMORY);
            return -1;
        }
        info->mdNumber = md;
        // diskIndex stays -1 when the array has no members or when the first member's path is not
        // of the two-letter sd form.
        info->diskIndex = -1;
        // snprintf copies the path cut to the field's size and always adds a NUL.
        std::snprintf(info->devicePath, sizeof info->devicePath, "%s", szDevPath);

        // MdDevice closes the descriptor on every return below, including after the record has
        // been released to the caller.
        MdDevice dev(orbo::platform::Get().DevOpen(szDevPath, O_RDONLY));
        if (dev.get() < 0) {
            Logf(kLogDebug, "%s:%d Failed to open %s, errno=%m", __FILE_NAME__, __LINE__,
                 szDevPath);
            OBLIB_SET_ERROR(ERR_OPEN_FAILED);
            return -1;
        }

        // ORBORaidArrayInfoGet restores errno, so the ENODEV test here sees the ioctl's own errno.
        mdu_array_info_t array{};
        if (ORBORaidArrayInfoGet(dev.get(), &array) != 0) {
            // On ENODEV the call returns 0 with no record: InfoPtr frees info, and *ppInfo is not
            // written.
            return errno == ENODEV ? 0 : -1;  // ENODEV: present, but not an active array
        }
        info->level = RecordLevel(array.level);
        // The count is taken in 1024-byte units. Casting through unsigned int keeps a negative int
        // from being sign-extended, and the product is formed in 64 bits: 2097152 becomes
        // 2147483648 bytes.
        info->arraySize =
            static_cast<unsigned long long>(static_cast<unsigned int>(array.size)) * 1024;
        info->raidDisks = array.raid_disks;

        // Failures are already recorded by ORBORaidDeviceSizeGet; the block device's byte size
        // goes straight into the record.
        if (ORBORaidDeviceSizeGet(dev.get(), &info->deviceSize) != 0) return -1;

        // Members are read from sysfs by path, not through the descriptor. The list is built in
        // reverse, so its head is the last path glob returned.
        if (ORBORaidDiskListGet(szDevPath, &info->members) != 0) {
            Logf(kLogDebug, "%s:%d Failed to get disk list for /dev/md%d, errno=0X%X",
                 __FILE_NAME__, __LINE__, md, OBLIBLastErrorGet());
            return -1;
        }
        if (info->members != nullptr) info->diskIndex = DiskIndex(info->members->szDevPath);

        // From here on, a failure also frees the member list through InfoPtr.
        if (ORBORaidRebuildStatusGet(dev.get(), info->rebuild) != 0) {
            Logf(kLogDebug, "%s:%d Failed to get disk list for /dev/md%d, errno=0X%X",
                 __FILE_NAME__, __LINE__, md, OBLIBLastErrorGet());
            return -1;
        }
        // The status comes last because it needs both the array info and the member states read
        // above.
        if (ORBORaidDecideStatus(&array, info->members, &info->status) != 0) {
            Logf(kLogDebug, "%s:%d Failed to decide raid status for /dev/md%d, errno=0X%X",
                 __FILE_NAME__, __LINE__, md, OBLIBLastErrorGet());
            return -1;
        }
        *ppInfo = info.release();
        return 1;
    });
}
