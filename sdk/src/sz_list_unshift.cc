// OBLIBSzListUnshift: inserts a string at the start of a list.
#include "oblib_string.h"

extern "C" int OBLIBSzListUnshift(OBLIBSzList** ppList, const char* sz) {
    return OBLIBSzListInsert(ppList, 0, sz);
}
