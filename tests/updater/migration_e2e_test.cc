// The configuration migration end to end: the real updater on units whose configuration is the
// one firmware of the installed build left (orbosim board --build), compared file by file with
// what the steps make of it, the database commands in their order, a second pass of every step
// on a migrated unit, and the failures that put the configuration back.
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../sdk/accounts/user_db_support.h"
#include "appliance.h"
#include "context.h"
#include "flash_support.h"
#include "migration/migration.h"
#include "simpackage.h"

namespace {

namespace fs = std::filesystem;
namespace sim = orbo::sim;
using orbo::test::Appliance;

// Marks in a Files map a path that does not exist, so a removal compares like any other content.
// Config writes it for a missing file, and Apply writes it for every file a step removes.
constexpr const char* kAbsent = "<absent>";
// The unit's settings file. Config and Apply both rewrite its text as sorted KEY=value lines, so
// it compares by key and value rather than byte by byte.
constexpr const char* kSettings = "/etc/orboinfo.conf";
// Model given to the build-229 units. Board falls back to korvanta_powerpc_2hd when no model is
// passed.
constexpr const char* kEarlyModel = "velmora_ixp420_1hd";

// Every file the built steps may change.
const std::vector<std::string> kWatched = {kSettings,
                                           "/etc/rsyncd.conf",
                                           "/etc/rsyncd.secrets",
                                           "/etc/crontab",
                                           "/etc/profile",
                                           "/etc/rc",
                                           "/etc/fstab",
                                           "/usr/orbo/etc/rc.atalk",
                                           "/usr/orbo/etc/papd.conf",
                                           "/usr/orbo/etc/rc.d/S78JumboFrame.sh",
                                           "/usr/orbo/etc/manutil.conf",
                                           "/usr/orbo/etc/php.ini"};

using Files = std::map<std::string, std::string>;

// KEY="value" lines as a map.
std::map<std::string, std::string> ParseSettings(const std::string& text) {
    // The map keeps its keys sorted, and that is the order in which Config and Apply write the
    // settings back.
    std::map<std::string, std::string> kv;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        // A last line without a newline still counts; pos then moves past the end of the text and
        // the loop stops.
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        size_t eq = line.find('=');
        // Lines with no '=', such as comments or blank lines, are skipped, so they are missing
        // from the normalised text.
        if (eq == std::string::npos) continue;
        std::string v = line.substr(eq + 1);
        // Quotes are stripped only when the value both starts and ends with one: language="def"
        // gives def, while a value that is a lone quote character stays as it is.
        if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
        // A key given twice keeps its last value, because the later line overwrites the earlier
        // one.
        kv[line.substr(0, eq)] = v;
    }
    return kv;
}

std::string Replace(std::string s, const std::string& from, const std::string& to) {
    // The search resumes after the inserted text, so a replacement that contains `from` is not
    // matched again. Without this, "rsyncd.lock\n" inside "rsyncd.lock\nuse chroot = no\n" would
    // be replaced over and over.
    for (size_t p = 0; (p = s.find(from, p)) != std::string::npos; p += to.size()) {
        s.replace(p, from.size(), to);
    }
    return s;
}

std::string DropLinesWith(const std::string& text, const std::vector<std::string>& parts) {
    std::string out;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        // Each kept line carries its own newline, so joining the kept lines gives the text back
        // unchanged apart from the dropped ones.
        std::string line = text.substr(pos, end - pos + 1);
        pos = end + 1;
        bool drop = false;
        // A part matches anywhere in the line, so a commented-out line that mentions vacuumdb is
        // dropped as well as the job itself.
        for (const auto& p : parts) drop = drop || line.find(p) != std::string::npos;
        if (!drop) out += line;
    }
    return out;
}

// What the steps should make of a unit's configuration.
struct Expected {
    std::map<std::string, std::string> settings;  // new values; "" removes the key
    std::vector<std::string> removed;             // files that go
    bool chroot = false;                          // "use chroot = no" added (step 2)
    bool encoded = false;                         // secrets in Base64 (step 3)
    bool crontab = true;                          // vacuumdb and log-cleaning lines go (21)
    std::vector<std::string> commands;            // the recorded database commands
};

// Files that every case loses, whatever its Expected says. Apply marks them absent for every
// build, MSys boards included.
const std::vector<std::string> kAlwaysRemoved = {"/usr/orbo/etc/manutil.conf",
                                                 "/usr/orbo/etc/php.ini"};

// `beforeFlash`: the steps before the flash ran (not on MSys boards).
Files Apply(const Files& before, const Expected& e, bool beforeFlash = true) {
    // Starts from the unit's configuration as it was, so a file that no expectation touches must
    // come out byte for byte the same.
    Files after = before;
    // The settings start from the original keys with the case's values laid over them; an empty
    // value deletes the key rather than storing an empty one.
    auto kv = ParseSettings(before.at(kSettings));
    for (const auto& [k, v] : e.settings) {
        if (v.empty())
            kv.erase(k);
        else
            kv[k] = v;
    }
    std::string settings;
    // Written in the same sorted, unquoted KEY=value form that Config produces, so the two compare
    // directly.
    for (const auto& [k, v] : kv) settings += k + "=" + v + "\n";
    after[kSettings] = settings;
    for (const auto& f : e.removed) after[f] = kAbsent;
    for (const auto& f : kAlwaysRemoved) after[f] = kAbsent;
    // Inserts the chroot line right after the lock-file line. A conf without "rsyncd.lock\n" comes
    // out unchanged.
    if (e.chroot) {
        after["/etc/rsyncd.conf"] = Replace(before.at("/etc/rsyncd.conf"), "rsyncd.lock\n",
                                            "rsyncd.lock\nuse chroot = no\n");
    }
    // Only the two passwords held in the board's secrets file are swapped for their encoded forms;
    // every other byte of the file must stay.
    if (e.encoded) {
        after["/etc/rsyncd.secrets"] =
            Replace(Replace(before.at("/etc/rsyncd.secrets"), "|Secret-42", "|U2VjcmV0LTQy"),
                    "|s3cr3tpw!", "|czNjcjN0cHch");
    }
    // Lines holding either part are dropped wherever they stand, and the other lines keep their
    // order.
    if (e.crontab) {
        after["/etc/crontab"] =
            DropLinesWith(before.at("/etc/crontab"), {"vacuumdb", "/bin/rm -f /var/log/*.html"});
    }
    // The USB backup job (builds up to 681) becomes the local set "MyBackupSet".
    if (beforeFlash && kv.count("usbbkpid") != 0) {
        for (const char* key : {"usbbkpshares", "usbbkpid", "usbbkpresult"}) kv.erase(key);
        settings.clear();
        for (const auto& [k, v] : kv) settings += k + "=" + v + "\n";
        after[kSettings] = settings;
        after["/etc/crontab"] = Replace(after["/etc/crontab"], "/usr/orbo/bin/orbousbbkp\n",
                                        "/usr/orbo/bin/orbolocalbkp -a \"MyBackupSet\"\n");
    }
    return after;
}

// The database commands as Commands() records them. Each case lists them in the exact order the
// steps must call them.
const std::string kStart = "S20pgsql.sh start";
// Runs as admin through su, like the table commands below.
const std::string kDrop = "su -l admin -c /usr/orbo/pgsql/bin/dropdb mediaserver";
// One dump per database, photo before download.
const std::vector<std::string> kDumps = {"pg_dump -C -o -U admin photo",
                                         "pg_dump -C -o -U admin download"};
const std::string kIndex = "orboindex -R all";
// The shell joins the quoted pieces of the command line into one argument of su; the double
// quotes around "comment" end and reopen the outer quoting, so they do not reach it.
const std::vector<std::string> kVideoTables = {
    "su -l admin -c /usr/orbo/pgsql/bin/psql photo -c 'CREATE TABLE video_comment(id serial NOT "
    "NULL,path text NOT NULL,name varchar(100),email varchar(128),comment text,date "
    "timestamp,updated char(1),CONSTRAINT video_comment_pkey PRIMARY KEY (id)) WITH OIDS;ALTER "
    "TABLE video_comment OWNER TO admin;'",
    "su -l admin -c /usr/orbo/pgsql/bin/psql photo -c 'CREATE TABLE video_desc(id serial NOT "
    "NULL,path text NOT NULL, title text, description text,updated char(1),CONSTRAINT video_pkey "
    "PRIMARY KEY (id),CONSTRAINT video_path_key UNIQUE (path)) WITH OIDS;ALTER TABLE video_desc "
    "OWNER TO admin;'"};

// Joins the lists in the order given, keeping each list's own order, so a case can spell out the
// exact command sequence.
std::vector<std::string> Concat(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A unit of an installed build with a package of build 900 that replaces zImage.
class Unit {
  public:
    // The appliance and the package get the same version map. The package is written before either
    // snapshot is taken. A failed write is reported as a test failure, but the unit is still
    // built.
    explicit Unit(const sim::BoardSpec& spec) : appliance_(spec, Version(spec)) {
        sim::PackageSpec package;
        package.version = Version(spec);
        package.images["zImage"] = sim::PackageImage("zImage", 0x100000);
        std::string error;
        if (!sim::WritePackage(appliance_.root().Path("/volume1/upd@te"), package, &error)) {
            ADD_FAILURE() << error;
        }
        // Taken before any Run. Every failure test expects the configuration to come back to this.
        before_ = Config();
        // FlashChanges compares against this, so an empty difference means Run left the flash as
        // it was at construction.
        flash_ = orbo::test::TakeSnapshot(appliance_.root().dir());
    }

    // The acceptable version with its "unique" entry set to the board's model.
    static std::map<std::string, std::string> Version(const sim::BoardSpec& spec) {
        auto version = orbo::test::AcceptableVersion();
        version["unique"] = spec.model;
        return version;
    }

    // Only the exit status is returned; the log is read through appliance().SystemLog().
    int Run(const std::vector<std::string>& args = {}) { return appliance_.Run(args).status; }

    Files Config() const {
        Files files;
        // A missing file is recorded as kAbsent, so the result holds every watched path.
        for (const auto& f : kWatched) {
            files[f] = appliance_.root().Exists(f) ? appliance_.root().Read(f) : kAbsent;
        }
        // Settings compare by key and value: a rewrite may reorder nothing, but appends.
        std::string settings;
        for (const auto& [k, v] : ParseSettings(files[kSettings])) settings += k + "=" + v + "\n";
        files[kSettings] = settings;
        return files;
    }
    // The stand-in programs' calls, without the partition tool of the analysis.
    std::vector<std::string> Commands() const {
        std::vector<std::string> calls;
        for (const auto& c : sim::StandinCalls(appliance_.root().dir())) {
            // rfind at position 0 is a prefix test: only calls whose text begins with sfdisk are
            // left out, and the rest keep their order.
            if (c.rfind("sfdisk", 0) != 0) calls.push_back(c);
        }
        return calls;
    }
    std::string FlashChanges() const {
        // An empty string means no difference between the flash at construction and now.
        return orbo::test::SnapshotDifference(flash_,
                                              orbo::test::TakeSnapshot(appliance_.root().dir()));
    }
    // Returns the permission bits, setuid, setgid and sticky included, or -1 when stat fails. stat
    // follows a link to its target.
    int Mode(const std::string& path) const {
        struct stat st {};
        return stat(appliance_.root().Path(path).c_str(), &st) == 0
                   ? static_cast<int>(st.st_mode & 07777)
                   : -1;
    }

    const Files& before() const { return before_; }
    const Appliance& appliance() const { return appliance_; }

  private:
    Appliance appliance_;
    Files before_;
    orbo::test::FlashSnapshot flash_;
};

// Only the paths in `want` are checked. at() throws for a path that `have` lacks, and gtest
// reports that as a failure of the test.
void ExpectConfig(const Files& want, const Files& have) {
    for (const auto& [path, text] : want) EXPECT_EQ(have.at(path), text) << path;
}

// A spec with only build and model set; everything else keeps BoardSpec's defaults.
sim::BoardSpec Board(const std::string& build, const std::string& model = "korvanta_powerpc_2hd") {
    sim::BoardSpec spec;
    spec.build = build;
    spec.model = model;
    return spec;
}

// ---- Installed builds
// ----------------------------------------------------------------------------

struct BuildCase {
    // Used as the test-name suffix by PrintTo and by the name generator of the instantiation.
    const char* name;
    std::string build;
    std::string model;
    // Extra options handed to sim::ParseBoardOptions before the unit is built.
    std::vector<std::string> boardOptions;
    Expected expected;
};
// Prints the case by its name instead of letting gtest dump its bytes.
void PrintTo(const BuildCase& c, std::ostream* os) {
    *os << c.name;
}

// The code-page keys as the code-page step leaves them. codepage_apple is empty here, so Apply
// removes that key.
const std::map<std::string, std::string> kOldCodepages = {{"codepage", "enu"},
                                                          {"codepage_mediaservice", "chs"},
                                                          {"codepage_apple", ""},
                                                          {"language", "def"},
                                                          {"maillang", "enu"}};

// Values of b override those of a with the same key; a is taken by value and returned changed.
std::map<std::string, std::string> With(std::map<std::string, std::string> a,
                                        const std::map<std::string, std::string>& b) {
    for (const auto& [k, v] : b) a[k] = v;
    return a;
}

// Whether a file holds a whole line.
bool HasLine(const std::string& text, const std::string& line) {
    // The leading newline lets the first line match. The trailing newline is required, so a last
    // line without one does not count.
    return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

// The account and backup-set steps of an installed build, file by file, and the account files
// and smb.conf as the system's own tools read them.
void ExpectAccountAndBackupSteps(const Unit& u, int build) {
    // Every threshold below mirrors a flag gate: for build 229 each `build < n` or `build <= n`
    // test is true, and for build 800 each is false.
    const orbo::test::TempRoot& root = u.appliance().root();
    const std::string group = root.Read("/etc/group");
    const std::string passwd = root.Read("/etc/passwd");
    const std::string shadow = root.Read("/etc/shadow");
    // Step 4: "admin" joins "smmsp".
    EXPECT_EQ(HasLine(group, "smmsp:x:25:nobody,admin,nobody"), build < 556) << group;
    // Step 5: the USB backup set.
    const std::string local = root.Exists("/etc/orbolocalbkp.conf")
                                  ? root.Read("/etc/orbolocalbkp.conf")
                                  : "";
    // The set exists only for builds up to 681, and then carries the old job's last run time and
    // shares.
    EXPECT_EQ(local.find("[MyBackupSet]") != std::string::npos, build <= 681) << local;
    if (build <= 681) {
        EXPECT_NE(local.find("last_bkp_time=\"2007/12/03 22:15\""), std::string::npos);
        EXPECT_NE(local.find("bkp_shares=\"public,photo\""), std::string::npos);
    }
    // Step 6: each network set backs up its own name; configuration backups are in "@app".
    if (build <= 770) {
        // Read needs the file to exist for these builds.
        const std::string net = root.Read("/etc/orbonetbkp.conf");
        EXPECT_NE(net.find("bkp_shares=\"public\""), std::string::npos) << net;
        EXPECT_NE(net.find("bkp_shares=\"offsite\""), std::string::npos) << net;
        for (const char* set : {"public", "offsite"}) {
            const std::string dir = std::string("/var/services/NetBackup/") + set;
            EXPECT_FALSE(root.Exists(dir + "/configbackup.dss")) << set;
            EXPECT_TRUE(root.Exists(dir + "/@app/configbackup.dss")) << set;
        }
    } else {
        // Later builds must not get a network backup file at all.
        EXPECT_FALSE(root.Exists("/etc/orbonetbkp.conf"));
    }
    // Step 15: the FTP system accounts, first in their files.
    EXPECT_EQ(HasLine(group, "ftp:x:21:nobody,ftp,nobody"), build <= 229) << group;
    EXPECT_EQ(HasLine(passwd, "anonymous:x:21:21:Anonymous FTP User:/nonexist:/sbin/nologin"),
              build <= 229);
    EXPECT_EQ(HasLine(shadow, "ftp:*:10933:0:99999:7:::"), build <= 229);
    // Step 24: homes under /var/services/homes (the builder's old ones are under /volume1).
    EXPECT_EQ(passwd.find("/volume1/homes/"), std::string::npos) << passwd;
    EXPECT_TRUE(HasLine(passwd, "admin:x:1024:101:System default admin:/var/services/homes/admin:"
                                "/bin/sh"))
        << passwd;
    // Step 25: one line per user (the board has none beyond admin and guest).
    if (build <= 770) {
        EXPECT_TRUE(root.Exists("/etc/orbouser.conf"));
        // The file exists but never holds a line for admin.
        EXPECT_EQ(root.Read("/etc/orbouser.conf").find("admin:"), std::string::npos);
    }
    // Step 26: the mail service accounts.
    EXPECT_EQ(HasLine(group, "maildrop:x:126:"), build < 776);
    EXPECT_EQ(HasLine(passwd, "dovecot:x:143:143:Dovecot User:/nonexist:/sbin/nologin"),
              build < 776);
    EXPECT_EQ(HasLine(shadow, "postfix:*:10933:0:99999:7:::"), build < 776);
    // pwck looks primary groups up in the host's group file, not the unit's: those notes are
    // checked against the unit's own group file instead.
    for (const std::string& problem :
         orbo::test::PwckProblems(root.Path("/etc/passwd"), root.Path("/etc/shadow"))) {
        // Any pwck note other than a missing group fails the test outright.
        const size_t at = problem.find("no group ");
        if (at == std::string::npos) {
            ADD_FAILURE() << problem;
            continue;
        }
        // 9 is the length of "no group ", so the digits that follow are the group id: from "no
        // group 101" it takes "101".
        const std::string gid = problem.substr(at + 9, problem.find_first_not_of("0123456789", at + 9) - at - 9);
        // The id must appear as the third field of some line in the unit's own group file.
        EXPECT_NE(("\n" + group).find(":x:" + gid + ":"), std::string::npos) << problem;
    }
    // testparm must print something for the unit's smb.conf.
    EXPECT_FALSE(orbo::test::Testparm(root.Path("/usr/orbo/etc/smb.conf")).empty());
}

class InstalledBuild : public testing::TestWithParam<BuildCase> {};

TEST_P(InstalledBuild, IsMigratedAsItsStepsSay) {
    const BuildCase& c = GetParam();
    sim::BoardSpec spec = Board(c.build, c.model);
    std::string error;
    // The case's options are applied on top of its build and model.
    ASSERT_TRUE(sim::ParseBoardOptions(c.boardOptions, &spec, &error)) << error;
    Unit u(spec);
    // The system log is printed when the run fails, to show which step stopped it.
    ASSERT_EQ(u.Run(), 0) << u.appliance().SystemLog();
    // Compared file by file with what Apply derives from the configuration captured at
    // construction.
    ExpectConfig(Apply(u.before(), c.expected), u.Config());
    // The full command list in order: a missing, extra or reordered command fails the test.
    EXPECT_EQ(u.Commands(), c.expected.commands);
    // The update's work folder must be gone after a successful run.
    EXPECT_FALSE(u.appliance().root().Exists("/volume1/@orboupdate"));
    if (c.expected.encoded) {
        // The encoded secrets file must also end with mode 0640.
        EXPECT_EQ(u.Mode("/etc/rsyncd.secrets"), 0640);
    }
    // stoi turns the build string into the number that the thresholds compare against.
    ExpectAccountAndBackupSteps(u, std::stoi(c.build));
}

// The builds sit on both sides of the gates. 229 takes the FTP, profile, jumbo-frame and database
// steps; 450 gets the video tables (401 to 481); 600 runs neither rsync step nor the dumps; from
// 770 on no database command runs; for 843 the crontab must come out unchanged.
INSTANTIATE_TEST_SUITE_P(
    Units, InstalledBuild,
    testing::Values(
        BuildCase{"b229",
                  "229",
                  kEarlyModel,
                  {},
                  Expected{With(kOldCodepages,
                                {{"ftphighport", "55663"}, {"MTUValue", ""}, {"eth0_mtu", "8000"}}),
                           {"/etc/profile", "/usr/orbo/etc/rc.d/S78JumboFrame.sh", "/etc/rc",
                            "/etc/fstab"},
                           true,
                           true,
                           true,
                           Concat({{kStart, kDrop}, kDumps, {kIndex}})}},
        BuildCase{"b450",
                  "450",
                  "korvanta_powerpc_2hd",
                  {},
                  Expected{With(kOldCodepages,
                                {{"ftphighport", "55663"}, {"MTUValue", ""}, {"eth0_mtu", "4000"}}),
                           {},
                           true,
                           true,
                           true,
                           Concat({{kStart}, kVideoTables, {kDrop}, kDumps, {kIndex}})}},
        BuildCase{"b600",
                  "600",
                  "korvanta_powerpc_2hd",
                  {},
                  Expected{With(kOldCodepages, {{"ftphighport", "55663"}}),
                           {},
                           false,
                           false,
                           true,
                           {kStart, kDrop, kIndex}}},
        BuildCase{"b770",
                  "770",
                  "korvanta_powerpc_2hd",
                  {},
                  Expected{kOldCodepages, {}, false, false, true, {}}},
        BuildCase{"b800",
                  "800",
                  "korvanta_powerpc_2hd",
                  {},
                  Expected{kOldCodepages, {}, false, false, true, {}}},
        BuildCase{
            "b800_lone_bond0",
            "800",
            "korvanta_powerpc_2hd",
            {"--bond0"},
            Expected{With(kOldCodepages, {{"bond0_mtu", "1500"}}), {}, false, false, true, {}}},
        BuildCase{"b826_region_m",
                  "826",
                  "korvanta_powerpc_2hd",
                  {"--serial", "1130MMN00042"},
                  Expected{{}, {}, false, false, true, {}}},
        BuildCase{"b826_other_region",
                  "826",
                  "korvanta_powerpc_2hd",
                  {},
                  Expected{{{"language", "def"}, {"codepage", "enu"}}, {}, false, false, true, {}}},
        BuildCase{
            "b843", "843", "korvanta_powerpc_2hd", {}, Expected{{}, {}, false, false, false, {}}}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(MigrationE2E, Build229SavesTheWritableConfigurationAndTheDumpsOnTheGivenVolume) {
    Unit u(Board("229", kEarlyModel));
    const auto& root = u.appliance().root();
    // A volume whose name the shell would split or run: it stays one word.
    const std::string volume = "/volume2/a b;touch pwned";
    // The volume folder must exist before the run; the updater gets it through -v.
    fs::create_directories(root.Path(volume));
    ASSERT_EQ(u.Run({"-v", volume}), 0) << u.appliance().SystemLog();
    // Step 19 copies the writable configuration into s@vedconfig on the given volume.
    EXPECT_EQ(root.Read(volume + "/s@vedconfig/orboinfo.conf"),
              root.Read("/writeable/configs/orboinfo.conf"));
    EXPECT_EQ(root.Read(volume + "/s@vedconfig/messages"), "boot\n");
    // The dumps go to the given volume, not to /volume1.
    EXPECT_TRUE(root.Exists(volume + "/@pgsql_upgrade/photo.sql"));
    EXPECT_TRUE(root.Exists(volume + "/@pgsql_upgrade/download.sql"));
    EXPECT_FALSE(root.Exists("/volume1/@pgsql_upgrade"));
    // Each path is what would exist had the name been split at the space or had the part after the
    // semicolon been run.
    for (const char* stray : {"/pwned", "/tmp/pwned", "/volume1/upd@te/pwned", "/volume2/a"}) {
        EXPECT_FALSE(root.Exists(stray)) << stray;
    }
    // A relative path, so this checks the test process's working folder too.
    EXPECT_FALSE(fs::exists("pwned"));
    // Step 8 opened the photo thumbnail folders, and the files in them, to 0777.
    EXPECT_EQ(u.Mode("/var/services/photo/album/@eaDir"), 0777);
    EXPECT_EQ(u.Mode("/var/services/photo/album/trip/@eaDir"), 0777);
    EXPECT_EQ(u.Mode("/var/services/photo/album/@eaDir/thumb.jpg"), 0777);

    // Every built step a second time on the migrated unit changes no byte.
    const Files migrated = u.Config();
    // The second pass runs in-process on the same root. The context is reset and given what the
    // run had: the volume and the build-229 flags.
    UPDTResetContext();
    std::snprintf(gUpdateContext.szVolume, sizeof gUpdateContext.szVolume, "%s", volume.c_str());
    UPDTSetConfigFlags(229);
    // UPDTSetConfigFlags does not set this flag (the in-process boundary test checks that), so
    // step 19 is made due by hand.
    gUpdateContext.SetFlag(kFlagSaveWriteableConfig);
    // Both migration points and then the configuration steps, in that order, must all succeed
    // again.
    EXPECT_EQ(UPDTRunMigrationPoint(MigrationPoint::kBeforeFlash), 0);
    EXPECT_EQ(UPDTRunMigrationPoint(MigrationPoint::kAfterFlash), 0);
    EXPECT_EQ(UPDTUpdateConfig(), 0) << u.appliance().SystemLog();
    const Files again = u.Config();
    // Compared in normalised form, with the settings by key and value.
    for (const auto& f : kWatched) EXPECT_EQ(again.at(f), migrated.at(f)) << f;
    // Then the raw bytes of every other file. The settings are skipped because Config's text for
    // them is not the file's own text.
    for (const auto& f : kWatched) {
        if (f == kSettings) continue;
        EXPECT_EQ(root.Exists(f) ? root.Read(f) : kAbsent, migrated.at(f)) << f;
    }
}

// ---- Failures
// ------------------------------------------------------------------------------------

TEST(MigrationE2E, AFailingPortRangeStepEndsWith21BeforeTheFlash) {
    sim::BoardSpec spec = Board("229");
    // The 200-character value makes the port-range step fail; the in-process test shows it
    // returning -1 for this input.
    spec.settings["ftplowport"] = std::string(200, '1');  // too long to be read
    Unit u(spec);
    // A step failing before the flash ends the run with 21. Nothing was flashed, and the
    // configuration is as it was.
    EXPECT_EQ(u.Run(), 21);
    EXPECT_EQ(u.FlashChanges(), "");
    ExpectConfig(u.before(), u.Config());
    // The work folder is removed after a failure too.
    EXPECT_FALSE(u.appliance().root().Exists("/volume1/@orboupdate"));
}

TEST(MigrationE2E, AFailingStep19RollsBackTheFlashAndPutsTheConfigurationBack) {
    Unit u(Board("229", kEarlyModel));
    // A plain file at the saved-configuration folder's name makes step 19 fail.
    u.appliance().root().Write("/volume1/s@vedconfig", "a file where the folder goes");
    // The run ends with 17: the flash is rolled back and the configuration snapshot is put back.
    EXPECT_EQ(u.Run(), 17);
    EXPECT_EQ(u.FlashChanges(), "");
    ExpectConfig(u.before(), u.Config());
    // The file is restored with the mode the snapshot recorded, not only its content.
    EXPECT_EQ(u.Mode("/etc/rsyncd.secrets"), 0640);
    // Only the presence of this text in the log is checked.
    EXPECT_NE(u.appliance().SystemLog().find("cannot be undone"), std::string::npos);
    EXPECT_FALSE(u.appliance().root().Exists("/volume1/@orboupdate"));
}

TEST(MigrationE2E, AFailingFtpAccountStepRollsBackTheFlashAndEveryConfigurationFile) {
    sim::BoardSpec spec = Board("229", kEarlyModel);
    std::string error;
    // The FTP accounts option gives the board user-made ftp names that step 15 has to move aside.
    ASSERT_TRUE(sim::ParseBoardOptions({"--build", "229", "--ftp-accounts"}, &spec, &error));
    Unit u(spec);
    // Every name ftp1 ... ftp63 is taken, so the user-made group "ftp" cannot move aside.
    std::string groups = u.appliance().root().Read("/etc/group");
    // Group ids 70001 to 70063.
    for (int i = 1; i <= 63; ++i) groups += "ftp" + std::to_string(i) + ":x:" + std::to_string(70000 + i) + ":\n";
    u.appliance().root().Write("/etc/group", groups);
    // Account files outside kWatched, compared raw.
    const std::vector<std::string> files = {
        "/etc/group",         "/etc/passwd",          "/etc/shadow",
        "/etc/orbouser.conf", "/etc/orbonetbkp.conf", "/usr/orbo/etc/private/smbpasswd",
        "/usr/orbo/etc/smb.conf"};
    std::map<std::string, std::string> before;
    for (const auto& f : files) before[f] = u.appliance().root().Read(f);
    EXPECT_EQ(u.Run(), 17);
    EXPECT_EQ(u.FlashChanges(), "");
    ExpectConfig(u.before(), u.Config());
    // Every account file is back byte for byte, so no account step's change survives the failure.
    for (const auto& f : files) EXPECT_EQ(u.appliance().root().Read(f), before[f]) << f;
    // The local backup file that step 5 writes must not be left behind.
    EXPECT_FALSE(u.appliance().root().Exists("/etc/orbolocalbkp.conf"));
    EXPECT_NE(u.appliance().SystemLog().find("Failed to add ftp user/group."), std::string::npos);
}

TEST(MigrationE2E, AFailedPatchAfterThePreFlashStepsPutsTheConfigurationBack) {
    sim::BoardSpec spec = Board("229");
    // The flash simulation fails when erasing /dev/mtd1.
    spec.flash.faults = {{"erase", "/dev/mtd1", 1, 0, "", true}};
    Unit u(spec);
    // The run ends with 20 when the flash fails after the pre-flash steps; their changes must be
    // undone.
    EXPECT_EQ(u.Run(), 20);
    EXPECT_EQ(u.FlashChanges(), "");
    ExpectConfig(u.before(), u.Config());
    // No recorded call reached the programs at all.
    EXPECT_EQ(u.Commands(), std::vector<std::string>{});
}

TEST(MigrationE2E, AnMsysBoardRunsOnlyTheConfigurationSteps) {
    sim::BoardSpec spec = Board("229");
    // A board with an MSys flash.
    spec.flash_kind = "msys";
    Unit u(spec);
    ASSERT_EQ(u.Run(), 0) << u.appliance().SystemLog();
    // No step before the flash (ports, rsync, code pages) and none of the database steps.
    Expected e{{{"MTUValue", ""}, {"eth0_mtu", "8000"}, {"language", "def"}, {"maillang", "enu"}},
               {"/etc/profile", "/usr/orbo/etc/rc.d/S78JumboFrame.sh"},
               false,
               false,
               true,
               {}};
    // With beforeFlash false, Apply leaves the USB backup keys and the crontab job as they are.
    ExpectConfig(Apply(u.before(), e, false), u.Config());
    EXPECT_EQ(u.Commands(), std::vector<std::string>{});
}

TEST(MigrationE2E, AGroupUpdateMigratesNothing) {
    Unit u(Board("229", kEarlyModel));
    // -g asks for a group update.
    ASSERT_EQ(u.Run({"-g"}), 0) << u.appliance().SystemLog();
    ExpectConfig(u.before(), u.Config());
    EXPECT_EQ(u.Commands(), std::vector<std::string>{});
    // Step 19 did not run either.
    EXPECT_FALSE(u.appliance().root().Exists("/volume1/s@vedconfig"));
}

}  // namespace
