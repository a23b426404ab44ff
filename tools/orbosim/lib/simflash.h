// The flash part of the simulated board builder: the chip, its partitions with their contents,
// the boot loader's partition directory, and the fault plan, written into the root and its
// board description for the simulator backend (platform/src/sim/sim_flash*.cc). Also the
// readers that tests and orbosim use to look at the flash afterwards.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orbo/flash_faults.h"

#include "orbo/board_desc.h"

namespace orbo::sim {

// One partition of the board, in /dev/mtdN order (the first is /dev/mtd0).
struct FlashPartSpec {
    std::string name;
    uint32_t length = 0;            // bytes, whole erase blocks
    uint32_t datalen = 0;           // bytes of the image it holds (its directory data length)
    std::optional<uint32_t> base;   // flash address; default: right after the previous one
};

// A fault of the plan: the `nth` call (from 1) of operation `op` on `device` fails, up to the
// `last` call when that is given, and with `always` every later one too. Operations: open, read, write, erase, lock, unlock, resize,
// direntry, query, format, partition. Modes: write "fail" (default), "corrupt" (reports
// success but one bit lands wrong) or "short" (writes and reports half the bytes); read "short"
// (returns half the bytes asked for).
using FlashFault = orbo::platform::FlashFault;

struct FlashSpec {
    uint32_t base = 0;          // flash address of the chip; 0: 0xFF800000 (MSys: 0)
    uint32_t size = 0;          // bytes; 0: 8 MiB (MSys: 967 blocks of 16 KiB)
    uint32_t erase_block = 0;   // bytes; 0: 64 KiB (MSys: 16 KiB, always)
    bool locked = true;         // partitions start locked, as the chip powers up
    std::vector<FlashPartSpec> parts;             // empty: the board class's default layout
    std::map<std::string, std::string> contents;  // partition name -> its bytes (datalen follows)
    std::optional<std::string> directory;         // raw bytes for the directory partition
    std::vector<FlashFault> faults;
};

// The default layouts: 8 MiB RedBoot flash with the standard board's eight partitions or the
// junior board's six, or an MSys medium with the standard eight.
std::vector<FlashPartSpec> DefaultFlashLayout(bool junior, bool msys);

// Deterministic bytes for a partition's or an image's contents, different for every seed.
std::string PatternBytes(std::string_view seed, size_t size);

// The partition's bytes as the board builder makes them when no contents are given: the
// pattern of its name over `datalen` bytes, then erased flash (0xFF) up to `length`.
std::string DefaultPartitionBytes(const std::string& name, uint32_t datalen, uint32_t length);

// One entry of the boot loader's partition directory as the board builder writes it (memory
// base equal to flash base, entry point and checksums 0).
std::string DirectoryEntryBytes(const std::string& name, uint32_t base, uint32_t length,
                                uint32_t datalen);

// Writes the flash of the board: the chip file, the partition files /dev/mtdN, the directory,
// and the [flash], [mtdN] and [flash faults] sections of `desc` (replacing earlier ones).
// Returns false with a message in *error (bad layout, unknown fault, unwritable file).
bool BuildFlash(const std::string& root, const FlashSpec& spec, bool junior, bool msys,
                orbo::platform::BoardDescription* desc, std::string* error);

// Parses one flash option at args[i] (advancing i past its value). Returns 1 when it was a
// flash option, 0 when it is not one, -1 with *error for a bad value.
int ParseFlashOption(const std::vector<std::string>& args, size_t& i, FlashSpec* spec,
                     std::string* error);

// The flash part of `orbosim board --help`: options, board description sections, fault plan.
const char* FlashHelp();

// A partition as the board description holds it now.
struct FlashPartition {
    int index = 0;
    std::string name;
    uint32_t base = 0;
    uint32_t length = 0;
    bool locked = false;
    uint32_t datalen = 0;  // MSys only
};
// The partitions of the simulated board at `root`, by /dev/mtdN; empty when it has no flash.
std::vector<FlashPartition> ReadFlashLayout(const std::string& root);

// An entry of the boot loader's directory.
struct DirectoryEntryView {
    std::string name;
    uint32_t base = 0;
    uint32_t length = 0;
    uint32_t datalen = 0;
};
// The entries of a directory partition's bytes, up to the first erased entry.
std::vector<DirectoryEntryView> ParseDirectory(std::string_view bytes);

// Writes / reads a whole host file. False with a message in *error.
bool WriteHostFile(const std::string& path, const std::string& bytes, std::string* error);
bool ReadHostFile(const std::string& path, std::string* bytes, std::string* error);

// The bytes of /dev/mtdN in the root.
std::string ReadPartitionFile(const std::string& root, int index);

}  // namespace orbo::sim
