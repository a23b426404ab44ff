// ORBORaidDiskListFree: frees a member list.
#include <cstdlib>

#include "base/error.h"
#include "orbo_raid.h"

extern "C" void ORBORaidDiskListFree(ORBO_RAID_DISK* pList) {
    orbo::sdk::Guarded([&] {
        // Each node's pNext is read before the node is freed. A null list does nothing. Nodes must
        // come from calloc or malloc, as ORBORaidDiskListGet makes them.
        while (pList != nullptr) {
            ORBO_RAID_DISK* next = pList->pNext;
            std::free(pList);
            pList = next;
        }
    });
}
