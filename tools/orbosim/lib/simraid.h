// The RAID part of the simulated board builder: the md array /dev/md0 that holds the system
// partition on RAID units - its level, slots, size, rebuild state and member disks - written
// into the board description (for platform/src/sim/sim_md.cc) and as the member directories
// /sys/block/md0/md/dev-*/{state,slot} under the root.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "orbo/board_desc.h"

namespace orbo::sim {

struct MdMember {
    std::string name;               // "sda1": the directory dev-sda1, the device /dev/sda1
    std::string state = "in_sync";  // the text of its state file
    std::string slot;               // the text of its slot file; empty: its position
};

struct MdArraySpec {
    std::optional<bool> present;  // /dev/md0 exists; default: when the board supports RAID
    bool active = true;           // false: the device exists but holds no assembled array
    int level = 1;                // md level: 0, 1, 5, 6, -1 (linear), ...
    int slots = 2;                // member slots of the array
    uint64_t size_kb = 2490043;   // array size as the driver reports it
    std::vector<MdMember> members;  // empty: one member in sync per slot (sda1, sdb1, ...)
    std::string sync = "none";    // none | running | "DONE TOTAL" | unsupported
};

// Writes the [md0] section of `desc` and the member directories (replacing earlier ones), or
// removes both when the array is not present. False with a message in *error.
bool BuildRaid(const std::string& root, const MdArraySpec& md, bool raid_supported,
               orbo::platform::BoardDescription* desc, std::string* error);

// Parses one RAID option at args[i] (advancing i past its value). 1 when it was one, 0 when
// not, -1 with *error for a bad value.
int ParseRaidOption(const std::vector<std::string>& args, size_t& i, MdArraySpec* md,
                    std::string* error);

// The RAID part of `orbosim board --help`.
const char* RaidHelp();

}  // namespace orbo::sim
