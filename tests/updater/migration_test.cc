// The configuration migration in-process: the flags from the installed build against the gate
// table, the bonded-interface test, the setting and service steps one by one, and the
// configuration snapshot.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "analysis.h"
#include "appliance.h"
#include "context.h"
#include "cut_file_set.h"
#include "migration/config_snapshot.h"
#include "migration/migration.h"
#include "migration/steps.h"
#include "orbo_user.h"

namespace {

namespace fs = std::filesystem;
using orbo::sim::BoardSpec;
using orbo::test::AcceptableVersion;
using orbo::test::Appliance;

// The step numbers whose rows are due with the context's flags.
std::vector<int> DueSteps() {
    // Walks the table in its own order, so the numbers come out as the table lists them. A step
    // with two rows that are both due shows up twice.
    std::vector<int> steps;
    for (const MigrationStep& s : UPDTMigrationSteps()) {
        // UPDTStepDue reads gUpdateContext, so FlagsFor has to run first.
        if (UPDTStepDue(s)) steps.push_back(s.number);
    }
    return steps;
}

// The flags are cleared first, so the returned value holds only what UPDTSetConfigFlags sets for
// this build. They are left in the context for DueSteps.
uint32_t FlagsFor(int build) {
    gUpdateContext.migrationFlags = 0;
    UPDTSetConfigFlags(build);
    return gUpdateContext.migrationFlags;
}

// ---- Flags from the installed build ------------------------------------------------------------

// The gates as the migration table states them, written out independently of the program's.
struct SpecGate {
    // Label for failure messages. "9 bit 0" and "9 bit 1" are the two flags of step 9.
    const char* step;
    uint32_t flag;
    // Whether the step is due for a build: for 484, step 2 (b < 484) is not due and step 3 (b <=
    // 552) is.
    std::function<bool(int)> due;
};
const std::vector<SpecGate>& SpecGates() {
    // Built once on first use. Steps 12 and 18 to 21 have no row, because no build threshold gates
    // them directly.
    static const std::vector<SpecGate> gates = {
        {"1", kFlagUpdateFtpPortRange, [](int b) { return b < 660; }},
        {"2", kFlagUpdateRsyncdConf, [](int b) { return b < 484; }},
        {"3", kFlagUpdateRsyncdSecrets, [](int b) { return b <= 552; }},
        {"4", kFlagUpdateSmmspGroup, [](int b) { return b < 556; }},
        {"5", kFlagMigrateUsbBackup, [](int b) { return b <= 681; }},
        {"6", kFlagMigrateNetBackupSets, [](int b) { return b <= 770; }},
        {"7", kFlagUpdateCodepageKeys, [](int b) { return b < 808; }},
        {"8", kFlagChmodPhotoEaDir, [](int b) { return b <= 702; }},
        {"9 bit 0", kFlagPhotoDbAlterColumns, [](int b) { return 401 <= b && b <= 424; }},
        {"9 bit 1", kFlagPhotoDbVideoTables, [](int b) { return 401 <= b && b <= 481; }},
        {"10", kFlagDropMediaServerDb, [](int b) { return b <= 620; }},
        {"11", kFlagDumpPgsqlDb, [](int b) { return b <= 537; }},
        {"13", kFlagRemoveAtalkRc, [](int b) { return b <= 107; }},
        {"14", kFlagRemovePapdConf, [](int b) { return b <= 210; }},
        {"15", kFlagAddFtpAccount, [](int b) { return b <= 229; }},
        {"16", kFlagRemoveProfile, [](int b) { return b <= 250; }},
        {"17", kFlagRemoveJumboFrameRc, [](int b) { return b <= 251; }},
        {"22", kFlagFixMtuValue, [](int b) { return b <= 308; }},
        {"23", kFlagMoveMtuToEth0, [](int b) { return b < 548; }},
        {"24", kFlagRewritePasswdHome, [](int b) { return b <= 770; }},
        {"25", kFlagCreateUserConf, [](int b) { return b <= 770; }},
        {"26", kFlagAddMailUsers, [](int b) { return b < 776; }},
        {"27", kFlagFixLanguageKeys, [](int b) { return b <= 826; }},
    };
    return gates;
}

class MigrationFlags : public testing::Test {
  protected:
    // One appliance serves the whole suite: it is built before the first test and deleted after
    // the last.
    static void SetUpTestSuite() { unit_ = new Appliance(BoardSpec{}); }
    static void TearDownTestSuite() { delete unit_; }
    static Appliance* unit_;
};
Appliance* MigrationFlags::unit_ = nullptr;

TEST_F(MigrationFlags, EveryBoundaryBuildGetsTheFlagsOfTheGateTable) {
    // Every threshold of the gate table is tried one below, at and one above, so both sides of
    // each < and <= are seen: 547 must get step 23 and 548 must not.
    const int edges[] = {107, 210, 229, 250, 251, 308, 401, 424, 481, 483, 484, 537, 547, 548, 552,
                         555, 556, 620, 659, 660, 681, 702, 770, 775, 776, 807, 808, 826, 842};
    for (int edge : edges) {
        for (int b : {edge - 1, edge, edge + 1}) {
            const uint32_t flags = FlagsFor(b);
            for (const SpecGate& g : SpecGates()) {
                // Each flag bit is checked against this file's own rule, not the program's table.
                EXPECT_EQ((flags & g.flag) != 0, g.due(b)) << "build " << b << " step " << g.step;
            }
            // The default board has eth0 up, so the bond0 copy is never due here.
            EXPECT_EQ(flags & kFlagCopyBond0Mtu, 0u) << "build " << b << ": eth0 is up";
            // These two flags never come from the build number.
            EXPECT_EQ(flags & (kFlagSaveWriteableConfig | kFlagRecoverFisDirectory), 0u);
            // Step 12 goes with any of steps 9 to 11; 18, 20 and 21 run on every update.
            std::vector<int> due = DueSteps();
            // count == 1 means a step must be due exactly once, neither missing nor listed twice.
            auto has = [&](int s) { return std::count(due.begin(), due.end(), s) == 1; };
            // Step 12 goes with steps 9 to 11, whose widest gate is step 10's b <= 620. So 620 has
            // step 12 and 621 does not.
            EXPECT_EQ(has(12), b <= 620) << "build " << b;
            EXPECT_TRUE(has(18) && has(20) && has(21)) << "build " << b;
        }
    }
}

TEST_F(MigrationFlags, TheNamedBuildsRunTheirSteps) {
    struct Case {
        int build;
        std::vector<int> steps;  // the due rows of the built steps
        uint32_t set;            // flags of steps built elsewhere that must be set
        uint32_t unset;          // and that must not
    };
    // Build 229 lacks steps 13 and 14 (gated at 107 and 210) and both flags of step 9 (401 and
    // up). Build 843 runs only 18, 20 and 21, and its ~0u requires every flag to be clear.
    const Case cases[] = {
        {229,
         {1, 2, 3, 4, 5, 6, 7, 8, 12, 15, 16, 17, 18, 20, 21, 22, 23, 24, 25, 26, 27},
         kFlagUpdateSmmspGroup | kFlagMigrateUsbBackup | kFlagMigrateNetBackupSets |
             kFlagAddFtpAccount | kFlagRewritePasswdHome | kFlagCreateUserConf | kFlagAddMailUsers |
             kFlagDropMediaServerDb | kFlagDumpPgsqlDb,
         kFlagPhotoDbAlterColumns | kFlagPhotoDbVideoTables | kFlagRemoveAtalkRc |
             kFlagRemovePapdConf},
        {770,
         {6, 7, 18, 20, 21, 24, 25, 26, 27},
         kFlagMigrateNetBackupSets | kFlagRewritePasswdHome | kFlagCreateUserConf |
             kFlagAddMailUsers,
         0},
        {771,
         {7, 18, 20, 21, 26, 27},
         kFlagAddMailUsers,
         kFlagMigrateNetBackupSets | kFlagRewritePasswdHome | kFlagCreateUserConf},
        {776, {7, 18, 20, 21, 27}, 0, kFlagAddMailUsers | kFlagMigrateNetBackupSets},
        {808, {18, 20, 21, 27}, 0, kFlagUpdateCodepageKeys},
        {484,
         {1, 3, 4, 5, 6, 7, 8, 12, 18, 20, 21, 23, 24, 25, 26, 27},
         kFlagDropMediaServerDb,
         kFlagUpdateRsyncdConf},
        {621,
         {1, 5, 6, 7, 8, 18, 20, 21, 24, 25, 26, 27},
         0,
         kFlagDropMediaServerDb | kFlagUpdateRsyncdConf},
        {425,
         {1, 2, 3, 4, 5, 6, 7, 8, 12, 18, 20, 21, 23, 24, 25, 26, 27},
         kFlagPhotoDbVideoTables,
         kFlagPhotoDbAlterColumns},
        {482,
         {1, 2, 3, 4, 5, 6, 7, 8, 12, 18, 20, 21, 23, 24, 25, 26, 27},
         0,
         kFlagPhotoDbAlterColumns | kFlagPhotoDbVideoTables},
        {843, {18, 20, 21}, 0, ~0u},
    };
    for (const Case& c : cases) {
        const uint32_t flags = FlagsFor(c.build);
        // DueSteps reads the flags that FlagsFor just left in the context.
        EXPECT_EQ(DueSteps(), c.steps) << "build " << c.build;
        // Every bit of `set` must be present.
        EXPECT_EQ(flags & c.set, c.set) << "build " << c.build;
        // No bit of `unset` may be present.
        EXPECT_EQ(flags & c.unset, 0u) << "build " << c.build;
    }
}

struct BondCase {
    const char* name;
    int build;
    bool bond0Mtu;      // "bond0_mtu" already in the settings
    bool secondActive;  // another up interface that is not a bonding slave
    // Whether the build's flags must include the bond0 copy.
    bool copies;
};
// Prints the case by its name instead of its bytes.
void PrintTo(const BondCase& c, std::ostream* os) {
    *os << c.name;
}

class BondedInterface : public testing::TestWithParam<BondCase> {};

TEST_P(BondedInterface, CopiesTheMtuOnlyForALoneBondWithoutItsKey) {
    const BondCase& c = GetParam();
    BoardSpec spec;
    std::string error;
    std::vector<std::string> options = {"--bond0"};
    // Adds a second interface that is up and is not a bonding slave.
    if (c.secondActive) options.insert(options.end(), {"--iface", "eth2,up,running,broadcast"});
    ASSERT_TRUE(orbo::sim::ParseBoardOptions(options, &spec, &error)) << error;
    // A preset key, to check that the copy is skipped when bond0_mtu already exists.
    if (c.bond0Mtu) spec.settings["bond0_mtu"] = "9000";
    Appliance a(spec);
    // The flag decision is checked for every case; the copy itself is run only where it is due.
    EXPECT_EQ((FlagsFor(c.build) & kFlagCopyBond0Mtu) != 0, c.copies);
    // Only the copy flag is set, so UPDTUpdateConfig runs that step alone.
    gUpdateContext.migrationFlags = kFlagCopyBond0Mtu;
    if (c.copies) {
        EXPECT_EQ(UPDTUpdateConfig(), 0);
        // Both keys end at 1500.
        EXPECT_EQ(a.Setting("/etc/orboinfo.conf", "bond0_mtu"), "1500");
        EXPECT_EQ(a.Setting("/etc/orboinfo.conf", "eth0_mtu"), "1500");
    }
}

// 842 is the last build that still copies, and 843 the first that does not.
INSTANTIATE_TEST_SUITE_P(Units, BondedInterface,
                         testing::Values(BondCase{"lone_bond", 800, false, false, true},
                                         BondCase{"last_build", 842, false, false, true},
                                         BondCase{"newer_build", 843, false, false, false},
                                         BondCase{"key_present", 800, true, false, false},
                                         BondCase{"second_interface", 800, false, true, false}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(MigrationAnalysis, SetsTheFlagsOnlyWhenRunningFromTheInstalledRoot) {
    // Once as if running from the initrd, once from the installed root.
    for (bool initrd : {true, false}) {
        BoardSpec spec;
        spec.build = "229";
        spec.initrd = initrd;
        auto version = AcceptableVersion();
        Appliance a(spec, version);
        UPDTResetContext();
        // fNoInitrd is the inverse of spec.initrd.
        gUpdateContext.fNoInitrd = initrd ? 0 : 1;
        // The analysis works on this appliance's package folder.
        std::snprintf(gUpdateContext.szWorkDir, sizeof gUpdateContext.szWorkDir, "%s",
                      a.root().Path(a.packageDir()).c_str());
        ASSERT_EQ(ErrUPDTIAnalyze_WholeSystem(), 0) << a.SystemLog();
        if (initrd) {
            // From the initrd, build 229 gets its flags, the port-range one among them.
            EXPECT_TRUE(gUpdateContext.HasFlag(kFlagUpdateFtpPortRange));
        } else {
            // From the installed root, no flag is set at all.
            EXPECT_EQ(gUpdateContext.migrationFlags, 0u);
        }
    }
}

// ---- The setting and service steps
// ---------------------------------------------------------------

class SettingSteps : public testing::Test {
  protected:
    // gtest builds a fresh fixture for each test, so every test starts from a new build-229 board
    // and a reset context.
    SettingSteps() : unit_(Spec()) { UPDTResetContext(); }
    static BoardSpec Spec() {
        BoardSpec spec;
        spec.build = "229";
        return spec;
    }
    std::string Get(const std::string& key) const { return unit_.Setting(kSettings, key); }
    bool Has(const std::string& key) const {
        // A substring test: "key=" anywhere in the file counts, not only at the start of a line.
        return unit_.root().Read(kSettings).find(key + "=") != std::string::npos;
    }
    void Set(const std::string& key, const std::string& value) const {
        std::string text = unit_.root().Read(kSettings);
        // Appended as a quoted line. A key already present would then appear twice, so the tests
        // Drop it first.
        unit_.root().Write(kSettings, text + key + "=\"" + value + "\"\n");
    }
    void Drop(const std::string& key) const {
        std::string text = unit_.root().Read(kSettings), out;
        size_t pos = 0;
        while (pos < text.size()) {
            size_t end = text.find('\n', pos);
            std::string line = text.substr(pos, end - pos + 1);
            // Only lines that begin with "key=" go; a key that merely ends in the same name stays.
            if (line.rfind(key + "=", 0) != 0) out += line;
            pos = end + 1;
        }
        unit_.root().Write(kSettings, out);
    }
    static constexpr const char* kSettings = "/etc/orboinfo.conf";
    Appliance unit_;
};

TEST_F(SettingSteps, ThePassivePortRangeIsCappedAt128Ports) {
    struct Case {
        const char* low;
        const char* high;  // nullptr: both keys missing
        const char* after;
    };
    // The range is capped at 128 ports, so high is at most low + 127. 1000–1127 is exactly 128
    // ports and stays; 1000–1128 becomes 1127; 55536–56535 becomes 55663. The last case has both
    // keys missing.
    for (const Case& c : {Case{"1000", "1127", "1127"}, Case{"1000", "1128", "1127"},
                          Case{"55536", "56535", "55663"}, Case{nullptr, nullptr, nullptr}}) {
        // Both keys are cleared before each case, so no case inherits the previous one's range.
        Drop("ftplowport");
        Drop("ftphighport");
        if (c.high != nullptr) {
            Set("ftplowport", c.low);
            Set("ftphighport", c.high);
        }
        // The step succeeds even when both keys are missing.
        EXPECT_EQ(UpdateFTPPassivePortRange(), 0);
        if (c.after != nullptr) {
            EXPECT_EQ(Get("ftphighport"), c.after) << c.low << "-" << c.high;
        } else {
            // In that case neither key may be added.
            EXPECT_FALSE(Has("ftphighport") || Has("ftplowport"));
        }
    }
    Set("ftplowport", std::string(200, '1'));  // does not fit the value buffer: unreadable
    // An unreadable value makes the step return -1.
    EXPECT_EQ(UpdateFTPPassivePortRange(), -1);
}

// A conf without a lock-file line gets no chroot line, but both modes are still set.
TEST_F(SettingSteps, RsyncdConfWithoutALockFileLineStillGetsItsModes) {
    const std::string conf = "uid = root\n[NetBackup]\npath = /volume1/NetBackup\n";
    // Written with modes that the step must change: 0600 for the conf and 0644 for the secrets.
    unit_.root().Write("/etc/rsyncd.conf", conf, 0600);
    unit_.root().Write("/etc/rsyncd.secrets", "backup:x|U2VjcmV0LTQy\n", 0644);
    EXPECT_EQ(UpdateRsyncdConf(), 0);
    EXPECT_EQ(unit_.root().Read("/etc/rsyncd.conf"), conf);
    struct stat st {};
    ASSERT_EQ(stat(unit_.root().Path("/etc/rsyncd.conf").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    ASSERT_EQ(stat(unit_.root().Path("/etc/rsyncd.secrets").c_str(), &st), 0);
    // The secrets end at 0640; when the test runs as root, their group must also be 25.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    if (geteuid() == 0) {
        EXPECT_EQ(st.st_gid, 25u);
    }
}

TEST_F(SettingSteps, SecretsAreEncodedOnceAndBase64ValuesStay) {
    // Four lines: a plain password with spaces around it, a value already in Base64 form, a line
    // without a bar, and a short password.
    unit_.root().Write("/etc/rsyncd.secrets",
                       "  plain:$1$a$b|Secret-42  \nfour:$1$c$d|abcd\nno bar line\n"
                       "short:$1$e$f|pw\n",
                       0600);
    // Surrounding spaces are trimmed, the line without a bar is dropped, and the already-encoded
    // value is kept as it is.
    EXPECT_EQ(CheckAndUpdateRsyncdSecrets(), 0);
    // "pw" is encoded with its terminating zero byte: "pw\0".
    const std::string once = "plain:$1$a$b|U2VjcmV0LTQy\nfour:$1$c$d|abcd\nshort:$1$e$f|cHcA\n";
    EXPECT_EQ(unit_.root().Read("/etc/rsyncd.secrets"), once);
    // A second run finds every value encoded and writes the same bytes.
    EXPECT_EQ(CheckAndUpdateRsyncdSecrets(), 0);
    EXPECT_EQ(unit_.root().Read("/etc/rsyncd.secrets"), once);
    // The plain password must not show up anywhere in the log.
    EXPECT_EQ(unit_.SystemLog().find("Secret-42"), std::string::npos) << "no secret is logged";
}

TEST_F(SettingSteps, CodePagesBecomeLanguageCodes) {
    struct Case {
        const char* value;  // nullptr: missing
        const char* code;
    };
    // Numeric code pages map to language codes (936 to chs, 437 to enu, 1254 to trk). A value that
    // is already a code stays; empty and missing both become enu.
    for (const Case& c : {Case{"936", "chs"}, Case{"437", "enu"}, Case{"1254", "trk"},
                          Case{"jpn", "jpn"}, Case{"", "enu"}, Case{nullptr, "enu"}}) {
        // codepage is dropped and set again for each case, so cases do not carry over.
        Drop("codepage");
        if (c.value != nullptr) Set("codepage", c.value);
        EXPECT_EQ(UpdateCodepageKeys(), 0);
        EXPECT_EQ(Get("codepage"), c.code) << (c.value ? c.value : "(missing)");
    }
    // The other code-page keys: codepage_mediaservice ends as chs, and codepage_apple is removed.
    EXPECT_EQ(Get("codepage_mediaservice"), "chs");
    EXPECT_FALSE(Has("codepage_apple"));
}

TEST_F(SettingSteps, A9000MtuOfBuild300EndsAs8000OnEth0) {
    // The build-229 board starts with MTUValue at 9000.
    EXPECT_EQ(Get("MTUValue"), "9000");
    // FixMtuValue runs before MoveMtuToEth0. Together they leave eth0_mtu at 8000 and remove
    // MTUValue.
    EXPECT_EQ(FixMtuValue(), 0);
    EXPECT_EQ(MoveMtuToEth0(), 0);
    EXPECT_EQ(Get("eth0_mtu"), "8000");
    EXPECT_FALSE(Has("MTUValue"));
}

TEST_F(SettingSteps, LanguageKeysFollowTheRegion) {
    struct Case {
        const char* serial;  // nullptr: unreadable
        const char* language;
        const char* after;
    };
    // Only serial 1130MMN00042 with language jpn keeps jpn. The other serial, an unreadable
    // serial, or enu on that serial all give def, and uppercase JPN becomes def too.
    for (const Case& c : {Case{nullptr, "JPN", "def"}, Case{"1130LMN00042", "jpn", "def"},
                          Case{"1130MMN00042", "jpn", "jpn"}, Case{"1130MMN00042", "enu", "def"}}) {
        const std::string serial = "/proc/sys/kernel/orbo_serial";
        if (c.serial == nullptr) {
            // Removing the serial file makes it unreadable.
            fs::remove(unit_.root().Path(serial));
        } else {
            unit_.root().Write(serial, std::string(c.serial) + "\n");
        }
        // language is replaced for each case rather than appended a second time.
        Drop("language");
        Set("language", c.language);
        EXPECT_EQ(FixLanguageKeys(), 0);
        EXPECT_EQ(Get("language"), c.after)
            << (c.serial ? c.serial : "(unreadable)") << " " << c.language;
    }
}

TEST_F(SettingSteps, TheCrontabLosesEveryVacuumdbLineWithoutATemporaryInTmp) {
    // A tab-separated job line that must survive.
    const std::string keep = "30\t2\t*\t*\t*\troot\t/usr/orbo/bin/orbolocalbkp -s 1\n";
    // A commented line naming vacuumdb, the vacuumdb job and the log-cleaning job must all go,
    // leaving only `keep`.
    unit_.root().Write("/etc/crontab",
                       "#vacuumdb nightly\n" + keep +
                           "0 3 * * * root /usr/orbo/pgsql/bin/vacuumdb -a\n"
                           "0 0 * * 0 root /bin/rm -f /var/log/*.html\n",
                       0600);
    EXPECT_EQ(CleanCrontab(), 0);
    EXPECT_EQ(unit_.root().Read("/etc/crontab"), keep);
    struct stat st {};
    ASSERT_EQ(stat(unit_.root().Path("/etc/crontab").c_str(), &st), 0);
    // The crontab keeps its mode of 0600.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    // The step leaves no /tmp/crontab_tmp behind.
    EXPECT_FALSE(unit_.root().Exists("/tmp/crontab_tmp"));
    fs::remove(unit_.root().Path("/etc/crontab"));
    // A missing crontab still counts as success.
    EXPECT_EQ(CleanCrontab(), 0);
    EXPECT_FALSE(unit_.root().Exists("/etc/crontab")) << "a missing crontab is not made";
}

TEST_F(SettingSteps, OnlyARemovalThatFailsForAnotherReasonFailsTheConfiguration) {
    // Only step 16's flag is set; steps 18, 20 and 21 still run, since they need no flag.
    gUpdateContext.migrationFlags = kFlagRemoveProfile;
    fs::remove(unit_.root().Path("/etc/profile"));
    // A file that is already gone counts as removed.
    EXPECT_EQ(UPDTUpdateConfig(), 0) << "already gone";
    // php.ini becomes a folder, which unlink cannot remove. Step 20 only logs this, and the run
    // still succeeds.
    unit_.root().Write("/usr/orbo/etc/php.ini/keep", "x");  // a folder: unlink fails
    EXPECT_EQ(UPDTUpdateConfig(), 0) << "step 20 only logs";
    // With /etc/profile turned into a folder, the removal fails for a reason other than absence,
    // so the run returns -1.
    unit_.root().Write("/etc/profile/keep", "x");
    EXPECT_EQ(UPDTUpdateConfig(), -1);
    // The log line names the function, the path and the errno.
    EXPECT_NE(
        unit_.SystemLog().find("(UPDTUpdateConfig) Failed to remove /etc/profile, errno=(21)"),
        std::string::npos)
        << unit_.SystemLog();
    // Every step that ran says so in one line, failed or not; a step not due says nothing.
    const std::string log = unit_.SystemLog();
    // The step that failed logs "failed", a step that ran logs "done", and step 13 (not due) logs
    // nothing.
    EXPECT_NE(log.find("migration step 16 failed\n"), std::string::npos) << log;
    EXPECT_NE(log.find("migration step 20 done\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("migration step 13 "), std::string::npos) << log;
}

// ---- The configuration snapshot
// ------------------------------------------------------------------

TEST_F(SettingSteps, TheSnapshotPutsBackEveryChangedFileAndRemovesNewOnes) {
    // Work folder /volume1/upd@te and volume /volume1. The snapshot itself is stored under
    // /volume1/@orboupdate/config.
    std::snprintf(gUpdateContext.szWorkDir, sizeof gUpdateContext.szWorkDir, "%s",
                  unit_.root().Path("/volume1/upd@te").c_str());
    std::snprintf(gUpdateContext.szVolume, sizeof gUpdateContext.szVolume, "%s", "/volume1");
    fs::create_directories(gUpdateContext.szWorkDir);
    // The build-229 flags decide which files the steps can touch.
    UPDTSetConfigFlags(229);
    // No crontab exists when the snapshot is taken, so the restore must remove one made later.
    fs::remove(unit_.root().Path("/etc/crontab"));
    const std::vector<std::string> files = {"/etc/orboinfo.conf", "/etc/rsyncd.conf",
                                            "/etc/rsyncd.secrets", "/etc/profile",
                                            "/usr/orbo/etc/php.ini"};
    std::map<std::string, std::string> before;
    for (const auto& f : files) before[f] = unit_.root().Read(f);
    ASSERT_EQ(UPDTSnapshotConfig(), 0) << unit_.SystemLog();
    // A complete snapshot is found.
    EXPECT_EQ(UPDTFindConfigSnapshot(), ConfigSnapshot::kWhole);
    // The pre-flash steps and then the configuration steps change the settings.
    ASSERT_EQ(UPDTRunMigrationPoint(MigrationPoint::kBeforeFlash), 0);
    ASSERT_EQ(UPDTUpdateConfig(), 0);
    // A crontab created after the snapshot was taken.
    unit_.root().Write("/etc/crontab", "new\n");
    EXPECT_NE(unit_.root().Read("/etc/orboinfo.conf"), before["/etc/orboinfo.conf"]);
    // Restoring must succeed; the log is printed if it does not.
    ASSERT_EQ(UPDTRestoreConfig(), 0) << unit_.SystemLog();
    for (const auto& f : files) EXPECT_EQ(unit_.root().Read(f), before[f]) << f;
    // The crontab is removed because the snapshot recorded it as absent.
    EXPECT_FALSE(unit_.root().Exists("/etc/crontab")) << "it did not exist before";
    struct stat st {};
    ASSERT_EQ(stat(unit_.root().Path("/etc/rsyncd.secrets").c_str(), &st), 0);
    // The secrets file gets back its recorded mode as well as its content.
    EXPECT_EQ(st.st_mode & 07777, 0640u) << "the mode it had";
    // A copy that went missing makes the snapshot damaged.
    fs::remove(unit_.root().Path("/volume1/@orboupdate/config/0"));
    EXPECT_EQ(UPDTFindConfigSnapshot(), ConfigSnapshot::kDamaged);
}

TEST_F(SettingSteps, AFolderWhereAStepRemovesAFileIsLeftOutOfTheSnapshot) {
    std::snprintf(gUpdateContext.szWorkDir, sizeof gUpdateContext.szWorkDir, "%s",
                  unit_.root().Path("/volume1/upd@te").c_str());
    fs::create_directories(gUpdateContext.szWorkDir);
    // php.ini, which a step removes, is replaced by a folder holding a file.
    fs::remove(unit_.root().Path("/usr/orbo/etc/php.ini"));
    unit_.root().Write("/usr/orbo/etc/php.ini/keep", "x");
    ASSERT_EQ(UPDTSnapshotConfig(), 0) << unit_.SystemLog();
    // The manifest does not name it, so the snapshot neither copies it nor restores it.
    EXPECT_EQ(unit_.root().Read("/volume1/@orboupdate/config/manifest").find("php.ini"),
              std::string::npos);
    // The update and the restore both succeed with the folder in place.
    EXPECT_EQ(UPDTUpdateConfig(), 0);
    EXPECT_EQ(UPDTRestoreConfig(), 0);
    // The folder and its content survive both.
    EXPECT_EQ(unit_.root().Read("/usr/orbo/etc/php.ini/keep"), "x");
}

// Step 19 copies the configuration into a fixed folder of the data volume: a link planted at
// its name, or another user's folder, is moved aside and never written into.
TEST_F(SettingSteps, SavedConfigurationNeverLandsInAFolderSomeoneElseChose) {
    const orbo::test::TempRoot& root = unit_.root();
    const struct {
        const char* name;
        bool link;  // a link to a folder elsewhere, else another user's folder
    } cases[] = {{"link", true}, {"other user's folder", false}};
    // Step 19 saves under this volume.
    std::snprintf(gUpdateContext.szVolume, sizeof gUpdateContext.szVolume, "/volume1");
    for (const auto& c : cases) {
        // Each case first clears the saved folder, the link's target and any entry moved aside by
        // the previous case, so the count at the end is per case.
        const std::string saved = root.Path("/volume1/s@vedconfig");
        fs::remove_all(saved);
        fs::remove_all(root.Path("/var/elsewhere"));
        for (const auto& e : fs::directory_iterator(root.Path("/volume1"))) {
            if (e.path().filename().string().rfind("s@vedconfig.aside.", 0) == 0) {
                fs::remove_all(e.path());
            }
        }
        fs::create_directories(root.Path("/var/elsewhere"));
        if (c.link) {
            // The saved folder's name is a link to /var/elsewhere.
            fs::create_directory_symlink(root.Path("/var/elsewhere"), saved);
        } else {
            fs::create_directories(saved);
            // Or it is a real folder owned by uid and gid 12345.
            ASSERT_EQ(chown(saved.c_str(), 12345, 12345), 0);
        }
        EXPECT_EQ(SaveWriteableConfig(), 0) << c.name << unit_.SystemLog();
        // symlink_status does not follow a link, so this requires a real folder at the name.
        EXPECT_TRUE(fs::is_directory(fs::symlink_status(saved))) << c.name;
        // The saved copy matches the writable configuration.
        EXPECT_EQ(root.Read("/volume1/s@vedconfig/orboinfo.conf"),
                  root.Read("/writeable/configs/orboinfo.conf"))
            << c.name;
        // Nothing was written into the link's target.
        EXPECT_TRUE(fs::is_empty(root.Path("/var/elsewhere"))) << c.name;
        int aside = 0;
        for (const auto& e : fs::directory_iterator(root.Path("/volume1"))) {
            // Counts entries whose name starts with the aside prefix: whatever stood at the name
            // was moved aside exactly once.
            aside += e.path().filename().string().rfind("s@vedconfig.aside.", 0) == 0;
        }
        EXPECT_EQ(aside, 1) << c.name;
    }
}

// Step 8 on a share users write to: the thumbnail folders and all inside them open up as
// "chmod -R 777" leaves an ordinary tree, while links are never followed and a file with a second
// name elsewhere (which could be any file of the system) keeps its mode.
TEST_F(SettingSteps, ThumbnailFoldersOpenUpWithoutReachingOutOfTheShare) {
    const orbo::test::TempRoot& root = unit_.root();
    const std::string photo = "/var/services/photo";
    // A shadow file with mode 0600, to see whether any chmod reaches it.
    root.Write("/etc/shadow", "root:*:1:0:99999:7:::\n", 0600);
    // A photo outside every @eaDir, which must keep 0600.
    root.Write(photo + "/album/cover.jpg", "jpg", 0600);
    // Files in nested folders under @eaDir, among them a further @eaDir and a plain file beside
    // it.
    root.Write(photo + "/album/@eaDir/sub/thumb2.jpg", "jpg", 0600);
    root.Write(photo + "/album/@eaDir/deep/@eaDir/thumb3.jpg", "jpg", 0600);
    root.Write(photo + "/album/@eaDir/deep/plain.jpg", "jpg", 0640);
    // The nested folders are closed to 0700, so the step has to open each one.
    for (const char* dir :
         {"/album/@eaDir/sub", "/album/@eaDir/deep", "/album/@eaDir/deep/@eaDir"}) {
        ASSERT_EQ(chmod(root.Path(photo + dir).c_str(), 0700), 0);
    }
    // album at 0750 and /etc at 0755 must not change.
    ASSERT_EQ(chmod(root.Path(photo + "/album").c_str(), 0750), 0);
    ASSERT_EQ(chmod(root.Path("/etc").c_str(), 0755), 0);
    // A link named like a thumbnail folder, a link inside one, and a second name of a file
    // outside the share.
    fs::create_directories(root.Path(photo + "/links"));
    // A folder link named @eaDir that points at /etc.
    fs::create_directory_symlink(root.Path("/etc"), root.Path(photo + "/links/@eaDir"));
    // A symbolic link inside a thumbnail folder, pointing to the shadow file.
    fs::create_symlink(root.Path("/etc/shadow"), root.Path(photo + "/album/@eaDir/shadow.lnk"));
    // A hard link: shadow.jpg is a second name of the shadow file.
    ASSERT_EQ(link(root.Path("/etc/shadow").c_str(),
                   root.Path(photo + "/album/@eaDir/shadow.jpg").c_str()),
              0);

    EXPECT_EQ(ChmodPhotoEaDir(), 0);

    // Everything below an @eaDir, plain.jpg included, must be 0777. The album, its photo, /etc,
    // the shadow file and the settings keep their modes. trip/@eaDir and thumb.jpg come from the
    // board itself.
    const struct {
        std::string path;
        int mode;
    } expected[] = {
        {photo + "/album/@eaDir", 0777},
        {photo + "/album/@eaDir/thumb.jpg", 0777},
        {photo + "/album/@eaDir/sub", 0777},
        {photo + "/album/@eaDir/sub/thumb2.jpg", 0777},
        {photo + "/album/@eaDir/deep", 0777},
        {photo + "/album/@eaDir/deep/plain.jpg", 0777},
        {photo + "/album/@eaDir/deep/@eaDir", 0777},
        {photo + "/album/@eaDir/deep/@eaDir/thumb3.jpg", 0777},
        {photo + "/album/trip/@eaDir", 0777},
        {photo + "/album", 0750},
        {photo + "/album/cover.jpg", 0600},
        {"/etc", 0755},
        {"/etc/shadow", 0600},
        {"/etc/orboinfo.conf", 0644},
    };
    for (const auto& e : expected) {
        struct stat st {};
        // lstat reads the entry itself, never a link's target.
        ASSERT_EQ(lstat(root.Path(e.path).c_str(), &st), 0) << e.path;
        EXPECT_EQ(static_cast<int>(st.st_mode & 07777), e.mode) << e.path;
    }
    // The link is still a link.
    EXPECT_TRUE(fs::is_symlink(root.Path(photo + "/album/@eaDir/shadow.lnk")));
    // The hard-linked file is reported in the log.
    EXPECT_NE(unit_.SystemLog().find("shadow.jpg has 2 names, its mode is left as it is"),
              std::string::npos)
        << unit_.SystemLog();
}

// Step 11 on a data volume others may write to: the dumps go into a folder of the database
// account's own (0700, "admin"), each through a fresh private file renamed over the old dump,
// whatever was found at the folder's name or a dump's.
struct DumpPlace {
    const char* name;
    // Sets up what stands at the dump folder's name, or at a dump's name, before the step runs.
    void (*plant)(const orbo::test::TempRoot& root);
    bool moved_aside;  // what was at the folder's name is moved aside (logged)
    bool needs_root;   // giving a folder to another user
};
void PrintTo(const DumpPlace& d, std::ostream* os) {
    *os << d.name;
}

constexpr const char* kDumpFolder = "/volume1/@pgsql_upgrade";

// Old dumps in a folder already owned by admin at mode 0700 are replaced with nothing moved aside,
// and so is a link at a dump. A link to a folder, another user's folder and a plain file at the
// folder's name are moved aside.
const DumpPlace kDumpPlaces[] = {
    {"Nothing", [](const orbo::test::TempRoot&) {}, false, false},
    {"OldDumpsOfARolledBackRun",
     [](const orbo::test::TempRoot& root) {
         root.Write(std::string(kDumpFolder) + "/photo.sql", "old photo dump\n", 0644);
         root.Write(std::string(kDumpFolder) + "/download.sql", "old download dump\n", 0644);
         // The owner and mode that the step itself gives the folder, so nothing needs moving.
         ASSERT_EQ(chown(root.Path(kDumpFolder).c_str(), 1024, 101), 0);
         ASSERT_EQ(chmod(root.Path(kDumpFolder).c_str(), 0700), 0);
     },
     false, true},
    {"LinkAtADump",
     [](const orbo::test::TempRoot& root) {
         fs::create_directories(root.Path(kDumpFolder));
         // photo.sql is a link to the shadow file.
         fs::create_symlink(root.Path("/etc/shadow"),
                            root.Path(std::string(kDumpFolder) + "/photo.sql"));
     },
     false, false},
    {"LinkToAFolder",
     [](const orbo::test::TempRoot& root) {
         // The folder's name is a link to /etc.
         fs::create_directory_symlink(root.Path("/etc"), root.Path(kDumpFolder));
     },
     true, false},
    {"OtherUsersFolder",
     [](const orbo::test::TempRoot& root) {
         fs::create_directories(root.Path(kDumpFolder));
         // Owned by another uid and open to everyone.
         ASSERT_EQ(chown(root.Path(kDumpFolder).c_str(), 12345, 12345), 0);
         ASSERT_EQ(chmod(root.Path(kDumpFolder).c_str(), 0777), 0);
     },
     true, true},
    {"File", [](const orbo::test::TempRoot& root) { root.Write(kDumpFolder, "a file"); }, true,
     false},
};

class DatabaseDumps : public testing::TestWithParam<DumpPlace> {
  protected:
    void SetUp() override {
        // Skipped before any setup when the case needs chown and the test is not root.
        if (GetParam().needs_root && geteuid() != 0) GTEST_SKIP() << "needs root to chown";
        // The dump tool's stand-in prints its own command line, so each dump shows its source.
        BoardSpec spec;
        spec.build = "229";
        // sed -n '$p' prints only the last line of the call log, which is the dump call itself.
        spec.standin_run["pg_dump"] = "sed -n '$p' " + unit_.root().dir() + "/orbosim/commands.log";
        // Rebuild applies the spec to the fixture's appliance.
        unit_.Rebuild(spec);
        // A known shadow file, so a write through a link would show.
        unit_.root().Write("/etc/shadow", "root:*:1:0:99999:7:::\n", 0600);
        UPDTResetContext();
        std::snprintf(gUpdateContext.szVolume, sizeof gUpdateContext.szVolume, "/volume1");
        // Only the dump flag is set.
        gUpdateContext.SetFlag(kFlagDumpPgsqlDb);
        old_umask_ = umask(0);  // the dumps are private whatever the umask says
    }
    // The old umask is restored after each case.
    void TearDown() override { umask(old_umask_); }

    Appliance unit_;
    mode_t old_umask_ = 0;
};

TEST_P(DatabaseDumps, GoPrivatelyIntoAFolderOfTheDatabaseAccount) {
    const orbo::test::TempRoot& root = unit_.root();
    GetParam().plant(root);
    EXPECT_EQ(UpgradeDatabases(), 0);

    struct stat st {};
    // lstat, so a link left at the folder's name fails S_ISDIR.
    ASSERT_EQ(lstat(root.Path(kDumpFolder).c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_uid, 1024u);  // admin
    EXPECT_EQ(st.st_gid, 101u);
    // 0700, whatever was found there before.
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(root.Path(kDumpFolder))) {
        names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    // Sorted, so the comparison does not depend on directory order.
    EXPECT_EQ(names, (std::vector<std::string>{"download.sql", "photo.sql"}));  // no temporaries
    for (const char* db : {"photo", "download"}) {
        const std::string dump = std::string(kDumpFolder) + "/" + db + ".sql";
        ASSERT_EQ(lstat(root.Path(dump).c_str(), &st), 0) << dump;
        EXPECT_TRUE(S_ISREG(st.st_mode)) << dump;
        EXPECT_EQ(st.st_uid, 1024u) << dump;
        // Each dump is 0600 even under umask 0, so the mode comes from the step.
        EXPECT_EQ(st.st_mode & 07777, 0600u) << dump;
        // The content is the dump call, so each file shows which database it came from.
        EXPECT_EQ(root.Read(dump), std::string("pg_dump -C -o -U admin ") + db + "\n");
    }
    // Nothing was written through a link.
    EXPECT_EQ(root.Read("/etc/shadow"), "root:*:1:0:99999:7:::\n");
    // Had the link to /etc been followed, photo.sql would be there.
    EXPECT_FALSE(root.Exists("/etc/photo.sql"));
    std::vector<std::string> aside;
    for (const auto& e : fs::directory_iterator(root.Path("/volume1"))) {
        const std::string name = e.path().filename().string();
        if (name.rfind("@pgsql_upgrade.aside.", 0) == 0) aside.push_back(name);
    }
    // Exactly one aside entry when the case expects a move, otherwise none; the log mentions it in
    // the same cases.
    EXPECT_EQ(aside.size(), GetParam().moved_aside ? 1u : 0u);
    EXPECT_EQ(unit_.SystemLog().find("moved aside") != std::string::npos, GetParam().moved_aside)
        << unit_.SystemLog();
    // The dump tool was called as before.
    std::vector<std::string> dumps;
    for (const std::string& c : orbo::sim::StandinCalls(root.dir())) {
        // Keeps only the calls that begin with pg_dump.
        if (c.rfind("pg_dump", 0) == 0) dumps.push_back(c);
    }
    EXPECT_EQ(dumps, (std::vector<std::string>{"pg_dump -C -o -U admin photo",
                                               "pg_dump -C -o -U admin download"}));
}

INSTANTIATE_TEST_SUITE_P(Found, DatabaseDumps, testing::ValuesIn(kDumpPlaces),
                         [](const auto& p) { return std::string(p.param.name); });

// ---- Account and backup-set steps ------------------------------------------------------------

class AccountSteps : public testing::Test {
  protected:
    // A build-229 board with two users and the FTP accounts option; the context is reset for each
    // test.
    AccountSteps() : unit_(Spec()) { UPDTResetContext(); }
    static BoardSpec Spec() {
        BoardSpec spec;
        std::string error;
        // EXPECT inside a static function: a parse failure is reported, but the spec is still
        // returned.
        EXPECT_TRUE(orbo::sim::ParseBoardOptions(
            {"--build", "229", "--users", "2", "--ftp-accounts"}, &spec, &error))
            << error;
        return spec;
    }
    std::string Read(const std::string& path) const { return unit_.root().Read(path); }
    bool HasLine(const std::string& path, const std::string& line) const {
        // The leading newline lets the first line match, and the trailing newline makes it a
        // whole-line match.
        return ("\n" + Read(path)).find("\n" + line + "\n") != std::string::npos;
    }
    // The line of `path` that begins with `prefix` ("" when none).
    std::string LineOf(const std::string& path, const std::string& prefix) const {
        // With prefix "user0001:" this returns that user's whole line, without its newline.
        std::string text = "\n" + Read(path);
        size_t at = text.find("\n" + prefix);
        if (at == std::string::npos) return "";
        // For a last line without a newline, find returns npos and substr takes the rest of the
        // text.
        size_t end = text.find('\n', at + 1);
        return text.substr(at + 1, end - at - 1);
    }
    Appliance unit_;
};

// A library dump killed between its renames left shadow new (with an account) and passwd old
// (without it). Before anything is saved or migrated, the dump is completed.
TEST_F(AccountSteps, AnAccountDumpCutBetweenItsRenamesIsCompletedFirst) {
    const std::string passwd = Read("/etc/passwd");
    const std::string shadow = Read("/etc/shadow");
    std::string user = LineOf("/etc/passwd", "user0001:");
    std::string secret = LineOf("/etc/shadow", "user0001:");
    ASSERT_FALSE(user.empty());
    ASSERT_FALSE(secret.empty());
    // The first eight characters, "user0001", become "ghost01", giving a new account built from a
    // copy.
    user.replace(0, 8, "ghost01");
    secret.replace(0, 8, "ghost01");
    // The uid field after ":x:" becomes 1700.
    user.replace(user.find(":x:") + 3, user.find(':', user.find(":x:") + 3) - user.find(":x:") - 3,
                 "1700");
    // The record shows shadow already new and passwd still old.
    orbo::test::LeaveCutFileSet(unit_.root(), ORBO_USER_FILES_RECORD,
                                {{"/etc/shadow", shadow, shadow + secret + "\n", true},
                                 {"/etc/passwd", passwd, passwd + user + "\n", false}});
    // After completion both new lines are present, and the record is removed.
    UPDTCompleteAccountChanges();
    EXPECT_TRUE(HasLine("/etc/passwd", user));
    EXPECT_TRUE(HasLine("/etc/shadow", secret));
    EXPECT_FALSE(unit_.root().Exists(ORBO_USER_FILES_RECORD));
}

TEST_F(AccountSteps, TheSmmspGroupGetsAdminOnce) {
    // Two nobody members get admin after the first one; an empty member list gets ",admin"; a list
    // holding sysadmin2 stays as it is.
    const std::pair<const char*, const char*> cases[] = {
        {"smmsp:x:25:nobody,nobody", "smmsp:x:25:nobody,admin,nobody"},
        {"smmsp:x:25:", "smmsp:x:25:,admin"},
        {"smmsp:x:25:sysadmin2", "smmsp:x:25:sysadmin2"},
    };
    for (const auto& [before, after] : cases) {
        const std::string text = Read("/etc/group");
        const std::string old = LineOf("/etc/group", "smmsp:");
        // Splices the case's line in where the smmsp line stood, keeping the rest of the file.
        unit_.root().Write("/etc/group", text.substr(0, text.find(old)) + before +
                                             text.substr(text.find(old) + old.size()));
        // The return value is not checked here, only the line.
        CheckAndUpdateSmmspGroup();
        EXPECT_EQ(LineOf("/etc/group", "smmsp:"), after) << before;
    }
}

TEST_F(AccountSteps, UserMadeFtpNamesMoveAsideAndNoSystemLineIsAdded) {
    // Groups ftp1 and ftp2 exist already: the user-made group "ftp" is copied to ftp3.
    const std::string ftpGroup = LineOf("/etc/group", "ftp:");
    ASSERT_FALSE(ftpGroup.empty());
    // ftp1 and ftp2 are taken, so the next free name is ftp3.
    unit_.root().Write("/etc/group", Read("/etc/group") + "ftp1:x:70001:\nftp2:x:70002:\n");
    // The original anonymous lines, kept to compare with the copies.
    const std::string oldHash = LineOf("/etc/shadow", "anonymous:");
    const std::string oldSmb = LineOf("/usr/orbo/etc/private/smbpasswd", "anonymous:");
    ASSERT_EQ(AddFtpSystemAccounts(), 0) << unit_.SystemLog();
    // Offset 6 is past "ftp:x:", so this reads the ftp group's id.
    const std::string gid = ftpGroup.substr(6, ftpGroup.find(':', 6) - 6);
    // ftp3 gets the same group id.
    EXPECT_EQ(LineOf("/etc/group", "ftp3:").rfind("ftp3:x:" + gid + ":", 0), 0u)
        << Read("/etc/group");
    EXPECT_EQ(LineOf("/etc/group", "ftp:").rfind("ftp:x:" + gid + ":", 0), 0u)
        << "the group itself stays";
    EXPECT_FALSE(HasLine("/etc/group", "ftp:x:21:nobody,ftp,nobody"));
    for (const char* name : {"anonymous", "ftp"}) {
        // Copies named anonymous1 and ftp1 exist, each with group 100.
        const std::string copy = LineOf("/etc/passwd", std::string(name) + "1:");
        ASSERT_FALSE(copy.empty()) << name << "\n" << Read("/etc/passwd");
        EXPECT_NE(copy.find(":100:"), std::string::npos) << copy;
        // The old accounts are not turned into uid and gid 21.
        EXPECT_EQ(LineOf("/etc/passwd", std::string(name) + ":").find(":21:21:"), std::string::npos)
            << "the old account stays, no system account";
    }
    // The same password hashes.
    const std::string newHash = LineOf("/etc/shadow", "anonymous1:");
    // Both spans run from the colon after the name to the colon that ends the hash; 11 and 10 are
    // the lengths of "anonymous1:" and "anonymous:".
    EXPECT_EQ(newHash.substr(newHash.find(':'), newHash.find(':', 11) - newHash.find(':')),
              oldHash.substr(oldHash.find(':'), oldHash.find(':', 10) - oldHash.find(':')));
    const std::string newSmb = LineOf("/usr/orbo/etc/private/smbpasswd", "anonymous1:");
    ASSERT_FALSE(newSmb.empty());
    // find(':', 12) and find(':', 11) land on the colon after each line's uid field, one position
    // apart because the names differ by one character. The 67 characters from there must match.
    EXPECT_EQ(newSmb.substr(newSmb.find(':', 12), 67), oldSmb.substr(oldSmb.find(':', 11), 67));
}

TEST_F(AccountSteps, WithoutConflictsTheFixedAccountsAreAddedFirstAndOnlyOnce) {
    // Rebuilt without the FTP accounts option, so no name conflicts.
    unit_.Rebuild([] {
        BoardSpec spec;
        spec.build = "229";
        return spec;
    }());
    ASSERT_EQ(AddFtpSystemAccounts(), 0) << unit_.SystemLog();
    // rfind at position 0: the ftp and anonymous lines must open the file, in that order.
    EXPECT_EQ(Read("/etc/passwd")
                  .rfind("ftp:x:21:21:Anonymous FTP User:/nonexist:/sbin/nologin\n"
                         "anonymous:x:21:21:",
                         0),
              0u);
    EXPECT_EQ(Read("/etc/shadow").rfind("ftp:*:10933:0:99999:7:::\nanonymous:*:", 0), 0u);
    EXPECT_EQ(Read("/etc/group").rfind("ftp:x:21:nobody,ftp,nobody\n", 0), 0u);
    // The mail accounts are added after the FTP ones.
    ASSERT_EQ(AddMailAccounts(), 0);
    const std::string passwd = Read("/etc/passwd"), shadow = Read("/etc/shadow"),
                      group = Read("/etc/group");
    EXPECT_TRUE(HasLine("/etc/group", "maildrop:x:126:"));
    EXPECT_TRUE(HasLine("/etc/passwd", "dovecot:x:143:143:Dovecot User:/nonexist:/sbin/nologin"));
    // A second run of both steps must leave all three files byte for byte the same.
    EXPECT_EQ(AddFtpSystemAccounts(), 0);
    EXPECT_EQ(AddMailAccounts(), 0);
    EXPECT_EQ(Read("/etc/passwd"), passwd);
    EXPECT_EQ(Read("/etc/shadow"), shadow);
    EXPECT_EQ(Read("/etc/group"), group);
}

TEST_F(AccountSteps, MailStepAddsOnlyWhatIsMissing) {
    // A postfix group and user exist before the step runs.
    unit_.root().Write("/etc/group", "postfix:x:125:postfix\n" + Read("/etc/group"));
    unit_.root().Write("/etc/passwd", "postfix:x:125:125:Postfix User:/nonexist:/sbin/nologin\n" +
                                          Read("/etc/passwd"));
    ASSERT_EQ(AddMailAccounts(), 0);
    // dovecot and maildrop are put in front of the existing postfix group line.
    EXPECT_EQ(Read("/etc/group").rfind("dovecot:x:143:dovecot\nmaildrop:x:126:\npostfix:", 0), 0u);
    // No shadow line is made for the postfix account, which the step did not add.
    EXPECT_EQ(Read("/etc/shadow").find("postfix:"), std::string::npos);
    EXPECT_EQ(Read("/etc/shadow").rfind("dovecot:*:10933:0:99999:7:::\n", 0), 0u);
}

TEST_F(AccountSteps, HomesMoveUnderVarServicesAndDomainAccountsDrop) {
    // A domain account, whose name contains a backslash.
    unit_.root().Write("/etc/passwd",
                       Read("/etc/passwd") + "EXAMPLE\\bob:x:200001:100::/home/bob:/bin/sh\n");
    const std::string guest = LineOf("/etc/passwd", "guest:");
    const std::string root = LineOf("/etc/passwd", "root:");
    ASSERT_EQ(RewritePasswdHome(), 0);
    // admin's home is moved under /var/services/homes.
    EXPECT_EQ(LineOf("/etc/passwd", "admin:"),
              "admin:x:1024:101:System default admin:/var/services/homes/admin:/bin/sh");
    EXPECT_NE(LineOf("/etc/passwd", "user0001:").find(":/var/services/homes/user0001:"),
              std::string::npos);
    // guest and root stay unchanged.
    EXPECT_EQ(LineOf("/etc/passwd", "guest:"), guest);
    EXPECT_EQ(LineOf("/etc/passwd", "root:"), root);
    // The domain account is dropped entirely.
    EXPECT_EQ(Read("/etc/passwd").find("bob"), std::string::npos);
    struct stat st {};
    ASSERT_EQ(stat(unit_.root().Path("/etc/passwd").c_str(), &st), 0);
    // passwd keeps mode 0644.
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    // A line too long for the enumeration leaves the file as it was.
    const std::string before = Read("/etc/passwd") + "long:x:3000:100:" + std::string(5000, 'g') +
                               ":/volume1/homes/long:/bin/sh\n";
    unit_.root().Write("/etc/passwd", before);
    RewritePasswdHome();
    EXPECT_EQ(Read("/etc/passwd"), before);
}

TEST_F(AccountSteps, UserConfHasTheDownloadPrivilegeAndMail) {
    // "yes" gives privilege 11 and "YES" gives 3, so the value is compared case-sensitively.
    for (const auto& [value, privilege] :
         std::vector<std::pair<std::string, std::string>>{{"yes", "11"}, {"YES", "3"}}) {
        std::string text = Read("/etc/orboinfo.conf");
        unit_.root().Write("/etc/orboinfo.conf", text + "download_enabled=\"" + value + "\"\n");
        // user0002's mail address comes from /etc/mail.
        unit_.root().Write("/etc/mail", "user0002=\"u2@example.lan\"\n");
        ASSERT_EQ(CreateUserConf(), 0);
        const std::string conf = Read("/etc/orbouser.conf");
        // user0001 has no address, so its line ends right after the privilege's colon.
        EXPECT_TRUE(HasLine("/etc/orbouser.conf", "user0001:" + privilege + ":")) << conf;
        EXPECT_TRUE(HasLine("/etc/orbouser.conf", "user0002:" + privilege + ":u2@example.lan"));
        EXPECT_EQ(conf.find("admin:"), std::string::npos);
        EXPECT_EQ(conf.find("guest:"), std::string::npos);
        // The settings are restored before the next case, so download_enabled is not present
        // twice.
        unit_.root().Write("/etc/orboinfo.conf", text);
    }
}

TEST_F(AccountSteps, UsbBackupBecomesMyBackupSetWithItsSchedule) {
    ASSERT_EQ(MigrateUsbBackup(), 0);
    const std::string conf = Read("/etc/orbolocalbkp.conf");
    EXPECT_NE(conf.find("[MyBackupSet]"), std::string::npos) << conf;
    EXPECT_NE(conf.find("last_bkp_time=\"2007/12/03 22:15\""), std::string::npos) << conf;
    EXPECT_NE(conf.find("bkp_shares=\"public,photo\""), std::string::npos) << conf;
    EXPECT_NE(conf.find("dest_id=\"20071203221500-0001\""), std::string::npos) << conf;
    EXPECT_NE(conf.find("dest_type=\"usbbkp\""), std::string::npos) << conf;
    // No usbbkp key is left in the settings.
    EXPECT_EQ(Read("/etc/orboinfo.conf").find("usbbkp"), std::string::npos);
    const std::string crontab = Read("/etc/crontab");
    EXPECT_EQ(crontab.find("orbousbbkp"), std::string::npos) << crontab;
    // The old job line is replaced by the new set's job, tab-separated.
    EXPECT_NE(crontab.find("45\t1\t*\t*\t1,4\troot\t/usr/orbo/bin/orbolocalbkp -a \"MyBackupSet\""),
              std::string::npos)
        << crontab;
    // An existing (even empty) local backup file stops the step.
    const std::string before = Read("/etc/orboinfo.conf") + "usbbkpshares=\"x\"\n";
    unit_.root().Write("/etc/orboinfo.conf", before);
    // An existing but empty local backup file.
    unit_.root().Write("/etc/orbolocalbkp.conf", "");
    ASSERT_EQ(MigrateUsbBackup(), 0);
    // The settings are untouched, the added key included.
    EXPECT_EQ(Read("/etc/orboinfo.conf"), before);
    EXPECT_EQ(Read("/etc/orbolocalbkp.conf"), "");
}

TEST_F(AccountSteps, AScheduleWithArgumentsAndEmptySharesAreMovedToo) {
    std::string crontab = Read("/etc/crontab");
    // 11 is the length of "orbousbbkp\n", so the job gains an argument.
    crontab.replace(crontab.find("orbousbbkp\n"), 11, "orbousbbkp -q\n");
    unit_.root().Write("/etc/crontab", crontab);
    std::string settings = Read("/etc/orboinfo.conf");
    // 27 is the length of usbbkpshares="public,photo" (12 + 1 + 14); it is replaced by an empty
    // value.
    settings.replace(settings.find("usbbkpshares=\"public,photo\""), 27, "usbbkpshares=\"\"");
    unit_.root().Write("/etc/orboinfo.conf", settings);
    ASSERT_EQ(MigrateUsbBackup(), 0);
    EXPECT_EQ(Read("/etc/crontab").find("orbousbbkp"), std::string::npos);
    EXPECT_NE(Read("/etc/crontab").find("orbolocalbkp -a \"MyBackupSet\""), std::string::npos);
    // Empty shares become homes,photo,public.
    EXPECT_NE(Read("/etc/orbolocalbkp.conf").find("bkp_shares=\"homes,photo,public\""),
              std::string::npos)
        << Read("/etc/orbolocalbkp.conf");
}

TEST_F(AccountSteps, NetworkSetsGetTheirOwnNameAndConfigBackupsMove) {
    ASSERT_EQ(MigrateNetBackupSets(), 0);
    const std::string conf = Read("/etc/orbonetbkp.conf");
    EXPECT_NE(conf.find("[public]"), std::string::npos);
    EXPECT_NE(conf.find("bkp_shares=\"public\""), std::string::npos) << conf;
    EXPECT_NE(conf.find("bkp_shares=\"offsite\""), std::string::npos) << conf;
    // The server setting is carried over.
    EXPECT_NE(conf.find("bkp_server=\"backup.example.lan\""), std::string::npos) << conf;
    for (const char* set : {"public", "offsite"}) {
        const std::string dir = std::string("/var/services/NetBackup/") + set;
        EXPECT_FALSE(unit_.root().Exists(dir + "/configbackup.dss"));
        // Each set's configbackup.dss is moved into @app with its content unchanged.
        EXPECT_EQ(Read(dir + "/@app/configbackup.dss"), std::string("config of ") + set + "\n");
    }
    struct stat st {};
    ASSERT_EQ(stat(unit_.root().Path("/var/services/NetBackup/public/@app").c_str(), &st), 0);
    // The new @app folder is 0777.
    EXPECT_EQ(st.st_mode & 07777, 0777u);
    // A set with nothing to move gets no @app folder.
    EXPECT_FALSE(unit_.root().Exists("/var/services/NetBackup/empty/@app"));
    // A second pass changes no byte.
    ASSERT_EQ(MigrateNetBackupSets(), 0);
    // A second pass writes the same bytes.
    EXPECT_EQ(Read("/etc/orbonetbkp.conf"), conf);
}

TEST_F(AccountSteps, ASecondPassChangesNoByte) {
    // A plain build-229 board.
    unit_.Rebuild([] {
        BoardSpec spec;
        spec.build = "229";
        return spec;
    }());
    std::snprintf(gUpdateContext.szWorkDir, sizeof gUpdateContext.szWorkDir, "%s",
                  unit_.root().Path("/volume1/upd@te").c_str());
    // The build-229 flags, which do not include SaveWriteableConfig, so step 19 does not run.
    UPDTSetConfigFlags(229);
    const std::vector<std::string> files = {"/etc/group",
                                            "/etc/passwd",
                                            "/etc/shadow",
                                            "/etc/orbouser.conf",
                                            "/etc/orboinfo.conf",
                                            "/etc/crontab",
                                            "/etc/orbolocalbkp.conf",
                                            "/etc/orbonetbkp.conf",
                                            "/usr/orbo/etc/private/smbpasswd",
                                            "/usr/orbo/etc/smb.conf",
                                            "/etc/rsyncd.conf",
                                            "/etc/rsyncd.secrets"};
    // The first pass; the log is printed if it fails.
    ASSERT_EQ(UPDTRunMigrationPoint(MigrationPoint::kBeforeFlash), 0) << unit_.SystemLog();
    ASSERT_EQ(UPDTUpdateConfig(), 0) << unit_.SystemLog();
    std::map<std::string, std::string> first;
    for (const auto& f : files) first[f] = Read(f);
    // The second pass over the migrated files must change nothing.
    ASSERT_EQ(UPDTRunMigrationPoint(MigrationPoint::kBeforeFlash), 0);
    ASSERT_EQ(UPDTUpdateConfig(), 0);
    for (const auto& f : files) EXPECT_EQ(Read(f), first[f]) << f;
}

}  // namespace
