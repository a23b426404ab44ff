// SzOBLIBSzListGet: the string of one item of a list.
#include "base/error.h"
#include "text/sz_list_block.h"

using namespace orbo::sdk;

extern "C" const char* SzOBLIBSzListGet(const OBLIBSzList* pList, int index) {
    return Guarded<const char*>(nullptr, [&]() -> const char* {
        if (pList == nullptr || index < 0 || index >= pList->nItem) {
            OBLIB_SET_ERROR(ERR_BAD_PARAMETERS);
            return nullptr;
        }
        return ListItem(pList, index);
    });
}
