// Internal: the share cache's record format and the smb.conf reader.
#include "shares/internal/share_db.h"

#include <db_185.h>
#include <strings.h>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>

#include "accounts/cache_files.h"
#include "base/path.h"
#include "groups/group_db.h"
#include "oblib_error.h"
#include "oblib_file.h"
#include "orbo/platform.h"
#include "orbo_group.h"
#include "orbo_user.h"
#include "records/bdb_store.h"
#include "users/user_db.h"

using orbo::platform::kLogErr;
using orbo::platform::Logf;

namespace orbo::sdk {
namespace {

// Spaces, tabs and CRs are stripped from both ends, and LFs from the end only. For example, " a
// b\r\n" becomes "a b".
std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) {
        s.remove_prefix(1);
    }
    while (!s.empty() &&
           (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
        s.remove_suffix(1);
    }
    return s;
}

// Only ASCII letters change case; every other byte is copied unchanged.
std::string Lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// The text fields of a share, in block order.
char* ORBOSHARE::*const kTexts[6] = {&ORBOSHARE::szName,      &ORBOSHARE::szComment,
                                     &ORBOSHARE::szPath,      &ORBOSHARE::szInvalidUsers,
                                     &ORBOSHARE::szWriteList, &ORBOSHARE::szReadList};

// The match is case-insensitive and exact. A null value, meaning the key is absent, is neither yes
// nor no.
bool Yes(const std::string* v) {
    return v != nullptr && strcasecmp(v->c_str(), "yes") == 0;
}
bool No(const std::string* v) {
    return v != nullptr && strcasecmp(v->c_str(), "no") == 0;
}

// Entries are split on commas without trimming. So "a,@USERS" matches, while "a, @users" does not.
bool HasUsersGroup(const std::string& list) {
    std::string_view rest = list;
    while (!rest.empty()) {
        const size_t comma = rest.find(',');
        if (strcasecmp(std::string(rest.substr(0, comma)).c_str(), "@users") == 0) return true;
        // npos means the last entry has just been checked.
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    return false;
}

}  // namespace

// The name is lowered first, so "Global" and "PRINTERS" count as reserved too.
bool ReservedSection(std::string_view name) {
    const std::string n = Lower(name);
    return n == "global" || n == "home" || n == "printers";
}

// For example, with szName "a" and every other text null, the strings are "a\0" plus five "\0",
// which is 7 bytes. szName gets offset sizeof(ORBOSHARE) and szComment gets sizeof(ORBOSHARE)+2.
// cbAlloc becomes sizeof(ORBOSHARE)+7, and the record is 4 bytes longer than that.
std::string PackShare(const ORBOSHARE* share) {
    ORBOSHARE head = *share;
    std::string strings;
    for (char* ORBOSHARE::*f : kTexts) {
        // Offsets count from the struct's start, not from the leading zero word.
        const uintptr_t offset = sizeof(ORBOSHARE) + strings.size();
        // A null text is stored as an empty string, so every field gets a valid offset.
        strings.append(share->*f != nullptr ? share->*f : "").push_back('\0');
        head.*f = reinterpret_cast<char*>(offset);
    }
    head.cbAlloc = static_cast<int>(sizeof(ORBOSHARE) + strings.size());
    std::string out(4, '\0');
    out.append(reinterpret_cast<const char*>(&head), sizeof head);
    out += strings;
    return out;
}

// PackShare is reversed here: the zero word is checked, the block is copied, and each offset is
// checked and turned back into a pointer into the new block.
ORBOSHARE* UnpackShare(const void* data, size_t len) {
    const auto* bytes = static_cast<const char*>(data);
    if (len < 4 + sizeof(ORBOSHARE) || std::memcmp(bytes, "\0\0\0\0", 4) != 0) {
        OBLIBLastErrorSet(ERR_BAD_RECORD, __FILE_NAME__, __LINE__);
        return nullptr;
    }
    const size_t size = len - 4;
    auto* share = static_cast<ORBOSHARE*>(std::malloc(size));
    if (share == nullptr) {
        OBLIBLastErrorSet(ERR_OUT_OF_MEMORY, __FILE_NAME__, __LINE__);
        return nullptr;
    }
    // The leading word is dropped, so the offsets measured from the struct's start index this copy
    // directly.
    std::memcpy(share, bytes + 4, size);
    char* base = reinterpret_cast<char*>(share);
    for (char* ORBOSHARE::*f : kTexts) {
        const auto offset = reinterpret_cast<uintptr_t>(share->*f);
        // Each offset must point past the fixed struct and inside the block, with a NUL before the
        // block's end, so no text can run outside the allocation.
        if (offset < sizeof(ORBOSHARE) || offset >= size ||
            std::memchr(base + offset, '\0', size - offset) == nullptr) {
            std::free(share);
            OBLIBLastErrorSet(ERR_BAD_RECORD, __FILE_NAME__, __LINE__);
            return nullptr;
        }
        share->*f = base + offset;
    }
    // cbAlloc comes from the record's actual size rather than from the stored value.
    share->cbAlloc = static_cast<int>(size);
    return share;
}

// A trimmed line that starts with '[' and has a ']' after it opens a new section and emits the
// previous one. Lines before the first header are dropped.
void ReadConf(std::string_view text, const std::function<void(const ConfSection&)>& each) {
    ConfSection section;
    bool open = false;
    while (!text.empty()) {
        const size_t nl = text.find('\n');
        const std::string_view raw = text.substr(0, nl);
        // A last line with no newline is consumed whole, which ends the loop.
        text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
        const std::string_view line = Trim(raw);
        // The last ']' ends the name, so "[a]b]" names the section "a]b".
        const size_t close = line.rfind(']');
        if (!line.empty() && line[0] == '[' && close != std::string_view::npos && close > 0) {
            if (open) each(section);
            section = ConfSection{};
            // For "[data]" the ']' is at index 5, so the name is substr(1, 4), "data". Longer
            // names are cut to kSectionNameMax characters.
            section.name = std::string(line.substr(1, std::min(close - 1, kSectionNameMax)));
            section.reserved = ReservedSection(section.name);
            open = true;
            continue;
        }
        if (!open) continue;
        if (section.reserved) {
            // Reserved sections keep every trimmed line as is, including blank and comment lines.
            section.lines.emplace_back(line);
            continue;
        }
        // Comment lines, as the SMB server reads them, carry nothing.
        if (line.empty() || line[0] == '#' || line[0] == ';' || !section.valid) continue;
        const size_t eq = line.find('=');
        // A line with no '=' or an empty key invalidates the whole section, which the build then
        // drops.
        const std::string_view key = eq == std::string_view::npos ? "" : Trim(line.substr(0, eq));
        if (key.empty()) {
            Logf(kLogErr, "%s:%d Failed to set section data. section[%s], orboerr=0x%04X",
                 __FILE_NAME__, __LINE__, section.name.c_str(), ERR_BAD_RECORD);
            section.valid = false;
            continue;
        }
        // Keys are stored lower case with trimmed values, and a repeated key keeps its last value.
        // For example, "Read List = a, b" stores "read list" as "a, b".
        section.keys[Lower(key)] = std::string(Trim(line.substr(eq + 1)));
    }
    // The last section is emitted here, since no later header closes it.
    if (open) each(section);
}

int ShareFromSection(const ConfSection& section, ORBOGROUPDB* groups, ORBOUSERDB* users,
                     ORBOSHARE** out) {
    // The returned pointer points into the section, or is null when the key is absent.
    auto value = [&section](const char* key) -> const std::string* {
        const auto it = section.keys.find(key);
        return it == section.keys.end() ? nullptr : &it->second;
    };
    const char* list_keys[3] = {"invalid users", "write list", "read list"};
    std::string lists[3];
    // Empty names are dropped as well, so " a , ,b" becomes "a,b".
    for (int i = 0; i < 3; ++i) {
        const std::string* v = value(list_keys[i]);
        if (v == nullptr) continue;
        // The SMB server reads "a , b" as the names a and b.
        std::string names;
        std::string_view rest = *v;
        while (!rest.empty()) {
            const size_t comma = rest.find(',');
            const std::string_view name = Trim(rest.substr(0, comma));
            if (!name.empty()) names.append(names.empty() ? "" : ",").append(name);
            if (comma == std::string_view::npos) break;
            rest.remove_prefix(comma + 1);
        }
        char* valid = nullptr;
        int cap = 0;
        // The list is reduced to existing names. If that fails, the list stays empty and the raw
        // value is logged.
        if (ORBOUserGetValidUserList2(names.c_str(), &valid, &cap, groups, users) == 0) {
            lists[i] = valid;
        } else {
            Logf(kLogErr, "%s:%d ORBOUserGetValidUserList2 error. sz[%d]=[%s]", __FILE_NAME__,
                 __LINE__, i, v->c_str());
        }
        // valid is freed on both paths.
        std::free(valid);
    }
    int type = 0;
    const int by_list[3] = {ORBO_SHARE_NO_ACCESS, ORBO_SHARE_READ_WRITE, ORBO_SHARE_READ_ONLY};
    // The first list that names @users decides the access: invalid users gives no access, write
    // list gives read/write, read list gives read-only. This order gives no access priority.
    for (int i = 0; i < 3 && type == 0; ++i) {
        if (HasUsersGroup(lists[i])) type = by_list[i];
    }
    // Only "guest ok" and "writeable" are used here. Any other pair, missing keys included, is
    // logged and falls back to read-only.
    if (type == 0) {
        const std::string* guest = value("guest ok");
        const std::string* writeable = value("writeable");
        if (Yes(guest) && Yes(writeable)) {
            type = ORBO_SHARE_READ_WRITE;
        } else if (Yes(guest) && No(writeable)) {
            type = ORBO_SHARE_READ_ONLY;
        } else if (No(guest) && No(writeable)) {
            type = ORBO_SHARE_NO_ACCESS;
        } else {
            Logf(kLogErr, "%s:%d errno=%d unknown error!! guest ok = %s, writeable = %s",
                 __FILE_NAME__, __LINE__, errno, guest ? guest->c_str() : "",
                 writeable ? writeable->c_str() : "");
            type = ORBO_SHARE_READ_ONLY;
        }
    }
    std::string comment = value("comment") ? *value("comment") : "";
    // The dump writes the comment in quotes; they are not part of it.
    if (comment.size() >= 2 && comment.front() == '"' && comment.back() == '"') {
        comment = comment.substr(1, comment.size() - 2);
    }
    const std::string* browse = value("browseable");
    const std::string* ftp = value("ftp write only");
    const std::string* path = value("path");
    // browseable is 1 unless the value is exactly "no", and ftp write only is 0 unless it is
    // exactly "yes". Both checks are case-sensitive. A section with no path fails, because
    // ORBOShareAlloc rejects a null path.
    if (ORBOShareAlloc(out, section.name.c_str(), comment.c_str(), path ? path->c_str() : nullptr,
                       lists[0].c_str(), lists[1].c_str(), lists[2].c_str(), type,
                       browse != nullptr && *browse == "no" ? 0 : 1,
                       ftp != nullptr && *ftp == "yes" ? 1 : 0) != 0) {
        // The code is the one ORBOShareAlloc left as the last error.
        return OBLIBLastErrorGet();
    }
    return 0;
}

// The new file is created under the staging folder, closed, and then renamed onto the live path.
// Marking the old handle deprecated makes the check on that handle return kReopen.
int ShareDbRebuild(ORBOBDB* old) {
    StagingDir staging(ORBO_SHARE_DB_STAGING, ".db.orboshare.0844", {""});
    if (!staging.ok()) return ERR_OPEN_FAILED;
    ORBOBDB* fresh = nullptr;
    if (ORBOShareDBOpen(&fresh, staging.base().c_str()) < 0) return OBLIBLastErrorGet();
    // The new file is closed before the rename, so this function holds no handle on it when it
    // goes live.
    if (ORBOBDbClose(fresh) != 0) return OBLIBLastErrorGet();
    const std::string live = RealPath(ORBO_SHARE_DB_PATH);
    if (rename(staging.base().c_str(), live.c_str()) != 0) {
        const int err = errno;
        Logf(kLogErr, "%s:%d rename(%s, %s) = (%d)/%m", __FILE_NAME__, __LINE__,
             staging.base().c_str(), live.c_str(), err);
        // EACCES maps to access denied; every other errno maps to rename failed.
        return err == EACCES ? ERR_ACCESS_DENIED : ERR_RENAME_FAILED;
    }
    if (old != nullptr) ORBOBDbDeprecatedSet(old, 1);
    return 0;
}

// Every record is walked from R_FIRST. Keys that are empty or start with '#' are skipped. The end
// of data (RET_SPECIAL) returns 0; any other seq result goes through BdbFailure.
int ShareNames(ORBOBDB* db, std::vector<std::string>* names) {
    DB* bdb = db->db;
    DBT k{};
    DBT v{};
    int rc;
    for (unsigned flag = R_FIRST; (rc = bdb->seq(bdb, &k, &v, flag)) == RET_SUCCESS;
         flag = R_NEXT) {
        if (k.size == 0 || static_cast<const char*>(k.data)[0] == '#') continue;
        ORBOSHARE* share = UnpackShare(v.data, v.size);
        // A record that fails to unpack stops the walk with its code. Names gathered so far stay
        // in *names.
        if (share == nullptr) return OBLIBLastErrorGet();
        names->emplace_back(share->szName);
        std::free(share);
    }
    return rc == RET_SPECIAL ? 0 : BdbFailure(BdbOp::kSeq, errno, __FILE_NAME__, __LINE__);
}

// The callback returns a negative value on error, or 1 with a new malloc'd list in its out
// argument; any other value leaves the list unchanged. Changed shares are rewritten, and the cache
// is dumped once at the end. The result is 0, or -1 with the last error set.
int RenameInShareLists(const std::function<int(const char*, char**)>& rename) {
    ORBOBDB* db = ShareDbOpenAndCheck();
    if (db == nullptr) return -1;
    std::vector<std::string> names;
    // All names are gathered before any record is rewritten, so ORBOShareDBSet never runs during
    // the seq walk.
    int code = ShareNames(db, &names);
    if (code != 0) {
        Logf(kLogErr, "%s:%d ORBOShareDBCursorGet() error. orboerr=0x%04X", __FILE_NAME__,
             __LINE__, code);
    }
    for (size_t n = 0; code == 0 && n < names.size(); ++n) {
        ORBOSHARE* share = nullptr;
        if (ORBOShareDBGet(db, names[n].c_str(), &share) != 0) {
            code = OBLIBLastErrorGet();
            break;
        }
        // The owner frees the share on every path out of this iteration.
        std::unique_ptr<ORBOSHARE, decltype(&std::free)> share_owner(share, &std::free);
        char* lists[3] = {share->szInvalidUsers, share->szWriteList, share->szReadList};
        char* changed[3] = {nullptr, nullptr, nullptr};
        bool any = false;
        for (int i = 0; i < 3 && code == 0; ++i) {
            char* result = nullptr;
            const int rc = rename(lists[i], &result);
            if (rc < 0) {
                code = OBLIBLastErrorGet();
            } else if (rc == 1) {
                changed[i] = result;
                any = true;
            }
        }
        ORBOSHARE* updated = nullptr;
        if (code == 0 && any) {
            // Lists the callback left unchanged are passed as they were.
            auto pick = [&](int i) { return changed[i] != nullptr ? changed[i] : lists[i]; };
            if (ORBOShareAlloc(&updated, share->szName, share->szComment, share->szPath, pick(0),
                               pick(1), pick(2), share->fType, share->browseable,
                               share->ftpWriteOnly) != 0 ||
                ORBOShareDBSet(db, share->szName, updated) != 0) {
                code = OBLIBLastErrorGet();
                Logf(kLogErr, "%s:%d ORBOShareDBSet %s failed. orboerr=0x%04X", __FILE_NAME__,
                     __LINE__, share->szName, code);
            }
        }
        // free ignores null entries, so only the lists the callback replaced are released.
        for (char* c : changed) std::free(c);
        std::free(updated);
    }
    // The dump runs whenever there was no error and at least one share exists, even if no list
    // changed.
    if (code == 0 && !names.empty() && ORBOShareDBDump(db) != 0) {
        code = OBLIBLastErrorGet();
        Logf(kLogErr, "%s:%d ORBOShareDBDump failed. orboerr=0x%04X", __FILE_NAME__, __LINE__,
             code);
    }
    ORBOBDbClose(db);
    if (code != 0) {
        // The saved code is set again after the close, so it is the one callers read.
        OBLIBLastErrorSet(code, __FILE_NAME__, __LINE__);
        return -1;
    }
    return 0;
}

// The callback returns ReplaceGrpInString's result unchanged, so its negative, 0 or 1 results are
// the ones RenameInShareLists acts on.
int RenameGroupInShares(const char* old_name, const char* new_name) {
    return RenameInShareLists([&](const char* list, char** out) {
        const int rc = ReplaceGrpInString(list, out, old_name, new_name);
        if (rc < 0) {
            Logf(kLogErr, "%s:%d ReplaceGrpInString fail ORBOErr=[0x%04X]", __FILE_NAME__,
                 __LINE__, OBLIBLastErrorGet());
        }
        return rc;
    });
}

// Entries of all shares' lists are collected under the SMB lock. Plain names are kept if they
// contain '\'. "@X\domain users" expands to every domain account, and other groups expand to their
// domain members. Duplicates are dropped by upper-case key, in order of first appearance.
int ShareListDomainUsers(std::vector<std::string>* names) {
    if (OBLIBFileLock(OBLIB_LOCK_SMB | OBLIB_LOCK_SH | OBLIB_LOCK_NB, 5) != 0) {
        return ERR_LOCK_FAILED;
    }
    std::vector<std::string> entries;
    ORBOBDB* db = ShareDbOpenAndCheck();
    int code = db == nullptr ? OBLIBLastErrorGet() : 0;
    std::vector<std::string> shares;
    // Entries are copied out, so the SMB lock is released before any group or user lookup.
    if (code == 0) code = ShareNames(db, &shares);
    for (size_t n = 0; code == 0 && n < shares.size(); ++n) {
        ORBOSHARE* share = nullptr;
        if (ORBOShareDBGet(db, shares[n].c_str(), &share) != 0) {
            code = OBLIBLastErrorGet();
            break;
        }
        for (const char* list : {share->szInvalidUsers, share->szWriteList, share->szReadList}) {
            // Entries are split on commas without trimming, and empty ones are skipped.
            std::string_view rest = list;
            while (!rest.empty()) {
                const size_t comma = rest.find(',');
                const std::string_view e = rest.substr(0, comma);
                if (!e.empty()) entries.emplace_back(e);
                if (comma == std::string_view::npos) break;
                rest.remove_prefix(comma + 1);
            }
        }
        std::free(share);
    }
    if (db != nullptr) ORBOBDbClose(db);
    // The unlock result is ignored.
    OBLIBFileUnlock(OBLIB_LOCK_SMB);
    if (code != 0) return code;

    std::set<std::string> seen;
    auto add = [&](const std::string& name) {
        std::string key;
        // Names for which UpperKey fails are skipped, not reported.
        if (UpperKey(name, &key, 984) && seen.insert(key).second) names->push_back(name);
    };
    for (const std::string& e : entries) {
        // Empty entries never get here, so e[0] always exists.
        if (e[0] != '@') {
            if (e.find('\\') != std::string::npos) add(e);
            continue;
        }
        const std::string group = e.substr(1);
        const size_t slash = group.find('\\');
        // For example, "@DOM\Domain Users" gives the group "DOM\Domain Users" with slash at index
        // 3, and "Domain Users" matches case-insensitively.
        if (slash != std::string::npos &&
            strcasecmp(group.c_str() + slash + 1, "domain users") == 0) {
            // Every domain account, read under the password lock as every account walk is.
            if (OBLIBFileLock(OBLIB_LOCK_PW | OBLIB_LOCK_SH | OBLIB_LOCK_NB, 10) != 0) {
                // No lock is held when this returns, because the SMB lock was released earlier.
                return ERR_LOCK_FAILED;
            }
            ORBOUSERDB* users = UserDbOpenAndCheck();
            if (users == nullptr) {
                const int failed = OBLIBLastErrorGet();
                OBLIBFileUnlock(OBLIB_LOCK_PW);
                return failed;
            }
            DB* bdb = users->pPWDName->db;
            DBT k{};
            DBT v{};
            for (unsigned flag = R_FIRST; bdb->seq(bdb, &k, &v, flag) == RET_SUCCESS;
                 flag = R_NEXT) {
                // The value is read up to its first NUL or its size, and the account name is the
                // text before the first ':'.
                const std::string line(static_cast<const char*>(v.data),
                                       strnlen(static_cast<const char*>(v.data), v.size));
                const std::string name = line.substr(0, line.find(':'));
                if (k.size > 0 && static_cast<const char*>(k.data)[0] != '#' &&
                    name.find('\\') != std::string::npos) {
                    add(name);
                }
            }
            ORBOUserDBClose(users);
            OBLIBFileUnlock(OBLIB_LOCK_PW);
            continue;
        }
        // If listing a group's members fails, that group adds nothing and the walk goes on.
        OBLIBSzList* members = PslOBLIBSzListAlloc(0);
        if (members == nullptr) return ERR_OUT_OF_MEMORY;
        if (ORBOGroupListMember(group.c_str(), &members) == 0) {
            for (int i = 0; i < members->nItem; ++i) {
                const std::string m = SzOBLIBSzListGet(members, i);
                if (m.find('\\') != std::string::npos) add(m);
            }
        }
        OBLIBSzListFree(members);
    }
    // On an earlier error return, *names may already hold part of the result.
    return 0;
}

}  // namespace orbo::sdk
