// The simulated flash's partitions in the board description (board_desc.h): section [flash],
// one key per partition, "mtdN = BASE LENGTH STATE DATALEN NAME" - the partition's flash
// address (MSys: offset on the medium) and length in bytes, "locked" or "unlocked", the data
// length the MSys driver reports (0 on RedBoot flash), and its name (the rest of the line).
// For example "mtd6 = 0xFFFE0000 0x00010000 locked 0x00000000 RedBoot Config".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orbo/board_desc.h"

namespace orbo::platform {

struct FlashPartitionEntry {
    int index = 0;         // N of /dev/mtdN
    std::string name;
    uint32_t base = 0;
    uint32_t length = 0;
    bool locked = false;
    uint32_t datalen = 0;
};

// "mtdN" for a partition number.
std::string FlashPartitionKey(int index);
// The value of a partition's line.
std::string FormatFlashPartition(const FlashPartitionEntry& p);
// A partition from its key and value; nullopt when the key is not "mtdN" or the value is
// malformed (numbers out of 32 bits, a state other than locked/unlocked, no name).
std::optional<FlashPartitionEntry> ParseFlashPartition(std::string_view key, std::string_view value);
// Every partition line of the [flash] section, by partition number; nullopt when one of them
// is malformed.
std::optional<std::vector<FlashPartitionEntry>> FlashPartitions(const BoardDescription& board);

}  // namespace orbo::platform
