// ORBORaidDiskListFree: frees a member list.
#include <cstdlib>

#include "orbo_raid.h"

extern "C" void ORBORaidDiskListFree(ORBO_RAID_DISK* pList) {
    while (pList != nullptr) {
        ORBO_RAID_DISK* next = pList->pNext;
        std::free(pList);
        pList = next;
    }
}
