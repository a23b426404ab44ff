// orbosim plan: what an update would do to the simulated board's flash, without doing it -
// the patch plan the updater makes from the partition directory and the package's images.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "commands.h"
#include "context.h"
#include "flash/flash_phase.h"
#include "flash/mtd.h"
#include "flash/patch_plan.h"
#include "orbo/board_desc.h"
#include "orbo/platform.h"
#include "orbo_board.h"
#include "progress.h"

namespace fs = std::filesystem;

namespace orbo::sim {
namespace {

// Printed to stdout for --help, or to stderr with status 2 when the argument count is not exactly
// two.
const char kPlanHelp[] =
    "usage: orbosim plan ROOT PKG\n"
    "\n"
    "Shows the patch plan the updater would make for the package folder PKG on the simulated\n"
    "appliance ROOT, without changing anything on its flash: for each partition of the board\n"
    "its image, where it lies now and where it will lie, its spare erase blocks (balance), the\n"
    "blocks the rebalancing gives or takes (delta), and whether it is written. Exits 1 when the\n"
    "package does not fit the flash (the updater would end with code 19).\n";

// Always eight zero-padded uppercase digits: 0x20000 becomes "0x00020000". Ten characters plus NUL
// fit in buf.
std::string Hex(uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", v);
    return buf;
}

}  // namespace

// Exit 0 when the plan fits, 1 when the directory is unreadable, the package does not fit, or a
// written partition has no image, and 2 for usage errors.
int Plan(const std::vector<std::string>& args) {
    for (const auto& a : args) {
        if (a == "--help" || a == "-h") {
            std::fputs(kPlanHelp, stdout);
            return 0;
        }
    }
    // --help was handled above, so any count other than ROOT and PKG is a usage error.
    if (args.size() != 2) {
        std::fputs(kPlanHelp, stderr);
        return 2;
    }
    std::error_code ec;
    // lexically_normal keeps a trailing slash ("/a/b/" stays "/a/b/"), so it is stripped to keep
    // paths built from root free of "//". "/" itself is kept.
    std::string root = fs::absolute(args[0]).lexically_normal().string();
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    std::string pkg = fs::absolute(args[1]).lexically_normal().string();
    if (!fs::exists(platform::BoardDescription::PathInRoot(root))) {
        std::fprintf(stderr, "orbosim plan: %s is not a simulated appliance (orbosim board)\n",
                     root.c_str());
        return 2;
    }
    // The folder must fit into szWorkDir with its terminating NUL, because it is copied there
    // below.
    if (!fs::is_directory(pkg) || pkg.size() >= sizeof gUpdateContext.szWorkDir) {
        std::fprintf(stderr, "orbosim plan: %s is not a package folder\n", pkg.c_str());
        return 2;
    }
    // Work as the updater does, against the simulated board: same root, same board class,
    // same directory reader and plan, the package folder as the working directory.
    setenv("ORBO_SYSROOT", root.c_str(), 1);
    platform::ResetForTesting();
    UPDTResetContext();
    UpdateContext& ctx = gUpdateContext;
    // Only a return of exactly 1 counts as junior; any other value selects the standard tables.
    ctx.fJunior = ORBOIsJuniorModel() == 1 ? 1 : 0;
    UPDTUseBoardTables(ctx.fJunior ? JuniorBoardTables() : StandardBoardTables());
    // The working directory becomes the package, so the relative image names in patchInfo[].file
    // resolve there for the stat calls below.
    if (chdir(pkg.c_str()) != 0) {
        std::perror("orbosim plan: chdir");
        return 2;
    }
    std::snprintf(ctx.szWorkDir, sizeof ctx.szWorkDir, "%s", pkg.c_str());

    const FlashKind& kind = UPDTFlashKind();
    // msys only changes the wording of the output; the preview gets the flash kind itself.
    const bool msys = std::strcmp(kind.name, "MSys") == 0;
    FlashState flash;
    bool rebalance = false;
    // These two codes mean there is no directory to compare against, so nothing is printed. Any
    // other nonzero rc still prints the table and then the "does not fit" message.
    int rc = UPDTPreviewFlashPlan(kind, flash, &rebalance);
    if (rc == kUpdtErrPartitionInfo || rc == kUpdtErrSpace) {
        std::fprintf(stderr, "orbosim plan: the partition directory cannot be read (code %d)\n",
                     rc);
        return 1;
    }
    const std::vector<PartitionInfo>& entries = flash.directory;
    const int n = flash.count();

    std::printf("%s board, %s flash, erase block %u bytes; package %s\n",
                ctx.fJunior ? "junior" : "standard", msys ? "MSys" : "RedBoot",
                ctx.gEraseBlockSize, pkg.c_str());
    std::printf("  %-15s %-13s %-10s %-10s %-10s %-10s %-10s %7s %5s  %s\n", "partition", "image",
                "base now", "length", "new base", "new length", "image size", "balance", "delta",
                "written");
    // Each planned partition is matched by name to its current directory entry. With no match the
    // current base and length print as "-".
    for (int i = 0; i < ctx.partitionCount; ++i) {
        const PatchInfo& p = ctx.patchInfo[i];
        int idx = UPDTFindEntryByName(p.part, entries.data(), n);
        std::string base_now = idx >= 0 ? Hex(entries[static_cast<size_t>(idx)].FlashBase()) : "-";
        std::string len_now = idx >= 0 ? Hex(entries[static_cast<size_t>(idx)].Size()) : "-";
        struct stat st {};
        bool has_image = p.file != nullptr && stat(p.file, &st) == 0;
        std::string moved;
        // Moves, growth and shrinkage are only reported for a plan that fits. For example, a base
        // of 0x00040000 planned at 0x00060000 adds " moves".
        if (idx >= 0 && rc == 0) {
            const PartitionInfo& e = entries[static_cast<size_t>(idx)];
            if (e.FlashBase() != p.start) moved += " moves";
            if (e.Size() != p.size) moved += p.size > e.Size() ? " grows" : " shrinks";
        }
        std::printf("  %-15s %-13s %-10s %-10s %-10s %-10s %-10s %7d %5d  %s%s\n", p.part,
                    has_image ? p.file : "(none)", base_now.c_str(), len_now.c_str(),
                    Hex(p.start).c_str(), Hex(p.size).c_str(),
                    has_image ? Hex(p.datalen).c_str() : "-", p.balance, p.delta,
                    p.fneedupdate ? "yes" : "no", moved.c_str());
    }
    // The table is already printed, so the partitions the updater rejected are visible above this
    // line.
    if (rc != 0) {
        std::printf("the package does not fit this flash: the updater would stop with code %d "
                    "(see %s/var/log/messages)\n", rc, root.c_str());
        return 1;
    }
    // Every partition that is written is copied from its package file, moved ones included.
    int missing = 0;
    // A second pass over the same patchInfo counts written partitions whose image is unnamed or
    // absent from the package folder. Every such partition is listed before the exit.
    for (int i = 0; i < ctx.partitionCount; ++i) {
        const PatchInfo& p = ctx.patchInfo[i];
        struct stat st {};
        if (p.fneedupdate && (p.file == nullptr || stat(p.file, &st) != 0)) {
            std::printf("partition %s moves but the package has no %s: the update would fail "
                        "(code 20) and roll back\n", p.part, p.file ? p.file : "image");
            ++missing;
        }
    }
    if (missing > 0) return 1;
    // rebalance is set by the preview; on MSys it means re-partitioning, otherwise erase blocks
    // move between partitions.
    if (rebalance) {
        std::printf(msys ? "the images outgrow the medium's partitions: the update re-partitions it\n"
                         : "an image outgrows its partition: erase blocks move between partitions\n");
    }
    return 0;
}

// Exposes the help text to other commands.
const char* PlanHelp() { return kPlanHelp; }

}  // namespace orbo::sim
