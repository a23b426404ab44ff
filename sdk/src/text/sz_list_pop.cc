// SzOBLIBSzListPop: removes the last item of a list.
#include "base/error.h"
#include "oblib_string.h"

extern "C" const char* SzOBLIBSzListPop(OBLIBSzList* pList) {
    return orbo::sdk::Guarded<const char*>(nullptr, [&]() -> const char* {
        if (pList == nullptr) {
            OBLIB_SET_ERROR(ERR_BAD_PARAMETERS);
            return nullptr;
        }
        return SzOBLIBSzListRemove(pList, pList->nItem - 1);
    });
}
