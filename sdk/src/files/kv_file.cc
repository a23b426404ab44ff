// Internal: the multi-key rewrite of key/value files.
#include "files/kv_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "base/unique_fd.h"
#include "files/file_rewrite.h"
#include "oblib_error.h"
#include "text/kv_line.h"

namespace orbo::sdk {
namespace {

bool HasLineEnd(std::string_view s) {
    return s.find_first_of("\r\n") != std::string_view::npos;
}

}  // namespace

int RewriteKeyValues(const std::string& real_path, const KeyValues& pairs, const char* format) {
    // A key with "=" or a line end, or a value with a line end, would not read back as written
    // (and could add lines of its own to the file).
    std::vector<std::string> new_lines(pairs.size());
    for (size_t i = 0; i < pairs.size(); ++i) {
        const auto& [key, value] = pairs[i];
        if (HasLineEnd(key) || key.find('=') != std::string::npos || HasLineEnd(value) ||
            !FormatKvLine(format, key, value, &new_lines[i])) {
            return ERR_BAD_PARAMETERS;
        }
    }

    FileRewrite rw(real_path);
    int code = rw.OpenSource();
    if (code == ERR_OPEN_FAILED && rw.source_errno() == ENOENT) {
        // A missing file is created holding the new lines (through a temporary file too, so a
        // crash never leaves a partial file behind).
        if ((code = rw.CreateTempForNewFile()) != 0) return code;
        for (size_t i = 0; i < new_lines.size() && code == 0; ++i) code = rw.Write(new_lines[i]);
        return code != 0 ? code : rw.Commit();
    }
    if (code != 0 || (code = rw.CreateTemp()) != 0) return code;

    std::vector<bool> replaced(pairs.size(), false);
    LineReader lines(rw.source());
    const char* line;
    size_t len;
    while (code == 0 && lines.Next(&line, &len)) {
        const std::string_view text(line, len);
        // Most lines start with no key being set: they are copied without the full parse.
        const bool may = std::any_of(pairs.begin(), pairs.end(), [&](const auto& pair) {
            return MayHaveKey(text, pair.first);
        });
        const KvLine kv = may ? ParseKvLine(text) : KvLine();
        size_t i = 0;
        if (!kv.comment && kv.has_key) {
            while (i < pairs.size() && kv.key != pairs[i].first) ++i;
        } else {
            i = pairs.size();
        }
        if (i == pairs.size()) {
            code = rw.Write(line, len);
            continue;
        }
        if (replaced[i]) continue;  // a later line of a key already written
        std::string own;
        FormatKvLine(format, kv.key_text, pairs[i].second, &own);
        code = rw.Write(own);
        replaced[i] = true;
    }
    if (code == 0 && lines.error()) code = ERR_WRITE_FAILED;
    // A last line without its line end keeps its text: the new lines start on a line of their
    // own.
    for (size_t i = 0; i < pairs.size() && code == 0; ++i) {
        if (replaced[i]) continue;
        code = rw.StartLine();
        if (code == 0) code = rw.Write(new_lines[i]);
    }
    return code != 0 ? code : rw.Commit();
}

}  // namespace orbo::sdk
