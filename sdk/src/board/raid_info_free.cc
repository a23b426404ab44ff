// ORBORaidInfoFree: frees a RAID info record and its member list.
#include <cstdlib>

#include "base/error.h"
#include "orbo_raid.h"

extern "C" void ORBORaidInfoFree(ORBO_RAID_INFO* pInfo) {
    orbo::sdk::Guarded([&] {
        if (pInfo == nullptr) return;
        ORBORaidDiskListFree(pInfo->members);
        std::free(pInfo);
    });
}
