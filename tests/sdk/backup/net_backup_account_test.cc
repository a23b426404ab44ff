// The rsync daemon's accounts: the "auth users" list and the secrets file kept in step with a
// network-backup account, the daemon stopped and started around every change.
#include <crypt.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "oblib_error.h"
#include "orbo_backup.h"
#include "simboard.h"
#include "temp_root.h"

namespace {

using orbo::test::TempRoot;

constexpr const char kConf[] = "/etc/rsyncd.conf";
constexpr const char kSecrets[] = "/etc/rsyncd.secrets";

std::string Conf(const std::string& users) {
    return "uid = root\n"
           "auth users = " + users + "\n"
           "secrets file = /etc/rsyncd.secrets\n";
}

class NetBackupAccount : public testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(orbo::sim::BuildBoard(root_.dir(), orbo::sim::BoardSpec{}, &error)) << error;
    }
    // The daemon script's calls ("stop", "start") in order.
    std::vector<std::string> DaemonCalls() const {
        std::vector<std::string> verbs;
        for (const std::string& call : orbo::sim::StandinCalls(root_.dir())) {
            if (call.rfind("S84rsyncd.sh ", 0) == 0) verbs.push_back(call.substr(13));
        }
        return verbs;
    }
    void ExpectSecretsPrivate() const {
        struct stat st {};
        ASSERT_EQ(stat(root_.Path(kSecrets).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0640u);
        EXPECT_EQ(st.st_uid, 0u);
        EXPECT_EQ(st.st_gid, 25u);
    }

    TempRoot root_;
};

TEST_F(NetBackupAccount, RenameReplacesTheListEntryAndTheSecretsLine) {
    root_.Write(kConf, Conf("root,joe"));
    // A file readable by others is made private before it takes the new line.
    root_.Write(kSecrets, "root:r00t\njoe:old|b2xk\nbigjoe:x\n", 0644);
    ASSERT_EQ(ORBONetBackupSetServerPasswd("joe", "jim", "new|bmV3", NETBKP_ACTION_MODIFY), 0);
    EXPECT_EQ(root_.Read(kConf), Conf("root,jim"));
    EXPECT_EQ(root_.Read(kSecrets), "root:r00t\njim:new|bmV3\nbigjoe:x\n");
    ExpectSecretsPrivate();
    EXPECT_EQ(DaemonCalls(), (std::vector<std::string>{"stop", "start"}));
}

// Each case is one call, and each call pauses before the daemon starts again.
struct ListCase {
    const char* name;
    int action;
    const char* old_name;
    const char* new_name;
    std::string users_before;
    std::string users_after;
    const char* secrets_before;
    const char* secrets_after;
};

void PrintTo(const ListCase& c, std::ostream* os) { *os << c.name; }

class NetBackupAccountList : public NetBackupAccount,
                             public testing::WithParamInterface<ListCase> {};

TEST_P(NetBackupAccountList, ChangesTheListAndTheSecrets) {
    const ListCase& c = GetParam();
    root_.Write(kConf, Conf(c.users_before));
    root_.Write(kSecrets, c.secrets_before, 0640);
    ASSERT_EQ(ORBONetBackupSetServerPasswd(c.old_name, c.new_name, "pw", c.action), 0);
    EXPECT_EQ(root_.Read(kConf), Conf(c.users_after));
    EXPECT_EQ(root_.Read(kSecrets), c.secrets_after);
    ExpectSecretsPrivate();
}

std::string ManyUsers(int first, int last) {
    std::string s;
    for (int i = first; i <= last; ++i) s += (s.empty() ? "" : ",") + std::string("backupuser") + std::to_string(i);
    return s;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NetBackupAccountList,
    testing::Values(
        // Listed already: the configuration stays as it is, the secrets line is written anew.
        ListCase{"AddListed", NETBKP_ACTION_ADD, nullptr, "joe", "root,joe", "root,joe",
                 "root:r\njoe:old\n", "root:r\njoe:pw\n"},
        // A list far longer than a line buffer grows; "admin" is the daemon's "root".
        ListCase{"AddAdminToLongList", NETBKP_ACTION_ADD, nullptr, "admin", ManyUsers(1, 40),
                 ManyUsers(1, 40) + ",root", "", "root:pw\n"},
        // Renamed onto a name listed already: one entry and one secrets line, the new ones.
        ListCase{"RenameOntoListed", NETBKP_ACTION_MODIFY, "joe", "jim", "root,joe,jim", "root,jim",
                 "jim:stale\njoe:old\n", "jim:pw\n"},
        ListCase{"DeleteFromLongList", NETBKP_ACTION_DELETE, "backupuser20", nullptr,
                 ManyUsers(1, 20), ManyUsers(1, 19), "backupuser20:x\nbackupuser2:y\n",
                 "backupuser2:y\n"}),
    [](const testing::TestParamInfo<ListCase>& p) { return std::string(p.param.name); });

TEST_F(NetBackupAccount, FirstAccountCreatesTheLinesAndAPrivateSecretsFile) {
    // The simulated appliance's factory configuration lists no account yet.
    const std::string factory = root_.Read(kConf);
    ASSERT_NE(factory.find("uid = root\n"), std::string::npos);
    ASSERT_FALSE(root_.Exists(kSecrets));
    ASSERT_EQ(ORBONetBackupSetServerPasswd(nullptr, "Admin", "pw", NETBKP_ACTION_ADD), 0);
    EXPECT_EQ(root_.Read(kConf), factory + "auth users = root\nsecrets file = /etc/rsyncd.secrets\n");
    EXPECT_EQ(root_.Read(kSecrets), "root:pw\n");
    ExpectSecretsPrivate();
}

TEST_F(NetBackupAccount, AFailedChangeStillStartsTheDaemonAgain) {
    // A configuration that cannot be read fails the change; backups must not stay off.
    ASSERT_EQ(unlink(root_.Path(kConf).c_str()), 0);
    ASSERT_EQ(mkdir(root_.Path(kConf).c_str(), 0755), 0);
    EXPECT_EQ(ORBONetBackupSetServerPasswd(nullptr, "joe", "pw", NETBKP_ACTION_ADD), -1);
    EXPECT_EQ(OBLIBLastErrorGet(), ERR_OPEN_FAILED);
    EXPECT_EQ(DaemonCalls(), (std::vector<std::string>{"stop", "start"}));
    EXPECT_FALSE(root_.Exists(kSecrets));
}

// A change killed while the daemon is down (its pause before the start) leaves the daemon
// stopped; the next operation that reads or changes accounts starts it again, once. A change
// still in its pause is left alone.
TEST_F(NetBackupAccount, AChangeKilledWhileTheDaemonIsDownIsStartedByTheNextOperation) {
    root_.Write(kConf, Conf("root"));
    root_.Write(kSecrets, "root:r00t\n", 0640);
    const pid_t child = fork();
    if (child == 0) {
        _exit(ORBONetBackupSetServerPasswd(nullptr, "joe", "pw|cHc=", NETBKP_ACTION_ADD) == 0
                  ? 0
                  : 1);
    }
    ASSERT_GT(child, 0);
    for (int i = 0; i < 500 && DaemonCalls().empty(); ++i) usleep(10000);
    ASSERT_EQ(DaemonCalls(), std::vector<std::string>{"stop"});
    char passwd[64] = {};
    ASSERT_EQ(ORBONetBackupGetServerPasswd("root", passwd, sizeof passwd), 0);
    EXPECT_EQ(DaemonCalls(), std::vector<std::string>{"stop"});  // its holder is alive

    kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(root_.Exists("/var/run/rsyncd.held"));
    ASSERT_EQ(ORBONetBackupGetServerPasswd("root", passwd, sizeof passwd), 0);
    EXPECT_EQ(DaemonCalls(), (std::vector<std::string>{"stop", "start"}));
    EXPECT_FALSE(root_.Exists("/var/run/rsyncd.held"));
    ASSERT_EQ(ORBONetBackupGetServerPasswd("root", passwd, sizeof passwd), 0);
    EXPECT_EQ(DaemonCalls().size(), 2u);
}

// A change killed while the daemon's stop is still running leaves that stop behind it. The next
// operation starts the daemon only once the stop has ended, so the daemon never ends up stopped
// by a stop that ran after the start.
TEST_F(NetBackupAccount, AStopThatOutlivesItsKilledChangeEndsBeforeTheNextStart) {
    root_.Write(kConf, Conf("root"));
    root_.Write(kSecrets, "root:r00t\n", 0640);
    // Every call of the script takes a while and says when it has ended.
    const std::string desc = root_.Read("/orbosim/board.conf");
    root_.Write("/orbosim/board.conf",
                desc + "\n[standin]\nS84rsyncd.sh.run = sleep 1; echo 'S84rsyncd.sh ended' >> '" +
                    root_.Path("/orbosim/commands.log") + "'\n");
    const pid_t child = fork();
    if (child == 0) {
        _exit(ORBONetBackupSetServerPasswd(nullptr, "joe", "pw|cHc=", NETBKP_ACTION_ADD) == 0
                  ? 0
                  : 1);
    }
    ASSERT_GT(child, 0);
    for (int i = 0; i < 500 && DaemonCalls().empty(); ++i) usleep(10000);
    ASSERT_EQ(DaemonCalls(), std::vector<std::string>{"stop"});  // and the stop still runs
    kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);

    char passwd[64] = {};
    ASSERT_EQ(ORBONetBackupGetServerPasswd("root", passwd, sizeof passwd), 0);
    EXPECT_EQ(DaemonCalls(), (std::vector<std::string>{"stop", "ended", "start", "ended"}));
    EXPECT_FALSE(root_.Exists("/var/run/rsyncd.held"));
}

TEST_F(NetBackupAccount, BadArgumentsTouchNothing) {
    struct {
        const char *old_name, *new_name, *passwd;
        int action;
    } cases[] = {
        {nullptr, "joe", nullptr, NETBKP_ACTION_ADD},   {nullptr, nullptr, "pw", NETBKP_ACTION_ADD},
        {nullptr, "jim", "pw", NETBKP_ACTION_MODIFY},   {"joe", "jim", nullptr, NETBKP_ACTION_MODIFY},
        {nullptr, nullptr, nullptr, NETBKP_ACTION_DELETE}, {"joe", "jim", "pw", 4},
        {nullptr, "jo:e", "pw", NETBKP_ACTION_ADD},     {nullptr, "jo,e", "pw", NETBKP_ACTION_ADD},
        {nullptr, "joe", "p\nw", NETBKP_ACTION_ADD},    {nullptr, "", "pw", NETBKP_ACTION_ADD},
    };
    for (const auto& c : cases) {
        OBLIBLastErrorSetCode(0);
        EXPECT_EQ(ORBONetBackupSetServerPasswd(c.old_name, c.new_name, c.passwd, c.action), -1);
        EXPECT_EQ(OBLIBLastErrorGet(), ERR_BAD_PARAMETERS);
    }
    EXPECT_TRUE(DaemonCalls().empty());
    EXPECT_FALSE(root_.Exists(kSecrets));
}

TEST_F(NetBackupAccount, GetServerPasswdReadsTheAccountsOwnLine) {
    root_.Write(kSecrets, "bigjoe:wrong\nroot:r00t|cm9vdA==\njoe:a:b\nlong:" + std::string(5000, 'x') + "\n",
                0640);
    char buf[16];
    ASSERT_EQ(ORBONetBackupGetServerPasswd("joe", buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "a:b");  // everything after the first colon
    ASSERT_EQ(ORBONetBackupGetServerPasswd("admin", buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "r00t|cm9vdA==");
    std::string big(5001, '\0');
    ASSERT_EQ(ORBONetBackupGetServerPasswd("long", big.data(), static_cast<int>(big.size())), 0);
    EXPECT_EQ(std::string(big.c_str()), std::string(5000, 'x'));

    EXPECT_EQ(ORBONetBackupGetServerPasswd("long", buf, sizeof buf), -1);
    EXPECT_EQ(OBLIBLastErrorGet(), ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(ORBONetBackupGetServerPasswd("ann", buf, sizeof buf), -1);
    EXPECT_EQ(OBLIBLastErrorGet(), ERR_KEY_NOT_FOUND);
}

TEST_F(NetBackupAccount, DelSecretRemovesOnlyTheAccountsLine) {
    EXPECT_EQ(NetBackupDelSecret("joe"), -1);
    EXPECT_EQ(OBLIBLastErrorGet(), ERR_STAT_FAILED);
    root_.Write(kSecrets, "bigjoe:1\njoe:2\njoey:3\n", 0640);
    EXPECT_EQ(NetBackupDelSecret("joe"), 0);
    EXPECT_EQ(root_.Read(kSecrets), "bigjoe:1\njoey:3\n");
    EXPECT_EQ(NetBackupDelSecret("joe"), 0);  // a missing line is no error
    EXPECT_EQ(root_.Read(kSecrets), "bigjoe:1\njoey:3\n");
    struct stat st {};
    ASSERT_EQ(stat(root_.Path(kSecrets).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST(NetBkpCryptPass, IsTheDesCryptWithTheSystemsSalt) {
    char out[14];
    ASSERT_EQ(ORBONetBkpCryptPass("secret", out, sizeof out), 0);
    // Stored credentials are checked against this value: the salt must never change.
    EXPECT_STREQ(out, "nbocPNVdrIb82");
    EXPECT_STREQ(out, crypt("secret", out));
    char small[13] = "left";
    EXPECT_EQ(ORBONetBkpCryptPass("secret", small, sizeof small), -1);
    EXPECT_EQ(OBLIBLastErrorGet(), ERR_BUFFER_TOO_SMALL);
    EXPECT_STREQ(small, "");
    EXPECT_EQ(ORBONetBkpCryptPass(nullptr, out, sizeof out), -1);
    EXPECT_EQ(OBLIBLastErrorGet(), ERR_BAD_PARAMETERS);
}

TEST(NetBackupIsReservedName, RootAdminAndRsyncInAnyCase) {
    for (const char* name : {"root", "ADMIN", "Rsync"}) EXPECT_EQ(NetBackupIsReservedName(name), 1) << name;
    for (const char* name : {"rooted", "", "joe", "rsyn"}) EXPECT_EQ(NetBackupIsReservedName(name), 0) << name;
    EXPECT_EQ(NetBackupIsReservedName(nullptr), 0);
}

}  // namespace
