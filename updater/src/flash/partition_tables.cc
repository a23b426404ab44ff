// The board classes' partition tables and device maps.
#include "flash/partition_tables.h"

#include <iterator>

namespace {

// Two partitions take a package file of another name: "RedBoot" takes "RedBoot.msys" and "rd.gz"
// takes "rd.bin". The six numeric fields stay zero in this table; they hold plan data only.
constexpr PatchInfo kStandardPartitions[] = {
    {"RedBoot", "RedBoot.msys", 0, 0, 0, 0, 0, 0},
    {"zImage", "zImage", 0, 0, 0, 0, 0, 0},
    {"rd.gz", "rd.bin", 0, 0, 0, 0, 0, 0},
    {"AllLib.tgz", "AllLib.tgz", 0, 0, 0, 0, 0, 0},
    {"vendor", "vendor", 0, 0, 0, 0, 0, 0},
    {"orbocfg", "orbocfg", 0, 0, 0, 0, 0, 0},
    {"RedBoot Config", "RedBoot Config", 0, 0, 0, 0, 0, 0},
    {"FIS Directory", "FIS Directory", 0, 0, 0, 0, 0, 0},
};

// Each name matches a partition above, in the same order. The map ends with the empty entry at
// which the lookups by name stop.
constexpr DeviceMapEntry kStandardDevices[] = {
    {"RedBoot", "/dev/mtd0"},       {"zImage", "/dev/mtd1"},  {"rd.gz", "/dev/mtd2"},
    {"AllLib.tgz", "/dev/mtd3"},    {"vendor", "/dev/mtd4"},  {"orbocfg", "/dev/mtd5"},
    {"RedBoot Config", "/dev/mtd6"}, {"FIS Directory", "/dev/mtd7"}, {nullptr, nullptr},
};

constexpr PatchInfo kJuniorPartitions[] = {
    {"RedBoot", "RedBoot.msys", 0, 0, 0, 0, 0, 0},
    {"zImage", "zImage", 0, 0, 0, 0, 0, 0},
    {"rd.gz", "rd.bin", 0, 0, 0, 0, 0, 0},
    {"vendor", "vendor", 0, 0, 0, 0, 0, 0},
    {"RedBoot Config", "RedBoot Config", 0, 0, 0, 0, 0, 0},
    {"FIS Directory", "FIS Directory", 0, 0, 0, 0, 0, 0},
};

constexpr DeviceMapEntry kJuniorDevices[] = {
    {"RedBoot", "/dev/mtd0"}, {"zImage", "/dev/mtd1"},         {"rd.gz", "/dev/mtd2"},
    {"vendor", "/dev/mtd3"},  {"RedBoot Config", "/dev/mtd4"}, {"FIS Directory", "/dev/mtd5"},
    {nullptr, nullptr},
};

static_assert(std::size(kStandardPartitions) <= kMaxPatchEntries);
static_assert(std::size(kStandardDevices) <= kMaxDeviceMapEntries);
// A device map holds exactly one entry more than its partition table: the empty end entry.
static_assert(std::size(kJuniorDevices) == std::size(kJuniorPartitions) + 1);
static_assert(std::size(kStandardDevices) == std::size(kStandardPartitions) + 1);

// directoryDevice repeats the path mapped to "FIS Directory" in the device map. It is /dev/mtd7
// here and /dev/mtd5 for the junior board, so both places must change together.
constexpr BoardClassTables kStandard = {kStandardPartitions,
                                        static_cast<int>(std::size(kStandardPartitions)),
                                        kStandardDevices, "/dev/mtd7"};
constexpr BoardClassTables kJunior = {kJuniorPartitions,
                                      static_cast<int>(std::size(kJuniorPartitions)),
                                      kJuniorDevices, "/dev/mtd5"};

}  // namespace

// Both return references to constant tables with static storage, which stay valid for the whole
// run.
const BoardClassTables& StandardBoardTables() { return kStandard; }
const BoardClassTables& JuniorBoardTables() { return kJunior; }
