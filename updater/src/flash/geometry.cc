// The driver's partition geometry during a patch or a rollback.
#include "flash/geometry.h"

#include <strings.h>

#include "flash/patch_plan.h"

namespace {

// Both places are half-open ranges, so places that only touch do not overlap. For example, base 0
// with length 0x20000 against base 0x20000 tests 0x20000 < 0x20000, which is false.
bool Overlaps(uint64_t base, uint64_t length, uint64_t other_base, uint64_t other_length) {
    return base < other_base + other_length && other_base < base + length;
}

}  // namespace

void GeometryTable::Reset(const PartitionInfo* pEntries, int nEntries) {
    places_.clear();
    // A null pEntries leaves the table empty, so Known() stays false.
    for (int i = 0; pEntries != nullptr && i < nEntries; ++i) {
        places_.push_back({std::string(pEntries[i].Name()), pEntries[i].FlashBase(),
                           pEntries[i].Size()});
    }
}

GeometryTable::Place* GeometryTable::Find(const char* name) {
    if (name == nullptr) return nullptr;
    for (Place& p : places_) {
        // Names match without regard to case, and the first match wins.
        if (strcasecmp(p.name.c_str(), name) == 0) return &p;
    }
    return nullptr;
}

int GeometryTable::Move(int k, const PatchInfo* pPlan, const GeometryTarget* targets, int nPlan) {
    std::vector<bool> busy(static_cast<size_t>(nPlan), false);
    return MoveAfterOthers(k, pPlan, targets, nPlan, busy);
}

int GeometryTable::MoveAfterOthers(int k, const PatchInfo* pPlan, const GeometryTarget* targets,
                                   int nPlan, std::vector<bool>& busy) {
    // busy marks the entries on the current chain of requests. They are skipped below, so two
    // entries that each stand in the other's way end the recursion instead of looping.
    busy[k] = true;
    const GeometryTarget& t = targets[k];
    for (int j = 0; j < nPlan; ++j) {
        if (j == k || busy[j]) continue;
        const Place* other = Find(pPlan[j].part);
        if (other == nullptr) continue;
        const bool at_target = other->base == targets[j].base && other->length == targets[j].length;
        if (at_target || !Overlaps(t.base, t.length, other->base, other->length)) continue;
        if (MoveAfterOthers(j, pPlan, targets, nPlan, busy) != 0) return -1;
    }
    const char* device = SzUPDTGetDeviceByName(pPlan[k].part);
    if (device == nullptr || ORBOMTDModifyPartitionSize(device, t.base, t.length) != 0) return -1;
    // The table changes only after the driver accepted the request. An entry that is not tracked
    // yet is added.
    if (Place* self = Find(pPlan[k].part)) {
        self->base = t.base;
        self->length = t.length;
    } else {
        places_.push_back({pPlan[k].part, t.base, t.length});
    }
    busy[k] = false;
    return 0;
}
