// OBLIBSzListFree: frees a string list.
#include <cstdlib>

#include "base/error.h"
#include "oblib_string.h"

extern "C" void OBLIBSzListFree(OBLIBSzList* pList) {
    orbo::sdk::Guarded([&] { std::free(pList); });
}
