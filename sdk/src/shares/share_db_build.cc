// ORBOShareDBBuild: fills the share cache from smb.conf.
#include <sys/stat.h>
#include <cerrno>
#include <cstdlib>
#include <string>

#include "base/error.h"
#include "base/path.h"
#include "base/unique_fd.h"
#include "orbo/platform.h"
#include "orbo_group.h"
#include "shares/internal/share_db.h"
#include "users/user_db.h"

using namespace orbo::sdk;
using orbo::platform::kLogErr;
using orbo::platform::Logf;

namespace {

// Reserved sections are stored as a string list, name first and then their lines. Share sections
// become share records. Invalid sections are dropped, and a failing section is logged and skipped
// without stopping the build.
void StoreSection(ORBOBDB* db, const ConfSection& section, ORBOGROUPDB* groups,
                  ORBOUSERDB* users) {
    if (section.reserved) {
        OBLIBSzList* list = PslOBLIBSzListAlloc(0);
        // After the first failed push ok stays false, and the list is not stored.
        bool ok = list != nullptr && OBLIBSzListPush(&list, section.name.c_str()) >= 0;
        for (const std::string& line : section.lines) {
            if (ok && OBLIBSzListPush(&list, line.c_str()) < 0) {
                Logf(kLogErr, "%s:%d OBLIBSzListPush [%s] failed!! orboerr=0x%04X",
                     __FILE_NAME__, __LINE__, line.c_str(), OBLIBLastErrorGet());
                ok = false;
            }
        }
        // The result of ORBOListDBSet is not checked.
        if (ok) ORBOListDBSet(db, section.name.c_str(), list);
        OBLIBSzListFree(list);
        return;
    }
    if (!section.valid) return;
    ORBOSHARE* share = nullptr;
    if (const int code = ShareFromSection(section, groups, users, &share); code != 0) {
        Logf(kLogErr, "%s:%d ShareAllocFromConf [%s] failed. orboerr=0x%04X", __FILE_NAME__,
             __LINE__, section.name.c_str(), code);
    } else if (ORBOShareDBSet(db, nullptr, share) != 0) {
        Logf(kLogErr, "%s:%d ORBOShareDBSet failed. orboerr=0x%04X", __FILE_NAME__, __LINE__,
             OBLIBLastErrorGet());
    }
    // share is null or allocated at this point, so it is freed on every path.
    std::free(share);
}

}  // namespace

// All of smb.conf is read, every section is stored into pDb, and pDb is then stamped with
// smb.conf's modification time. The result is 0, or -1 with the error set.
extern "C" int ORBOShareDBBuild(ORBOBDB* pDb) {
    return Guarded(-1, [&] {
        if (pDb == nullptr) {
            OBLIB_SET_ERROR(ERR_BAD_PARAMETERS);
            return -1;
        }
        // "e" opens the file close-on-exec.
        UniqueFile f(std::fopen(RealPath(ORBO_SMB_CONF).c_str(), "re"));
        struct stat st {};
        // fstat runs on the opened stream, so the time stamped later belongs to the content
        // actually read.
        if (!f || fstat(fileno(f.get()), &st) != 0) {
            Logf(kLogErr, "%s:%d fstat() failed!! errno=%d/%m", __FILE_NAME__, __LINE__, errno);
            OBLIB_SET_ERROR(ERR_OPEN_FAILED);
            return -1;
        }
        std::string text;
        char buf[8192];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f.get())) > 0) text.append(buf, n);
        if (std::ferror(f.get())) {
            OBLIB_SET_ERROR(ERR_IO_FAILED);
            return -1;
        }
        // The user lists are reduced to existing accounts and groups.
        ORBOUSERDB* users = UserDbOpenAndCheck();
        // groups is null when either open fails, so one check covers both.
        ORBOGROUPDB* groups = users != nullptr ? GroupDbOpenAndCheck() : nullptr;
        if (groups == nullptr) {
            ORBOUserDBClose(users);
            OBLIB_SET_ERROR(ERR_OPEN_FAILED);
            return -1;
        }
        // A failing section does not fail the build; only the stamp below can.
        ReadConf(text, [&](const ConfSection& s) { StoreSection(pDb, s, groups, users); });
        ORBOGroupDBClose(groups);
        ORBOUserDBClose(users);
        // The sync time is set only after every section has been stored.
        if (ORBOBDbConfSyncTimeSet(pDb, st.st_mtime) != 0) {
            Logf(kLogErr, "%s:%d ORBOBDbConfSyncTimeSet() failed!! orboerr=0x%04X", __FILE_NAME__,
                 __LINE__, OBLIBLastErrorGet());
            return -1;
        }
        return 0;
    });
}
