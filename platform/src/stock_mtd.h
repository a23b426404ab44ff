// Internal: the Linux backend's answers to the flash requests a stock kernel's MTD driver does
// not serve as the appliance's driver does.
//
// - MEMUNLOCK on a chip without lock bits (the driver answers EOPNOTSUPP): nothing is locked,
//   so there is nothing to unlock, and the request succeeds.
// - The partition-geometry and directory-entry requests, unknown to a stock driver (ENOTTY):
//   when the flash already is as the request asks (the opened partition has that length and
//   the boot loader's directory lists it at that flash base with that length; the directory
//   already holds exactly that entry), there is nothing to change and the request succeeds.
//   Otherwise it fails as the driver answered.
// Every other answer of the driver is passed on unchanged, so a kernel whose driver knows the
// requests behaves exactly as before.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "orbo/mtd_requests.h"

namespace orbo::platform::internal {

// The kernel as the answers above read it.
class MtdKernel {
  public:
    virtual ~MtdKernel() = default;
    // The driver's own answer to a request: 0, or -1 with errno.
    virtual int Ioctl(int fd, unsigned long request, void* arg) = 0;
    // The kernel's name of the MTD partition open on `fd`; "" when it cannot be told.
    virtual std::string PartitionName(int fd) = 0;
    // The boot loader's directory, entry by entry up to its end entry: read from `fd` when it is
    // 0 or more (the directory device itself), else from the partition the kernel names
    // "FIS directory". nullopt when there is none or it cannot be read whole.
    virtual std::optional<std::vector<mtd::DirectoryEntry>> Directory(int fd) = 0;
    virtual void Log(int priority, const std::string& text) = 0;
};

// A flash device request with the answers above. 0, or -1 with errno.
int MtdRequest(MtdKernel& kernel, int fd, unsigned long request, void* arg);

// The Linux kernel itself (ioctl(2), sysfs, the directory partition's device node).
MtdKernel& LinuxMtdKernel();

}  // namespace orbo::platform::internal
