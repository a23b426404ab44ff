// ORBOShareDBDump: writes smb.conf from the share cache.
#include <db_185.h>
#include <sys/stat.h>
#include <cerrno>
#include <cstdlib>
#include <set>
#include <string>

#include "accounts/account_cache.h"
#include "base/error.h"
#include "base/path.h"
#include "files/file_rewrite.h"
#include "orbo/platform.h"
#include "records/bdb_store.h"
#include "shares/internal/share_db.h"

using namespace orbo::sdk;
using orbo::platform::kLogErr;
using orbo::platform::Logf;

namespace {

// "nobody,<list>,nobody" (or "nobody,nobody").
std::string Bracketed(const std::string& list) {
    // For an empty list the comma after it is left out, so the result has no empty entry between
    // the two nobody entries.
    return "nobody," + list + (list.empty() ? "" : ",") + "nobody";
}

// The read and write lists joined, each name once.
std::string ValidUsers(const ORBOSHARE* s) {
    std::string joined = s->szReadList;
    if (!joined.empty() && s->szWriteList[0] != '\0') joined += ',';
    joined += s->szWriteList;
    std::set<std::string> seen;
    std::string out;
    std::string_view rest = joined;
    // Splits the joined text at commas and keeps the first copy of each name in its original order
    // while dropping empty pieces; e.g. read "a,b" and write "b,c" join to "a,b,b,c" and give
    // "a,b,c".
    while (!rest.empty()) {
        const size_t comma = rest.find(',');
        const std::string name(rest.substr(0, comma));
        if (!name.empty() && seen.insert(name).second) {
            if (!out.empty()) out += ',';
            out += name;
        }
        // The last piece has no comma after it, and without this break npos + 1 would wrap to 0
        // and the loop would never end.
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    return out;
}

// Appends one share's section to *out. The access bits are tested in the order no access,
// read/write, read-only, so a type with several bits set takes the first match.
int ShareSection(const ORBOSHARE* s, std::string* out) {
    const char* guest;
    const char* writeable;
    if (s->fType & ORBO_SHARE_NO_ACCESS) {
        guest = "no";
        writeable = "no";
    } else if (s->fType & ORBO_SHARE_READ_WRITE) {
        guest = "yes";
        writeable = "yes";
    } else if (s->fType & ORBO_SHARE_READ_ONLY) {
        guest = "yes";
        writeable = "no";
    } else {
        // None of the three access bits is set: nothing is appended, so *out keeps only the
        // sections written before this share.
        Logf(kLogErr, "%s:%d ShareFTypeSetToConf() failed! orboerror=0x%04X, session[%s], fType=%d",
             __FILE_NAME__, __LINE__, ERR_BAD_SHARE_TYPE, s->szName, s->fType);
        return ERR_BAD_SHARE_TYPE;
    }
    *out += "[" + std::string(s->szName) + "]\n";
    *out += "\tinvalid users=" + Bracketed(s->szInvalidUsers) + "\n";
    *out += "\tvalid users=" + Bracketed(ValidUsers(s)) + "\n";
    *out += "\tcomment=\"" + std::string(s->szComment) + "\"\n";
    *out += "\tpath=" + std::string(s->szPath) + "\n";
    *out += "\tguest ok=" + std::string(guest) + "\n";
    *out += std::string("\tbrowseable=") + (s->browseable ? "yes" : "no") + "\n";
    *out += std::string("\tftp write only=") + (s->ftpWriteOnly ? "yes" : "no") + "\n";
    *out += "\tread list=" + Bracketed(s->szReadList) + "\n";
    *out += "\twrite list=" + Bracketed(s->szWriteList) + "\n";
    *out += "\twriteable=" + std::string(writeable) + "\n";
    return 0;
}

// Walks every record with the store's cursor (R_FIRST, then R_NEXT) and appends one section per
// record, stopping at the first record that fails.
int Render(ORBOBDB* db, std::string* out) {
    DB* bdb = db->db;
    DBT k{};
    DBT v{};
    int rc;
    for (unsigned flag = R_FIRST; (rc = bdb->seq(bdb, &k, &v, flag)) == RET_SUCCESS;
         flag = R_NEXT) {
        const std::string key(static_cast<const char*>(k.data), k.size);
        if (key.empty()) {
            Logf(orbo::platform::kLogWarning, "%s:%d ORBOBDbCursorGet() get a NULL key!",
                 __FILE_NAME__, __LINE__);
            continue;
        }
        // Keys starting with '#' hold whole sections as string lists; the name is the text after
        // '#' up to the first NUL, e.g. "#global\0" gives "global".
        if (key[0] == '#') {
            const std::string name = key.substr(1, key.find('\0') - 1);
            if (!ReservedSection(name)) continue;  // the store's own markers
            OBLIBSzList* list = ORBOListDBUnpack(v.data, static_cast<int>(v.size));
            // Item 0 is the section name and every later item becomes one tab-indented line, so an
            // empty list cannot form a section.
            if (list == nullptr || list->nItem < 1) {
                Logf(kLogErr, "%s:%d errno=%d ORBOListDBUnpack() failed!!", __FILE_NAME__,
                     __LINE__, OBLIBLastErrorGet());
                // The list may be null here; OBLIBSzListFree hands it to free, which ignores null.
                OBLIBSzListFree(list);
                return ERR_BAD_RECORD;
            }
            *out += "[" + std::string(SzOBLIBSzListGet(list, 0)) + "]\n";
            for (int i = 1; i < list->nItem; ++i) {
                *out += "\t" + std::string(SzOBLIBSzListGet(list, i)) + "\n";
            }
            OBLIBSzListFree(list);
            continue;
        }
        // Any other key holds a packed share record.
        ORBOSHARE* share = UnpackShare(v.data, v.size);
        if (share == nullptr) {
            Logf(kLogErr, "%s:%d ORBOShareDBUnPack() failed!! orboerr=0x%04X", __FILE_NAME__,
                 __LINE__, OBLIBLastErrorGet());
            return ERR_BAD_RECORD;
        }
        const int code = ShareSection(share, out);
        // The share is freed before its result is checked, so the failure path releases it too.
        std::free(share);
        if (code != 0) {
            Logf(kLogErr, "%s:%d GeneralSectionDump() failed!! key=%s, orboerr=0x%04X",
                 __FILE_NAME__, __LINE__, key.c_str(), code);
            return code;
        }
    }
    // RET_SPECIAL means the cursor ran past the last record; any other stop is turned into an
    // error from errno.
    return rc == RET_SPECIAL ? 0 : BdbFailure(BdbOp::kSeq, errno, __FILE_NAME__, __LINE__);
}

}  // namespace

// Opens smb.conf, or starts a new one with mode 0644 when it does not exist. It then renders the
// whole store in memory, writes and syncs a temporary file, clears the store's stamp and commits.
// Finally it records the committed file's mtime in the store. Returns 0, or -1 with the error
// recorded.
extern "C" int ORBOShareDBDump(ORBOBDB* pDb) {
    return Guarded(-1, [&] {
        if (pDb == nullptr) {
            OBLIB_SET_ERROR(ERR_BAD_PARAMETERS);
            return -1;
        }
        FileRewrite rw(RealPath(ORBO_SMB_CONF));
        int code = rw.OpenSource();
        // Only a missing file starts a new one; any other open failure keeps its code, and every
        // later step is skipped.
        if (code == ERR_OPEN_FAILED && rw.source_errno() == ENOENT) {
            code = rw.CreateTempForNewFile(0644);
        } else if (code == 0) {
            code = rw.CreateTemp();
        }
        std::string text;
        // Each step runs only while code is still 0, so the first failure's code is the one
        // reported.
        if (code == 0) code = Render(pDb, &text);
        if (code == 0) code = rw.Write(text);
        if (code == 0 && rw.Sync() != 0) {
            Logf(kLogErr, "%s:%d fflush failed!! errno=%d/%m", __FILE_NAME__, __LINE__, errno);
            // errno is read right after the failed Sync; ENOSPC is reported as a full disk and
            // anything else as a write failure.
            code = errno == ENOSPC ? ERR_DISK_FULL : ERR_WRITE_FAILED;
        }
        // Matches no file until the new one is in place and stamped.
        if (code == 0) code = UnstampStores({pDb});
        // The commit comes before the stat so that the mtime read is the one of the new file.
        if (code == 0) code = rw.Commit();
        struct stat st {};
        if (code == 0 && stat(RealPath(ORBO_SMB_CONF).c_str(), &st) != 0) {
            Logf(kLogErr, "%s:%d stat() [%s] failed, errno=%d/%m", __FILE_NAME__, __LINE__,
                 ORBO_SMB_CONF, errno);
            code = ERR_STAT_FAILED;
        }
        if (code == 0 && ORBOBDbConfSyncTimeSet(pDb, st.st_mtime) != 0) {
            // Takes the error that the failed stamp call recorded.
            code = OBLIBLastErrorGet();
            Logf(kLogErr, "%s:%d ShareDbConfSyncTimeSet() failed! orboerr=0x%04X", __FILE_NAME__,
                 __LINE__, code);
        }
        if (code != 0) {
            OBLIB_SET_ERROR(code);
            return -1;
        }
        return 0;
    });
}
