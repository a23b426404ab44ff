// OBLIBUnicodeCodepageValueParse: the converter index of a code page name for a kind.
#include <cstring>

#include "base/error.h"
#include "oblib_unicode.h"
#include "orbo/platform.h"

namespace {

// Each language code of the settings with its ANSI (first) and OEM (second) converter index.
struct CodePageName {
    const char* code;
    int first;
    int second;
};
constexpr CodePageName kCodePageNames[] = {
    {"utf8", 0, 0}, {"enu", 15, 2},  {"fre", 15, 4},  {"ger", 15, 4}, {"ita", 15, 4},
    {"spn", 15, 4}, {"cht", 12, 12}, {"chs", 10, 10}, {"jpn", 9, 9},  {"krn", 11, 11},
    {"ptb", 15, 4}, {"rus", 14, 8},  {"dan", 15, 4},  {"nor", 15, 4}, {"sve", 15, 4},
    {"nld", 15, 4}, {"plk", 13, 5},  {"ptg", 15, 4},  {"hun", 13, 5}, {"trk", 17, 6},
};

// The Mac converter of a Windows index n is n + 16.
constexpr int kMacOffset = 16;

}  // namespace

extern "C" int OBLIBUnicodeCodepageValueParse(int kind, const char* szCode) {
    return orbo::sdk::Guarded(-1, [&]() -> int {
        if (kind < ORBO_CODEPAGE_WINDOWS || kind > ORBO_CODEPAGE_MEDIA) {
            orbo::platform::Logf(orbo::platform::kLogErr, "%s:%d Bad parameter (%d).",
                                 __FILE_NAME__, __LINE__, kind);
            OBLIB_SET_ERROR(ERR_BAD_PARAMETERS);
            return -1;
        }
        if (szCode == nullptr) {
            OBLIB_SET_ERROR(ERR_BAD_PARAMETERS);
            return -1;
        }
        for (const CodePageName& cp : kCodePageNames) {
            if (std::strcmp(cp.code, szCode) != 0) continue;
            switch (kind) {
                case ORBO_CODEPAGE_DOS:
                    return cp.second;
                case ORBO_CODEPAGE_MAC:
                    return cp.first + kMacOffset;
                default:
                    return cp.first;  // Windows and media service
            }
        }
        return -1;
    });
}
