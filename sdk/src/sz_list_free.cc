// OBLIBSzListFree: frees a string list.
#include <cstdlib>

#include "oblib_string.h"

extern "C" void OBLIBSzListFree(OBLIBSzList* pList) {
    std::free(pList);
}
