// ORBOGroupDBDump: writes "/etc/group" and "/etc/group_desc" from the group cache, in gid order.
#include <db_185.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>

#include "base/error.h"
#include "base/path.h"
#include "files/file_rewrite.h"
#include "groups/group_db.h"
#include "orbo/platform.h"
#include "records/bdb_store.h"

using namespace orbo::sdk;
using orbo::platform::kLogErr;
using orbo::platform::Logf;

namespace {

// Builds both file texts in memory. The group text starts with a gid-index header that carries the
// stored next gid. Walking the id store in its own order, it appends each name's stored group
// line, plus its description line when one exists.
int Render(ORBOGROUPDB* db, std::string* group, std::string* desc) {
    StoreImage names;
    StoreImage descs;
    if (int code = names.Load(db->pGRPName); code != 0) return code;
    if (int code = descs.Load(db->pGRPDesc); code != 0) return code;
    int next_gid = 0;
    if (const int got = BdbGetInt(db->pGRPGID, kCurrentGidKey, kCurrentGidKeyLen, &next_gid);
        got != 0) {
        // A failed read of the next-gid record is only logged, and the dump continues.
        Logf(kLogErr, "%s:%d ORBOBDbGet() failed, orboerr=0x%04X", __FILE_NAME__, __LINE__, got);
    }
    char header[128];
    std::snprintf(header, sizeof header, "#$%s$%d$\n", kGidIndexTag, next_gid);
    *group = header;
    DB* ids = db->pGRPGID->db;
    DBT k{};
    DBT v{};
    int rc;
    std::string upper;
    std::unordered_map<std::string, bool> written;
    for (unsigned flag = R_FIRST; (rc = ids->seq(ids, &k, &v, flag)) == RET_SUCCESS;
         flag = R_NEXT) {
        // Keys that start with '#', such as kCurrentGidKey, are not group records.
        if (k.size == 0 || static_cast<const char*>(k.data)[0] == '#') continue;
        upper.assign(static_cast<const char*>(v.data), v.size);
        // Domain names, which contain a backslash, are left out of the files.
        if (upper.find('\\') != std::string::npos) continue;
        // Name keys end in NUL, so one is added when the id record lacks it.
        if (upper.empty() || upper.back() != '\0') upper.push_back('\0');
        if (written[upper]) continue;  // groups sharing a gid are written once each
        written[upper] = true;
        const size_t line = names.Find(upper);
        if (line == names.size()) {
            Logf(kLogErr, "%s:%d SzOBLIBSzHashGetValue(%s) failed", __FILE_NAME__, __LINE__,
                 upper.c_str());
            // An id record whose name has no name record aborts the whole dump before either file
            // is written.
            return ERR_KEY_NOT_FOUND;
        }
        group->append(names.value(line)).push_back('\n');
        const size_t d = descs.Find(upper);
        if (d < descs.size()) desc->append(descs.value(d)).push_back('\n');
    }
    // RET_SPECIAL from seq marks the end of the records; any other result is a read failure.
    return rc == RET_SPECIAL ? 0 : BdbFailure(BdbOp::kSeq, errno, __FILE_NAME__, __LINE__);
}

}  // namespace

extern "C" int ORBOGroupDBDump(ORBOGROUPDB* pDb) {
    return Guarded(-1, [&] {
        if (pDb == nullptr) {
            OBLIB_SET_ERROR(ERR_BAD_PARAMETERS);
            return -1;
        }
        FileRewrite group(RealPath(kGroupFile));
        FileRewrite desc(RealPath(kGroupDescFile));
        std::string group_text;
        std::string desc_text;
        // Both rewrites are started before rendering, and a failure to start either one is
        // reported as ERR_OPEN_FAILED.
        int code = StartAccountRewrite(&group, kGroupFile, 0644, "Fail");
        if (code == 0) code = StartAccountRewrite(&desc, kGroupDescFile, 0644, "Fail");
        if (code != 0) code = ERR_OPEN_FAILED;
        if (code == 0) code = Render(pDb, &group_text, &desc_text);
        if (code == 0) code = group.Write(group_text);
        if (code == 0) code = desc.Write(desc_text);
        if (code == 0) {
            FileRewrite* const set[] = {&group, &desc};
            // Both texts are committed together as kGroupFileSet, with the three stores passed
            // along.
            code =
                CommitAccountDump(kGroupFileSet, set, {pDb->pGRPName, pDb->pGRPGID, pDb->pGRPDesc},
                                  "fflush()", nullptr);
        }
        if (code != 0) {
            if (code == ERR_RENAME_FAILED) {
                Logf(kLogErr, "%s:%d GROUPIRenameTempFiles() failed!! errno=%d/%m", __FILE_NAME__,
                     __LINE__, errno);
            }
            OBLIB_SET_ERROR(code);
            return -1;  // the temporary files left are removed with their rewrites
        }
        // The stores are stamped again with the times of the files just written, so the cache
        // matches them.
        if ((code = GroupDbSyncTimes(pDb)) != 0) {
            Logf(kLogErr, "%s:%d GroupDbConfSyncTimeSet() failed! orboerr=0x%04X", __FILE_NAME__,
                 __LINE__, code);
            OBLIB_SET_ERROR(code);
            return -1;
        }
        return 0;
    });
}
