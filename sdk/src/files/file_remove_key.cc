// OBLIBFileRemoveKey: removes every line of one key from a key/value file.
#include <string>

#include "base/error.h"
#include "base/path.h"
#include "files/file_rewrite.h"
#include "oblib_file.h"
#include "text/kv_line.h"

using namespace orbo::sdk;

// Returns the number of lines removed, 0 with ERR_KEY_NOT_FOUND recorded (and the file left as it
// was) when none matched, or -1 on failure.
extern "C" int OBLIBFileRemoveKey(const char* szFile, const char* szKey) {
    return Guarded(-1, [&]() -> int {
        if (szFile == nullptr || szKey == nullptr) {
            OBLIB_SET_ERROR(ERR_BAD_PARAMETERS);
            return -1;
        }
        FileRewrite rw(RealPath(szFile));
        int code = rw.Begin();
        if (code != 0) {
            OBLIB_SET_ERROR(code);
            return -1;
        }
        const std::string_view key(szKey);
        int removed = 0;
        LineReader lines(rw.source());
        const char* line;
        size_t len;
        while (code == 0 && lines.Next(&line, &len)) {
            KvLine kv = ParseKvLine(std::string_view(line, len));
            // Comment lines stay even when they name the key; every other line with the key is
            // dropped, so duplicate entries all go.
            if (!kv.comment && kv.has_key && kv.key == key) {
                ++removed;
                continue;
            }
            code = rw.Write(line, len);
        }
        if (code == 0 && lines.error()) code = ERR_WRITE_FAILED;
        return FinishCountedRewrite(rw, code, removed);
    });
}
