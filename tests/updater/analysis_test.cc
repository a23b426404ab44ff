// The analysis in-process: the old-build rules and the flags they leave in UpdateContext, the
// model comparison, and the system partition checks on the stand-alone disk.
#include <cstdio>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "analysis.h"
#include "appliance.h"
#include "context.h"
#include "migration/migration.h"

namespace {

using orbo::sim::BoardSpec;
using orbo::test::AcceptableVersion;
using orbo::test::Appliance;

// Runs the analysis as the sequence does: from the package directory, with the board flags.
int Analyze(const Appliance& a, bool junior) {
    // Clears the global context first, so the flags, work folder and migration bits of an earlier
    // case in the same process cannot carry into this one.
    UPDTResetContext();
    // The analysis reads the package from szWorkDir, so it gets the absolute path of the package
    // folder inside the appliance's temporary root; snprintf cuts it to the buffer size.
    std::snprintf(gUpdateContext.szWorkDir, sizeof gUpdateContext.szWorkDir, "%s",
                  a.root().Path(a.packageDir()).c_str());
    gUpdateContext.fJunior = junior ? 1 : 0;
    return ErrUPDTIAnalyze_WholeSystem();
}

// One installed build, model and board shape, with the fMtdDriverBuffer value and the two analysis
// flags the old-build rules are expected to leave for it.
struct OldBuildCase {
    const char* name;
    std::string build;
    std::string model;
    bool junior;
    bool writeable;  // /writeable exists
    int driverBuffer;
    bool saveWriteable;
    bool recoverFis;
};
// Lets gtest print a case by its name in failure messages instead of dumping its bytes.
void PrintTo(const OldBuildCase& c, std::ostream* os) { *os << c.name; }

class AnalysisOldBuilds : public testing::TestWithParam<OldBuildCase> {};

TEST_P(AnalysisOldBuilds, SetTheirFlags) {
    const OldBuildCase& c = GetParam();
    BoardSpec spec;
    spec.build = c.build;
    spec.model = c.model;
    spec.junior = c.junior;
    auto version = AcceptableVersion();
    // The package's "unique" is the installed model, so the model comparison passes and only the
    // old-build rules decide the outcome.
    version["unique"] = c.model;
    Appliance a(spec, version);
    // Taking /writeable away shows that build 261's save flag depends on that folder: the same
    // early model then gets no kFlagSaveWriteableConfig.
    if (!c.writeable) std::filesystem::remove_all(a.root().Path("/writeable"));
    ASSERT_EQ(Analyze(a, c.junior), 0) << a.SystemLog();
    EXPECT_EQ(gUpdateContext.fMtdDriverBuffer, c.driverBuffer);
    EXPECT_EQ(gUpdateContext.HasFlag(kFlagSaveWriteableConfig), c.saveWriteable);
    EXPECT_EQ(gUpdateContext.HasFlag(kFlagRecoverFisDirectory), c.recoverFis);
    // Besides these two, exactly the flags of the installed build's gates.
    const uint32_t analysisFlags = kFlagSaveWriteableConfig | kFlagRecoverFisDirectory;
    // Whatever bits remain after masking out the two analysis flags must come from the build gates
    // alone.
    const uint32_t gated = gUpdateContext.migrationFlags & ~analysisFlags;
    // Zeroed so that the next call's flags are compared on their own, not merged with what the
    // analysis left.
    gUpdateContext.migrationFlags = 0;
    // Derives the gate flags again from the build number alone, e.g. 261 from "261", to compare
    // with what the analysis set.
    UPDTSetConfigFlags(std::stoi(c.build));
    EXPECT_EQ(gated, gUpdateContext.migrationFlags);
}

// Read the rows: 261 with an early model and /writeable sets the save flag, case-insensitively;
// 284 on a junior M20 board sets the FIS repair flag, 285 does not; 351 sets fMtdDriverBuffer to 1
// and 350 leaves it 0.
INSTANTIATE_TEST_SUITE_P(
    Builds, AnalysisOldBuilds,
    testing::Values(
        OldBuildCase{"B261EarlyModel", "261", "korvanta_ixp420_1hd", false, true, 0, true, false},
        OldBuildCase{"B261EarlyModelAnyCase", "261", "VELMORA_powerpc_1hd", false, true, 0, true,
                     false},
        OldBuildCase{"B261EarlyModelNoWriteable", "261", "korvanta_ixp420_1hd", false, false, 0,
                     false, false},
        OldBuildCase{"B261OtherModel", "261", "korvanta_powerpc_2hd", false, true, 0, false, false},
        OldBuildCase{"B284Standard", "284", "korvanta_powerpc_m20+_1hd", false, true, 0, false,
                     false},
        OldBuildCase{"B284JuniorM20", "284", "korvanta_powerpc_m20+_1hd", true, true, 0, false,
                     true},
        OldBuildCase{"B284JuniorM20AnyCase", "284", "Korvanta_PowerPC_M20+_1HD", true, true, 0,
                     false, true},
        OldBuildCase{"B284JuniorOtherModel", "284", "korvanta_powerpc_2hd_junior", true, true, 0,
                     false, false},
        OldBuildCase{"B285JuniorM20", "285", "korvanta_powerpc_m20+_1hd", true, true, 0, false,
                     false},
        OldBuildCase{"B350", "350", "korvanta_powerpc_2hd", false, true, 0, false, false},
        OldBuildCase{"B351", "351", "korvanta_powerpc_2hd", false, true, 1, false, false}),
    [](const testing::TestParamInfo<OldBuildCase>& p) { return std::string(p.param.name); });

// The installed model, the package's "unique" value, and the analysis return code: 0 when they
// match, 12 when they do not.
struct ModelCase {
    std::string installed;
    std::string package;
    int code;
};

class AnalysisModels : public testing::TestWithParam<ModelCase> {};

TEST_P(AnalysisModels, CompareTheFirst32CharactersIgnoringCase) {
    BoardSpec spec;
    spec.model = GetParam().installed;
    auto version = AcceptableVersion();
    version["unique"] = GetParam().package;
    Appliance a(spec, version);
    EXPECT_EQ(Analyze(a, false), GetParam().code) << a.SystemLog();
}

// A shorter name that is a prefix of the other still differs: "korvanta_powerpc_2hd" against
// "..._2hd_x" gives 12.
INSTANTIATE_TEST_SUITE_P(
    Models, AnalysisModels,
    testing::Values(ModelCase{"korvanta_powerpc_2hd", "korvanta_powerpc_2hd", 0},
                    ModelCase{"korvanta_powerpc_2hd", "KORVANTA_POWERPC_2HD", 0},
                    ModelCase{"korvanta_powerpc_2hd", "korvanta_powerpc_4hd", 12},
                    ModelCase{"korvanta_powerpc_2hd", "korvanta_powerpc_2hd_x", 12},
                    // 32 characters compared: these agree in all of them ...
                    ModelCase{"korvanta_powerpc_2hd_with_suffix_one",
                              "korvanta_powerpc_2hd_with_suffixes_two", 0},
                    // ... and these differ only in the 32nd.
                    ModelCase{"korvanta_powerpc_2hd_with_suffix_one",
                              "korvanta_powerpc_2hd_with_suffiy_one", 12},
                    ModelCase{"korvanta_powerpc_2hd_with_suffix_one",
                              "korvanta_powerpc_2hd_without_any_suffix", 12}));

// Each version is assembled from the fields as text, so the package's build number keeps its
// leading zero as "0901".
TEST(AnalysisVersionLine, LogsBothVersionsAsRead) {
    BoardSpec spec;
    spec.minor = "3";
    spec.buildphase = "beta";
    auto version = AcceptableVersion();
    version["minorversion"] = "4";
    version["buildphase"] = "rc1";
    version["buildnumber"] = "0901";
    Appliance a(spec, version);
    ASSERT_EQ(Analyze(a, false), 0);
    EXPECT_NE(a.UpdateLog().find("\tUpgrade from version 2.3.beta.842 to version 2.4.rc1.0901\n"),
              std::string::npos)
        << a.UpdateLog();
}

// The partition is 200000 sectors of 512 bytes; the check passes when the requested KiB plus 10240
// KiB fit in its 100000 KiB.
TEST(AnalysisSystemPartition, NeedsTheSizePlusTenMebibytes) {
    BoardSpec spec;
    spec.disk["hda1"] = {63, 200000, 0x83};  // 100000 KiB
    Appliance a(spec);
    // 89760 + 10240 = 100000 is the largest size that still fits; one KiB more fails.
    EXPECT_EQ(UPDTIsSystemPartitionSufficient(89760), 1);
    EXPECT_EQ(UPDTIsSystemPartitionSufficient(89761), 0);
    // A negative request is accepted.
    EXPECT_EQ(UPDTIsSystemPartitionSufficient(-1000000), 1);
    // No size overflows the comparison.
    EXPECT_EQ(UPDTIsSystemPartitionSufficient(INT64_MAX), 0);
    // The log quotes the requested size unchanged, not the size with the margin added.
    EXPECT_NE(a.SystemLog().find("System Partition is not sufficient. (100000 < 9223372036854775807)"),
              std::string::npos)
        << a.SystemLog();
}

// Where hda3 starts, whether the disk has an hda3 at all, and the expected answer: 1 resizable, 0
// not.
struct ResizeCase {
    unsigned long long hda3Start;
    bool hda3Known;
    int resizable;
};

class AnalysisResizable : public testing::TestWithParam<ResizeCase> {};

TEST_P(AnalysisResizable, TheDataPartitionMustStartAfterSector1333331) {
    BoardSpec spec;
    spec.disk["hda1"] = {63, 273042, 0x83};
    // Without hda3 the disk gets only a swap-type hda2, so the lookup of /dev/hda3 fails and the
    // answer is 0.
    if (GetParam().hda3Known) spec.disk["hda3"] = {GetParam().hda3Start, 1000000, 0x83};
    else spec.disk["hda2"] = {400000, 1000, 0x82};
    Appliance a(spec);
    EXPECT_EQ(UPDTIsSystemPartitionResizable(), GetParam().resizable);
    if (!GetParam().hda3Known) {
        EXPECT_NE(a.SystemLog().find("RCPartitionConfigs(/dev/hda3) failed"), std::string::npos);
    }
}

// 1333332 is the first start sector accepted; 1333331 and a start of 63 are refused.
INSTANTIATE_TEST_SUITE_P(Starts, AnalysisResizable,
                         testing::Values(ResizeCase{1333332, true, 1}, ResizeCase{1333331, true, 0},
                                         ResizeCase{63, true, 0}, ResizeCase{0, false, 0}));

}  // namespace
