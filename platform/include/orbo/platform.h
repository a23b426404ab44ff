// The one boundary between the system and the machine it runs on.
//
// Everything that touches the appliance's kernel or hardware goes through Platform: the system
// log, uptime, file-system statistics, the appliance kernel's own system calls, the flash
// partitions, md arrays and block devices (open/read/write/request, in the manner of a VFS),
// and network interface requests. Request codes and record layouts are in mtd_requests.h and
// md_requests.h.
//
// Two backends exist. The Linux backend makes the real calls. The simulator backend is chosen
// when the system root (see sysroot.h) holds a board description (board_desc.h); it answers
// from that description and keeps its state in plain files under the root. The choice is made
// once, in Get(); nothing above this layer knows which backend it talks to.
//
// Every method returns 0 (or a non-negative value) on success and -1 with errno set on failure,
// as the system calls they stand for do.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>
#include <sys/types.h>


namespace orbo::platform {

class BoardDescription;

// System-log priorities, as syslog(3) numbers them.
enum LogPriority : int { kLogErr = 3, kLogWarning = 4, kLogNotice = 5, kLogInfo = 6, kLogDebug = 7 };

struct FsStats {
    uint64_t total_bytes = 0;
    uint64_t free_bytes = 0;   // available to an unprivileged writer
    uint64_t block_size = 0;
};

class Platform {
public:
    virtual ~Platform() = default;

    // "linux" or "simulator".
    virtual const char* Name() const = 0;

    // Sends one line to the system log at `priority`. Never fails visibly.
    virtual void Log(int priority, const char* text) = 0;

    // Seconds since boot. -1 when the uptime cannot be read.
    [[nodiscard]] virtual int Uptime(double* seconds) = 0;

    // Statistics of the file system holding the appliance path `path`.
    [[nodiscard]] virtual int FsStat(const std::string& path, FsStats* out) = 0;

    // The appliance kernel's flash-type call (system call 401): fills *word; bit 0 set means
    // the flash is an MSys device. -1 with errno on failure.
    [[nodiscard]] virtual int FlashTypeCall(uint32_t* word) = 0;

    // The appliance kernel's MTD driver-buffer call (system call 405): 1 reserves the buffer,
    // 0 releases it. -1 with errno on failure (ENOSYS when the kernel has no such call).
    [[nodiscard]] virtual int MtdDriverBufferCall(int reserve) = 0;

    // Devices, in the manner of a VFS: flash partitions (/dev/mtdN), md arrays (/dev/md0),
    // block devices. `path` is an appliance path; the descriptor is used only with the Dev*
    // methods below. The simulator sees every read, write and request, so it can behave as the
    // hardware does (NOR flash, md driver) and inject faults.
    [[nodiscard]] virtual int DevOpen(const std::string& path, int flags) = 0;
    [[nodiscard]] virtual ssize_t DevRead(int fd, void* buf, size_t len) = 0;
    [[nodiscard]] virtual ssize_t DevWrite(int fd, const void* buf, size_t len) = 0;
    virtual off_t DevSeek(int fd, off_t offset, int whence) = 0;
    // A device request (ioctl) with its record, as the kernel driver defines it.
    [[nodiscard]] virtual int DevIoctl(int fd, unsigned long request, void* arg) = 0;
    virtual int DevClose(int fd) = 0;

    // An IPv4 datagram socket for network interface requests (SIOCGIFFLAGS, SIOCSIFMTU,
    // SIOCETHTOOL ...), made with DevIoctl; closed with DevClose.
    [[nodiscard]] virtual int NetSocket() = 0;

    // The simulated board's description, or null on real hardware.
    virtual const BoardDescription* Board() const { return nullptr; }
};

// The process's platform, chosen on first use from the system root.
Platform& Get();

// Forgets the chosen backend (and the cached root) so the next Get() chooses again. For tests.
void ResetForTesting();

// Formats and logs one line through Get().Log().
void Logf(int priority, const char* format, ...) __attribute__((format(printf, 2, 3)));
void VLogf(int priority, const char* format, va_list args) __attribute__((format(printf, 2, 0)));

}  // namespace orbo::platform
