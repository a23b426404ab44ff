// OBLIBFileSetKeyValue: replaces or adds one key of a key/value file.
#include "base/error.h"
#include "base/path.h"
#include "files/kv_file.h"
#include "oblib_file.h"

using namespace orbo::sdk;

namespace {

// The line written when the caller gives no format: the key, "=", the value and a line end.
constexpr const char* kDefaultFormat = "%s=%s\n";

}  // namespace

extern "C" int OBLIBFileSetKeyValue(const char* szFile, const char* szKey, const char* szValue,
                                    const char* szFormat) {
    return Guarded(-1, [&]() -> int {
        if (szFile == nullptr || szKey == nullptr || szValue == nullptr) {
            OBLIB_SET_ERROR(ERR_BAD_PARAMETERS);
            return -1;
        }
        // A one-pair list: RewriteKeyValues replaces the key's first line in place and drops its
        // later lines, appends the key when it is absent, and creates a missing file.
        const KeyValues pairs = {{szKey, szValue}};
        if (int code = RewriteKeyValues(RealPath(szFile), pairs,
                                        szFormat != nullptr ? szFormat : kDefaultFormat);
            code != 0) {
            OBLIB_SET_ERROR(code);
            return -1;
        }
        // 1 whether the key was replaced or added.
        return 1;
    });
}
