// Account operations through the C interface on a simulated appliance: reading accounts and
// their SMB hashes, batches of new, updated and renamed accounts with everything a rename
// reaches (group members, share lists, the FTP chroot list, home folders, the AppleTalk guest
// setting), copying hashes in, and the counts; the files written are checked by pwck -r,
// grpck -r and testparm -s.
#include <crypt.h>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "oblib.h"
#include "simboard.h"
#include "temp_root.h"
#include "user_db_support.h"

namespace {

using namespace orbo::test;

constexpr const char kSmbConf[] = "/usr/orbo/etc/smb.conf";
constexpr const char kChroot[] = "/usr/orbo/etc/ftpchroot.conf";
constexpr const char kAfpd[] = "/usr/orbo/etc/afpd.conf";

ino_t Inode(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

bool HasLine(const std::string& text, const std::string& line) {
    for (const std::string& l : Lines(text)) {
        if (l == line) return true;
    }
    return false;
}

bool HasLineStarting(const std::string& text, const std::string& prefix) {
    for (const std::string& l : Lines(text)) {
        if (l.rfind(prefix, 0) == 0) return true;
    }
    return false;
}

// A record for a batch; freed by the fixture.
class UserOps : public ::testing::Test {
  protected:
    void SetUp() override {
        orbo::sim::BoardSpec spec;
        spec.accounts.generated_users = 12;
        spec.accounts.generated_groups = 4;
        spec.accounts.generated_shares = 2;
        std::string error;
        ASSERT_TRUE(orbo::sim::BuildBoard(root_.dir(), spec, &error)) << error;
    }
    void TearDown() override {
        for (ORBOUSER* u : made_) std::free(u);
    }
    ORBOUSER* User(const char* name, const char* password, int uid = -1) {
        ORBOUSER* u = MakeUser(name, password, uid);
        u->gid = -1;
        made_.push_back(u);
        return u;
    }
    // The stored record of an account (the fixture frees it).
    ORBOUSER* Get(const char* name) {
        ORBOUSER* u = nullptr;
        if (ORBOUserGet(name, &u) != 0) {
            std::free(u);
            return nullptr;
        }
        made_.push_back(u);
        return u;
    }
    int Set(const std::vector<const char*>& old_names, const std::vector<ORBOUSER*>& users) {
        return ORBOUserSetMulti(old_names.data(), users.data(), static_cast<int>(users.size()));
    }
    std::string Read(const char* path) const { return root_.Read(path); }
    // `groups`: the group file was rewritten by the library (the board's own lists the mail
    // service's group member "smmsp", which has no account).
    void ExpectCheckersAgree(bool groups = false) {
        for (const std::string& p :
             PwckProblems(root_.Path("/etc/passwd"), root_.Path("/etc/shadow"))) {
            ADD_FAILURE() << "pwck: " << p;
        }
        if (groups) {
            for (const std::string& p : GrpckProblems(root_)) ADD_FAILURE() << "grpck: " << p;
        }
        EXPECT_FALSE(Testparm(root_.Path(kSmbConf)).empty());
    }

    TempRoot root_;
    std::vector<ORBOUSER*> made_;
};

TEST_F(UserOps, SmbHashBuffersMustHoldExactlyThirtyThreeBytes) {
    char lm[40];
    char nt[40];
    const struct { int lm, nt; } bad[] = {{32, 33}, {34, 33}, {33, 32}, {33, 34}};
    for (const auto& c : bad) {
        EXPECT_EQ(ORBOUserGetSmbPasswd("user0001", lm, c.lm, nt, c.nt), -1);
        EXPECT_EQ(OBLIBLastErrorGet(), ERR_BAD_PARAMETERS);
    }
    ASSERT_EQ(ORBOUserGetSmbPasswd("USER0001", lm, 33, nt, 33), 0);
    EXPECT_EQ(std::strlen(nt), 32u);
    EXPECT_TRUE(HasLineStarting(Read("/usr/orbo/etc/private/smbpasswd"),
                                std::string("user0001:1026:") + lm + ":" + nt + ":"));
    EXPECT_EQ(ORBOUserGetSmbPasswd("nosuchuser", lm, 33, nt, 33), -1);
    EXPECT_EQ(OBLIBLastErrorGet(), ERR_USER_NOT_FOUND);
}

TEST_F(UserOps, TwoNewAccountsOfOneNameStoreTheFirst) {
    ORBOUSER* first = User("twin", "first-pw");
    ORBOUSER* second = User("Twin", "second-pw");
    ASSERT_EQ(Set({nullptr, nullptr}, {first, second}), 0);
    EXPECT_EQ(OBLIBLastErrorGet(), ERR_USER_EXISTS);
    ORBOUSER* stored = Get("TWIN");
    ASSERT_NE(stored, nullptr);
    EXPECT_STREQ(stored->szName, "twin");
    EXPECT_EQ(stored->uid, 1026 + 12);  // the counter's next uid
    EXPECT_EQ(stored->gid, 100);
    EXPECT_TRUE(root_.Exists("/volume1/homes/twin"));
    struct stat st {};
    ASSERT_EQ(stat(root_.Path("/volume1/homes/twin").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, static_cast<uid_t>(stored->uid));
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    ExpectCheckersAgree();
}

TEST_F(UserOps, CaseOnlyRenameKeepsUidAndReachesEveryList) {
    // user0003 is in group0003, on the FTP chroot list, and here in two shares' write lists.
    ASSERT_GT(OBLIBFileReplaceSubStr(kSmbConf, "admin,nobody", "admin,user0003,nobody"), 0);
    ASSERT_NE(Get("user0003"), nullptr);
    const int uid = Get("user0003")->uid;
    ORBOUSER* renamed = User("User0003", "pw-user0003!", -1);
    ASSERT_EQ(Set({"user0003"}, {renamed}), 0);

    EXPECT_EQ(Get("user0003")->uid, uid);
    EXPECT_STREQ(Get("user0003")->szName, "User0003");
    EXPECT_STREQ(Get("user0003")->szHome, "/var/services/homes/User0003");
    for (const char* file :
         {"/etc/passwd", "/etc/shadow", "/etc/orbouser.conf", "/usr/orbo/etc/private/smbpasswd"}) {
        EXPECT_TRUE(HasLineStarting(Read(file), "User0003:")) << file;
        EXPECT_FALSE(HasLineStarting(Read(file), "user0003:")) << file;
    }
    EXPECT_TRUE(HasLineStarting(Read("/etc/group"), "group0003:x:65538:nobody,User0003,"));
    const auto shares = Testparm(root_.Path(kSmbConf));
    ASSERT_FALSE(shares.empty());
    EXPECT_NE(shares.at("homes").at("write list").find("User0003"), std::string::npos);
    EXPECT_EQ(Read(kSmbConf).find("user0003"), std::string::npos);
    EXPECT_TRUE(HasLine(Read(kChroot), "User0003"));
    EXPECT_FALSE(HasLine(Read(kChroot), "user0003"));
    EXPECT_TRUE(root_.Exists("/volume1/homes/User0003"));
    EXPECT_FALSE(root_.Exists("/volume1/homes/user0003"));
    ExpectCheckersAgree(true);
}

TEST_F(UserOps, RenameOntoAnExistingNameIsRefusedAndNothingIsDumped) {
    const ino_t before = Inode(root_.Path("/etc/passwd"));
    const std::string text = Read("/etc/passwd");
    ORBOUSER* onto = User("user0002", "pw");
    EXPECT_EQ(Set({"user0001"}, {onto}), -1);
    EXPECT_EQ(OBLIBLastErrorGet(), ERR_USER_EXISTS);
    // A batch whose every account fails returns -1 and leaves the files as they were.
    ORBOUSER* bad = User("bad:name", "pw");
    ORBOUSER* missing = User("newname", "pw");
    EXPECT_EQ(Set({nullptr, "nosuchuser", "user0001"}, {bad, missing, nullptr}), -1);
    EXPECT_EQ(Inode(root_.Path("/etc/passwd")), before);
    EXPECT_EQ(Read("/etc/passwd"), text);
    EXPECT_NE(Get("user0001"), nullptr);
}

TEST_F(UserOps, NamesThatWouldBreakALineAreRefusedByTheDatabase) {
    const std::string text = Read("/etc/passwd");
    for (const char* name : {"bad:name", "bad\nname", "bad\rname", "x:0:0::/root:/bin/sh"}) {
        ORBOUSER* u = User(name, "pw");
        EXPECT_EQ(Set({nullptr}, {u}), -1) << name;
        EXPECT_EQ(OBLIBLastErrorGet(), ERR_BAD_USER) << name;
        ORBOUSER* via_rename = User(name, "pw");
        EXPECT_EQ(Set({"user0004"}, {via_rename}), -1) << name;
    }
    EXPECT_EQ(Read("/etc/passwd"), text);
}

TEST_F(UserOps, GuestPasswordSwitchesTheAppleTalkModule) {
    const struct {
        const char* password;
        const char* module;
        const char* other;
    } cases[] = {{"secret", "uams_noguest.so", "uams_guest.so"},
                 {"", "uams_guest.so", "uams_noguest.so"}};
    for (const auto& c : cases) {
        ORBOUSER* guest = User("guest", c.password, 1025);
        ASSERT_EQ(Set({"guest"}, {guest}), 0) << c.password;
        const std::string afpd = Read(kAfpd);
        EXPECT_NE(afpd.find("-uamlist uams_dhx.so," + std::string(c.module)), std::string::npos);
        EXPECT_EQ(afpd.find("," + std::string(c.other)), std::string::npos);
        EXPECT_NE(afpd.find("# AppleTalk file service\n"), std::string::npos);
    }
    // Without a "-uamlist" line the file is left as it is.
    root_.Write(kAfpd, "# uams_guest.so\n- -tcp\n");
    const ino_t before = Inode(root_.Path(kAfpd));
    ORBOUSER* guest = User("guest", "secret", 1025);
    ASSERT_EQ(Set({"guest"}, {guest}), 0);
    EXPECT_EQ(Inode(root_.Path(kAfpd)), before);
    EXPECT_EQ(Read(kAfpd), "# uams_guest.so\n- -tcp\n");
}

TEST_F(UserOps, FtpChrootListFollowsRenamesOfListedAccountsOnly) {
    ORBOUSER* listed = User("newsix", "pw");
    ASSERT_EQ(Set({"user0006"}, {listed}), 0);
    EXPECT_TRUE(HasLine(Read(kChroot), "newsix"));
    EXPECT_FALSE(HasLine(Read(kChroot), "user0006"));
    const std::string text = Read(kChroot);
    const ino_t before = Inode(root_.Path(kChroot));
    ORBOUSER* unlisted = User("newone", "pw");
    ASSERT_EQ(Set({"user0001"}, {unlisted}), 0);
    EXPECT_EQ(Inode(root_.Path(kChroot)), before);
    EXPECT_EQ(Read(kChroot), text);
}

TEST_F(UserOps, FtpChrootListOperations) {
    root_.Write(kChroot, "# kept out\nAlice\n\nbob\n", 0640);
    OBLIBSzList* list = PslOBLIBSzListAlloc(0);
    ASSERT_EQ(ORBOFTPEnumChrootUser(&list), 2);
    OBLIBSzListClear(list);
    OBLIBSzListPush(&list, "ALICE");
    OBLIBSzListPush(&list, "carol");
    OBLIBSzListPush(&list, "Carol");
    ASSERT_EQ(ORBOFTPAddChrootUser(list), 0);
    EXPECT_EQ(Read(kChroot), "Alice\nbob\ncarol\n");
    struct stat st {};
    ASSERT_EQ(stat(root_.Path(kChroot).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);  // the rewrite keeps the mode
    ASSERT_EQ(ORBOFTPDeleteChrootUser(list), 0);
    EXPECT_EQ(Read(kChroot), "bob\n");
    OBLIBSzListPush(&list, "evil\nroot");
    EXPECT_EQ(ORBOFTPAddChrootUser(list), -1);
    EXPECT_EQ(OBLIBLastErrorGet(), ERR_BAD_PARAMETERS);
    EXPECT_EQ(Read(kChroot), "bob\n");
    OBLIBSzListFree(list);
    // A missing list is empty, is created by an add, and needs no delete.
    std::remove(root_.Path(kChroot).c_str());
    OBLIBSzList* one = PslOBLIBSzListAlloc(0);
    OBLIBSzListPush(&one, "dave");
    EXPECT_EQ(ORBOFTPDeleteChrootUser(one), 0);
    EXPECT_FALSE(root_.Exists(kChroot));
    EXPECT_EQ(ORBOFTPAddChrootUser(one), 0);
    EXPECT_EQ(Read(kChroot), "dave\n");
    OBLIBSzListFree(one);
}

TEST_F(UserOps, HomeFolderRenameTakesNoShellAndReplacesNothing) {
    // A name with spaces and shell characters that a user name may hold moves as one path.
    ORBOUSER* spaced = User("John Smith. -x", "pw");
    ASSERT_EQ(Set({"user0001"}, {spaced}), 0);
    EXPECT_TRUE(root_.Exists("/volume1/homes/John Smith. -x"));
    EXPECT_FALSE(root_.Exists("/volume1/homes/user0001"));
    // A folder already at the new name is never replaced: the old one stays where it was.
    root_.Write("/volume1/homes/taken/keep", "mine");
    ORBOUSER* taken = User("taken", "pw");
    ASSERT_EQ(Set({"user0002"}, {taken}), 0);
    EXPECT_EQ(Read("/volume1/homes/taken/keep"), "mine");
    EXPECT_TRUE(root_.Exists("/volume1/homes/user0002"));
}

TEST_F(UserOps, HomeFoldersNeverLeaveTheHomesShare) {
    // A link at the new account's folder is not followed by the owner change.
    const std::string outside = root_.Path("/volume1/outside");
    mkdir(outside.c_str(), 0755);
    ASSERT_EQ(symlink(outside.c_str(), root_.Path("/volume1/homes/linked").c_str()), 0);
    ORBOUSER* linked = User("linked", "pw");
    ASSERT_EQ(Set({nullptr}, {linked}), 0);
    struct stat st {};
    ASSERT_EQ(stat(outside.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    // "." and ".." are account names, but never folder names.
    const std::string volume = root_.Path("/volume1");
    ORBOUSER* dots = User("..", "pw");
    ASSERT_EQ(Set({nullptr}, {dots}), 0);
    ASSERT_EQ(stat(volume.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
}

TEST_F(UserOps, UpdateKeepsTheUidAndChangesTheRecord) {
    ORBOUSER* u = User("user0005", "new-password");
    u->privilege = 1;
    ASSERT_EQ(Set({"USER0005"}, {u}), 0);
    ORBOUSER* stored = Get("user0005");
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(stored->uid, 1030);
    EXPECT_EQ(stored->privilege, 1);
    EXPECT_STRNE(stored->szPasswd, "");
    EXPECT_TRUE(HasLine(Read(kChroot), "user0006"));
    ExpectCheckersAgree();
}

// A batch makes its password hashes ahead, several at once: each account still gets the hash of
// its own password, with its old salt when it had one (libcrypt checks), also where two accounts
// share a password.
TEST_F(UserOps, EveryAccountOfABatchGetsTheHashOfItsOwnPassword) {
    // "$1$", the salt, "$".
    const auto salt = [](const std::string& hash) { return hash.substr(0, hash.find('$', 3) + 1); };
    const std::string old_salt = salt(Get("user0003")->szPasswd);
    ASSERT_EQ(old_salt.rfind("$1$", 0), 0u) << old_salt;
    const std::vector<std::pair<const char*, const char*>> accounts = {
        {"user0001", "pw-one"},  {"user0002", "pw-two"}, {"user0003", "pw-one"},
        {"user0004", "pw-four"}, {"gina", "pw-gina"},    {"hal", "pw-one"}};
    std::vector<const char*> old_names;
    std::vector<ORBOUSER*> users;
    for (const auto& [name, password] : accounts) {
        old_names.push_back(std::string(name).rfind("user", 0) == 0 ? name : nullptr);
        users.push_back(User(name, password));
    }
    ASSERT_EQ(Set(old_names, users), 0);
    for (const auto& [name, password] : accounts) {
        const ORBOUSER* stored = Get(name);
        ASSERT_NE(stored, nullptr) << name;
        const std::string hash = stored->szPasswd;
        const char* again = crypt(password, hash.c_str());
        ASSERT_NE(again, nullptr) << name;
        EXPECT_EQ(again, hash) << name;
    }
    EXPECT_EQ(salt(Get("user0003")->szPasswd), old_salt);
    ExpectCheckersAgree();
}

TEST_F(UserOps, SetPasswdSkipsAccountsWithoutAShadowRecord) {
    std::string shadow;
    for (const std::string& l : Lines(Read("/etc/shadow"))) {
        if (l.rfind("user0002:", 0) != 0) shadow += l + "\n";
    }
    root_.Write("/etc/shadow", shadow, 0600);
    ORBOUSER* lonely = User("user0002", "");
    ORBOUSER* other = User("user0001", "");
    const char* hash[] = {"$1$abcdefgh$0123456789012345678901",
                          "$1$abcdefgh$0123456789012345678901"};
    const char* lm[] = {"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"};
    const char* nt[] = {"BBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBB", "BBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBB"};
    ORBOUSER* only[] = {lonely};
    EXPECT_EQ(ORBOUserSetPasswd(only, hash, lm, nt, 1), -1);
    ORBOUSER* both[] = {lonely, other};
    ASSERT_EQ(ORBOUserSetPasswd(both, hash, lm, nt, 2), 0);
    EXPECT_TRUE(HasLineStarting(Read("/etc/shadow"), std::string("user0001:") + hash[1] + ":"));
    EXPECT_TRUE(HasLineStarting(Read("/usr/orbo/etc/private/smbpasswd"),
                                std::string("user0001:1026:") + lm[1] + ":" + nt[1] + ":[U"));
    // A value that would add a field is refused before anything is stored.
    const std::string before = Read("/etc/shadow");
    const char* forged[] = {"x:0:0", "y"};
    EXPECT_EQ(ORBOUserSetPasswd(both, forged, lm, nt, 2), -1);
    EXPECT_EQ(OBLIBLastErrorGet(), ERR_BAD_PARAMETERS);
    EXPECT_EQ(Read("/etc/shadow"), before);
}

TEST_F(UserOps, ListsAndCounts) {
    ORBOLOCALUSERINFO* head = nullptr;
    const int n = ORBOLocalUserInfoEnum(&head);
    ASSERT_GT(n, 0);
    int walked = 0;
    bool saw_admin = false;
    for (ORBOLOCALUSERINFO* p = head; p != nullptr; p = p->pNext, ++walked) {
        EXPECT_GE(p->uid, 1024);
        if (std::strcmp(p->szName, "admin") == 0) saw_admin = p->gid == 101;
    }
    ORBOLocalUserInfoFree(head);
    EXPECT_EQ(walked, n);
    EXPECT_TRUE(saw_admin);
    EXPECT_EQ(ORBOUserTotalNum(ORBO_USER_ENUM_LOCAL), n);
    EXPECT_EQ(ORBOUserTotalNum(ORBO_USER_ENUM_SHARE_DOMAIN), -1);
    EXPECT_EQ(OBLIBLastErrorGet(), ERR_BAD_PARAMETERS);
    const struct {
        const char* line;
        int expected;
    } cases[] = {{"maxaccounts=\"64\"\n", 64 - n},
                 {"maxaccounts=\"\"\n", 0},
                 {"maxaccounts=\"3\"\n", 0},
                 {"other=\"1\"\n", -1}};
    for (const auto& c : cases) {
        root_.Write("/etc.defaults/orboinfo.conf", c.line);
        EXPECT_EQ(ORBOUserGetAvailableNum(), c.expected) << c.line;
    }
}

TEST_F(UserOps, BatchSignalsTheDownloadSchedulerWhenTheServiceExists) {
    // A stand-in scheduler: exits 0 on SIGUSR1, 1 when nothing comes within a few seconds.
    sigset_t usr1;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    sigprocmask(SIG_BLOCK, &usr1, nullptr);
    const pid_t scheduler = fork();
    if (scheduler == 0) {
        const struct timespec wait = {5, 0};
        _exit(sigtimedwait(&usr1, nullptr, &wait) == SIGUSR1 ? 0 : 1);
    }
    sigprocmask(SIG_UNBLOCK, &usr1, nullptr);
    root_.Write("/var/run/scheduler.pid", std::to_string(scheduler) + "\n");
    root_.Write("/etc.defaults/orboinfo.conf", "support_download=\"YES\"\n");
    // The signal goes out even when no account is stored.
    ORBOUSER* taken = User("user0001", "pw");
    EXPECT_EQ(Set({nullptr}, {taken}), -1);
    int status = 0;
    ASSERT_EQ(waitpid(scheduler, &status, 0), scheduler);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // Without the service, or with the scheduler gone, a batch goes on as usual.
    ORBOUSER* fresh = User("fresh", "pw");
    EXPECT_EQ(Set({nullptr}, {fresh}), 0);
}

TEST_F(UserOps, NetworkBackupAccountsKeepTheirCredential) {
    const auto secret_of = [&](const std::string& name) {
        for (const std::string& l : Lines(Read("/etc/rsyncd.secrets"))) {
            if (l.rfind(name + ":", 0) == 0) return l.substr(name.size() + 1);
        }
        return std::string();
    };
    ORBOUSER* rsync = User("rsync", "backup-pw");
    ASSERT_EQ(Set({nullptr}, {rsync}), 0);
    const std::string credential = secret_of("rsync");
    char hash[16];
    ASSERT_EQ(ORBONetBkpCryptPass("backup-pw", hash, sizeof hash), 0);
    ASSERT_EQ(credential.rfind(std::string(hash) + "|", 0), 0u) << credential;
    // After the "|": the Base64 text of the scrambled password.
    const std::string encoded = credential.substr(std::strlen(hash) + 1);
    unsigned char decoded[64] = {};
    int n = sizeof decoded;
    ASSERT_EQ(OBLIBBase64Decode(encoded.c_str(), static_cast<int>(encoded.size()), decoded, &n), 1);
    unsigned char scrambled[64] = {};
    ASSERT_EQ(ORBOStrCrypt("backup-pw", scrambled, sizeof scrambled), 0);
    ASSERT_EQ(n, 9);
    EXPECT_EQ(std::memcmp(decoded, scrambled, 9), 0);
    EXPECT_NE(Read("/etc/rsyncd.conf").find("rsync"), std::string::npos);
    ORBOGROUP* smmsp = nullptr;
    ASSERT_EQ(ORBOGroupGet("smmsp", &smmsp), 0);
    bool member = false;
    for (char** m = smmsp->members; *m != nullptr; ++m)
        member = member || std::strcmp(*m, "rsync") == 0;
    EXPECT_TRUE(member);
    std::free(smmsp);
    // Saved again with its stored hash as the password: the credential stays as it was.
    ORBOUSER* same = User("rsync", Get("rsync")->szPasswd);
    ASSERT_EQ(Set({"rsync"}, {same}), 0);
    EXPECT_EQ(secret_of("rsync"), credential);
    // Renamed to an ordinary name: no longer a backup account.
    ORBOUSER* plain_user = User("mirror", "other-pw");
    ASSERT_EQ(Set({"rsync"}, {plain_user}), 0);
    EXPECT_EQ(secret_of("rsync"), "");
    EXPECT_EQ(secret_of("mirror"), "");
    const std::string log = Read("/var/log/messages");
    EXPECT_EQ(log.find("backup-pw"), std::string::npos);
    EXPECT_EQ(log.find(credential), std::string::npos);
}

TEST(UserListConfig, RenamesWholeUserEntries) {
    OBLIBSzHash* map = OBLIBSzHashAlloc(0);
    OBLIBSzHashSetValue(&map, "ALICE", "alice2");
    OBLIBSzHashSetValue(&map, "B\xC3\x96RN", "bjorn");
    const struct {
        const char* in;
        int rc;
        const char* out;
    } cases[] = {{"", 0, ""},
                 {"bob,@alice", 0, "bob,@alice"},
                 {"Alice,,bob,@alice,b\xC3\xB6rn", 1, "alice2,bob,@alice,bjorn"},
                 {"aliceX,xalice", 0, "aliceX,xalice"}};
    for (const auto& c : cases) {
        char* out = nullptr;
        int size = 0;
        EXPECT_EQ(ORBOUserModifyListConfig(c.in, &out, &size, map), c.rc) << c.in;
        EXPECT_STREQ(out, c.out);
        if (c.rc == 1) {
            EXPECT_EQ(size, static_cast<int>(std::strlen(c.out) + 1));
            std::free(out);
        } else {
            EXPECT_EQ(out, c.in);
        }
    }
    OBLIBSzHashFree(map);
}

TEST_F(UserOps, BatchesOfNewRenamedAndUpdatedAccountsLeaveConsistentFiles) {
    ASSERT_GT(OBLIBFileReplaceSubStr(kSmbConf, "admin,nobody", "admin,user0009,nobody"), 0);
    std::vector<ORBOUSER*> fresh;
    std::vector<const char*> none;
    for (const char* name : {"ann", "Ben", "carl", "dora", "eve"}) {
        fresh.push_back(User(name, (std::string("pw-") + name).c_str()));
        none.push_back(nullptr);
    }
    ASSERT_EQ(Set(none, fresh), 0);
    // Renames (one of letter case only), an update, and a new account in one batch.
    ORBOUSER* a = User("Ann", "pw-ann");
    ORBOUSER* b = User("nine", "pw-nine");
    ORBOUSER* c = User("carl", "changed");
    ORBOUSER* d = User("frank", "pw-frank");
    ASSERT_EQ(Set({"ann", "user0009", "CARL", nullptr}, {a, b, c, d}), 0);

    const std::string passwd = Read("/etc/passwd");
    for (const char* name : {"Ann:", "Ben:", "carl:", "dora:", "eve:", "frank:", "nine:"}) {
        EXPECT_TRUE(HasLineStarting(passwd, name)) << name;
    }
    EXPECT_FALSE(HasLineStarting(passwd, "ann:"));
    EXPECT_FALSE(HasLineStarting(passwd, "user0009:"));
    EXPECT_EQ(Get("nine")->uid, 1026 + 8);
    EXPECT_EQ(Get("Ann")->uid, 1026 + 12);
    // user0009 was in group0002 (2, 9, ...), on the FTP chroot list, and in two share lists.
    EXPECT_NE(Read("/etc/group").find(",nine,"), std::string::npos);
    EXPECT_EQ(Read("/etc/group").find("user0009"), std::string::npos);
    EXPECT_TRUE(HasLine(Read(kChroot), "nine"));
    EXPECT_EQ(Read(kSmbConf).find("user0009"), std::string::npos);
    const auto shares = Testparm(root_.Path(kSmbConf));
    ASSERT_FALSE(shares.empty());
    EXPECT_NE(shares.at("usbbackup").at("write list").find("nine"), std::string::npos);
    for (const char* home : {"Ann", "Ben", "carl", "dora", "eve", "frank", "nine"}) {
        EXPECT_TRUE(root_.Exists(std::string("/volume1/homes/") + home)) << home;
    }
    EXPECT_FALSE(root_.Exists("/volume1/homes/ann"));
    EXPECT_FALSE(root_.Exists("/volume1/homes/user0009"));
    EXPECT_NE(Read(kAfpd).find("uams_guest.so"), std::string::npos);
    // The cache and the files agree after a rebuild from the files.
    ASSERT_EQ(ORBOUserDBRebuild(), 0);
    EXPECT_STREQ(Get("ann")->szName, "Ann");
    // No password reaches the system log, whatever went wrong on the way.
    const std::string log = Read("/var/log/messages");
    for (const char* secret : {"pw-ann", "pw-nine", "changed", "pw-frank", "pw-Ben"}) {
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;
    }
    ExpectCheckersAgree(true);
}

// A domain member at directory scale: 2,047 local accounts and 65,536 domain accounts, through the
// ordinary account operations. The dumped files still pass pwck, the caches db5.3_verify, no domain
// account reaches the local files, and local and domain names are both found.
TEST(AccountsAtScale, AMemberWithManyDomainAccountsKeepsItsFilesSound) {
    TempRoot root;
    orbo::sim::BoardSpec spec;
    spec.accounts.generated_users = 2040;
    spec.accounts.security = "domain";
    spec.accounts.domain_users = 65536;
    std::string error;
    ASSERT_TRUE(orbo::sim::BuildBoard(root.dir(), spec, &error)) << error;

    ORBOUSER* u = nullptr;
    for (const std::string& name :
         {orbo::sim::GeneratedUserName(2040), orbo::sim::GeneratedDomainUserName(3),
          orbo::sim::GeneratedDomainUserName(65536)}) {
        ASSERT_EQ(ORBOUserGet(name.c_str(), &u), 0) << name << std::hex << OBLIBLastErrorGet();
        EXPECT_EQ(u->userType,
                  name.find('\\') == std::string::npos ? ORBO_USER_LOCAL : ORBO_USER_DOMAIN);
    }

    // One new account; a batch changes a hundred accounts and renames one of them.
    ORBOUSER* fresh = MakeUser("newcomer", "pw-newcomer", -1);
    ASSERT_EQ(ORBOUserSet(nullptr, fresh), 0) << std::hex << OBLIBLastErrorGet();
    std::free(fresh);
    std::vector<std::string> names;
    std::vector<ORBOUSER*> changes;
    for (int i = 0; i < 100; ++i) {
        names.push_back(orbo::sim::GeneratedUserName(1 + i * 20));
        ASSERT_EQ(ORBOUserGet(names.back().c_str(), &u), 0);
        const std::string new_name = i == 0 ? "renamed" : names.back();
        ORBOUSER* c = MakeUser(new_name.c_str(), "pw-changed", u->uid, "Changed");
        changes.push_back(c);
    }
    std::vector<const char*> old_names;
    for (const std::string& n : names) old_names.push_back(n.c_str());
    ASSERT_EQ(ORBOUserSetMulti(old_names.data(), changes.data(), 100), 0)
        << std::hex << OBLIBLastErrorGet();
    for (ORBOUSER* c : changes) std::free(c);

    ASSERT_EQ(ORBOUserGet("renamed", &u), 0);
    EXPECT_STREQ(u->szGecos, "Changed");
    ASSERT_EQ(ORBOUserGet("newcomer", &u), 0);
    EXPECT_EQ(u->uid, 1026 + 2040);  // the one after the highest in use
    ASSERT_EQ(ORBOUserGet(orbo::sim::GeneratedDomainUserName(40000).c_str(), &u), 0);
    std::free(u);

    const std::string passwd = root.Read("/etc/passwd");
    EXPECT_EQ(Lines(passwd).size(), 2048u);
    EXPECT_EQ(passwd.find('\\'), std::string::npos);
    EXPECT_TRUE(PwckProblems(root.Path("/etc/passwd"), root.Path("/etc/shadow")).empty());
    for (const char* suffix :
         {".name.0844", ".misc.0844", ".shadow.0844", ".smb.0844", ".uid.0844"})
        EXPECT_TRUE(DbVerified(root.Path("/tmp/.db.user") + suffix)) << suffix;
}

}  // namespace
