// updater end to end: the real program run in simulated appliances, checked through its exit
// status, the progress file's bytes, the message file, the update log and the system log.
#include <sys/stat.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "appliance.h"
#include "orbo/board_desc.h"

namespace {

using orbo::sim::BoardSpec;
using orbo::test::AcceptableVersion;
using orbo::test::Appliance;
using orbo::test::RunOptions;
using orbo::test::UpdaterRun;

// Every run writes this text to the update log first, even a help run or a run refused for a bad
// option, so each expected list of log texts starts with it.
constexpr const char* kStart = "Start of the update...";
// The update log gets this text only once the analysis has accepted the package. A run refused in
// the analysis, a group run or a help run never writes it. The numbers are those of the default
// board and the acceptable package: the SameBuild and OlderBuild refusals log 842 as the installed
// build.
constexpr const char* kVersionLine = "Upgrade from version 2.0.0.842 to version 2.1.0.900";
// The text a completed update logs; a later failure, such as code 2, is still appended after it.
constexpr const char* kCompleted = "Congratulation!! The update has been completed!!";

// The update-log text a failing run ends with. The same code is the run's exit status and,
// negated, the progress record's code, e.g. 16 gives "(errno = 16)" and "A:-16:".
std::string Failure(int code) {
    return "Failed to accomplish the update! (errno = " + std::to_string(code) + ")";
}

// Substring test used for the system log, kernel calls and program bytes; true for an empty
// `part`.
bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The kernel calls of a run that concern this sequence: the driver-buffer call and MTU sets.
std::string BufferAndMtuCalls(const Appliance& a) {
    // Keeps, in order, only the kernel-call lines that start with one of the two prefixes, so
    // other calls never change the compared text. Each kept line ends in "\n" even when the last
    // line of the calls had none.
    std::string calls = a.KernelCalls(), kept;
    size_t pos = 0;
    while (pos < calls.size()) {
        size_t end = calls.find('\n', pos);
        if (end == std::string::npos) end = calls.size();
        std::string line = calls.substr(pos, end - pos);
        // `rfind(prefix, 0) == 0` can only match at offset 0, so it is a starts-with test:
        // "syscall 4050" would also pass, while " syscall 405" would not.
        if (line.rfind("syscall 405", 0) == 0 || line.rfind("ioctl SIOCSIFMTU", 0) == 0) {
            kept += line + "\n";
        }
        // Steps past the newline. When no newline was left, `end` is the size, so `pos` goes past
        // the end and the loop stops. Empty lines become empty substrings that match neither
        // prefix.
        pos = end + 1;
    }
    return kept;
}

// The acceptable package's VERSION keys, changed by `edit`.
std::map<std::string, std::string> Package(
    const std::function<void(std::map<std::string, std::string>&)>& edit = {}) {
    // A fresh copy of the acceptable VERSION keys each call, so one test's edit never leaks into
    // another. An empty std::function is skipped by the `if`, not called.
    auto version = AcceptableVersion();
    if (edit) edit(version);
    return version;
}

// ---- Command line ----------------------------------------------------------------------

TEST(UpdaterCommandLine, HelpPrintsTheNoticeAndUsageAndLeavesTheFirstRecord) {
    // The help run prints the notice and usage to standard output and stops right after the first
    // update-log text and the first progress record.
    Appliance a;
    a.WritePackage(AcceptableVersion());
    UpdaterRun r = a.Run({"-h"});
    EXPECT_EQ(r.status, 0);
    // The notice's year range ends in the current local year, so the expected text is built from
    // localtime_r here rather than fixed.
    time_t now = time(nullptr);
    struct tm local {};
    localtime_r(&now, &local);
    std::string year = std::to_string(local.tm_year + 1900);
    EXPECT_EQ(r.out, "Orbo firmware updater. Copyright (c) 2003-" + year +
                         "\nupdater [-h][-g][-v vol]\n -g: for group update\n"
                         " -v: specify an avaible volume for upgrade task.\n");
    // The progress file holds "A:0:" followed by six spaces. The expected records across these
    // tests all fit a record plus six spaces written over the file's start without shortening it.
    EXPECT_EQ(a.Progress(), "A:0:      ");
    EXPECT_EQ(a.UpdateLogTexts(), std::vector<std::string>{kStart});
}

// Reads the built program's bytes and checks that neither phrase of the notice printed by -h
// appears in them verbatim.
TEST(UpdaterCommandLine, TheNoticeIsNotKeptAsPlainText) {
    std::string binary = orbo::test::ReadFile(UPDATER_PROGRAM);
    // An unread or empty file would let both EXPECT_FALSE checks pass, so an empty read fails the
    // test first.
    ASSERT_FALSE(binary.empty());
    EXPECT_FALSE(Contains(binary, "Copyright"));
    EXPECT_FALSE(Contains(binary, "firmware updater"));
}

// One rejected command line and a fragment the system log must contain.
struct BadOption {
    std::vector<std::string> args;
    std::string logged;
};

// Lets gtest print a parameter as its bracketed arguments, e.g. "[-g][-q]", in failure output.
void PrintTo(const BadOption& o, std::ostream* os) {
    for (const std::string& a : o.args) *os << "[" << a << "]";
}

class UpdaterBadOption : public testing::TestWithParam<BadOption> {};

// A bad option ends the run with status 255 after only the first progress record and log text. The
// empty kernel-call log shows no driver-buffer call or MTU change was made.
TEST_P(UpdaterBadOption, ExitsWith255BeforeAnythingElse) {
    Appliance a;
    a.WritePackage(AcceptableVersion());
    UpdaterRun r = a.Run(GetParam().args);
    EXPECT_EQ(r.status, 255);
    EXPECT_TRUE(Contains(a.SystemLog(), GetParam().logged)) << a.SystemLog();
    EXPECT_EQ(a.Progress(), "A:0:      ");
    EXPECT_EQ(a.UpdateLogTexts(), std::vector<std::string>{kStart});
    EXPECT_EQ(a.KernelCalls(), "");  // nothing was asked of the kernel
}

// "-v" with no value and "-g" before "-q" are refused too. In the first case the -v message is
// logged, not the general one.
INSTANTIATE_TEST_SUITE_P(
    Options, UpdaterBadOption,
    testing::Values(BadOption{{"-x"}, "updater: invalid option [?]"},
                    BadOption{{"-g", "-q"}, "updater: invalid option [?]"},
                    BadOption{{"-v"}, "updater: invalid option for -v [mount_point]"},
                    // A volume is an absolute path: anything else would reach mkdir, cp and mv
                    // as an option or name a folder relative to wherever the run stands.
                    BadOption{{"-v", "-rf"}, "updater: invalid option for -v [mount_point]"},
                    BadOption{{"-v", "--help"}, "updater: invalid option for -v [mount_point]"},
                    BadOption{{"-v", "volume2"}, "updater: invalid option for -v [mount_point]"},
                    BadOption{{"-g", "-v", ""}, "updater: invalid option for -v [mount_point]"}));

// With a bare program name and no -v, the work folder is the default volume's package folder,
// where WritePackage put the package. Reaching kVersionLine shows the analysis ran there.
TEST(UpdaterCommandLine, WithoutSlashInItsNameTheWorkDirectoryIsOnTheVolume) {
    Appliance a;
    a.WritePackage(AcceptableVersion());  // /volume1/upd@te
    RunOptions bare;
    bare.argv0 = "updater";
    EXPECT_EQ(a.Run({}, bare).status, 0) << a.SystemLog();
    // The first run of the appliance completes, so its progress file ends up holding the longest
    // record of the later check.
    EXPECT_TRUE(Contains(a.UpdateLog(), kVersionLine));

    // Another volume without a package directory: code 3.
    UpdaterRun r = a.Run({"-v", "/volume2"}, bare);
    // The same appliance run with -v /volume2, which has no package folder: chdir fails with
    // ENOENT (errno 2) and the run ends with 3.
    EXPECT_EQ(r.status, 3);
    // "A:-3:" plus six spaces is 11 bytes; the twelfth space remains from the first run's 12-byte
    // final record.
    EXPECT_EQ(a.Progress(), "A:-3:       ");  // over the first run's longest record
    EXPECT_TRUE(Contains(a.SystemLog(), "EnterWorkDirectory("));
    EXPECT_TRUE(Contains(a.SystemLog(), "fail to chdir, errno = 2"));
}

TEST(UpdaterCommandLine, AVolumeLongerThan31CharactersIsCut) {
    // The guard makes sure the volume name really is 31 characters, so the run below tests the cut
    // rather than a typo.
    const std::string volume31 = "/volume_with_a_31_character_nam";
    ASSERT_EQ(volume31.size(), 31u);
    Appliance a;
    // The package sits only under the 31-character volume. The run can find it only if the longer
    // -v value is cut to its first 31 characters.
    a.WritePackage(AcceptableVersion(), 0644, volume31 + "/upd@te");
    RunOptions bare;
    bare.argv0 = "updater";
    UpdaterRun r = a.Run({"-v", volume31 + "e_and_more_text"}, bare);
    EXPECT_EQ(r.status, 0) << a.SystemLog();
    EXPECT_TRUE(Contains(a.UpdateLog(), kVersionLine));
}

// ---- Refusals of the analysis ---------------------------------------------------------

struct Refusal {
    // Also used as the generated test name by the last argument of the instantiation.
    const char* name;
    // Edits the BoardSpec before the appliance is built; empty when the default board is kept.
    std::function<void(BoardSpec&)> board;
    // Edits the package's VERSION keys through Package(); empty keeps the acceptable ones.
    std::function<void(std::map<std::string, std::string>&)> package;
    std::function<void(Appliance&)> after;  // changes after the board and package are made
    // The expected exit status, also the analysis error number logged and the negated code in the
    // progress record.
    int code;
    std::string logged;    // a system-log line of the check ("" for the checks that log none)
    const char* extramsg;  // the message file's "extramsg", or null when none is set
};

void PrintTo(const Refusal& r, std::ostream* os) {
    *os << r.name;
}

// Runs each Refusal below on a fresh appliance, so no case sees another's files.
class UpdaterRefusal : public testing::TestWithParam<Refusal> {};

// Order matters: the board and VERSION edits shape the appliance's construction, and `after` edits
// the files it wrote. Only then does the updater run, with no arguments.
TEST_P(UpdaterRefusal, EndsWithTheCodeItsRecordAndItsTexts) {
    const Refusal& c = GetParam();
    BoardSpec spec;
    if (c.board) c.board(spec);
    Appliance a(spec, Package(c.package));
    if (c.after) c.after(a);
    UpdaterRun r = a.Run({});
    EXPECT_EQ(r.status, c.code) << a.SystemLog();
    // A fresh appliance's progress file ends as "A:-N:" plus six spaces, with no leftover bytes.
    // The refused run's earlier records were no longer than that.
    std::string record = "A:-" + std::to_string(c.code) + ":      ";
    EXPECT_EQ(a.Progress(), record);
    // Exactly two log texts: the refusal comes before kVersionLine, and nothing follows the
    // failure text.
    EXPECT_EQ(a.UpdateLogTexts(), (std::vector<std::string>{kStart, Failure(c.code)}));
    const std::string log = a.SystemLog();
    // Every refusal in the table must log this line with its own code, even when `logged` is
    // empty.
    EXPECT_TRUE(Contains(log, "fail to analyze, error = " + std::to_string(c.code))) << log;
    if (!c.logged.empty()) {
        EXPECT_TRUE(Contains(log, c.logged)) << log;
    }
    // With an extramsg the message file must be exactly that one line; without one the file must
    // be empty or absent, as Message() reads it.
    if (c.extramsg != nullptr) {
        EXPECT_EQ(a.Message(), std::string("extramsg=\"") + c.extramsg + "\"\n");
    } else {
        EXPECT_EQ(a.Message(), "");
    }
    // A refused package changes nothing: the driver buffer was never reserved.
    EXPECT_FALSE(Contains(a.KernelCalls(), "syscall 405 1"));
}

// Rewrites the appliance file without the lines that start with `key` followed by "=". All other
// lines are kept byte for byte, their newlines included, and a last line without a newline is kept
// as it is. The "=" keeps a longer key that merely starts with `key` from being removed.
void RemoveKey(Appliance& a, const std::string& file, const std::string& key) {
    std::string text = a.root().Read(file), kept;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        // The length includes the newline (end - pos + 1), so kept lines keep their own line ends;
        // npos takes the rest of the text.
        std::string line =
            text.substr(pos, end == std::string::npos ? std::string::npos : end - pos + 1);
        if (line.rfind(key + "=", 0) != 0) kept += line;
        // At the last line with no newline, `pos` jumps to the end, which stops the loop.
        pos = end == std::string::npos ? text.size() : end + 1;
    }
    a.root().Write(file, kept);
}

// The extramsg that the space refusals with code 16 set for the system partition and RAID checks;
// WriteableNearlyFull sets none.
const char* const kSystemVolumeText =
    "System volume is insufficient to extract upgrade patch, please backup all files and "
    "restore to factory default.";

// Each case is named after its `name` field by the lambda at the end, so a failure names the case.
INSTANTIATE_TEST_SUITE_P(
    Codes, UpdaterRefusal,
    testing::Values(
        Refusal{"PackageVersionMissing",
                {},
                {},
                [](Appliance& a) { std::remove(a.root().Path("/volume1/upd@te/VERSION").c_str()); },
                7,
                "ErrUPDTIAnalyze_WholeSystem(",
                nullptr},
        Refusal{"PackageVersionEmpty",
                {},
                {},
                [](Appliance& a) { a.WritePackageVersionText(""); },
                7,
                "the file [",
                nullptr},
        Refusal{"PackageVersionNotOwnerReadable",
                {},
                {},
                [](Appliance& a) { chmod(a.root().Path("/volume1/upd@te/VERSION").c_str(), 0044); },
                7,
                "the file [",
                nullptr},
        Refusal{"PackageVersionIsAFolder",
                {},
                {},
                [](Appliance& a) {
                    // A folder in place of the VERSION file has to be refused like an empty or
                    // unreadable VERSION, logging "the file [".
                    std::string p = a.root().Path("/volume1/upd@te/VERSION");
                    std::remove(p.c_str());
                    mkdir(p.c_str(), 0755);
                },
                7,
                "the file [",
                nullptr},
        Refusal{"InstalledModelMissing",
                [](BoardSpec& s) { s.model = ""; },
                [](auto& v) { v.erase("unique"); },
                {},
                8,
                "",
                nullptr},
        Refusal{"InstalledMajorMissing",
                {},
                {},
                [](Appliance& a) { RemoveKey(a, "/etc.defaults/VERSION", "majorversion"); },
                6,
                "fail to read major version",
                nullptr},
        Refusal{"InstalledBuildPhaseMissing",
                {},
                {},
                [](Appliance& a) { RemoveKey(a, "/etc.defaults/VERSION", "buildphase"); },
                6,
                "fail to read buildphase",
                nullptr},
        Refusal{"InstalledBuildZero",
                [](BoardSpec& s) { s.build = "0"; },
                {},
                {},
                6,
                "buildnumber or major version == 0",
                nullptr},
        Refusal{"PackageModelMissing", {}, [](auto& v) { v.erase("unique"); }, {}, 9, "", nullptr},
        Refusal{"PackageMinorMissing",
                {},
                [](auto& v) { v.erase("minorversion"); },
                {},
                7,
                "fail to read new minor version",
                nullptr},
        Refusal{"PackageBuildMissing",
                {},
                [](auto& v) { v.erase("buildnumber"); },
                {},
                7,
                "fail to read new build number",
                nullptr},
        Refusal{"PackageSizeMissing",
                {},
                [](auto& v) { v.erase("extractsize"); },
                {},
                7,
                "fail to get patch size",
                nullptr},
        Refusal{"PackageMajorZero",
                {},
                [](auto& v) { v["majorversion"] = "0"; },
                {},
                7,
                "buildnumber or major version == 0",
                nullptr},
        Refusal{"InstalledMajorOne",
                [](BoardSpec& s) { s.major = "1"; },
                {},
                {},
                13,
                "orgMajorVersion=1",
                nullptr},
        Refusal{"PackageMajorOne",
                {},
                [](auto& v) { v["majorversion"] = "1"; },
                {},
                13,
                "orgMajorVersion=2",
                nullptr},
        Refusal{"SameBuild",
                {},
                [](auto& v) { v["buildnumber"] = "842"; },
                {},
                10,
                "orgBuildNumber = 842, newBuildNumber=842",
                nullptr},
        Refusal{"OlderBuild",
                {},
                [](auto& v) { v["buildnumber"] = "841"; },
                {},
                10,
                "orgBuildNumber = 842, newBuildNumber=841",
                nullptr},
        Refusal{"OtherModel",
                {},
                [](auto& v) { v["unique"] = "velmora_powerpc_2hd"; },
                {},
                12,
                "szOrgCompany = [korvanta_powerpc_2hd], szNewCompany=[velmora_powerpc_2hd]",
                nullptr},
        Refusal{"WriteableNearlyFull",
                [](BoardSpec& s) {
                    // An old build on this model has its writeable space checked. 1023 KiB free is
                    // refused here, while OldBuildWithRoomOnWriteable passes with 2048.
                    s.build = "261";
                    s.model = "korvanta_ixp420_1hd";
                    s.writeable_free_kb = 1023;
                },
                [](auto& v) { v["unique"] = "korvanta_ixp420_1hd"; },
                {},
                16,
                "",
                nullptr},
        Refusal{"SystemPartitionTooSmall",
                {},
                [](auto& v) { v["extractsize"] = "2479804"; },
                {},
                16,
                "System Partition is not sufficient. (2490043 < 2490044)",
                kSystemVolumeText},
        Refusal{"PartitionToolKnowsNoSystemPartition",
                {},
                {},
                [](Appliance& a) {
                    // The partition tool lists nothing for /dev/hda1.
                    std::string conf = a.root().Read("/orbosim/board.conf");
                    // Renames the system partition's entry so the partition tool finds nothing for
                    // /dev/hda1 and the updater logs the failed partition lookup.
                    size_t p = conf.find("hda1 = ");
                    conf.replace(p, 4, "hdz1");
                    a.root().Write("/orbosim/board.conf", conf);
                },
                16,
                "RCPartitionConfigs(/dev/hda1) failed",
                kSystemVolumeText},
        Refusal{"RaidArrayMissing",
                [](BoardSpec& s) {
                    // RAID board whose array does not exist at all; the logged errno 0x900 tells
                    // it from the unassembled case.
                    s.raid = true;
                    s.array.present = false;
                },
                {},
                {},
                16,
                "Failed to get RAID info, err=-1, errno=0x900",
                kSystemVolumeText},
        Refusal{"RaidArrayNotAssembled",
                [](BoardSpec& s) {
                    // The array exists but is not active, which logs err=0 and errno 0x600.
                    s.raid = true;
                    s.array.present = true;
                    s.array.active = false;
                },
                {},
                {},
                16,
                "Failed to get RAID info, err=0, errno=0x600",
                kSystemVolumeText},
        Refusal{"RaidArrayTooSmall",
                [](BoardSpec& s) {
                    // The array is one KiB short of the 110240 KiB the log names as needed.
                    s.raid = true;
                    s.array.size_kb = 110239;
                },
                {},
                {},
                16,
                "System Partition is not sufficient. (110239 < 110240)",
                kSystemVolumeText}),
    [](const testing::TestParamInfo<Refusal>& p) { return std::string(p.param.name); });

// Only a run that cannot override file permissions meets the read-only /etc, so the case is
// skipped where that cannot be dropped.
TEST(UpdaterRefusal, DefaultFsThatCannotBeStoredGives22) {
    if (!orbo::test::CanRunWithoutDacOverride()) GTEST_SKIP() << "cannot drop DAC override";
    BoardSpec spec;
    spec.build = "261";
    spec.model = "velmora_ixp420_1hd";
    Appliance a(spec, Package([](auto& v) { v["unique"] = "velmora_ixp420_1hd"; }));
    // This model and build need a defaultfs. With the key gone, the updater must add
    // "defaultfs=ext3" to the settings, which the read-only folder prevents.
    RemoveKey(a, "/etc/orboinfo.conf", "defaultfs");
    chmod(a.root().Path("/etc").c_str(), 0555);  // the settings file cannot be rewritten
    RunOptions opts;
    opts.withoutDacOverride = true;
    UpdaterRun r = a.Run({}, opts);
    // Write permission on /etc comes back right after the run, before any check, so the test root
    // can still be changed and removed.
    chmod(a.root().Path("/etc").c_str(), 0755);
    EXPECT_EQ(r.status, 22) << a.SystemLog();
    EXPECT_EQ(a.Progress(), "A:-22:      ");
    const std::string log = a.SystemLog();
    EXPECT_TRUE(Contains(log, "can not get [defaultfs] in [/etc/orboinfo.conf]")) << log;
    EXPECT_TRUE(Contains(log, "can not set [defaultfs=ext3] to /etc/orboinfo.conf")) << log;
    // The key stays absent: the failed write left the settings without defaultfs.
    EXPECT_EQ(a.Setting("/etc/orboinfo.conf", "defaultfs"), "");
}

// ---- Packages that pass ---------------------------------------------------------------

struct Accepted {
    // Same shape as Refusal without the expected outcome, since only passing the analysis is
    // checked.
    const char* name;
    std::function<void(BoardSpec&)> board;
    std::function<void(std::map<std::string, std::string>&)> package;
};
void PrintTo(const Accepted& a, std::ostream* os) {
    *os << a.name;
}

class UpdaterAccepts : public testing::TestWithParam<Accepted> {};

// Only the analysis is checked: no "fail to analyze" line, and the second log text is the version
// line. The run's exit status and later steps are not checked.
TEST_P(UpdaterAccepts, ThePackagePassesTheAnalysis) {
    BoardSpec spec;
    if (GetParam().board) GetParam().board(spec);
    Appliance a(spec, Package(GetParam().package));
    UpdaterRun r = a.Run({});
    const std::string log = a.SystemLog();
    EXPECT_FALSE(Contains(log, "fail to analyze")) << log;
    ASSERT_GE(a.UpdateLogTexts().size(), 2u);
    EXPECT_EQ(a.UpdateLogTexts()[1].rfind("Upgrade from version ", 0), 0u);
}

// Among the passing cases, the model check ignores case, a negative extractsize passes, and a RAID
// array with one faulty member still passes.
INSTANTIATE_TEST_SUITE_P(
    Packages, UpdaterAccepts,
    testing::Values(
        Accepted{"NewerBuild", {}, [](auto& v) { v["buildnumber"] = "843"; }},
        Accepted{
            "ModelDiffersOnlyInCase", {}, [](auto& v) { v["unique"] = "KORVANTA_PowerPC_2HD"; }},
        Accepted{
            "SystemPartitionJustLargeEnough", {}, [](auto& v) { v["extractsize"] = "2479803"; }},
        Accepted{"NegativeSize", {}, [](auto& v) { v["extractsize"] = "-5"; }},
        Accepted{"ResizableShortPartition",
                 [](BoardSpec& s) {
                     // The fields are start, size and type. Starting hda3 at 1333332 instead of
                     // 1333331 makes hda1 count as resizable, and 254801 is then the largest
                     // extractsize that fits (see AResizableShortPartitionTakes254801KiB).
                     s.disk["hda1"] = {63, 273042, 0x83};
                     s.disk["hda3"] = {1333332, 400000000, 0x83};
                 },
                 [](auto& v) { v["extractsize"] = "254801"; }},
        Accepted{"RaidNormal", [](BoardSpec& s) { s.raid = true; }, {}},
        Accepted{"RaidDegraded",
                 [](BoardSpec& s) {
                     // A degraded array, one member in sync and one faulty, is still accepted.
                     s.raid = true;
                     s.array.members = {{"sda1", "in_sync", ""}, {"sdb1", "faulty", ""}};
                 },
                 {}},
        Accepted{"OldBuildWithRoomOnWriteable",
                 [](BoardSpec& s) {
                     // Old build 261 with 2048 KiB free on the writeable space passes. The uptime
                     // of 10 seconds keeps the freshly-booted check for old builds from refusing
                     // it with 24.
                     s.build = "261";
                     s.model = "korvanta_ixp420_1hd";
                     s.writeable_free_kb = 2048;
                     s.uptime = 10;
                 },
                 [](auto& v) { v["unique"] = "korvanta_ixp420_1hd"; }}),
    [](const testing::TestParamInfo<Accepted>& p) { return std::string(p.param.name); });

// Worked example of the need: extractsize plus 10240 KiB. The partition holds 136521 KiB, half of
// its 273042 size field, so 126281 fits exactly and 126282 does not.
TEST(UpdaterSystemPartition, AShortPartitionOnADiskThatCannotGrowIsTooSmall) {
    BoardSpec spec;
    spec.disk["hda1"] = {63, 273042, 0x83};
    spec.disk["hda3"] = {1333331, 400000000, 0x83};
    Appliance a(spec, Package([](auto& v) { v["extractsize"] = "126281"; }));
    EXPECT_EQ(a.Run({}).status, 0) << a.SystemLog();  // 126281 + 10240 = 136521
    // Rewrites the package on the same appliance, so the second run sees the same disk with one
    // KiB more to extract.
    a.WritePackage([] {
        auto v = AcceptableVersion();
        v["extractsize"] = "126282";
        return v;
    }());
    EXPECT_EQ(a.Run({}).status, 16);
    // hda3 starting at 1333331 leaves no room for hda1 to grow, and the updater logs that start
    // before refusing on space.
    EXPECT_TRUE(Contains(a.SystemLog(), "System Partition is not resizeable. (1333331)"));
    EXPECT_TRUE(Contains(a.SystemLog(), "System Partition is not sufficient. (136521 < 136522)"));
}

// With hda3 at 1333332, hda1 counts as resizable to 265041 KiB: 254802 + 10240 = 265042 is one KiB
// over, while 254801 passes in ResizableShortPartition.
TEST(UpdaterSystemPartition, AResizableShortPartitionTakes254801KiB) {
    BoardSpec spec;
    spec.disk["hda1"] = {63, 273042, 0x83};
    spec.disk["hda3"] = {1333332, 400000000, 0x83};
    Appliance a(spec, Package([](auto& v) { v["extractsize"] = "254802"; }));
    EXPECT_EQ(a.Run({}).status, 16);
    EXPECT_TRUE(Contains(a.SystemLog(), "System Partition is not sufficient. (265041 < 265042)"));
}

// With defaultfs missing from both the settings and their defaults, this old model gets "reiserfs"
// written into the settings and the run still succeeds. The log names the defaults file as lacking
// the key.
TEST(UpdaterAnalysis, AnOldEarlyModelGetsItsDefaultFsRepaired) {
    BoardSpec spec;
    spec.build = "250";
    spec.model = "velmora_powerpc_1hd";
    spec.uptime = 10;
    Appliance a(spec, Package([](auto& v) { v["unique"] = "velmora_powerpc_1hd"; }));
    RemoveKey(a, "/etc/orboinfo.conf", "defaultfs");
    RemoveKey(a, "/etc.defaults/orboinfo.conf", "defaultfs");
    EXPECT_EQ(a.Run({}).status, 0) << a.SystemLog();
    EXPECT_EQ(a.Setting("/etc/orboinfo.conf", "defaultfs"), "reiserfs");
    EXPECT_TRUE(
        Contains(a.SystemLog(), "can not get [defaultfs] in [/etc.defaults/orboinfo.conf]"));
}

// ---- Flash driver preparation -----------------------------------------------------------

TEST(UpdaterFlashDriver, AFailingDriverBufferCallGives23) {
    // A failing driver-buffer reservation (errno 12) ends the run with 23 after the analysis,
    // which is why kVersionLine appears before the failure text, and asks the user to reboot.
    BoardSpec spec;
    spec.driver_buffer_call = "errno 12";
    Appliance a(spec, Package());
    EXPECT_EQ(a.Run({}).status, 23);
    EXPECT_EQ(a.Progress(), "A:-23:      ");
    EXPECT_EQ(a.Message(), "extramsg=\"Please reboot the system and upgrade immediately.\"\n");
    EXPECT_TRUE(Contains(a.SystemLog(), "fail to malloc mtd driver buffer, error = 12"));
    EXPECT_EQ(a.UpdateLogTexts(), (std::vector<std::string>{kStart, kVersionLine, Failure(23)}));
}

// A kernel without the call answers ENOSYS (errno 38). That is not an error: the run succeeds and
// no message is set.
TEST(UpdaterFlashDriver, AKernelWithoutTheCallRunsNormally) {
    BoardSpec spec;
    spec.driver_buffer_call = "absent";
    Appliance a(spec, Package());
    EXPECT_EQ(a.Run({}).status, 0) << a.SystemLog();
    EXPECT_TRUE(Contains(a.KernelCalls(), "syscall 405 1 -> errno 38"));
    EXPECT_EQ(a.Message(), "");
}

// An accepted run makes the reserve call (argument 1) and the release call (argument 0) exactly
// once each, in that order.
TEST(UpdaterFlashDriver, TheBufferIsReservedAndReleasedOnce) {
    Appliance a(BoardSpec{}, Package());
    EXPECT_EQ(a.Run({}).status, 0) << a.SystemLog();
    EXPECT_EQ(BufferAndMtuCalls(a), "syscall 405 1 -> 0\nsyscall 405 0 -> 0\n");
}

// The analysis refuses before any reservation, yet the release call is still made. Exact equality
// shows it is the only kernel call.
TEST(UpdaterFlashDriver, ARefusedPackageStillReleasesTheBuffer) {
    Appliance a(BoardSpec{}, Package([](auto& v) { v["buildnumber"] = "842"; }));
    EXPECT_EQ(a.Run({}).status, 10);
    EXPECT_EQ(a.KernelCalls(), "syscall 405 0 -> 0\n");
}

// One board for the freshly-booted check: build, junior and initrd flags, uptime in seconds (-1
// means unreadable) and the expected exit status.
struct UptimeCase {
    const char* name;
    std::string build;
    bool junior;
    bool initrd;
    long uptime;
    int code;
};
void PrintTo(const UptimeCase& c, std::ostream* os) {
    *os << c.name;
}

class UpdaterUptime : public testing::TestWithParam<UptimeCase> {};

// Builds the board from the case alone and uses the acceptable package, so only uptime-related
// refusals can change the code.
TEST_P(UpdaterUptime, OldBuildsMustBeFreshlyBooted) {
    const UptimeCase& c = GetParam();
    BoardSpec spec;
    spec.build = c.build;
    spec.junior = c.junior;
    spec.initrd = c.initrd;
    spec.uptime = c.uptime;
    Appliance a(spec, Package());
    EXPECT_EQ(a.Run({}).status, c.code) << a.SystemLog();
    // Code 24 leaves its record and asks for a reboot; every other case must leave the message
    // file empty.
    if (c.code == 24) {
        EXPECT_EQ(a.Progress(), "A:-24:      ");
        EXPECT_EQ(a.Message(),
                  "extramsg=\"To perform upgrade task, you have to REBOOT your "
                  "Vaultbox first.\"\n");
    } else {
        EXPECT_EQ(a.Message(), "");
    }
    // Old builds never use the driver-buffer call; newer ones do.
    EXPECT_EQ(Contains(a.KernelCalls(), "syscall 405"), std::stoi(c.build) > 350);
}

// Code 24 needs a build of 350 or lower, a board that is not junior, an initrd, and an uptime over
// 300 seconds or unreadable. Exactly 300 seconds passes, and build 351 is exempt.
INSTANTIATE_TEST_SUITE_P(
    Boards, UpdaterUptime,
    testing::Values(UptimeCase{"Build350Uptime301", "350", false, true, 301, 24},
                    UptimeCase{"Build350Uptime300", "350", false, true, 300, 0},
                    UptimeCase{"Build350UptimeUnreadable", "350", false, true, -1, 24},
                    UptimeCase{"Build284Uptime301", "284", false, true, 301, 24},
                    UptimeCase{"Build351Uptime301", "351", false, true, 301, 0},
                    UptimeCase{"JuniorBuild350Uptime301", "350", true, true, 301, 0},
                    UptimeCase{"NoInitrdBuild350Uptime301", "350", false, false, 301, 0}),
    [](const testing::TestParamInfo<UptimeCase>& p) { return std::string(p.param.name); });

// A stored and live MTU of 9000 drops to 1500 before the buffer is reserved and returns to 9000
// after it is released. The settings file and the simulated interface both end at 9000.
TEST(UpdaterFlashDriver, Eth0RunsAt1500DuringTheUpdateAndGetsItsMtuBack) {
    BoardSpec spec;
    spec.settings["eth0_mtu"] = "9000";
    spec.interfaces[1].mtu = 9000;  // eth0, live at its stored value
    Appliance a(spec, Package());
    EXPECT_EQ(a.Run({}).status, 0) << a.SystemLog();
    EXPECT_EQ(BufferAndMtuCalls(a),
              "ioctl SIOCSIFMTU eth0 1500 -> 0\nsyscall 405 1 -> 0\nsyscall 405 0 -> 0\n"
              "ioctl SIOCSIFMTU eth0 9000 -> 0\n");
    EXPECT_EQ(a.Setting("/etc/orboinfo.conf", "eth0_mtu"), "9000");
    // Reloads the simulated board description to check the interface's live MTU as the ioctl left
    // it.
    orbo::platform::BoardDescription board;
    std::string error;
    ASSERT_TRUE(board.Load(a.root().Path("/orbosim/board.conf"), &error)) << error;
    EXPECT_EQ(board.GetOr("net eth0", "mtu", ""), "9000");
}

// A 100-speed eth0 with a stored MTU of 4000. A package refused in the analysis leaves the setting
// alone.
TEST(UpdaterFlashDriver, OnASlowLinkTheLiveMtuIsLeftAndTheStoredOneComesBack) {
    BoardSpec spec;
    spec.settings["eth0_mtu"] = "4000";
    spec.interfaces[1].speed = 100;
    Appliance a(spec, Package([](auto& v) { v["buildnumber"] = "842"; }));
    // A refused package never gets this far: the MTU is left alone.
    EXPECT_EQ(a.Run({}).status, 10);
    EXPECT_EQ(a.Setting("/etc/orboinfo.conf", "eth0_mtu"), "4000");

    // The same board with a failing buffer call gives 23. No MTU ioctl at all is made on this slow
    // link, and the stored 4000 is unchanged.
    spec.driver_buffer_call = "errno 5";
    Appliance b(spec, Package());
    EXPECT_EQ(b.Run({}).status, 23);
    EXPECT_FALSE(Contains(b.KernelCalls(), "SIOCSIFMTU"));
    EXPECT_EQ(b.Setting("/etc/orboinfo.conf", "eth0_mtu"), "4000");
}

// A stored MTU of 1500, or none, never leads to an MTU ioctl. `*stored` is false only for the
// empty string, which leaves the setting unset.
TEST(UpdaterFlashDriver, AnMtuOf1500OrNoneIsLeftAlone) {
    for (const char* stored : {"1500", ""}) {
        BoardSpec spec;
        if (*stored) spec.settings["eth0_mtu"] = stored;
        Appliance a(spec, Package());
        EXPECT_EQ(a.Run({}).status, 0);
        EXPECT_FALSE(Contains(a.KernelCalls(), "SIOCSIFMTU")) << stored;
    }
}

// ---- Directories ------------------------------------------------------------------------

TEST(UpdaterDirectories, FailingToReturnToTheStartDirectoryGives2) {
    // Needs a run without permission override, or the folder change below could not block the
    // return.
    if (!orbo::test::CanRunWithoutDacOverride()) GTEST_SKIP() << "cannot drop DAC override";
    Appliance a(BoardSpec{}, Package());
    std::string start = a.root().Path("/home/start");
    std::filesystem::create_directories(start);
    // The partition tool, run during the analysis, takes the search right off the folder the
    // updater was started in.
    BoardSpec spec;
    spec.standin_run["sfdisk"] = "chmod 0600 '" + start + "'";
    a.Rebuild(spec);
    RunOptions opts;
    // An appliance path; the run starts in the folder created above.
    opts.cwd = "/home/start";
    opts.withoutDacOverride = true;
    UpdaterRun r = a.Run({}, opts);
    // Restores the folder's mode right after the run so the test root stays removable whatever the
    // checks find.
    chmod(start.c_str(), 0755);
    // The update itself completed; the code replaces its success.
    EXPECT_EQ(r.status, 2) << a.SystemLog();
    // "R:-2:" plus six spaces is 11 bytes; the twelfth space remains from the 12-byte "P:100:"
    // record.
    EXPECT_EQ(a.Progress(), "R:-2:       ");
    // The failure text follows kCompleted: the update finished before the failed return.
    EXPECT_EQ(a.UpdateLogTexts(),
              (std::vector<std::string>{kStart, kVersionLine, kCompleted, Failure(2)}));
    EXPECT_TRUE(Contains(a.SystemLog(), "fail to return to the start directory"));
}

// A start folder with mode 0100 can be entered but not opened. The open fails with EACCES (errno
// 13) before the analysis, so the run ends with 1.
TEST(UpdaterDirectories, AStartDirectoryThatCannotBeOpenedGives1) {
    if (!orbo::test::CanRunWithoutDacOverride()) GTEST_SKIP() << "cannot drop DAC override";
    Appliance a(BoardSpec{}, Package());
    std::string start = a.root().Path("/home/start");
    std::filesystem::create_directories(start);
    chmod(start.c_str(), 0100);  // searchable, not readable
    RunOptions opts;
    opts.cwd = "/home/start";
    opts.withoutDacOverride = true;
    UpdaterRun r = a.Run({}, opts);
    chmod(start.c_str(), 0755);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(a.Progress(), "A:-1:      ");
    EXPECT_EQ(a.UpdateLogTexts(), (std::vector<std::string>{kStart, Failure(1)}));
    EXPECT_TRUE(Contains(a.SystemLog(), "fail to open current directory. errno=13"));
    // Exact emptiness shows that no buffer was reserved and no release call was made.
    EXPECT_EQ(a.KernelCalls(), "");  // nothing to release
}

// A 300-character folder name in the program path makes chdir fail with ENAMETOOLONG (errno 36),
// which ends the run with 3 like the missing folder.
TEST(UpdaterDirectories, AProgramPathTooLongForTheWorkDirectoryIsRefused) {
    Appliance a(BoardSpec{}, Package());
    RunOptions opts;
    opts.argv0 = "/" + std::string(300, 'd') + "/updater";
    EXPECT_EQ(a.Run({}, opts).status, 3);
    EXPECT_TRUE(Contains(a.SystemLog(), "fail to chdir, errno = 36"));
}

// ---- Progress, group runs and the update log --------------------------------------------

TEST(UpdaterProgress, ARefusedRunLeavesItsNegatedCodeOverTheLongerRecord) {
    // "A:-10:" plus six spaces is 12 bytes, the same length as the longest earlier record, "A:10:"
    // plus six, so no older byte shows.
    Appliance a(BoardSpec{}, Package([](auto& v) { v["buildnumber"] = "842"; }));
    EXPECT_EQ(a.Run({}).status, 10);
    EXPECT_EQ(a.Progress(), "A:-10:      ");  // after A:0:, A:10:
}

// A package of the installed build, which the analysis refuses with 10, completes with -g. The
// missing kVersionLine and "fail to analyze" line show the analysis never ran.
TEST(UpdaterProgress, AGroupRunSkipsTheAnalysis) {
    // A package the analysis would refuse goes through with -g.
    Appliance a(BoardSpec{}, Package([](auto& v) { v["buildnumber"] = "842"; }));
    UpdaterRun r = a.Run({"-g"});
    EXPECT_EQ(r.status, 0) << a.SystemLog();
    // "R:0:" plus six spaces covers the first 10 bytes of "P:100:" plus six; the two remaining
    // spaces complete the 12 bytes.
    EXPECT_EQ(a.Progress(), "R:0:        ");  // over P:100:
    EXPECT_EQ(a.UpdateLogTexts(), (std::vector<std::string>{kStart, kCompleted}));
    EXPECT_FALSE(Contains(a.SystemLog(), "fail to analyze"));
    // The driver buffer is still used.
    EXPECT_EQ(BufferAndMtuCalls(a), "syscall 405 1 -> 0\nsyscall 405 0 -> 0\n");
}

// A non-junior board logs mtd7 as its partition device.
TEST(UpdaterProgress, AnAcceptedPackageRunsToTheEnd) {
    Appliance a(BoardSpec{}, Package());
    UpdaterRun r = a.Run({});
    EXPECT_EQ(r.status, 0) << a.SystemLog();
    EXPECT_EQ(a.Progress(), "R:0:        ");
    EXPECT_EQ(a.UpdateLogTexts(), (std::vector<std::string>{kStart, kVersionLine, kCompleted}));
    EXPECT_TRUE(Contains(a.SystemLog(), "This is not junior, gszDevMtdPartition=[/dev/mtd7]"));
}

// Only the device named in the log is checked; the junior board's exit status is not.
TEST(UpdaterProgress, AJuniorBoardUsesItsDirectoryDevice) {
    BoardSpec spec;
    spec.junior = true;
    Appliance a(spec, Package());
    a.Run({});
    EXPECT_TRUE(Contains(a.SystemLog(), "This is junior, gszDevMtdPartition=[/dev/mtd5]"));
}

// Size of an existing update log in bytes, and whether the run must empty it.
struct TrimCase {
    size_t size;
    bool emptied;
};

class UpdaterLogTrim : public testing::TestWithParam<TrimCase> {};

TEST_P(UpdaterLogTrim, ALogOver10000BytesIsEmptiedFirst) {
    Appliance a(BoardSpec{}, Package());
    // Builds exactly `size` bytes ending in a newline, e.g. 9999 'x' plus "\n" for 10000.
    std::string old(GetParam().size - 1, 'x');
    old += '\n';
    a.root().Write("/var/log/orboupdate.log", old);
    a.Run({"-h"});
    std::string log = a.UpdateLog();
    if (GetParam().emptied) {
        EXPECT_EQ(a.UpdateLogTexts(), std::vector<std::string>{kStart});
    } else {
        // A log kept unchanged stays as its prefix, and the new start text follows it.
        EXPECT_EQ(log.substr(0, old.size()), old);
        EXPECT_TRUE(Contains(log.substr(old.size()), kStart));
    }
}

// The boundary: a 10000-byte log is kept and appended to, a 10001-byte one is emptied before the
// run writes.
INSTANTIATE_TEST_SUITE_P(Sizes, UpdaterLogTrim,
                         testing::Values(TrimCase{10000, false}, TrimCase{10001, true}));

// Checks the update log's line layout after a help run, which writes a single line.
TEST(UpdaterLog, LinesCarryALocalTimeStamp) {
    Appliance a(BoardSpec{}, Package());
    a.Run({"-h"});
    std::string log = a.UpdateLog();
    // "YYYY/MM/DD HH:MM:SS\tStart of the update...\n"
    ASSERT_EQ(log.size(), 19 + 1 + std::string(kStart).size() + 1) << log;
    // Separators at fixed offsets: "/" after the year and month, a space before the hour, ":"
    // after it, and the tab at 19.
    EXPECT_EQ(log[4], '/');
    EXPECT_EQ(log[7], '/');
    EXPECT_EQ(log[10], ' ');
    EXPECT_EQ(log[13], ':');
    EXPECT_EQ(log[19], '\t');
}

}  // namespace
