// Internal: the simulated md (software RAID) device. An array /dev/mdN exists when the board
// description has a section "[mdN]":
//
//   [md0]
//   state = active | inactive     inactive: the device exists but holds no assembled array
//   level = 1                     md level (0, 1, 4, 5, 6, 10, -1 linear ...)
//   raid_disks = 2                member slots
//   size_kb = 2490043             array size in KiB, as the driver reports it
//   device_bytes = N              size of the block device (default size_kb * 1024)
//   sync = none | running | DONE TOTAL | unsupported
//                                 the driver's sync status; unsupported: no such request
//
// The member directories (/sys/block/mdN/md/dev-*/state and slot) are plain files under the
// root, written by the board builder; the library reads them as it would on the appliance.
// The device answers the driver's requests (GET_ARRAY_INFO, BLKGETSIZE64, the sync status);
// it holds no data, so reads and writes fail with EIO.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <linux/fs.h>
#include <linux/major.h>
#include <linux/raid/md_u.h>
#include <sys/ioctl.h>
#include <sstream>
#include <unistd.h>

#include "orbo/md_requests.h"
#include "sim_device.h"

namespace orbo::platform::sim {
namespace {

class MdDevice final : public SimDevice {
public:
    MdDevice(SimContext& ctx, int fd, int number)
        : ctx_(ctx), fd_(fd), section_("md" + std::to_string(number)) {}
    ~MdDevice() override { close(fd_); }
    int fd() const override { return fd_; }
    ssize_t Read(void*, size_t) override { return Fail(EIO); }
    ssize_t Write(const void*, size_t) override { return Fail(EIO); }
    off_t Seek(off_t, int) override { return Fail(EIO); }

    int Ioctl(unsigned long request, void* arg) override {
        const BoardDescription& b = ctx_.board();
        std::string name = "/dev/" + section_;
        if (request == GET_ARRAY_INFO) {
            if (b.GetOr(section_, "state", "active") != "active") {
                return Record(name + " GET_ARRAY_INFO", Fail(ENODEV));
            }
            auto* info = static_cast<mdu_array_info_t*>(arg);
            *info = mdu_array_info_t{};
            info->major_version = 0;
            info->minor_version = 90;
            info->level = static_cast<int>(b.GetInt(section_, "level").value_or(1));
            info->raid_disks = static_cast<int>(b.GetInt(section_, "raid_disks").value_or(2));
            info->nr_disks = info->raid_disks;
            info->size = static_cast<int>(b.GetInt(section_, "size_kb").value_or(0));
            info->state = 1;  // clean
            return Record(name + " GET_ARRAY_INFO", 0);
        }
        if (request == BLKGETSIZE64) {
            if (b.GetOr(section_, "state", "active") != "active") {
                return Record(name + " BLKGETSIZE64", Fail(ENODEV));
            }
            auto bytes = b.GetInt(section_, "device_bytes");
            if (!bytes) bytes = b.GetInt(section_, "size_kb").value_or(0) * 1024;
            *static_cast<uint64_t*>(arg) = static_cast<uint64_t>(*bytes);
            return Record(name + " BLKGETSIZE64", 0);
        }
        if (request == ORBO_MD_GET_SYNC_STATUS) {
            std::string sync = b.GetOr(section_, "sync", "none");
            if (sync == "unsupported") return Record(name + " SYNC_STATUS", Fail(ENOTTY));
            if (b.GetOr(section_, "state", "active") != "active") {
                return Record(name + " SYNC_STATUS", Fail(ENODEV));
            }
            int* out = static_cast<int*>(arg);
            out[0] = out[1] = out[2] = 0;
            if (sync == "running") {
                out[0] = 1;
            } else if (sync != "none") {
                long long done = 0, total = 0;
                std::istringstream in(sync);
                if (!(in >> done >> total)) return Record(name + " SYNC_STATUS", Fail(EIO));
                out[0] = 1;
                out[1] = static_cast<int>(done);
                out[2] = static_cast<int>(total);
            }
            return Record(name + " SYNC_STATUS", 0);
        }
        return Fail(ENOTTY);
    }

private:
    static int Fail(int e) {
        errno = e;
        return -1;
    }
    int Record(const std::string& what, int rc) {
        int e = errno;
        ctx_.Record("ioctl " + what + (rc == 0 ? " -> 0" : " -> errno " + std::to_string(e)));
        errno = e;
        return rc;
    }

    SimContext& ctx_;
    int fd_;
    std::string section_;
};

}  // namespace

std::unique_ptr<SimDevice> OpenMdDevice(SimContext& ctx, const std::string& path, int /*flags*/) {
    int number = -1;
    int used = 0;
    if (std::sscanf(path.c_str(), "/dev/md%d%n", &number, &used) != 1 ||
        static_cast<size_t>(used) != path.size() || number < 0) {
        errno = 0;  // not an md device
        return nullptr;
    }
    if (!ctx.board().HasSection("md" + std::to_string(number))) {
        errno = ENOENT;
        return nullptr;
    }
    int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    return std::make_unique<MdDevice>(ctx, fd, number);
}

}  // namespace orbo::platform::sim
