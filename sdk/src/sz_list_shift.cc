// SzOBLIBSzListShift: removes the first item of a list.
#include "oblib_string.h"

extern "C" const char* SzOBLIBSzListShift(OBLIBSzList* pList) {
    return SzOBLIBSzListRemove(pList, 0);
}
