// SzOBLIBSzListShift: removes the first item of a list.
#include "base/error.h"
#include "oblib_string.h"

extern "C" const char* SzOBLIBSzListShift(OBLIBSzList* pList) {
    return orbo::sdk::Guarded<const char*>(
        nullptr, [&]() -> const char* { return SzOBLIBSzListRemove(pList, 0); });
}
