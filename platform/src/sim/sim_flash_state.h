// Internal: the simulated flash chip and its partitions, as the board description and the files
// of the root hold them.
//
// The board description ([flash], with one "mtdN" line per partition, see flash_layout.h) holds
// the layout: the chip's flash base, size and erase block, each partition's name, flash base,
// length and lock state.
// <root>/dev/mtdN holds the current bytes of partition N, always exactly its length, so shell
// tools (dd) read and write it as they would the device node. <root>/orbosim/flash.chip holds
// the whole chip: the bytes outside every partition, and under each partition the bytes as
// they were when the simulator last synchronised it (when it was made, moved, resized,
// formatted or repaired). A partition file that something outside the simulator left shorter
// than its partition (dd truncates its output) is completed from the chip at the next flash
// access; one left longer is cut back to the partition's length.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "orbo/flash_layout.h"
#include "sim_device.h"

namespace orbo::platform::sim {

using SimPartition = FlashPartitionEntry;

class SimFlash {
public:
    // Reads the layout from the board description. Returns nullopt with errno 0 when the board
    // has no simulated flash, nullopt with errno EINVAL when its layout is unusable.
    static std::optional<SimFlash> Load(SimContext& ctx);

    bool msys() const { return msys_; }
    uint32_t base() const { return base_; }
    uint32_t size() const { return size_; }
    uint32_t erase_block() const { return erase_block_; }
    uint32_t units() const { return units_; }
    const std::string& directory_device() const { return directory_device_; }
    std::vector<SimPartition>& parts() { return parts_; }
    // The partition of an appliance device path "/dev/mtdN", or null.
    SimPartition* Find(const std::string& device);

    std::string PartitionFile(const SimPartition& p) const;
    std::string ChipFile() const;

    // Completes or cuts back every partition file to its partition's length (see above), and
    // recreates a missing one from the chip. 0, or -1 with errno.
    int Repair();
    // Gives partition `p` a new flash base and length: its bytes go back to the chip, and the
    // file then shows the chip's bytes at the new place. Refuses (EINVAL) a place that is not
    // erase-block aligned, leaves the chip or overlaps another partition. 0, or -1 with errno.
    int Move(SimPartition& p, uint32_t new_base, uint32_t new_length);
    // MSys: wipes the medium (every byte 0xFF). 0, or -1 with errno.
    int Format();
    // MSys: lays the partitions out anew, one after another from offset 0, with these lengths in
    // bytes; every byte reads 0xFF afterwards. 0, or -1 with errno (ENOSPC beyond the units).
    int Repartition(const std::vector<uint32_t>& lengths);
    // Writes the layout back into the board description and saves it. 0, or -1 with errno.
    int Save();

    // Chip offset of a flash address.
    uint64_t ChipOffset(uint32_t address) const { return static_cast<uint64_t>(address) - base_; }

private:
    explicit SimFlash(SimContext& ctx) : ctx_(&ctx) {}
    // True when [b, b+len) is a valid place for partition `self`.
    bool PlaceIsFree(const SimPartition& self, uint32_t b, uint32_t len) const;

    SimContext* ctx_;
    bool msys_ = false;
    uint32_t base_ = 0;
    uint32_t size_ = 0;
    uint32_t erase_block_ = 0;
    uint32_t units_ = 0;
    std::string directory_device_;
    std::vector<SimPartition> parts_;
};

// The fault plan of the board description, section "[flash faults]" (orbo/flash_faults.h).
// Counts one call of `op` on `device` (the counts live in <root>/orbosim/flash.counts, so they
// carry across processes until the board is built again) and answers what the call meets.
enum class FaultAction { kNone, kFail, kCorrupt, kShort, kCut };
FaultAction NextFault(SimContext& ctx, const std::string& op, const std::string& device);

// The power fails: records it and kills the process on the spot, as a power cut ends it. What
// the interrupted call already stored stays stored.
[[noreturn]] void CutPower(SimContext& ctx, const std::string& op, const std::string& device);

// Whole-buffer positioned I/O on a descriptor, retried on EINTR. -1 with errno on failure;
// ReadAt returns the bytes read (short only at end of file).
ssize_t ReadAt(int fd, void* buf, size_t len, uint64_t off);
int WriteAt(int fd, const void* buf, size_t len, uint64_t off);
// Fills [off, off+len) of a file with 0xFF. 0, or -1 with errno.
int FillErased(int fd, uint64_t off, uint64_t len);
// Copies len bytes from one file to another (possibly the same) at the given offsets; bytes the
// source does not have read as 0xFF. 0, or -1 with errno.
int CopyRange(int from, uint64_t from_off, int to, uint64_t to_off, uint64_t len);

}  // namespace orbo::platform::sim
