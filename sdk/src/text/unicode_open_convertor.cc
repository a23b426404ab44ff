// OBLIBUnicodeOpenConvertor: the process's converter for a table index.
#include "base/error.h"
#include "oblib_unicode.h"
#include "text/unicode_text.h"

extern "C" UConverter* OBLIBUnicodeOpenConvertor(int index) {
    return orbo::sdk::Guarded<UConverter*>(nullptr, [&]() -> UConverter* {
        int code = 0;
        // The converter is opened on first use and then reused. A bad index records
        // ERR_BAD_PARAMETERS; a converter ICU cannot open records ERR_OPEN_FAILED.
        UConverter* conv = orbo::sdk::TableConverter(index, &code);
        if (conv == nullptr) OBLIB_SET_ERROR(code);
        return conv;
    });
}
