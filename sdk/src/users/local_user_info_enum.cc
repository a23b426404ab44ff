// ORBOLocalUserInfoEnum: lists the local accounts with their uid and gid.
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <string>

#include "base/error.h"
#include "oblib_file.h"
#include "orbo_board.h"
#include "users/user_db.h"

using namespace orbo::sdk;

namespace {

// On a parse failure value stays 0, so a non-numeric field reads as 0; text after the digits is
// ignored, so "1025x" gives 1025.
int ToInt(std::string_view text) {
    int value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

// Appends the accounts of the name store to the list ending at *tail; counts them in *count.
int Collect(ORBOUSERDB* db, ORBOLOCALUSERINFO*** tail, int* count) {
    char* key = nullptr;
    int key_cap = 0;
    char* value = nullptr;
    int value_cap = 0;
    int code = 0;
    // Walks the name store from its first record; each value is a passwd line.
    ORBOBDbCursorSetType(db->pPWDName, ORBO_BDB_CURSOR_FIRST);
    while (ORBOBDbCursorGet(db->pPWDName, 1, &key, &key_cap, &value, &value_cap) == 0) {
        std::string_view line(value, static_cast<size_t>(value_cap));
        // Stored values carry a trailing NUL, which is stripped so that the last field is clean.
        if (!line.empty() && line.back() == '\0') line.remove_suffix(1);
        const auto fields = SplitFields(line);
        const std::string name(fields[0]);
        // Records with fewer than five fields, or whose names are not local accounts, are skipped;
        // fields[0] always exists because SplitFields returns at least one field.
        if (fields.size() < 5 || OBLIBAccountNameType(name.c_str()) != ORBO_USER_LOCAL) continue;
        const int uid = ToInt(fields[2]);
        // A uid of -1 is kept; any other uid must pass LocalUidListed, so uid 0 and uids below
        // ORBO_UID_FIRST are left out.
        if (uid != -1 && !LocalUidListed(uid)) continue;
        auto* node = static_cast<ORBOLOCALUSERINFO*>(std::calloc(1, sizeof(ORBOLOCALUSERINFO)));
        char* copy = strdup(name.c_str());
        if (node == nullptr || copy == nullptr) {
            std::free(node);
            std::free(copy);
            code = ERR_OUT_OF_MEMORY;
            break;
        }
        node->uid = uid;
        node->gid = ToInt(fields[3]);
        node->szName = copy;
        **tail = node;
        *tail = &node->pNext;
        ++*count;
    }
    // The loop ends whenever the cursor stops; only ERR_END_OF_RECORDS as the last error means the
    // end was reached.
    if (code == 0 && OBLIBLastErrorGet() != ERR_END_OF_RECORDS) code = ERR_ENUM_FAILED;
    std::free(key);
    std::free(value);
    return code;
}

}  // namespace

// Returns the number of accounts, with *ppHead set to the head of the list, or -1.
extern "C" int ORBOLocalUserInfoEnum(ORBOLOCALUSERINFO** ppHead) {
    return Guarded(-1, [&] {
        if (ppHead == nullptr) {
            OBLIB_SET_ERROR(ERR_BAD_PARAMETERS);
            return -1;
        }
        // The partial list is freed on every way out but success.
        struct Nodes {
            ORBOLOCALUSERINFO* first = nullptr;
            ~Nodes() { ORBOLocalUserInfoFree(first); }
        } nodes;
        ORBOLOCALUSERINFO** tail = &nodes.first;
        int count = 0;
        if (WithUserDb(OBLIB_LOCK_SH, [&](ORBOUSERDB* db) { return Collect(db, &tail, &count); }) != 0) {
            return -1;
        }
        *ppHead = std::exchange(nodes.first, nullptr);
        return count;
    });
}
