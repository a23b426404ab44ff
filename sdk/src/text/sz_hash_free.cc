// OBLIBSzHashFree: frees a string hash.
#include <cstdlib>

#include "base/error.h"
#include "oblib_string.h"

extern "C" void OBLIBSzHashFree(OBLIBSzHash* pHash) {
    orbo::sdk::Guarded([&] { std::free(pHash); });
}
