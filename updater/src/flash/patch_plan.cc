// The patch plan, the rebalancing and the lookups by partition name.
#include "flash/patch_plan.h"

#include <cerrno>
#include <cinttypes>
#include <string>
#include <string_view>
#include <strings.h>
#include <sys/stat.h>

#include "context.h"
#include "orbo/platform.h"

namespace {

using orbo::platform::kLogErr;
using orbo::platform::kLogDebug;
using orbo::platform::kLogWarning;
using orbo::platform::Logf;

// All partition names are matched through SameName, without regard to case.
constexpr const char* kDirectoryPartition = "FIS Directory";
constexpr const char* kKernelPartition = "zImage";
// These partitions neither give blocks nor move during the rebalancing.
constexpr const char* kFixedPartitions[] = {"orbocfg", "vendor", "RedBoot Config",
                                            "FIS Directory"};

// Lengths are compared first, so "zImage" matches "ZIMAGE" but not "zImage2".
bool SameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

// Returns the index of the first match. It returns -1 without logging for a null argument or no
// match; GetIdxByName is the logging variant.
int UPDTFindEntryByName(const char* szName, const PartitionInfo* pEntries, int nEntries) {
    if (szName == nullptr || pEntries == nullptr) return -1;
    for (int i = 0; i < nEntries; ++i) {
        if (SameName(pEntries[i].Name(), szName)) return i;
    }
    return -1;
}

// Rounds up to whole blocks. With 0x20000-byte blocks, 0x40001 bytes give 2 + 1 = 3 blocks and 0
// bytes give 0. UPDTInitPatchInfo rejects a zero block size before using it.
uint64_t UPDTBlocksFor(uint64_t bytes, uint32_t blockSize) {
    return bytes / blockSize + (bytes % blockSize != 0 ? 1 : 0);
}

int GetIdxByName(const char* szName, const PartitionInfo* pEntries, int nEntries) {
    if (szName == nullptr || pEntries == nullptr) {
        Logf(kLogErr, "%s(%d): parameter error", __func__, __LINE__);
        return -1;
    }
    int idx = UPDTFindEntryByName(szName, pEntries, nEntries);
    if (idx < 0) Logf(kLogErr, "%s(%d): unknown partition name [%s]", __func__, __LINE__, szName);
    return idx;
}

const DeviceMapEntry* UPDTFindDeviceMapEntry(const char* szName) {
    if (szName == nullptr) return nullptr;
    // Walks the context's device map until the empty end entry or the end of the array.
    for (const DeviceMapEntry& e : gUpdateContext.deviceMap) {
        if (e.name == nullptr) break;
        if (SameName(e.name, szName)) return &e;
    }
    return nullptr;
}

const char* SzUPDTGetDeviceByName(const char* szName) {
    if (szName == nullptr) {
        Logf(kLogErr, "%s(%d): parameter error", __func__, __LINE__);
        return nullptr;
    }
    const DeviceMapEntry* e = UPDTFindDeviceMapEntry(szName);
    if (e == nullptr) {
        Logf(kLogErr, "%s(%d): unknown partition name [%s]", __func__, __LINE__, szName);
        return nullptr;
    }
    return e->path;
}

int UPDTIsFixedPartition(const char* szName) {
    if (szName == nullptr) return 0;
    for (const char* fixed : kFixedPartitions) {
        if (SameName(fixed, szName)) return 1;
    }
    return 0;
}

int UPDTHasNegativeBalance(const PatchInfo* pPlan, int nEntries) {
    if (pPlan == nullptr) return 0;
    for (int i = 0; i < nEntries; ++i) {
        if (pPlan[i].balance < 0) return 1;
    }
    return 0;
}

// When the package file exists, its size becomes datalen and the entry is marked for writing.
// Otherwise the directory's data length is kept and the entry is left as it is. With a
// 0x200000-byte partition and 0x20000-byte blocks, an image of 0x210001 bytes needs 17 blocks
// against 16, so balance is -1. Returns the blocks needed.
uint64_t UPDTPlanEntry(PatchInfo& p, const PartitionInfo& e, uint32_t blockSize,
                       const char* caller, const char* label) {
    p.start = e.FlashBase();
    p.size = e.Size();
    p.delta = 0;
    std::string path = std::string(gUpdateContext.szWorkDir) + "/" + p.file;
    struct stat st {};
    uint64_t nblock;
    if (stat(path.c_str(), &st) == 0) {
        uint64_t bytes = static_cast<uint64_t>(st.st_size);
        p.datalen = static_cast<uint32_t>(bytes);
        nblock = UPDTBlocksFor(bytes, blockSize);
        p.fneedupdate = 1;
    } else {
        Logf(kLogWarning, "%s(%d): file [%s] not included in the patch package ", caller,
             __LINE__, p.file);
        p.datalen = e.DataLength();
        nblock = UPDTBlocksFor(p.datalen, blockSize);
        p.fneedupdate = 0;
    }
    p.balance = static_cast<int32_t>(static_cast<int64_t>(p.size / blockSize) -
                                     static_cast<int64_t>(nblock));
    Logf(kLogDebug,
         "PATCHINFO: %s[%s] file[%s] start = [0x%08X] size[0x%d] datalen=[0x%08X] nblock[%d] "
         "balance[%d] fneedupdate[%d]",
         label, p.part, p.file, p.start, static_cast<int>(p.size), p.datalen,
         static_cast<int>(nblock), p.balance, p.fneedupdate);
    return nblock;
}

int UPDTInitPatchInfo(const PartitionInfo* pEntries, int nEntries) {
    UpdateContext& ctx = gUpdateContext;
    if (pEntries == nullptr || nEntries < 1) {
        Logf(kLogErr, "%s(%d): parameter error ", __func__, __LINE__);
        return -1;
    }
    // The erase block size comes from the directory partition's device and serves every entry of
    // the plan.
    const char* dirDevice = SzUPDTGetDeviceByName(kDirectoryPartition);
    orbo::mtd::InfoRecord info{};
    if (dirDevice == nullptr || ORBOMTDGetDeviceInfo(dirDevice, &info, sizeof info) != 0) {
        Logf(kLogErr, "%s(%d): fail to get device info", __func__, __LINE__);
        return -1;
    }
    ctx.gEraseBlockSize = info.erasesize;
    if (ctx.gEraseBlockSize == 0) {
        Logf(kLogErr, "%s(%d): gEraseBlockSize == 0", __func__, __LINE__);
        return -1;
    }
    const uint32_t eb = ctx.gEraseBlockSize;

    // The flash from the kernel image to the end of the directory partition.
    unsigned long ulAddrMtd7 = 0, ulSizeMtd7 = 0, ulAddrMtd0 = 0;
    for (int i = 0; i < nEntries; ++i) {
        if (SameName(pEntries[i].Name(), kDirectoryPartition)) {
            ulAddrMtd7 = pEntries[i].FlashBase();
            ulSizeMtd7 = pEntries[i].Size();
        } else if (SameName(pEntries[i].Name(), kKernelPartition)) {
            ulAddrMtd0 = pEntries[i].FlashBase();
        }
    }
    // The directory must lie above the kernel and have a size. A missing directory entry leaves
    // both of its values at 0 and fails here.
    if (!(ulAddrMtd7 > ulAddrMtd0 && ulSizeMtd7 != 0)) {
        Logf(kLogErr, "%s(%d): ulAddrMtd7 = %lx, ulAddrMtd0 = %lx, ulSizeMtd7 = %lx", __func__,
             __LINE__, ulAddrMtd7, ulAddrMtd0, ulSizeMtd7);
        Logf(kLogErr, "%s(%d): flashsize == 0", __func__, __LINE__);
        return -1;
    }
    // Spans from the kernel's base to the end of the directory. A kernel at 0x40000 and a
    // 0x20000-byte directory at 0xFE0000 give 0x1000000 - 0x40000 = 0xFC0000 bytes.
    uint64_t flashsize = uint64_t{ulSizeMtd7} + ulAddrMtd7 - ulAddrMtd0;
    if (flashsize == 0) {
        Logf(kLogErr, "%s(%d): flashsize == 0", __func__, __LINE__);
        return -1;
    }
    Logf(kLogDebug, "flashsize = 0x%08X, eraseblock = 0x%08X", static_cast<unsigned>(flashsize),
         eb);

    int64_t total = 0;
    for (int i = 0; i < ctx.partitionCount; ++i) {
        PatchInfo& p = ctx.patchInfo[i];
        // Every plan entry must exist in the directory; one missing name fails the whole plan.
        int idx = UPDTFindEntryByName(p.part, pEntries, nEntries);
        if (idx < 0) {
            Logf(kLogErr, "%s(%d): get idx of partition %d [%s] fail", __func__, __LINE__, i,
                 p.part);
            return -1;
        }
        const PartitionInfo& e = pEntries[idx];
        uint64_t nblock = UPDTPlanEntry(p, e, eb, __func__, "part");
        total += static_cast<int64_t>(nblock);
    }
    // The sum of the blocks every entry needs must fit in the span's whole blocks, for example
    // 0xFC0000 / 0x20000 = 126.
    if (static_cast<uint64_t>(total) > flashsize / eb) {
        Logf(kLogErr, "%s(%d): the binary size exceeds flash size limit(total = %d)", __func__,
             __LINE__, static_cast<int>(total));
        return -1;
    }
    return 0;
}

int ErrUPDTAdjustPartitionSize(PatchInfo* pPlan, int nEntries) {
    if (pPlan == nullptr || nEntries < 1) {
        Logf(kLogErr, "%s(%d): parameter error ", __func__, __LINE__);
        return -1;
    }
    // Rebalance: the largest spare among the non-fixed partitions gives one block at a time;
    // the first entry is the donor unless a candidate beats it.
    for (int i = 0; i < nEntries; ++i) {
        // Moves one block per round. An entry at balance -2 with a donor at 3 takes two rounds:
        // the donor ends at balance 1 and delta -2, the entry at 0 and delta +2.
        while (pPlan[i].balance < 0) {
            int d = 0;
            for (int j = 0; j < nEntries; ++j) {
                if (j == i || UPDTIsFixedPartition(pPlan[j].part)) continue;
                if (pPlan[j].balance > pPlan[d].balance) d = j;
            }
            // With no donor left that has a spare block, the plan stays partly rebalanced and -1
            // is returned.
            if (pPlan[d].balance < 1) {
                Logf(kLogErr, "%s(%d): negative balance", __func__, __LINE__);
                return -1;
            }
            pPlan[d].balance -= 1;
            pPlan[d].delta -= 1;
            pPlan[i].balance += 1;
            pPlan[i].delta += 1;
        }
    }
    // Shift: every non-fixed partition from the first changed one on moves by the blocks the
    // partitions before it gained or gave, until the shift is back to 0.
    const int64_t eb = gUpdateContext.gEraseBlockSize;
    int64_t shift = 0;
    for (int i = 0; i < nEntries; ++i) {
        PatchInfo& p = pPlan[i];
        if (UPDTIsFixedPartition(p.part)) continue;
        // With deltas A +1, B -1 and C 0: A keeps its start and grows one block, so the shift
        // becomes 1. B starts one block later and shrinks one block, so the shift returns to 0. C
        // is skipped.
        if (p.delta == 0 && shift == 0) continue;
        // Every moved or resized entry is marked for writing, whether or not the package brings a
        // file for it.
        p.fneedupdate = 1;
        p.start = static_cast<uint32_t>(static_cast<int64_t>(p.start) + shift * eb);
        shift += p.delta;
        p.size = static_cast<uint32_t>(static_cast<int64_t>(p.size) + p.delta * eb);
    }
    return 0;
}
