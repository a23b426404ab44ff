// OBLIBFileSetKeyValue: replaces or adds one key of a key/value file.
#include <cerrno>
#include <cstring>
#include <string>

#include "internal/error.h"
#include "internal/file_rewrite.h"
#include "internal/kv_line.h"
#include "internal/path.h"
#include "oblib_file.h"

using namespace orbo::sdk;

namespace {

constexpr const char* kDefaultFormat = "%s=%s\n";

bool HasLineEnd(const char* s) { return std::strpbrk(s, "\r\n") != nullptr; }

}  // namespace

extern "C" int OBLIBFileSetKeyValue(const char* szFile, const char* szKey, const char* szValue,
                                    const char* szFormat) {
    return Guarded(-1, [&]() -> int {
        if (szFile == nullptr || szKey == nullptr || szValue == nullptr) {
            OBLIB_SET_ERROR(ERR_BAD_PARAMETERS);
            return -1;
        }
        // A key with "=" or a line end, or a value with a line end, would not read back as written
        // (and could add lines of its own to the file).
        if (HasLineEnd(szKey) || std::strchr(szKey, '=') != nullptr || HasLineEnd(szValue)) {
            OBLIB_SET_ERROR(ERR_BAD_PARAMETERS);
            return -1;
        }
        const char* format = szFormat != nullptr ? szFormat : kDefaultFormat;
        std::string new_line;
        if (!FormatKvLine(format, szKey, szValue, &new_line)) {
            OBLIB_SET_ERROR(ERR_BAD_PARAMETERS);
            return -1;
        }

        FileRewrite rw(RealPath(szFile));
        int code = rw.OpenSource();
        if (code == ERR_OPEN_FAILED && rw.source_errno() == ENOENT) {
            // A missing file is created holding the one line (through a temporary file too, so a
            // crash never leaves a partial file behind).
            if ((code = rw.CreateTempForNewFile()) != 0 || (code = rw.Write(new_line)) != 0 ||
                (code = rw.Commit()) != 0) {
                OBLIB_SET_ERROR(code);
                return -1;
            }
            return 1;
        }
        if (code != 0 || (code = rw.CreateTemp()) != 0) {
            OBLIB_SET_ERROR(code);
            return -1;
        }

        const std::string_view key(szKey);
        bool replaced = false;
        LineReader lines(rw.source());
        const char* line;
        size_t len;
        while (code == 0 && lines.Next(&line, &len)) {
            std::string_view text(line, len);
            KvLine kv = ParseKvLine(text);
            if (!kv.comment && kv.has_key && kv.key == key) {
                if (!replaced) {
                    std::string own;
                    FormatKvLine(format, kv.key_text, szValue, &own);
                    code = rw.Write(own);
                    replaced = true;
                }
                continue;
            }
            code = rw.Write(line, len);
        }
        if (code == 0 && lines.error()) code = ERR_WRITE_FAILED;
        if (code == 0 && !replaced) {
            // A last line without its line end keeps its text: the new line starts on a line of
            // its own.
            code = rw.StartLine();
            if (code == 0) code = rw.Write(new_line);
        }
        if (code == 0) code = rw.Commit();
        if (code != 0) {
            OBLIB_SET_ERROR(code);
            return -1;
        }
        return 1;
    });
}
