// ORBOGroupDBUnpack: parses a group line into a group record.
#include <charconv>
#include <string>
#include <vector>

#include "base/error.h"
#include "orbo/platform.h"
#include "orbo_group.h"
#include "users/user_db.h"

using namespace orbo::sdk;
using orbo::platform::kLogErr;
using orbo::platform::Logf;

// Returns 0 with *ppGroup allocated by ORBOGroupAlloc2, or -1. Field 0 is the name, field 2 the
// gid and field 3 the members; field 1 is not read.
extern "C" int ORBOGroupDBUnpack(const char* szLine, ORBOGROUP** ppGroup) {
    return Guarded(-1, [&] {
        if (szLine == nullptr || ppGroup == nullptr) {
            OBLIB_SET_ERROR(ERR_BAD_PARAMETERS);
            return -1;
        }
        const auto fields = SplitFields(szLine);
        if (fields.size() != 4) {
            OBLIB_SET_ERROR(ERR_BAD_RECORD);
            return -1;
        }
        if (fields[0].empty()) {
            OBLIB_SET_ERROR(ERR_BAD_GROUP);
            return -1;
        }
        int gid = 0;
        // The result of from_chars is not checked. A gid field that is not numeric leaves gid at
        // 0, and digits followed by text are taken as far as they go, so "12x" gives 12.
        std::from_chars(fields[2].data(), fields[2].data() + fields[2].size(), gid);
        std::vector<std::string> members;
        std::string_view rest = fields[3];
        // An empty member field gives no members. "a,,b" gives "a", "" and "b", while "a," gives
        // only "a" because the loop ends once rest is empty.
        while (!rest.empty()) {
            const size_t comma = rest.find(',');
            members.emplace_back(rest.substr(0, comma));
            if (comma == std::string_view::npos) break;
            rest.remove_prefix(comma + 1);
        }
        std::vector<const char*> array;
        // array points into the strings held by members, so members must stay unchanged until
        // ORBOGroupAlloc2 returns.
        for (const std::string& m : members) array.push_back(m.c_str());
        array.push_back(nullptr);
        const std::string name(fields[0]);
        if (ORBOGroupAlloc2(ppGroup, name.c_str(), gid, array.data()) != 0) {
            Logf(kLogErr, "%s:%d ORBOGroupAlloc2 failed. orboerr=0x%04X", __FILE_NAME__, __LINE__,
                 OBLIBLastErrorGet());
            return -1;
        }
        return 0;
    });
}
