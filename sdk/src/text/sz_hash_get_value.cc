// SzOBLIBSzHashGetValue: the value of a key of a hash.
#include "base/error.h"
#include "text/sz_hash_block.h"

using namespace orbo::sdk;

extern "C" const char* SzOBLIBSzHashGetValue(const OBLIBSzHash* pHash, const char* key) {
    return Guarded<const char*>(nullptr, [&]() -> const char* {
        if (pHash == nullptr || key == nullptr) return nullptr;
        const int slot = HashFind(pHash, key);
        return slot < 0 ? nullptr : HashValue(pHash, slot);
    });
}
