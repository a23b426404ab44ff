// The Linux backend: the real system calls.
#include <cerrno>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include "backends.h"
#include "eintr.h"
#include "orbo/sysroot.h"
#include "stock_mtd.h"

namespace orbo::platform::internal {
namespace {

constexpr long kSysFlashType = 401;
constexpr long kSysMtdDriverBuffer = 405;

// One of the appliance kernel's calls, which take one argument. It goes as a long, the width
// syscall(2) reads, and the other five argument registers are 0: a stock kernel that gives the
// number to a call of its own (a 32-bit kernel's msgrcv or kexec_file_load for 401,
// clock_adjtime64 for 405) then finds null pointers and zero lengths there, never whatever the
// registers held before.
long ApplianceCall(long number, long argument) {
    return syscall(number, argument, 0L, 0L, 0L, 0L, 0L);
}

class LinuxPlatform final : public Platform {
public:
    const char* Name() const override { return "linux"; }

    void Log(int priority, const char* text) override { WriteLog(priority, text); }

    int Uptime(double* seconds) override {
        struct sysinfo info {};
        if (sysinfo(&info) != 0) return -1;
        *seconds = static_cast<double>(info.uptime);
        return 0;
    }

    int FsStat(const std::string& path, FsStats* out) override {
        const std::string real = sysroot::Resolve(path);
        return RetryOnEintr([&] { return HostFsStat(real, out); });
    }

    int FlashTypeCall(uint32_t* word) override {
        return static_cast<int>(RetryOnEintr(
            [&] { return ApplianceCall(kSysFlashType, reinterpret_cast<long>(word)); }));
    }

    int MtdDriverBufferCall(int reserve) override {
        return static_cast<int>(
            RetryOnEintr([&] { return ApplianceCall(kSysMtdDriverBuffer, reserve); }));
    }

    // Every call that a signal can interrupt is made again until it completes or fails for
    // another reason; close is not (see RetryOnEintr).
    int DevOpen(const std::string& path, int flags) override {
        const std::string real = sysroot::Resolve(path);
        return RetryOnEintr([&] { return open(real.c_str(), flags | O_CLOEXEC); });
    }
    ssize_t DevRead(int fd, void* buf, size_t len) override {
        return RetryOnEintr([&] { return read(fd, buf, len); });
    }
    ssize_t DevWrite(int fd, const void* buf, size_t len) override {
        return RetryOnEintr([&] { return write(fd, buf, len); });
    }
    off_t DevSeek(int fd, off_t offset, int whence) override { return lseek(fd, offset, whence); }
    // Flash requests a stock MTD driver does not serve as the appliance's does get the answers
    // of stock_mtd.h; every other request is the kernel's own.
    int DevIoctl(int fd, unsigned long request, void* arg) override {
        if (request == mtd::kMemUnlock || request == mtd::kMemSetPartitionGeometry ||
            request == mtd::kMemSetDirectoryEntry) {
            return MtdRequest(LinuxMtdKernel(), fd, request, arg);
        }
        return RetryOnEintr([&] { return ioctl(fd, request, arg); });
    }
    int DevClose(int fd) override { return close(fd); }
    int NetSocket() override { return socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0); }
};

}  // namespace

std::unique_ptr<Platform> MakeLinuxBackend() { return std::make_unique<LinuxPlatform>(); }

}  // namespace orbo::platform::internal
