// Internal: splitting a record line in place.
#include "users/internal/record_split.h"

#include "base/error.h"

namespace orbo::sdk {

int SplitRecordInPlace(char* line, char** fields, int want) {
    if (line == nullptr || fields == nullptr) {
        OBLIB_SET_ERROR(ERR_BAD_PARAMETERS);
        return -1;
    }
    // Fields are one more than colons, so "a:b:c" gives count 3; the count is checked before any
    // byte is written, so a mismatch leaves the line untouched.
    int count = 1;
    for (const char* p = line; *p != '\0'; ++p) count += *p == ':';
    if (count != want) {
        OBLIB_SET_ERROR(ERR_BAD_RECORD);
        return -1;
    }
    int n = 0;
    fields[n++] = line;
    for (char* p = line; *p != '\0'; ++p) {
        if (*p == ':') {
            *p = '\0';
            fields[n++] = p + 1;
        }
    }
    return want;
}

}  // namespace orbo::sdk
