// The partition backups and the rollback from them.
#include <cerrno>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "context.h"
#include "execute.h"
#include "flash/backup.h"
#include "flash/backup_set.h"
#include "flash/commands.h"
#include "flash/flash_phase.h"
#include "flash/patch.h"
#include "flash/patch_plan.h"
#include "flash/state_dir.h"
#include "orbo/platform.h"
#include "progress.h"

namespace {

using orbo::platform::kLogDebug;
using orbo::platform::kLogErr;
using orbo::platform::Logf;

// With the directory as it is now (`now`, empty without a kept set): true when partition
// `name` no longer holds its backup's bytes or its original directory entry.
bool ChangedSinceBackup(const char* name, const PartitionInfo* pOriginal, int nOriginal,
                        const std::vector<PartitionInfo>& now) {
    if (now.empty()) return false;
    int o = UPDTFindEntryByName(name, pOriginal, nOriginal);
    int c = UPDTFindEntryByName(name, now.data(), static_cast<int>(now.size()));
    const DeviceMapEntry* entry = UPDTFindDeviceMapEntry(name);
    if (o < 0 || entry == nullptr) return false;  // not part of the set: nothing to restore from
    if (c < 0) return true;
    const PartitionInfo& was = pOriginal[o];
    const PartitionInfo& is = now[static_cast<size_t>(c)];
    return was.FlashBase() != is.FlashBase() || was.Size() != is.Size() ||
           was.DataLength() != is.DataLength() || !UPDTMatchesBackup(entry->path, name);
}

}  // namespace

int UPDTBackupOldPartition(const PartitionInfo* pEntries, int nEntries) {
    if (pEntries == nullptr || nEntries < 1) {
        Logf(kLogErr, "%s(%d): parameter error ", __func__, __LINE__);
        return -1;
    }
    // The folder was emptied when the run began (it may already hold the configuration
    // snapshot, which belongs to the same set).
    if (UPDTMakeStateDir() != 0) return -1;
    const std::string folder = UPDTStateDir();
    std::string cmd;
    for (int k = 1; k <= nEntries; ++k) {
        std::string name(pEntries[k - 1].Name());
        // The name reaches the command only through the device map.
        const DeviceMapEntry* entry = UPDTFindDeviceMapEntry(name.c_str());
        if (entry == nullptr) {
            Logf(kLogErr, "%s(%d): unknown partition name [%s]", __func__, __LINE__, name.c_str());
            Logf(kLogErr, "%s(%d): fail to get device path", __func__, __LINE__);
            return -1;
        }
        cmd = UPDTCmdBackupPartition(entry->path, folder, entry->name);
        Logf(kLogDebug, "%s(%d): command=[%s]", __func__, __LINE__, cmd.c_str());
        if (UPDTExecute(cmd.c_str()) != 0) return -1;
        UPDTSetProgress(kPhasePartitions, 25 + 5 * k);
    }
    // Durable and sealed before anything may write the flash.
    return UPDTSealBackupSet(pEntries, nEntries);
}

int UPDTRollBack(FlashState& state) {
    const UpdateContext& ctx = gUpdateContext;
    const PartitionInfo* pEntries = state.original().data();
    const int nEntries = static_cast<int>(state.original().size());
    if (nEntries < 1) {
        Logf(kLogErr, "%s(%d): parameter error ", __func__, __LINE__);
        return -1;
    }
    const PatchInfo* plan = ctx.patchInfo;
    const int count = ctx.partitionCount;
    if (!state.geometry.Known()) state.geometry.Reset(state.entries(), state.count());
    // A kept set also restores what the interrupted run before this one changed: every
    // partition whose bytes or directory entry differ from the set.
    std::vector<PartitionInfo> now;
    if (!state.kept.empty() && UPDTReadFisDirectory(&now) != kUpdtSuccess) return -1;
    // Every partition goes back to where the directory had it at the start.
    std::vector<GeometryTarget> targets;
    for (int i = 0; i < count; ++i) {
        int idx = UPDTFindEntryByName(plan[i].part, pEntries, nEntries);
        targets.push_back(idx >= 0 ? GeometryTarget{pEntries[idx].FlashBase(), pEntries[idx].Size()}
                                   : GeometryTarget{plan[i].start, plan[i].size});
    }

    state.restored.clear();
    for (int i = 0; i < count; ++i) {
        const PatchInfo& p = plan[i];
        if (p.fneedupdate != 1 && !ChangedSinceBackup(p.part, pEntries, nEntries, now)) {
            Logf(kLogDebug, "%s: skip recoverying [%s]", __func__, p.part);
            continue;
        }
        int idx = GetIdxByName(p.part, pEntries, nEntries);
        if (idx < 0) {
            Logf(kLogErr, "%s(%d): get idx of partition %d [%s] fail", __func__, __LINE__, i,
                 p.part);
            return -1;
        }
        const DeviceMapEntry* entry = UPDTFindDeviceMapEntry(p.part);
        if (entry == nullptr) {
            Logf(kLogErr, "%s(%d): fail to get device path", __func__, __LINE__);
            return -1;
        }
        const PartitionInfo& old = pEntries[idx];
        // Only the bytes the set was sealed with go back to the flash; a partition whose backup
        // is not those is left as it is.
        if (!UPDTBackupIntact(p.part)) return -1;
        if (state.geometry.Move(i, plan, targets.data(), count) != 0) {
            Logf(kLogErr, "%s: ORBOMTDModifyPartitionSize() fail", __func__);
            return -1;
        }
        if (ORBOMTDUnlockPartition(entry->path) != 0) {
            Logf(kLogErr, "%s: unlock [%s] fail", __func__, entry->path);
            return -1;
        }
        Logf(kLogDebug, "%s:%d(%s) ORBOMTDErasePartition(%s)...", __FILE_NAME__, __LINE__,
             __func__, entry->path);
        if (ORBOMTDErasePartition(entry->path) != 0) {
            Logf(kLogErr, "%s: ORBOMTDErasePartition() fail", __func__);
            return -1;
        }
        std::string cmd = UPDTCmdRestorePartition(UPDTStateDir(), entry->name, entry->path);
        Logf(kLogDebug, "%s(%d): command=[%s]", __func__, __LINE__, cmd.c_str());
        if (UPDTExecute(cmd.c_str()) != 0) return -1;
        FisEntryUpdate record{};
        record.base = old.FlashBase();
        record.length = old.Size();
        record.datalen = old.DataLength();
        std::string name(old.Name());
        name.copy(record.name, sizeof record.name - 1);
        if (ORBOMTDModifyFISEntry(ctx.gszDevMtdPartition, &record) != 0) {
            Logf(kLogErr, "%s: ORBOMTDModifyFISEntry() fail", __func__);
            return -1;
        }
        state.restored.push_back({entry->path, entry->name});
    }
    return 0;
}
