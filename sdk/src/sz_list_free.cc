// OBLIBSzListFree: frees a string list.
#include <cstdlib>

#include "internal/error.h"
#include "oblib_string.h"

extern "C" void OBLIBSzListFree(OBLIBSzList* pList) {
    orbo::sdk::Guarded([&] { std::free(pList); });
}
