// The driver's partition geometry during a patch or a rollback.
#include "flash/geometry.h"

#include <string>
#include <strings.h>
#include <vector>

#include "flash/patch_plan.h"

namespace {

struct Place {
    std::string name;
    uint64_t base;
    uint64_t length;
};

// The driver's table as the flash engine knows it: set from the directory, then changed by
// every request that succeeded.
std::vector<Place> gTable;

Place* FindPlace(const char* name) {
    if (name == nullptr) return nullptr;
    for (Place& p : gTable) {
        if (strcasecmp(p.name.c_str(), name) == 0) return &p;
    }
    return nullptr;
}

bool Overlaps(uint64_t base, uint64_t length, const Place& p) {
    return base < p.base + p.length && p.base < base + length;
}

bool AtTarget(const Place* place, const GeometryTarget& t) {
    return place == nullptr || (place->base == t.base && place->length == t.length);
}

int Move(int k, const PatchInfo* pPlan, const GeometryTarget* targets, int nPlan,
         std::vector<bool>& busy) {
    busy[k] = true;
    const GeometryTarget& t = targets[k];
    for (int j = 0; j < nPlan; ++j) {
        if (j == k || busy[j]) continue;
        Place* other = FindPlace(pPlan[j].part);
        if (other == nullptr || AtTarget(other, targets[j])) continue;
        if (Overlaps(t.base, t.length, *other) && Move(j, pPlan, targets, nPlan, busy) != 0) {
            return -1;
        }
    }
    const char* device = SzUPDTGetDeviceByName(pPlan[k].part);
    if (device == nullptr || ORBOMTDModifyPartitionSize(device, t.base, t.length) != 0) return -1;
    if (Place* self = FindPlace(pPlan[k].part)) {
        self->base = t.base;
        self->length = t.length;
    } else {
        gTable.push_back({pPlan[k].part, t.base, t.length});
    }
    busy[k] = false;
    return 0;
}

}  // namespace

void UPDTGeometryReset(const PartitionInfo* pEntries, int nEntries) {
    gTable.clear();
    for (int i = 0; pEntries != nullptr && i < nEntries; ++i) {
        gTable.push_back({std::string(pEntries[i].Name()), pEntries[i].FlashBase(),
                          pEntries[i].Size()});
    }
}

void UPDTGeometryClear() { gTable.clear(); }

bool UPDTGeometryKnown() { return !gTable.empty(); }

int UPDTGeometryMove(int k, const PatchInfo* pPlan, const GeometryTarget* targets, int nPlan) {
    std::vector<bool> busy(static_cast<size_t>(nPlan), false);
    return Move(k, pPlan, targets, nPlan, busy);
}
