// Test support for the flash engine: a simulated appliance with a package, the updater's run
// record set up as the update sequence sets it, snapshots of the simulated flash, and the trace
// of progress records (flash_progress_trace.cc).
#pragma once

#include <map>
#include <string>
#include <vector>

#include "flash/mtd.h"
#include "simboard.h"
#include "simpackage.h"
#include "temp_root.h"

namespace orbo::test {

// The package directory of the tests (appliance path).
inline constexpr const char* kFlashPackageDir = "/volume1/upd@te";

// The flash as the simulator holds it: every partition's place and bytes.
struct FlashSnapshot {
    std::vector<sim::FlashPartition> layout;
    std::map<int, std::string> bytes;  // by /dev/mtdN
    bool operator==(const FlashSnapshot& o) const;
};
FlashSnapshot TakeSnapshot(const std::string& root);
// The first difference of two snapshots, for failure messages ("" when equal).
std::string SnapshotDifference(const FlashSnapshot& before, const FlashSnapshot& after);

// A simulated appliance for in-process runs of the flash engine. The constructor builds the
// board, makes the package directory, sets up UpdateContext as the update sequence does (board
// tables by board class, work directory) and changes into the package directory; the
// destructor returns to the previous directory and resets the context.
class FlashRig {
public:
    explicit FlashRig(const sim::BoardSpec& spec = {});
    ~FlashRig();
    FlashRig(const FlashRig&) = delete;
    FlashRig& operator=(const FlashRig&) = delete;

    const TempRoot& root() const { return root_; }
    std::string PackagePath() const { return root_.Path(kFlashPackageDir); }
    // Writes the package into the package directory.
    void WritePackage(const sim::PackageSpec& package) const;
    // The partition directory as ORBOMTDGetPartitionInfo reads it from the context's device.
    std::vector<PartitionInfo> ReadDirectory() const;
    FlashSnapshot Snapshot() const { return TakeSnapshot(root_.dir()); }
    std::string SystemLog() const { return root_.Read("/var/log/messages"); }
    std::string KernelCalls() const { return root_.Read("/orbosim/calls.log"); }

private:
    TempRoot root_;
    int saved_cwd_ = -1;
};

// The progress records written while it lives ("P:30", "R:0", ...), in order. It names a trace
// file in ORBO_PROGRESS_TRACE for this process and the programs it starts.
class ProgressTrace {
public:
    explicit ProgressTrace(const std::string& path);
    ~ProgressTrace();
    ProgressTrace(const ProgressTrace&) = delete;
    ProgressTrace& operator=(const ProgressTrace&) = delete;
    std::vector<std::string> Records() const;

private:
    std::string path_;
};

// The records of a progress schedule written as "P 0, P 10, ..." ("L V" pairs, comma separated).
std::vector<std::string> Schedule(const std::string& text);

// The partition's bytes after writing `image` into it: the image, then the rest as it was
// (`old` is the partition's whole previous content, or empty for erased flash).
std::string Written(const std::string& image, size_t length, const std::string& old = "");

// How many times `needle` occurs in `text`.
int Count(const std::string& text, const std::string& needle);

}  // namespace orbo::test
