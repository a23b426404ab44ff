// OBLIBSzListUnshift: inserts a string at the start of a list.
#include "base/error.h"
#include "oblib_string.h"

extern "C" int OBLIBSzListUnshift(OBLIBSzList** ppList, const char* sz) {
    return orbo::sdk::Guarded(-1, [&]() -> int { return OBLIBSzListInsert(ppList, 0, sz); });
}
