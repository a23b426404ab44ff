// Benchmarks of the update driver's own work, on a simulated appliance in a temporary root:
//  - the progress writer, which the flash phase calls after every block written or verified,
//    so its cost adds to every block of the rewrite; and its worst case, a reader holding the
//    lock for the whole retry window (the record is dropped after 21 attempts);
//  - the package and system analysis (key/value reads, the partition tool through the shell);
//  - the interface listing and the RAID status query.
// Run: build/bench/updater/updater_driver_bench [--benchmark_filter=...]
#include <sys/file.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>

#include "analysis.h"
#include "context.h"
#include "orbo/platform.h"
#include "orbo_net.h"
#include "orbo_raid.h"
#include "progress.h"
#include "simboard.h"

namespace {

// A simulated appliance with an acceptable package, for the whole benchmark process.
class BenchRoot {
public:
    explicit BenchRoot(bool raid) {
        char tmpl[] = "/tmp/orbo-bench-XXXXXX";
        dir_ = mkdtemp(tmpl);
        orbo::sim::BoardSpec spec;
        spec.raid = raid;
        spec.array.level = 5;
        spec.array.slots = 4;
        std::string error;
        if (!orbo::sim::BuildBoard(dir_, spec, &error)) {
            std::fprintf(stderr, "BuildBoard: %s\n", error.c_str());
            std::exit(1);
        }
        std::filesystem::create_directories(dir_ + "/volume1/upd@te");
        std::ofstream(dir_ + "/volume1/upd@te/VERSION")
            << "unique=\"korvanta_powerpc_2hd\"\nmajorversion=\"2\"\nminorversion=\"1\"\n"
               "buildphase=\"0\"\nbuildnumber=\"900\"\nextractsize=\"100000\"\n";
        setenv("ORBO_SYSROOT", dir_.c_str(), 1);
        orbo::platform::ResetForTesting();
        UPDTResetContext();
        std::snprintf(gUpdateContext.szWorkDir, sizeof gUpdateContext.szWorkDir, "%s",
                      (dir_ + "/volume1/upd@te").c_str());
    }
    ~BenchRoot() {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    const std::string& dir() const { return dir_; }

private:
    std::string dir_;
};

void BM_SetProgress(benchmark::State& state) {
    BenchRoot root(false);
    int value = 0;
    for (auto _ : state) {
        UPDTSetProgress('P', 60 + (value++ % 40));
    }
}
BENCHMARK(BM_SetProgress);

void BM_SetProgressWhileLocked(benchmark::State& state) {
    BenchRoot root(false);
    UPDTSetProgress('P', 60);
    // flock locks belong to the open file description: a second description conflicts even
    // within this process, as a reader's would.
    int fd = open((root.dir() + "/tmp/update.progress").c_str(), O_RDWR);
    flock(fd, LOCK_EX);
    for (auto _ : state) {
        benchmark::DoNotOptimize(UPDTWriteLockedFile(kProgressFile, "P:61:      ", 1));
    }
    close(fd);
}
BENCHMARK(BM_SetProgressWhileLocked)->Unit(benchmark::kMillisecond);

void BM_UpdateLogLine(benchmark::State& state) {
    BenchRoot root(false);
    for (auto _ : state) {
        UPDTLog("Upgrade from version 2.0.0.842 to version 2.1.0.900");
        if (state.iterations() % 200 == 0) UPDTTrimLog();
    }
}
BENCHMARK(BM_UpdateLogLine);

void BM_AnalyzeWholeSystem(benchmark::State& state) {
    BenchRoot root(false);
    for (auto _ : state) {
        gUpdateContext.fMtdDriverBuffer = 1;
        benchmark::DoNotOptimize(ErrUPDTIAnalyze_WholeSystem());
    }
}
BENCHMARK(BM_AnalyzeWholeSystem)->Unit(benchmark::kMicrosecond);

void BM_InterfaceListing(benchmark::State& state) {
    BenchRoot root(false);
    ORBO_NET_IF entries[8];
    for (auto _ : state) benchmark::DoNotOptimize(ORBONetIfEnum(entries, 8, 2));
}
BENCHMARK(BM_InterfaceListing)->Unit(benchmark::kMicrosecond);

void BM_RaidInfo(benchmark::State& state) {
    BenchRoot root(true);
    for (auto _ : state) {
        ORBO_RAID_INFO* info = nullptr;
        benchmark::DoNotOptimize(ORBORaidInfoGet("/dev/md0", &info));
        ORBORaidInfoFree(info);
    }
}
BENCHMARK(BM_RaidInfo)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
