// OBLIBUnicodeUTF8StrCaseCmp: compares two UTF-8 texts ignoring case, through the process
// collator.
#include <string>

#include "base/error.h"
#include "oblib_unicode.h"
#include "text/unicode_text.h"

using namespace orbo::sdk;

// -2 marks a failure; any other value is the ordering CollateKeys reports for the case keys of the
// two texts.
extern "C" int OBLIBUnicodeUTF8StrCaseCmp(const char* szA, const char* szB) {
    return Guarded(-2, [&]() -> int {
        if (szA == nullptr || szB == nullptr) {
            OBLIB_SET_ERROR(ERR_BAD_PARAMETERS);
            return -2;
        }
        std::u16string a;
        std::u16string b;
        int result = 0;
        // Each step runs only after the previous one succeeded, so the code reported is the first
        // failure's.
        int code = CaseKey(szA, &a);
        if (code == 0) code = CaseKey(szB, &b);
        if (code == 0) code = CollateKeys(a, b, &result);
        if (code != 0) {
            OBLIB_SET_ERROR(code);
            return -2;
        }
        return result;
    });
}
