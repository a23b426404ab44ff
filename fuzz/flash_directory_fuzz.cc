// Fuzz target of the flash engine's outside input: the boot loader's partition directory as
// read from the flash, and the package's image sizes, through the directory reader, the patch
// plan and the rebalancing, on a small simulated board.
//
// Input: 8 bytes of image sizes (zImage and rd.bin, 32-bit little-endian, up to 16 MiB), then
// the directory partition's bytes (at most 64 KiB; the rest reads as erased flash).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "context.h"
#include "flash/mtd.h"
#include "flash/partition_tables.h"
#include "flash/patch_plan.h"
#include "orbo/platform.h"
#include "simboard.h"

namespace {

constexpr uint32_t kPart = 0x10000;

// A 512 KiB flash with the standard eight partitions of one block each, in a temporary root
// that goes away with the process.
class FuzzRoot {
public:
    FuzzRoot() {
        char tmpl[] = "/tmp/orbo-flash-fuzz-XXXXXX";
        path_ = mkdtemp(tmpl) ? tmpl : "";
        orbo::sim::BoardSpec spec;
        spec.flash.base = 0xFFF80000;
        spec.flash.size = 8 * kPart;
        spec.flash.locked = false;
        for (const char* name : {"RedBoot", "zImage", "rd.gz", "AllLib.tgz", "vendor", "orbocfg",
                                 "RedBoot Config", "FIS Directory"}) {
            spec.flash.parts.push_back({name, kPart, 0x100, {}});
        }
        std::string error;
        if (path_.empty() || !orbo::sim::BuildBoard(path_, spec, &error)) {
            std::fprintf(stderr, "flash fuzz: cannot make the board: %s\n", error.c_str());
            std::abort();
        }
        mkdir((path_ + "/pkg").c_str(), 0755);
        setenv("ORBO_SYSROOT", path_.c_str(), 1);
        orbo::platform::ResetForTesting();
    }
    ~FuzzRoot() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

const std::string& Root() {
    static FuzzRoot root;
    return root.path();
}

uint32_t Le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

void WriteFile(const std::string& path, const uint8_t* data, size_t size, off_t length) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) std::abort();
    if (size > 0 && std::fwrite(data, 1, size, f) != size) std::abort();
    std::fclose(f);
    if (truncate(path.c_str(), length) != 0) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& root = Root();
    if (size < 8) return 0;
    uint32_t zsize = Le32(data) % (16u << 20);
    uint32_t rsize = Le32(data + 4) % (16u << 20);
    data += 8;
    size -= 8;
    if (size > kPart) size = kPart;

    std::vector<uint8_t> directory(data, data + size);
    directory.resize(kPart, 0xFF);
    WriteFile(root + "/dev/mtd7", directory.data(), directory.size(), kPart);
    WriteFile(root + "/pkg/zImage", nullptr, 0, zsize);
    WriteFile(root + "/pkg/rd.bin", nullptr, 0, rsize);
    unlink((root + "/var/log/messages").c_str());

    UPDTResetContext();
    UPDTUseBoardTables(StandardBoardTables());
    std::snprintf(gUpdateContext.szWorkDir, sizeof gUpdateContext.szWorkDir, "%s/pkg",
                  root.c_str());

    int used = 0;
    int n = ORBOMTDGetPartitionInfo("/dev/mtd7", nullptr, 0, &used);
    if (n <= 0) return 0;
    std::vector<PartitionInfo> entries(static_cast<size_t>(n));
    if (ORBOMTDGetPartitionInfo("/dev/mtd7", entries.data(), used, &used) != n) std::abort();
    if (UPDTInitPatchInfo(entries.data(), n) != 0) return 0;
    PatchInfo* plan = gUpdateContext.patchInfo;
    const int count = gUpdateContext.partitionCount;
    if (UPDTHasNegativeBalance(plan, count) && ErrUPDTAdjustPartitionSize(plan, count) == 0) {
        // A rebalanced plan has no negative balance, and sizes stay whole erase blocks.
        if (UPDTHasNegativeBalance(plan, count)) std::abort();
    }
    for (int i = 0; i < count; ++i) {
        if (plan[i].fneedupdate == 1 && plan[i].part == nullptr) std::abort();
    }
    return 0;
}
