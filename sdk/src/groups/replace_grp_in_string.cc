// ReplaceGrpInString: renames one group entry in a comma-separated share list.
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/error.h"
#include "orbo_group.h"

using namespace orbo::sdk;

// Returns 0 with *ppOut set to szList when no entry matches, or 1 with *ppOut a new strdup copy
// that the caller frees. Returns -1 on bad input or when memory runs out.
extern "C" int ReplaceGrpInString(const char* szList, char** ppOut, const char* szOldGroup,
                                  const char* szNewGroup) {
    return Guarded(-1, [&] {
        if (szList == nullptr || ppOut == nullptr || szOldGroup == nullptr ||
            szNewGroup == nullptr) {
            OBLIB_SET_ERROR(ERR_BAD_PARAMETERS);
            return -1;
        }
        *ppOut = const_cast<char*>(szList);
        if (szList[0] == '\0') return 0;
        // Whole entries only: "@old," in the list with a "," appended, so "@older" stays.
        const std::string old_entry = std::string("@") + szOldGroup + ",";
        const std::string new_entry = std::string("@") + szNewGroup + ",";
        // Example with old "old" and new "new": "@old,@older" becomes "@old,@older,", then
        // "@new,@older,", and finally "@new,@older" once the added comma is removed.
        std::string list = std::string(szList) + ",";
        bool changed = false;
        size_t at = 0;
        while ((at = list.find(old_entry, at)) != std::string::npos) {
            // A match must start the list or follow a comma, so "x@old," is not an entry and is
            // left as it is.
            if (at == 0 || list[at - 1] == ',') {
                list.replace(at, old_entry.size(), new_entry);
                // The search resumes after the inserted text, so a new name that contains the old
                // one is not matched again.
                at += new_entry.size();
                changed = true;
            } else {
                at += 1;
            }
        }
        if (!changed) return 0;
        list.pop_back();
        char* out = strdup(list.c_str());
        if (out == nullptr) {
            OBLIB_SET_ERROR(ERR_OUT_OF_MEMORY);
            return -1;
        }
        *ppOut = out;
        return 1;
    });
}
