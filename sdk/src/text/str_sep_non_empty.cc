// OBLIBStrSepNonEmpty: the next non-empty piece of a text, cut in place.
#include <string.h>  // strsep
#include <cstring>

#include "base/error.h"
#include "oblib_string.h"

extern "C" char* OBLIBStrSepNonEmpty(char** pszCursor, const char* szDelim) {
    return orbo::sdk::Guarded<char*>(nullptr, [&]() -> char* {
        if (pszCursor == nullptr || szDelim == nullptr) {
            OBLIB_SET_ERROR(ERR_BAD_PARAMETERS);
            return nullptr;
        }
        char* piece;
        do {
            piece = strsep(pszCursor, szDelim);
        } while (piece != nullptr && *piece == '\0');
        return piece;
    });
}
