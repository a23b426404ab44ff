// OBLIBFileGetKeyValue: reads one key of a key/value file.
#include <sys/stat.h>
#include <cstring>
#include <string>

#include "base/error.h"
#include "base/path.h"
#include "base/unique_fd.h"
#include "files/line_file.h"
#include "oblib_file.h"
#include "text/kv_line.h"

using namespace orbo::sdk;

extern "C" int OBLIBFileGetKeyValue(const char* szFile, const char* szKey, char* szValue,
                                    int cbValue, int flags) {
    return Guarded(-1, [&]() -> int {
        if (szFile == nullptr || szKey == nullptr || flags < 0 || cbValue < 0 ||
            (szValue == nullptr && cbValue != 0)) {
            OBLIB_SET_ERROR(ERR_BAD_PARAMETERS);
            return -1;
        }
        // The file is read whole (one read for a settings file) and its lines taken from memory.
        std::string text;
        const int read = ReadTextFile(szFile, &text);
        if (read < 0) return -1;
        if (read > 0) {
            OBLIB_SET_ERROR(ERR_WRITE_FAILED);
            return -1;
        }
        const bool last_match = (flags & OBLIB_KEY_LAST_MATCH) != 0;
        const std::string_view key(szKey);
        bool found = false;
        std::string_view value;  // the deciding value
        std::string_view rest(text);
        std::string_view line;
        while (NextLine(&rest, &line)) {
            if (!MayHaveKey(line, key)) continue;
            KvLine kv = ParseKvLine(line);
            if (kv.comment || !kv.has_key || kv.key != key) continue;
            // A line with a value decides; in last-match mode a later line with a value replaces
            // an earlier one, and a later line without a value leaves the earlier value standing.
            if (kv.has_value) {
                found = true;
                value = kv.value;
            }
            if (!last_match) break;
        }
        if (!found) {
            OBLIB_SET_ERROR(ERR_KEY_NOT_FOUND);
            return 0;
        }
        const size_t needed = value.size() + 1;
        if (szValue != nullptr) {
            if (needed > static_cast<size_t>(cbValue)) {
                OBLIB_SET_ERROR(ERR_BUFFER_TOO_SMALL);
                return -1;
            }
            std::memcpy(szValue, value.data(), value.size());
            szValue[value.size()] = '\0';
        }
        return static_cast<int>(needed);
    });
}
