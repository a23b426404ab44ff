// OBLIBUnicodeOpenCollator: the process's collator for case-insensitive comparison.
#include "internal/error.h"
#include "internal/unicode_text.h"
#include "oblib_unicode.h"

// Returns the collator ProcessCollator gives, or null after recording the code it reported.
extern "C" UCollator* OBLIBUnicodeOpenCollator(void) {
    return orbo::sdk::Guarded<UCollator*>(nullptr, [&]() -> UCollator* {
        int code = 0;
        UCollator* coll = orbo::sdk::ProcessCollator(&code);
        if (coll == nullptr) OBLIB_SET_ERROR(code);
        return coll;
    });
}
