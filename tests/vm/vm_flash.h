// The flash of the VM (scripts/vm-test): an mtdram device of 8 MiB in 128 KiB erase blocks,
// cut by the VM's init into the partitions below, and the device-level helpers the VM's
// programs share. Everything goes through the Linux backend of the platform layer.
#pragma once

#include <cstdint>
#include <string>

namespace orbo::vm {

inline constexpr uint32_t kEraseBlock = 128 * 1024;

// The partitions the VM's init adds to /dev/mtd0 (the whole mtdram device) with mtdpart.
struct VmPartition {
    const char* name;
    const char* device;
    uint32_t offset;  // within the mtdram device
    uint32_t size;
};
inline constexpr VmPartition kZImage = {"zImage", "/dev/mtd1", 0, 1024 * 1024};
inline constexpr VmPartition kDirectory = {"FIS Directory", "/dev/mtd2", 1024 * 1024, kEraseBlock};
inline constexpr VmPartition kBench = {"bench", "/dev/mtd3", 2 * 1024 * 1024, 4 * 1024 * 1024};

// The whole content of a device or file (appliance path), or "" when it cannot be read.
std::string ReadAll(const std::string& path);
// Writes `bytes` at `offset` of a device (or an existing file), all of them. False on failure.
bool WriteAt(const std::string& path, uint64_t offset, const std::string& bytes);
// `n` bytes of a pattern that differs from block to block and from `seed` to `seed`.
std::string Pattern(size_t n, uint32_t seed);

}  // namespace orbo::vm
