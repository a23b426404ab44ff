// Internal: section headers and the section writer.
#include "files/section_syntax.h"

#include <cstring>
#include <string>

#include "oblib_error.h"
#include "oblib_file_line.h"
#include "text/kv_line.h"
#include "text/sz_hash_block.h"

namespace orbo::sdk {
namespace {

constexpr const char* kDefaultFormat = "%s=%s\n";

bool HasLineEnd(const char* s) {
    return std::strchr(s, '\n') != nullptr;
}

}  // namespace

// Example: "[net]  \n" has its last non-space character ']' at index 4, and substr(1, 3) is "net".
// "[ net ]" does not name "net", "[]" names "", and a lone "[" fails because last is 0.
bool HeaderNames(std::string_view line, std::string_view name) {
    if (!StartsSection(line)) return false;
    const size_t last = line.find_last_not_of(" \t\n\v\f\r");
    if (last == std::string_view::npos || last == 0 || line[last] != ']') return false;
    return line.substr(1, last - 1) == name;
}

int CheckSectionWrite(const char* name, const OBLIBSzHash* hash, const char* format) {
    const char* f = format != nullptr ? format : kDefaultFormat;
    std::string probe;
    // Formatting an empty key and value proves that FormatKvLine accepts this format before any
    // output, so a bad format cannot stop WriteSection part way.
    if (OBLIBFileKeyValueFormatCheck(f) != 1 || !FormatKvLine(f, "", "", &probe)) {
        return ERR_BAD_PARAMETERS;
    }
    if (name != nullptr && HasLineEnd(name)) return ERR_BAD_PARAMETERS;
    if (hash != nullptr) {
        // Empty slots (pKey 0) are skipped by the same test WriteSection uses, so exactly the
        // pairs that will be written are checked.
        for (int s = 0; s < hash->nSlot; ++s) {
            if (hash->slots[s].pKey == 0) continue;
            if (HasLineEnd(HashKey(hash, s)) || HasLineEnd(HashValue(hash, s))) {
                return ERR_BAD_PARAMETERS;
            }
        }
    }
    return 0;
}

int WriteSection(FILE* f, const char* name, const OBLIBSzHash* hash, const char* format) {
    const char* fmt = format != nullptr ? format : kDefaultFormat;
    std::string line;
    if (name != nullptr) {
        // Nothing written is undone: if a later fwrite comes up short, the header and the earlier
        // lines stay in f.
        line.append("[").append(name).append("]\n");
        if (std::fwrite(line.data(), 1, line.size(), f) != line.size()) return ERR_WRITE_FAILED;
    }
    if (hash == nullptr) return 0;
    for (int s = 0; s < hash->nSlot; ++s) {
        if (hash->slots[s].pKey == 0) continue;
        // `line` is reused as the buffer for each pair; a formatting failure here still reports
        // ERR_BAD_PARAMETERS even though CheckSectionWrite has already run.
        if (!FormatKvLine(fmt, HashKey(hash, s), HashValue(hash, s), &line)) {
            return ERR_BAD_PARAMETERS;
        }
        if (std::fwrite(line.data(), 1, line.size(), f) != line.size()) return ERR_WRITE_FAILED;
    }
    return 0;
}

}  // namespace orbo::sdk
