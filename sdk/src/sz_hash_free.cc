// OBLIBSzHashFree: frees a string hash.
#include <cstdlib>

#include "oblib_string.h"

extern "C" void OBLIBSzHashFree(OBLIBSzHash* pHash) {
    std::free(pHash);
}
