// ORBOUserDBDump: writes the four account files from the user cache, in uid order.
#include <db_185.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/path.h"
#include "files/file_rewrite.h"
#include "orbo/platform.h"
#include "records/bdb_store.h"
#include "users/user_db.h"

using namespace orbo::sdk;
using orbo::platform::kLogErr;
using orbo::platform::kLogWarning;
using orbo::platform::Logf;

namespace {

// The four files in the order their new versions are put in place (the order of the set).
enum Target { kSmb, kShadow, kPasswd, kOrboUser, kTargets };
// The mode each gets when the dump has to create it.
constexpr mode_t kNewModes[kTargets] = {0600, 0600, 0644, 0644};

// The accounts a dump writes, in uid order: each name's key (upper-cased, with its NUL), held
// in one buffer, and the index of its record in the name store's image (or the image's size).
class Accounts {
  public:
    // Walks the uid store once, in key order (markers and domain names left out), and keeps
    // each name where it first turns up: accounts that share a uid follow one another, and a
    // name is written once. 0 or the code.
    int Collect(ORBOBDB* uids, const StoreImage& passwd) {
        DB* db = uids->db;
        DBT k{};
        DBT v{};
        int rc;
        std::vector<bool> written(passwd.size());
        std::unordered_set<std::string> written_other;  // names without a passwd record
        for (unsigned flag = R_FIRST; (rc = db->seq(db, &k, &v, flag)) == RET_SUCCESS;
             flag = R_NEXT) {
            if (k.size == 0 || static_cast<const char*>(k.data)[0] == '#') continue;
            const char* name = static_cast<const char*>(v.data);
            size_t len = v.size;
            if (std::memchr(name, '\\', len) != nullptr) continue;
            if (len > 0 && name[len - 1] == '\0') --len;
            const size_t at = keys_.size();
            keys_.append(name, len).push_back('\0');
            const std::string_view key(keys_.data() + at, len + 1);
            const size_t i = passwd.Find(key);
            if (i < written.size() ? written[i] : !written_other.emplace(key).second) {
                keys_.resize(at);
                continue;
            }
            if (i < written.size()) written[i] = true;
            list_.push_back({at, len + 1, i});
        }
        if (rc != RET_SPECIAL) return BdbFailure(BdbOp::kSeq, errno, __FILE_NAME__, __LINE__);
        return 0;
    }

    size_t size() const { return list_.size(); }
    std::string_view key(size_t a) const { return {keys_.data() + list_[a].key, list_[a].len}; }
    size_t passwd(size_t a) const { return list_[a].passwd; }
    // The account's name without its NUL, for the log.
    std::string name(size_t a) const { return {keys_.data() + list_[a].key, list_[a].len - 1}; }

    // The index of each account's record in `image`, or image.size(): found through the
    // account's passwd record (the images are in the same key order, so one merge of the two
    // maps every passwd record), and searched for only when the account has none.
    std::vector<size_t> IndexIn(const StoreImage& passwd, const StoreImage& image) const {
        const std::vector<size_t> by_passwd = passwd.IndexIn(image);
        std::vector<size_t> at(list_.size());
        for (size_t a = 0; a < list_.size(); ++a) {
            const size_t p = list_[a].passwd;
            at[a] = p < by_passwd.size() ? by_passwd[p] : image.Find(key(a));
        }
        return at;
    }

  private:
    struct Entry {
        size_t key, len, passwd;
    };
    std::string keys_;
    std::vector<Entry> list_;
};

// Puts the records of `image` at `at` into `text`, one line each (accounts without a record
// are left out), after what `text` holds.
void Render(const StoreImage& image, const std::vector<size_t>& at, std::string* text) {
    text->reserve(text->size() + image.bytes());
    for (const size_t i : at) {
        if (i < image.size()) text->append(image.value(i)).push_back('\n');
    }
}

// Writes one file's text and starts putting it on the disk while the next is made, so that the
// syncs before the renames find it mostly written. 0 or the code.
int WriteOut(FileRewrite* rw, const std::string& text) {
    const int code = rw->Write(text);
    if (code == 0) rw->StartWriteback();
    return code;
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

    // Every store is read once in key order (every page once). The name store's image (its
    // domain names, which are never dumped, left out) gives each account of the uid walk its
    // passwd record; the other stores' records are found by one merge with it. Each file is
    // then rendered in uid order and written at once, and its writeback started while the next
    // store is read.
    StoreImage passwd;
    int code = passwd.Load(db->pPWDName, true);
    Accounts accounts;
    if (code == 0) code = accounts.Collect(db->pPWDUID, passwd);
    StoreImage shadow;
    if (code == 0) code = shadow.Load(db->pPWDShadow);
    if (code != 0) return code;

    std::vector<size_t> in_passwd(accounts.size());
    for (size_t a = 0; a < accounts.size(); ++a) in_passwd[a] = accounts.passwd(a);
    const std::vector<size_t> in_shadow = accounts.IndexIn(passwd, shadow);
    for (size_t a = 0; a < accounts.size(); ++a) {
        const std::pair<const char*, bool> missing[] = {
            {"pPWDName", in_passwd[a] >= passwd.size()},
            {"pPWDShadow", in_shadow[a] >= shadow.size()}};
        for (const auto& [what, absent] : missing) {
            if (!absent) continue;
            Logf(kLogErr, "%s:%d ORBOBDbGet(pUserDb->%s) [%s] failed. orboerr=0x%04X",
                 __FILE_NAME__, __LINE__, what, accounts.name(a).c_str(), ERR_KEY_NOT_FOUND);
        }
    }
    std::string text;
    Render(passwd, in_passwd, &text);
    code = WriteOut(rw[kPasswd].get(), text);
    text.clear();
    Render(shadow, in_shadow, &text);
    if (code == 0) code = WriteOut(rw[kShadow].get(), text);
    shadow = StoreImage();

    StoreImage misc;
    if (code == 0) code = misc.Load(db->pPWDOrboser);
    if (code == 0) {
        char header[128];
        std::snprintf(header, sizeof header, "#$%s$%d$\n", kUidIndexTag, next_uid);
        text.assign(header);
        text += "# record user misc, format \"user_name:user_privilege:user_mail\"\n";
        Render(misc, accounts.IndexIn(passwd, misc), &text);
        code = WriteOut(rw[kOrboUser].get(), text);
    }
    misc = StoreImage();

    StoreImage smb;
    if (code == 0) code = smb.Load(db->pPWDSMB);
    if (code == 0) {
        text.clear();
        Render(smb, accounts.IndexIn(passwd, smb), &text);
        code = WriteOut(rw[kSmb].get(), text);
    }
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
            const char* path = kUserFileSet.files[t];
            rw[t] = std::make_unique<FileRewrite>(RealPath(path));
            code = StartAccountRewrite(rw[t].get(), path, kNewModes[t], "fail");
        }
        if (code == 0) code = WriteRecords(pDb, rw);
        if (code == 0) {
            std::vector<ORBOBDB*> stores;
            for (const UserStore& s : kUserStores) stores.push_back(pDb->*s.field);
            FileRewrite* const set[kTargets] = {rw[kSmb].get(), rw[kShadow].get(),
                                                rw[kPasswd].get(), rw[kOrboUser].get()};
            const char* failed = nullptr;
            code = CommitAccountDump(kUserFileSet, set, stores, "fsync()", &failed);
            if (code == ERR_DISK_FULL) {
                OBLIB_SET_ERROR(ERR_DISK_FULL);
                code = ERR_WRITE_FAILED;
            } else if (code == ERR_RENAME_FAILED && failed != nullptr) {
                Logf(kLogWarning, "%s:%d rename %s file failed!", __FILE_NAME__, __LINE__, failed);
            }
        }
        if (code != 0) {
            OBLIB_SET_ERROR(code);
            return -1;  // temporary files no record names are removed with their rewrites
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
