// Test support for the flash engine.
#include "flash_support.h"

#include <cstdlib>
#include <fcntl.h>
#include <sstream>
#include <unistd.h>

#include <gtest/gtest.h>

#include "context.h"
#include "flash/flash_phase.h"
#include "flash/partition_tables.h"
#include "orbo/platform.h"

namespace orbo::test {

// Two snapshots are equal when they have the same partition count and the same bytes per device
// number. Their layouts must also match pairwise, by position, in index, name, base and length.
bool FlashSnapshot::operator==(const FlashSnapshot& o) const {
    if (layout.size() != o.layout.size() || bytes != o.bytes) return false;
    for (size_t i = 0; i < layout.size(); ++i) {
        const auto& a = layout[i];
        const auto& b = o.layout[i];
        if (a.index != b.index || a.name != b.name || a.base != b.base || a.length != b.length) {
            return false;
        }
    }
    return true;
}

// Reads the layout first, then each partition's bytes, keyed by its /dev/mtd number.
FlashSnapshot TakeSnapshot(const std::string& root) {
    FlashSnapshot s;
    s.layout = sim::ReadFlashLayout(root);
    for (const auto& p : s.layout) s.bytes[p.index] = sim::ReadPartitionFile(root, p.index);
    return s;
}

// Walks the partitions pairwise by position and reports only the first difference. Within a
// partition, a move or resize is reported before any byte change.
std::string SnapshotDifference(const FlashSnapshot& before, const FlashSnapshot& after) {
    std::ostringstream out;
    if (before.layout.size() != after.layout.size()) return "the number of partitions changed";
    for (size_t i = 0; i < before.layout.size(); ++i) {
        const auto& a = before.layout[i];
        const auto& b = after.layout[i];
        if (a.base != b.base || a.length != b.length) {
            out << "mtd" << a.index << " moved from 0x" << std::hex << a.base << "+0x" << a.length
                << " to 0x" << b.base << "+0x" << b.length;
            return out.str();
        }
        // at() throws if a snapshot has no bytes for that index.
        const std::string& x = before.bytes.at(a.index);
        const std::string& y = after.bytes.at(b.index);
        if (x != y) {
            // off stops at the first unequal byte or at the shorter length, so a pure truncation
            // reports the shorter size as the offset.
            size_t off = 0;
            while (off < x.size() && off < y.size() && x[off] == y[off]) ++off;
            out << "mtd" << a.index << " [" << a.name << "] differs at offset 0x" << std::hex << off
                << " (sizes 0x" << x.size() << ", 0x" << y.size() << ")";
            return out.str();
        }
    }
    return "";
}

// The context is reset before the board tables and paths are written into it, so every rig starts
// from the same record. A setup failure is recorded with ADD_FAILURE, and setup continues.
FlashRig::FlashRig(const sim::BoardSpec& spec) {
    std::string error;
    if (!sim::BuildBoard(root_.dir(), spec, &error)) ADD_FAILURE() << "BuildBoard: " << error;
    platform::ResetForTesting();
    root_.Write(std::string(kFlashPackageDir) + "/VERSION", "");
    UPDTResetContext();
    UPDTUseBoardTables(spec.junior ? JuniorBoardTables() : StandardBoardTables());
    std::string dir = PackagePath();
    // snprintf with "%s" cuts a path that is too long to fit the buffer and still ends it with a
    // NUL.
    std::snprintf(gUpdateContext.szWorkDir, sizeof gUpdateContext.szWorkDir, "%s", dir.c_str());
    std::snprintf(gUpdateContext.szVolume, sizeof gUpdateContext.szVolume, "%s", "/volume1");
    // fNoInitrd is the inverse of the spec's initrd flag.
    gUpdateContext.fNoInitrd = spec.initrd ? 0 : 1;
    // The current directory is kept open before the chdir so the destructor can return to it. If
    // open fails, saved_cwd_ stays -1 and no return is attempted.
    saved_cwd_ = open(".", O_RDONLY | O_CLOEXEC);
    if (chdir(dir.c_str()) != 0) ADD_FAILURE() << "chdir " << dir;
}

FlashRig::~FlashRig() {
    UPDTResetContext();
    if (saved_cwd_ >= 0) {
        if (fchdir(saved_cwd_) != 0) ADD_FAILURE() << "fchdir";
        close(saved_cwd_);
    }
}

void FlashRig::WritePackage(const sim::PackageSpec& package) const {
    std::string error;
    if (!sim::WritePackage(PackagePath(), package, &error)) ADD_FAILURE() << error;
}

std::vector<PartitionInfo> FlashRig::ReadDirectory() const {
    int used = 0;
    // A first call with no buffer returns the entry count and reports the buffer size it needs in
    // used. The second call fills a vector of that count, and any count other than the first gives
    // an empty result.
    int n = ORBOMTDGetPartitionInfo(gUpdateContext.gszDevMtdPartition, nullptr, 0, &used);
    if (n <= 0) return {};
    std::vector<PartitionInfo> entries(static_cast<size_t>(n));
    if (ORBOMTDGetPartitionInfo(gUpdateContext.gszDevMtdPartition, entries.data(), used, &used) != n)
        return {};
    return entries;
}

// Any earlier trace at this path is removed, so Records holds only writes made while this object
// lives. setenv replaces an existing value.
ProgressTrace::ProgressTrace(const std::string& path) : path_(path) {
    std::remove(path_.c_str());
    setenv("ORBO_PROGRESS_TRACE", path_.c_str(), 1);
}

ProgressTrace::~ProgressTrace() { unsetenv("ORBO_PROGRESS_TRACE"); }

std::vector<std::string> ProgressTrace::Records() const {
    std::vector<std::string> records;
    std::istringstream in(ReadFile(path_));
    for (std::string line; std::getline(in, line);) {
        // Keeps a record up to its second colon, so "P:30:rest" becomes "P:30". A line with fewer
        // than two colons is kept whole.
        size_t second = line.find(':', line.find(':') + 1);
        records.push_back(second == std::string::npos ? line : line.substr(0, second));
    }
    return records;
}

// "P 0, P 10" gives "P:0" and "P:10": each item is trimmed of spaces, and its first space becomes
// a colon.
std::vector<std::string> Schedule(const std::string& text) {
    std::vector<std::string> records;
    std::stringstream in(text);
    for (std::string item; std::getline(in, item, ',');) {
        size_t b = item.find_first_not_of(' ');
        size_t e = item.find_last_not_of(' ');
        item = item.substr(b, e - b + 1);
        size_t space = item.find(' ');
        records.push_back(item.substr(0, space) + ":" + item.substr(space + 1));
    }
    return records;
}

// With image "abc" and length 8, an 8-byte old gives "abc" followed by old bytes 3 to 7. An empty
// old, or one shorter than length, gives "abc" padded with 0xFF bytes up to 8.
std::string Written(const std::string& image, size_t length, const std::string& old) {
    std::string bytes = image;
    if (old.size() >= length) bytes += old.substr(image.size(), length - image.size());
    else bytes.resize(length, '\xFF');
    return bytes;
}

// Counts matches that don't overlap, so "aa" occurs twice in "aaaa".
int Count(const std::string& text, const std::string& needle) {
    int n = 0;
    for (size_t pos = text.find(needle); pos != std::string::npos;
         pos = text.find(needle, pos + needle.size())) {
        ++n;
    }
    return n;
}

}  // namespace orbo::test
