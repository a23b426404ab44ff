// The update sequence: command line, board class, package directory, analysis, flash driver
// preparation, the flash phase, and the closing steps - one named step after another.
#include "sequence.h"

#include <fcntl.h>
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "analysis.h"
#include "context.h"
#include "flash/flash_phase.h"
#include "oblib_file.h"
#include "orbo/platform.h"
#include "orbo/sysroot.h"
#include "orbo_board.h"
#include "orbo_net.h"
#include "package.h"
#include "progress.h"
#include "settings_files.h"

namespace {

using orbo::platform::kLogDebug;
using orbo::platform::kLogErr;
using orbo::platform::Logf;

constexpr const char* kDefaultVolume = "/volume1";
constexpr const char* kInitrd = "/initrd";
constexpr const char* kUpdateMtu = "1500";
constexpr double kMaxUptimeSeconds = 300;
constexpr int kExitCommandLine = 255;

// The -h notice, kept scrambled so the program holds no plain copy of it.
template <size_t N>
struct Scrambled {
    std::array<char, N> bytes{};
};
constexpr char ScrambleKey(size_t i) {
    return static_cast<char>(0x5A ^ (i * 29 + 11));
}
template <size_t N>
consteval Scrambled<N> Scramble(const char (&text)[N]) {
    Scrambled<N> s;
    for (size_t i = 0; i < N; ++i) s.bytes[i] = static_cast<char>(text[i] ^ ScrambleKey(i));
    return s;
}
constexpr auto kNotice = Scramble("Orbo firmware updater. Copyright (c) 2003-");

// What the sequence holds besides UpdateContext.
struct Run {
    char phase = kPhaseAnalysis;  // 'A', 'P', 'C', 'R'
    int result = kUpdtSuccess;
    int startDir = -1;        // the directory to return to
    bool restoreMtu = false;  // step 8 changed the eth0 MTU
    char oldMtu[16] = {};
};

void PrintUsage() {
    std::printf("%s\n", UPDTNoticeLine().c_str());
    std::printf("updater [-h][-g][-v vol]\n");
    std::printf(" -g: for group update\n");
    std::printf(" -v: specify an avaible volume for upgrade task.\n");
}

// A -v without a value, or with one that is no absolute path.
CommandLine RefuseVolume(int* status) {
    Logf(kLogErr, "updater: invalid option for -v [mount_point]\n");
    *status = kExitCommandLine;
    return CommandLine::kExit;
}

}  // namespace

CommandLine UPDTParseCommandLine(int argc, char** argv, int* status) {
    UpdateContext& ctx = gUpdateContext;
    optind = 1;
    for (int c; (c = getopt(argc, argv, "hgv:")) != -1;) {
        switch (c) {
            case 'h':
                PrintUsage();
                *status = 0;
                return CommandLine::kExit;
            case 'g':
                ctx.fGroupUpdate = 1;
                break;
            case 'v':
                // A volume is an absolute path. Anything else would reach mkdir, cp and mv as
                // an option ("-rf") or name a folder relative to the run's own: refused as a
                // missing one is.
                if (optarg[0] != '/') return RefuseVolume(status);
                std::snprintf(ctx.szVolume, sizeof ctx.szVolume, "%s", optarg);
                break;
            default:
                if (c == '?' && optopt == 'v') return RefuseVolume(status);
                Logf(kLogErr, "updater: invalid option [%c]\n", c);
                *status = kExitCommandLine;
                return CommandLine::kExit;
        }
    }
    return CommandLine::kRun;
}

namespace {

// Step 2: the board class and its tables.
void ChooseBoardClass() {
    UpdateContext& ctx = gUpdateContext;
    ctx.fJunior = ORBOIsJuniorModel() == 1 ? 1 : 0;
    UPDTUseBoardTables(ctx.fJunior ? JuniorBoardTables() : StandardBoardTables());
    Logf(kLogDebug,
         ctx.fJunior ? "This is junior, gszDevMtdPartition=[%s]"
                     : "This is not junior, gszDevMtdPartition=[%s]",
         ctx.gszDevMtdPartition);
}

// Step 3.
void NoteInitrd() {
    struct stat st {};
    gUpdateContext.fNoInitrd = stat(orbo::sysroot::Resolve(kInitrd).c_str(), &st) != 0 ? 1 : 0;
}

// Step 4: keep the starting directory to return to. -1 when it cannot be opened.
int OpenStartDirectory() {
    int fd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        Logf(kLogErr, "%s(%d): fail to open current directory. errno=%d", __func__, __LINE__,
             errno);
    }
    return fd;
}

// Step 5: the work directory - the program's own directory, or <volume>/upd@te - entered,
// and its absolute path in szWorkDir. 0, or the result code.
int EnterWorkDirectory(const char* argv0) {
    UpdateContext& ctx = gUpdateContext;
    const std::string program = argv0 != nullptr ? argv0 : "";
    if (program.size() >= sizeof ctx.szWorkDir) {
        // Cutting the path could name another directory: refuse it.
        Logf(kLogErr, "%s(%d): fail to chdir, errno = %d", __func__, __LINE__, ENAMETOOLONG);
        return kUpdtErrWorkDir;
    }
    const size_t slash = program.rfind('/');
    const std::string dir = slash != std::string::npos ? program.substr(0, slash)
                                                       : std::string(ctx.szVolume) + "/upd@te";
    if (chdir(orbo::sysroot::Resolve(dir).c_str()) != 0 ||
        getcwd(ctx.szWorkDir, sizeof ctx.szWorkDir) == nullptr) {
        Logf(kLogErr, "%s(%d): fail to chdir, errno = %d", __func__, __LINE__, errno);
        return kUpdtErrWorkDir;
    }
    return kUpdtSuccess;
}

// Step 7: the analysis (not for a group update). 0, or the result code.
int AnalyzePackage() {
    if (gUpdateContext.fGroupUpdate) return kUpdtSuccess;
    int rc = ErrUPDTIAnalyze_WholeSystem();
    if (rc != kUpdtSuccess) {
        Logf(kLogErr, "%s(%d): fail to analyze, error = %d", __func__, __LINE__, rc);
        return rc;
    }
    UPDTSetProgress(kPhaseAnalysis, 100);
    return kUpdtSuccess;
}

// Step 8, first part: run the update with eth0 at MTU 1500 when the unit stores another value.
void LowerEth0Mtu(Run& run) {
    if (OBLIBFileKeyValueIs(kDefaultsFile, "supportMTU", "yes") != 1) return;
    char mtu[16];
    if (OBLIBFileGetKeyValue(kSettingsFile, "eth0_mtu", mtu, sizeof mtu, 0) <= 0) return;
    if (std::strcmp(mtu, kUpdateMtu) == 0) return;
    // The set may have stored 1500 even when it reports a failure (a link that cannot be
    // queried): the stored value is put back at the end in every case.
    if (ORBONetMtuSet(kUpdateMtu, "eth0") != 0) {
        Logf(kLogErr, "%s(%d): fail to set eth0 MTU to %s", __func__, __LINE__, kUpdateMtu);
    }
    std::memcpy(run.oldMtu, mtu, sizeof mtu);
    run.restoreMtu = true;
}

// Step 8: the flash driver preparation. 0, or the result code.
int PrepareFlashDriver(Run& run) {
    UpdateContext& ctx = gUpdateContext;
    if (ctx.fMtdDriverBuffer) {
        LowerEth0Mtu(run);
        if (orbo::platform::Get().MtdDriverBufferCall(1) != 0 && errno != ENOSYS) {
            Logf(kLogErr, "%s(%d): fail to malloc mtd driver buffer, error = %d", __func__,
                 __LINE__, errno);
            UPDTSetExtraMessage(kExtraMsgDriverBuffer);
            return kUpdtErrDriverBuffer;
        }
    } else if (!ctx.fJunior && !ctx.fNoInitrd) {
        double up = 0;
        if (orbo::platform::Get().Uptime(&up) != 0 || up > kMaxUptimeSeconds) {
            UPDTSetExtraMessage(kExtraMsgReboot);
            return kUpdtErrReboot;
        }
    }
    return kUpdtSuccess;
}

// Step 19: the closing steps of every run that got past opening the starting directory.
void Close(Run& run) {
    UpdateContext& ctx = gUpdateContext;
    if (ctx.fMtdDriverBuffer && orbo::platform::Get().MtdDriverBufferCall(0) != 0) {
        Logf(kLogErr, "%s(%d): fail to free mtd driver buffer, error = %d", __func__, __LINE__,
             errno);
    }
    if (fchdir(run.startDir) != 0) {
        Logf(kLogErr, "%s(%d): fail to return to the start directory, errno = %d", __func__,
             __LINE__, errno);
        run.result = kUpdtErrReturnStartDir;
    }
    close(run.startDir);
    run.startDir = -1;
}

// Step 19, the part every run does: the failure text, the eth0 MTU, the last record.
int Finish(Run& run) {
    if (run.result != kUpdtSuccess) {
        char text[64];
        std::snprintf(text, sizeof text, "Failed to accomplish the update! (errno = %d)",
                      run.result);
        Logf(kLogErr, "%s", text);
        UPDTLog(text);
    }
    if (run.restoreMtu && ORBONetMtuSet(run.oldMtu, "eth0") != 0) {
        Logf(kLogErr, "%s(%d): fail to restore eth0 MTU %s", __func__, __LINE__, run.oldMtu);
    }
    UPDTSetProgress(run.phase, run.result == kUpdtSuccess ? 0 : -run.result);
    return run.result;
}

}  // namespace

std::string UPDTNoticeLine() {
    std::string text;
    for (size_t i = 0; i + 1 < kNotice.bytes.size(); ++i) {
        text += static_cast<char>(kNotice.bytes[i] ^ ScrambleKey(i));
    }
    time_t now = time(nullptr);
    struct tm local {};
    if (localtime_r(&now, &local) != nullptr) text += std::to_string(local.tm_year + 1900);
    return text;
}

int UPDTRunUpdate(int argc, char** argv) {
    UpdateContext& ctx = gUpdateContext;
    Run run;

    UPDTSetProgress(kPhaseAnalysis, 0);
    UPDTTrimLog();
    UPDTLog("Start of the update...");
    std::snprintf(ctx.szVolume, sizeof ctx.szVolume, "%s", kDefaultVolume);
    if (int status = 0; UPDTParseCommandLine(argc, argv, &status) == CommandLine::kExit) {
        return status;
    }

    ChooseBoardClass();
    NoteInitrd();
    run.startDir = OpenStartDirectory();
    if (run.startDir < 0) {
        run.result = kUpdtErrOpenStartDir;
        return Finish(run);
    }

    run.result = EnterWorkDirectory(argc > 0 ? argv[0] : nullptr);
    // Before anything of the package is read: it is the one its signed manifest describes.
    if (run.result == kUpdtSuccess) run.result = UPDTCheckPackage();
    if (run.result == kUpdtSuccess) {
        UPDTSetProgress(kPhaseAnalysis, 10);
        run.result = AnalyzePackage();
    }
    if (run.result == kUpdtSuccess) run.result = PrepareFlashDriver(run);
    if (run.result == kUpdtSuccess) run.result = RunFlashPhase(run.phase);  // steps 9 to 18

    Close(run);
    return Finish(run);
}
