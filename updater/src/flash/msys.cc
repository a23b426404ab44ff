// The MSys flash: its partition list, plan, format, patch and rollback.
#include "flash/msys.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "context.h"
#include "execute.h"
#include "flash/backup_set.h"
#include "flash/commands.h"
#include "flash/digest.h"
#include "flash/flash_phase.h"
#include "flash/patch_plan.h"
#include "flash/state_dir.h"
#include "orbo/platform.h"
#include "orbo/sysroot.h"
#include "orbo_package.h"
#include "package.h"
#include "progress.h"

namespace {

using orbo::platform::Get;
using orbo::platform::kLogDebug;
using orbo::platform::kLogErr;
using orbo::platform::kLogWarning;
using orbo::platform::Logf;

// This is the whole medium. The partition-list, format and partition requests all go through it.
constexpr const char* kMsysDevice = "/dev/mtd0";

std::string PackagePath(const char* file) {
    return std::string(gUpdateContext.szWorkDir) + "/" + file;
}

// The backup file of a partition is "mtd_" followed by its device-map name, inside the resolved
// state directory.
std::string BackupPath(const std::string& name) {
    return orbo::sysroot::Resolve(UPDTStateDir()) + "/mtd_" + name;
}

// True when the first `bytes` of /dev/mtdN (read through the platform boundary) have the
// SHA-256 `expected`. Logged otherwise.
bool ReadsBack(int mtd, uint64_t bytes, const std::string& expected) {
    const std::string device = "/dev/mtd" + std::to_string(mtd);
    MtdFd fd(Get().DevOpen(device.c_str(), O_RDONLY));
    std::unique_ptr<ORBOSHA256, void (*)(ORBOSHA256*)> hash(ORBOSha256New(), ORBOSha256Free);
    if (!fd.ok() || !hash) {
        Logf(kLogErr, "%s(%d): fail to read [%s] back, errno = %d", __func__, __LINE__,
             device.c_str(), errno);
        return false;
    }
    std::vector<char> block(kMsysBlockSize);
    // Reads at most one block at a time. For bytes = 40000 that is 16384, 16384, then 7232. A
    // short read that returns some bytes just continues; a read of 0 or an error fails.
    for (uint64_t done = 0; done < bytes;) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(block.size(), bytes - done));
        const ssize_t n = Get().DevRead(fd.get(), block.data(), want);
        if (n <= 0) {
            Logf(kLogErr, "%s(%d): fail to read [%s] back, errno = %d", __func__, __LINE__,
                 device.c_str(), errno);
            return false;
        }
        ORBOSha256Update(hash.get(), block.data(), static_cast<unsigned long>(n));
        done += static_cast<uint64_t>(n);
    }
    unsigned char digest[ORBO_SHA256_SIZE];
    ORBOSha256Final(hash.get(), digest);
    // The hex form of the digest is compared with expected, so expected must be in the same hex
    // form that UPDTDigestHex produces.
    const std::string found = UPDTDigestHex(digest);
    if (found == expected) return true;
    Logf(kLogErr, "%s(%d): [%s] reads back as sha256 %s, %s written", __func__, __LINE__,
         device.c_str(), found.c_str(), expected.c_str());
    return false;
}

// The size of a file, or -1 when it does not exist.
int64_t FileSize(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return -1;
    return static_cast<int64_t>(st.st_size);
}

uint32_t Blocks(uint64_t bytes) {
    return static_cast<uint32_t>(UPDTBlocksFor(bytes, kMsysBlockSize));
}

}  // namespace

int UPDTMSysGetPartitionInfo(PartitionInfo* pEntries) {
    const UpdateContext& ctx = gUpdateContext;
    // Names come from the plan by position, so the plan must have exactly one entry per MSys
    // partition. pEntries must hold that many entries.
    if (pEntries == nullptr || ctx.partitionCount != kMsysPartitions) {
        Logf(kLogErr, "%s(%d): parameter error ", __func__, __LINE__);
        return -1;
    }
    MtdFd fd(Get().DevOpen(kMsysDevice, O_RDWR));
    if (!fd.ok()) {
        Logf(kLogErr, "%s(%d): fail to open /dev/mtd0, errno = %d", __func__, __LINE__, errno);
        return -1;
    }
    orbo::mtd::MsysPartitionList list;
    // Zeroed first, so any field the driver leaves unfilled reads as 0.
    std::memset(&list, 0, sizeof list);
    if (Get().DevIoctl(fd.get(), orbo::mtd::kMsysGetPartitions, &list) != 0) {
        Logf(kLogErr, "%s(%d): fail to get partition information, errno = %d", __func__, __LINE__,
             errno);
        return -1;
    }
    // Each base is the sum of the lengths before it. With lengths 0x40000 and 0x100000, the bases
    // are 0, 0x40000 and 0x140000.
    uint32_t base = 0;
    for (int i = 0; i < kMsysPartitions; ++i) {
        PartitionInfo& e = pEntries[i];
        std::memset(&e, 0, sizeof e);
        e.SetName(ctx.patchInfo[i].part);
        e.SetFlashBase(base);
        e.SetSize(list.pair[i].length);
        e.SetDataLength(list.pair[i].datalen);
        base += list.pair[i].length;
    }
    // Returns the partition count on success, not 0. Callers compare the result with
    // kMsysPartitions.
    return kMsysPartitions;
}

bool UPDTMSysHasSizesOf(const std::vector<PartitionInfo>& entries) {
    PartitionInfo now[kMsysPartitions] = {};
    if (UPDTMSysGetPartitionInfo(now) != kMsysPartitions) return false;
    for (size_t i = 0; i < entries.size() && i < static_cast<size_t>(kMsysPartitions); ++i) {
        if (now[i].Size() != entries[i].Size()) return false;
    }
    return true;
}

int UPDTMSysInitPatchInfo(const PartitionInfo* pEntries, int nEntries) {
    UpdateContext& ctx = gUpdateContext;
    if (pEntries == nullptr || nEntries < ctx.partitionCount) {
        Logf(kLogErr, "%s(%d): parameter error ", __func__, __LINE__);
        return -1;
    }
    // Set before planning, so later steps that read the context's erase block size see the MSys
    // block.
    ctx.gEraseBlockSize = kMsysBlockSize;
    Logf(kLogDebug, "Available flash units = %d blocks, eraseblock = %d bytes", kMsysUnits,
         static_cast<int>(kMsysBlockSize));
    int64_t total = 0;
    for (int i = 0; i < ctx.partitionCount; ++i) {
        uint64_t nblock =
            UPDTPlanEntry(ctx.patchInfo[i], pEntries[i], kMsysBlockSize, __func__, "partition");
        total += static_cast<int64_t>(nblock);
    }
    // The same test as total > kMsysUnits. With 967 units, a total of 967 blocks passes and 968
    // fails.
    if (total >= kMsysUnits + 1) {
        Logf(kLogErr, "%s(%d): the binary size exceeds flash size limit(total = %d blocks)",
             __func__, __LINE__, static_cast<int>(total));
        return -1;
    }
    return 0;
}

int UPDTMSysFormat(const uint32_t* pulBlocks, int count) {
    if (pulBlocks == nullptr || count != kMsysPartitions) {
        Logf(kLogErr, "%s(%d): parameter error", __func__, __LINE__);
        return -1;
    }
    MtdFd fd(Get().DevOpen(kMsysDevice, O_RDWR));
    if (!fd.ok()) {
        Logf(kLogErr, "%s(%d): failed to open /dev/mtd0, errno = %d", __func__, __LINE__, errno);
        return -1;
    }
    // The unit count is passed as the request argument's value itself, not through a pointer.
    void* units = reinterpret_cast<void*>(static_cast<uintptr_t>(kMsysUnits));
    if (Get().DevIoctl(fd.get(), orbo::mtd::kMsysFormat, units) != 0) {
        Logf(kLogErr, "%s(%d): failed to format, errno = %d", __func__, __LINE__, errno);
        return -1;
    }
    uint32_t blocks[kMsysPartitions];
    // Copied into a local array so the request gets its own buffer of exactly eight sizes.
    std::memcpy(blocks, pulBlocks, sizeof blocks);
    // Runs only after the format has succeeded. If it fails, the medium is left formatted but not
    // partitioned.
    if (Get().DevIoctl(fd.get(), orbo::mtd::kMsysPartition, blocks) != 0) {
        Logf(kLogErr, "%s(%d): failed to partition, errno = %d", __func__, __LINE__, errno);
        return -1;
    }
    return 0;
}

int UPDTMSysDoPatch(FlashState& state) {
    UpdateContext& ctx = gUpdateContext;
    if (state.count() < ctx.partitionCount) {
        Logf(kLogErr, "%s(%d): parameter error ", __func__, __LINE__);
        return -1;
    }
    PatchInfo* plan = ctx.patchInfo;
    const int count = ctx.partitionCount;
    if (UPDTHasNegativeBalance(plan, count)) {
        Logf(kLogDebug, "%s(%d): NEED RE-PARTITION!!", __func__, __LINE__);
        // In a group update every image must be in the package. The check runs before the format,
        // so a missing file fails the run while the medium is still untouched.
        if (ctx.fGroupUpdate) {
            for (int i = 0; i < count; ++i) {
                if (FileSize(PackagePath(plan[i].file)) < 0) {
                    Logf(kLogErr, "%s(%d): failed to update. [%s] does not exist", __func__,
                         __LINE__, plan[i].file);
                    return -1;
                }
            }
        }
        uint32_t blocks[kMsysPartitions] = {};
        bool ok = ErrUPDTAdjustPartitionSize(plan, count) == 0;
        // blocks is filled only when the rebalance succeeded; otherwise the format is never
        // reached.
        for (int i = 0; ok && i < kMsysPartitions; ++i) blocks[i] = Blocks(plan[i].size);
        if (!ok || UPDTMSysFormat(blocks, kMsysPartitions) != 0) {
            Logf(kLogErr, "%s(%d): fail to resize", __func__, __LINE__);
            return -1;
        }
        // Set only after the format and partition both succeeded. The rollback reads it to decide
        // whether to re-partition back to the old sizes.
        state.repartitioned = true;
    }
    // After a re-partition every partition is written. So it is when an interrupted run before
    // this one re-partitioned the medium (its sizes are no longer the kept set's): the
    // partitions it had not rewritten yet lost their data to the format.
    const bool rewriteAll =
        state.repartitioned || (!state.kept.empty() && !UPDTMSysHasSizesOf(state.kept));
    for (int j = 0; j < count; ++j) {
        const PatchInfo& p = plan[j];
        if (!rewriteAll && p.fneedupdate != 1) {
            Logf(kLogDebug, "%s: skip updating [%s]", __func__, p.part);
            continue;
        }
        std::string source = PackagePath(p.file);
        int64_t bytes = FileSize(source);
        uint32_t count_blocks = 0;
        // What the partition must read back as: the signed image's digest, else the digest of
        // the file it is written from.
        std::string expected;
        // A package file exists for this partition. bytes is measured on that package file before
        // source is replaced by the path UPDTImageSource returns; an empty path fails the run.
        if (bytes >= 0) {
            // A failed signed-digest lookup clears expected, so that expected falls back to the
            // digest of the source file.
            if (!UPDTSignedDigest(p.file, &expected, nullptr)) expected.clear();
            source = UPDTImageSource(p.file);
            if (source.empty()) return -1;
            // The image must be the one planned: never more than the partition takes.
            if (static_cast<uint64_t>(bytes) != p.datalen || bytes > p.size) {
                Logf(kLogErr, "%s(%d): [%s] holds %lld bytes, %u bytes planned", __func__, __LINE__,
                     source.c_str(), static_cast<long long>(bytes), p.datalen);
                return -1;
            }
        } else {
            // A partition that gave blocks away takes only as much of its backup as fits; its
            // data is within that by the plan.
            const DeviceMapEntry* entry = UPDTFindDeviceMapEntry(p.part);
            if (entry == nullptr) {
                Logf(kLogErr, "%s(%d): fail to get device path", __func__, __LINE__);
                return -1;
            }
            source = BackupPath(entry->name);
            if (!UPDTBackupIntact(p.part)) return -1;
            // Example: a partition of 0x40000 bytes (16 blocks) whose backup is 0x60000 bytes gets
            // count_blocks = 16, so only its first 16 blocks are written.
            if (FileSize(source) > static_cast<int64_t>(p.size)) count_blocks = Blocks(p.size);
        }
        // The digest is computed from the source only when no signed digest exists and the whole
        // file is written. A truncated write keeps expected empty, so no read-back check is done
        // for it.
        if (expected.empty() && count_blocks == 0 && !UPDTSha256File(source, &expected)) return -1;
        std::string cmd = UPDTCmdMsysWrite(source, j, count_blocks);
        Logf(kLogDebug, "szCmd=[%s]", cmd.c_str());
        if (UPDTExecute(cmd.c_str()) != 0) return -1;
        // The read-back covers as many bytes as the source file holds, starting at the partition's
        // first byte.
        if (!expected.empty() && !ReadsBack(j, static_cast<uint64_t>(FileSize(source)), expected)) {
            return -1;
        }
        // Partition 0 reports 65 and partition 7 reports 100.
        UPDTSetProgress(kPhasePartitions, 65 + 5 * j);
        Logf(kLogDebug, "%s: Finish updating [%s]", __func__, p.part);
    }
    return 0;
}

int UPDTMSysRollBack(FlashState& state) {
    // original() is the kept set's entries when an interrupted earlier run left them, otherwise
    // the directory read at the start.
    const PartitionInfo* pEntries = state.original().data();
    const int nEntries = static_cast<int>(state.original().size());
    if (nEntries < 1) {
        Logf(kLogErr, "%s(%d): parameter error ", __func__, __LINE__);
        return -1;
    }
    // Cleared so that the later check sees only the partitions this rollback rewrote.
    state.restored.clear();
    // A kept set: the interrupted run before this one may have re-partitioned the medium.
    if (state.repartitioned || (!state.kept.empty() && !UPDTMSysHasSizesOf(state.kept))) {
        uint32_t blocks[kMsysPartitions] = {};
        // Positions past nEntries keep a size of 0 blocks.
        for (int i = 0; i < kMsysPartitions && i < nEntries; ++i) {
            blocks[i] = Blocks(pEntries[i].Size());
        }
        if (UPDTMSysFormat(blocks, kMsysPartitions) != 0) {
            Logf(kLogErr, "%s(%d): fail to resize", __func__, __LINE__);
            return -1;
        }
    }
    // Position j is restored to /dev/mtdj, the same pairing by position that the partition list
    // uses.
    for (int j = 0; j < nEntries; ++j) {
        const DeviceMapEntry* entry =
            UPDTFindDeviceMapEntry(std::string(pEntries[j].Name()).c_str());
        if (entry == nullptr) {
            Logf(kLogErr, "%s(%d): fail to get device path", __func__, __LINE__);
            return -1;
        }
        // A backup that fails its check stops the rollback before anything is written from it.
        if (!UPDTBackupIntact(entry->name)) return -1;
        std::string cmd = UPDTCmdMsysRestore(UPDTStateDir(), entry->name, j);
        Logf(kLogDebug, "%s(%d): command=[%s]", __func__, __LINE__, cmd.c_str());
        if (UPDTExecute(cmd.c_str()) != 0) return -1;
        UPDTSetProgress(kPhasePartitions, 65 + 5 * j);
        Logf(kLogDebug, "%s: Finish updating [%s]", __func__, entry->name);
        // Recorded only after the restore succeeded. An early return leaves the partitions
        // restored so far in the list.
        state.restored.push_back({"/dev/mtd" + std::to_string(j), entry->name});
    }
    return 0;
}
