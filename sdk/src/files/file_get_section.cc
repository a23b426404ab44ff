// OBLIBFileGetSection: reads the KEY=value pairs of one section of a file into a hash.
#include <sys/stat.h>
#include <string_view>

#include "base/error.h"
#include "base/path.h"
#include "base/unique_fd.h"
#include "files/line_file.h"
#include "files/section_syntax.h"
#include "oblib_file_line.h"
#include "text/kv_line.h"

using namespace orbo::sdk;

namespace {

// Whether OBLIBStrSepPair takes the line as a pair: it has an "=" and a key that is not empty
// once trimmed. (Lines it refuses - blank lines, comments without "=" - are skipped quietly.)
bool IsPairLine(std::string_view line) {
    const size_t eq = line.find('=');
    return eq != std::string_view::npos && !TrimSpaceAndQuotes(line.substr(0, eq)).empty();
}

int GetSection(const char* szFile, std::string_view section, OBLIBSzHash** ppHash) {
    OBLIBSzList* pairs = PslOBLIBSzListAlloc(512);
    if (pairs == nullptr) return -1;  // recorded 0x0200
    struct ListOwner {
        OBLIBSzList** p;
        ~ListOwner() { OBLIBSzListFree(*p); }
    } owner{&pairs};

    UniqueFile f = OpenTextFile(szFile, "re");
    if (!f) return -1;
    bool found = false;
    LineReader lines(f.get());
    const char* line;
    size_t len;
    while (lines.Next(&line, &len)) {
        const std::string_view text(line, len);
        if (!found) {
            found = HeaderNames(text, section);
            continue;
        }
        if (StartsSection(text)) break;  // only the first section of that name is read
        // The line is cut at an embedded zero byte, as a C string would be.
        const std::string_view pair_text(line);
        if (!IsPairLine(pair_text)) continue;
        if (OBLIBStrSepPair(line, &pairs) != 0) return -1;
        // A later key replaces an earlier value.
        if (OBLIBSzHashSetValue(ppHash, SzOBLIBSzListGet(pairs, 0), SzOBLIBSzListGet(pairs, 1)) <
            0) {
            return -1;
        }
        OBLIBSzListClear(pairs);
    }
    if (lines.error()) {
        OBLIB_SET_ERROR(ERR_IO_FAILED);
        return -1;
    }
    if (!found) {
        OBLIB_SET_ERROR(ERR_KEY_NOT_FOUND);
        return 0;
    }
    return (*ppHash)->nItem;
}

}  // namespace

extern "C" int OBLIBFileGetSection(const char* szFile, const char* szSection,
                                   OBLIBSzHash** ppHash) {
    return Guarded(-1, [&]() -> int {
        if (szFile == nullptr || szSection == nullptr || ppHash == nullptr || *ppHash == nullptr) {
            OBLIB_SET_ERROR(ERR_BAD_PARAMETERS);
            return -1;
        }
        return GetSection(szFile, szSection, ppHash);
    });
}
