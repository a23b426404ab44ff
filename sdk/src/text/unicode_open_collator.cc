// OBLIBUnicodeOpenCollator: the process's collator for case-insensitive comparison.
#include "base/error.h"
#include "oblib_unicode.h"
#include "text/unicode_text.h"

extern "C" UCollator* OBLIBUnicodeOpenCollator(void) {
    return orbo::sdk::Guarded<UCollator*>(nullptr, [&]() -> UCollator* {
        int code = 0;
        // Every successful call returns the same collator, opened on first use and kept for the
        // process. Failure returns null and records the code.
        UCollator* coll = orbo::sdk::ProcessCollator(&code);
        if (coll == nullptr) OBLIB_SET_ERROR(code);
        return coll;
    });
}
