// ORBOUserGetValidUserList2: ORBOUserGetValidUserList for a comma-separated list.
#include <string>
#include <vector>

#include "base/error.h"
#include "orbo_user.h"

using namespace orbo::sdk;

// Splits szNames on commas and drops empty pieces, so "a,,b," gives a and b. It then passes a
// null-terminated array to ORBOUserGetValidUserList, which checks the remaining arguments.
extern "C" int ORBOUserGetValidUserList2(const char* szNames, char** ppOut, int* pcbOut,
                                         struct ORBOGROUPDB* pGroupDb, ORBOUSERDB* pUserDb) {
    return Guarded(-1, [&] {
        if (szNames == nullptr) {
            OBLIB_SET_ERROR(ERR_BAD_PARAMETERS);
            return -1;
        }
        std::vector<std::string> names;
        std::string_view rest(szNames);
        for (;;) {
            const size_t comma = rest.find(',');
            const std::string_view one = rest.substr(0, comma);
            if (!one.empty()) names.emplace_back(one);
            if (comma == std::string_view::npos) break;
            rest.remove_prefix(comma + 1);
        }
        std::vector<const char*> array;
        // The pointers point into names. That vector must stay unchanged and alive until the call
        // below returns.
        for (const std::string& n : names) array.push_back(n.c_str());
        array.push_back(nullptr);
        return ORBOUserGetValidUserList(array.data(), ppOut, pcbOut, pGroupDb, pUserDb);
    });
}
