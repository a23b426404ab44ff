// ORBOUserDBDump: writes the four account files from the user cache, in uid order.
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <unordered_set>
#include <string>

#include "internal/error.h"
#include "internal/file_rewrite.h"
#include "internal/path.h"
#include "internal/user_db.h"
#include "orbo/platform.h"

using namespace orbo::sdk;
using orbo::platform::kLogErr;
using orbo::platform::kLogWarning;
using orbo::platform::Logf;

namespace {

// The four files in the order their new versions are put in place.
enum Target { kSmb, kShadow, kPasswd, kOrboUser, kTargets };
struct TargetFile {
    const char* path;
    mode_t new_mode;
};
constexpr TargetFile kTargetFiles[kTargets] = {
    {kSmbPasswdFile, 0600}, {kShadowFile, 0600}, {kPasswdFile, 0644}, {kOrboUserFile, 0644}};

int Start(FileRewrite* rw, const TargetFile& t) {
    int code = rw->OpenSource();
    if (code == ERR_OPEN_FAILED && rw->source_errno() == ENOENT) {
        code = rw->CreateTempForNewFile(t.new_mode);
    } else if (code == 0) {
        // The temporary file is made readable by its owner alone; it gets the old file's
        // owner, group and mode just before it replaces it.
        code = rw->CreateTemp();
    }
    if (code != 0) Logf(kLogErr, "%s:%d fail to open file[%s]", __FILE_NAME__, __LINE__, t.path);
    return code;
}

// Flushes and syncs a temporary file, so that every file is on disk before any is renamed.
int Settle(FileRewrite* rw) {
    FILE* f = rw->temp();
    if (std::fflush(f) != 0) {
        const int err = errno;
        Logf(kLogErr, "%s:%d fflush failed!! errno=%d/%m", __FILE_NAME__, __LINE__, err);
        if (err == ENOSPC) OBLIB_SET_ERROR(ERR_DISK_FULL);
        return ERR_WRITE_FAILED;
    }
    if (fsync(fileno(f)) != 0) {
        const int err = errno;
        Logf(kLogErr, "%s:%d fsync() failed!! errno=%d/%m", __FILE_NAME__, __LINE__, err);
        return ERR_WRITE_FAILED;
    }
    return 0;
}

int WriteRecords(ORBOUSERDB* db, std::unique_ptr<FileRewrite> (&rw)[kTargets]) {
    int32_t next_uid = 0;
    {
        char* buf = nullptr;
        int cap = 0;
        if (ORBOBDbGet(db->pPWDUID, kCurrentUidKey, kCurrentUidKeyLen, &buf, &cap) == 0 &&
            cap == sizeof next_uid) {
            std::memcpy(&next_uid, buf, sizeof next_uid);
        } else {
            Logf(kLogErr, "%s:%d ORBOBDbGet() failed, orboerr=0x%04X", __FILE_NAME__, __LINE__,
                 OBLIBLastErrorGet());
        }
        std::free(buf);
    }
    char header[128];
    std::snprintf(header, sizeof header, "#$%s$%d$\n", kUidIndexTag, next_uid);
    int code = rw[kOrboUser]->Write(header);
    if (code == 0) {
        code = rw[kOrboUser]->Write(
            "# record user misc, format \"user_name:user_privilege:user_mail\"\n");
    }

    // Each file is rendered in memory and written at once.
    std::string text[kTargets];
    char* key = nullptr;
    int key_cap = 0;
    char* name = nullptr;
    int name_cap = 0;
    std::unordered_set<std::string> written;
    auto add = [&](Target t, ORBOBDB* store, const std::string& upper, const char* what) {
        std::string_view line;
        const int got = StorePeekText(store, upper, &line);
        if (got == 0) {
            text[t].append(line).push_back('\n');
        } else if (what != nullptr) {
            Logf(kLogErr, "%s:%d ORBOBDbGet(pUserDb->%s) [%s] failed. orboerr=0x%04X",
                 __FILE_NAME__, __LINE__, what, upper.c_str(), got);
        }
    };
    ORBOBDbCursorSetType(db->pPWDUID, ORBO_BDB_CURSOR_FIRST);
    while (ORBOBDbCursorGet(db->pPWDUID, 1, &key, &key_cap, &name, &name_cap) == 0) {
        std::string upper(name, static_cast<size_t>(name_cap));
        if (upper.find('\\') != std::string::npos) continue;
        if (upper.empty() || upper.back() != '\0') upper.push_back('\0');
        // Accounts that share a uid follow one another; a name is written once.
        if (!written.insert(upper).second) continue;
        add(kPasswd, db->pPWDName, upper, "pPWDName");
        add(kShadow, db->pPWDShadow, upper, "pPWDShadow");
        add(kOrboUser, db->pPWDOrboser, upper, nullptr);
        add(kSmb, db->pPWDSMB, upper, nullptr);
    }
    std::free(key);
    std::free(name);
    if (code == 0 && OBLIBLastErrorGet() != ERR_END_OF_RECORDS) code = ERR_ENUM_FAILED;
    for (int t = 0; t < kTargets && code == 0; ++t) code = rw[t]->Write(text[t]);
    return code;
}

}  // namespace

extern "C" int ORBOUserDBDump(ORBOUSERDB* pDb) {
    return Guarded(-1, [&] {
        if (pDb == nullptr) {
            OBLIB_SET_ERROR(ERR_BAD_PARAMETERS);
            return -1;
        }
        std::unique_ptr<FileRewrite> rw[kTargets];
        int code = 0;
        for (int t = 0; t < kTargets && code == 0; ++t) {
            rw[t] = std::make_unique<FileRewrite>(RealPath(kTargetFiles[t].path));
            code = Start(rw[t].get(), kTargetFiles[t]);
        }
        if (code == 0) code = WriteRecords(pDb, rw);
        for (int t = 0; t < kTargets && code == 0; ++t) code = Settle(rw[t].get());
        for (int t = 0; t < kTargets && code == 0; ++t) {
            if ((code = rw[t]->Commit()) != 0) {
                Logf(kLogWarning, "%s:%d rename %s file failed!", __FILE_NAME__, __LINE__,
                     kTargetFiles[t].path);
            }
        }
        if (code != 0) {
            OBLIB_SET_ERROR(code);
            return -1;  // the temporary files left are removed with their rewrites
        }
        if ((code = UserDbSyncTimes(pDb)) != 0) {
            Logf(kLogErr, "%s:%d UserDbConfSyncTimeSet() failed! orboerr=0x%04X", __FILE_NAME__,
                 __LINE__, code);
            OBLIB_SET_ERROR(code);
            return -1;
        }
        return 0;
    });
}
