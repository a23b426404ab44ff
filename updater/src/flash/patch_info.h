// One entry of the flash patch plan: where a partition lies, what the package brings for it,
// how many spare erase blocks it has and whether it is to be written.
#pragma once

#include <cstdint>

struct PatchInfo {
    const char* part;   // partition name as in the boot loader's partition directory
    const char* file;   // image file name in the package directory
    uint32_t start;     // flash base address of the partition
    uint32_t datalen;   // bytes of the image to write
    uint32_t size;      // length of the partition's flash area in bytes
    int32_t balance;    // spare erase blocks (negative: the image does not fit)
    int32_t delta;      // erase blocks added (positive) or taken (negative) by the rebalancing
    int fneedupdate;    // 1: the partition is written (and restored by a rollback)
};
