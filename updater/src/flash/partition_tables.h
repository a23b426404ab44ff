// The board classes' partition tables and device maps: which partitions each board has, which
// package file feeds each one and which /dev/mtdN device holds it.
#pragma once

#include <cstddef>

#include "flash/patch_info.h"

// One entry of a device map: a partition name and its device. A map ends with an empty entry
// (both null).
struct DeviceMapEntry {
    const char* name;
    const char* path;
};

// The most entries a patch plan or a device map (with its empty end entry) can hold.
inline constexpr int kMaxPatchEntries = 8;
inline constexpr int kMaxDeviceMapEntries = kMaxPatchEntries + 1;

// The partition table of a board class (data fields zero) and its device map.
struct BoardClassTables {
    const PatchInfo* partitions;
    int partitionCount;
    const DeviceMapEntry* devices;  // ended by an empty entry
    const char* directoryDevice;    // the device of "FIS Directory"
};

// The standard board (8 partitions, directory on /dev/mtd7) and the junior board (6
// partitions, without "AllLib.tgz" and "orbocfg", directory on /dev/mtd5).
const BoardClassTables& StandardBoardTables();
const BoardClassTables& JuniorBoardTables();
