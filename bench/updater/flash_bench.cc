// Benchmark of the patch step: writing and verifying 16 MiB of images through UPDTDoPatch on
// the simulated flash (root on tmpfs), against the same bytes copied with `dd bs=16k` and
// compared with `cmp`. Run by hand:
//
//     build/bench/updater/flash_bench --benchmark_repetitions=5
//         --benchmark_report_aggregates_only=true     (one command line)
//
// and compare the medians of BM_PatchStep and BM_DdAndCmp (target: within 1.15x). The whole
// update and its memory are measured by flash_update.sh.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "context.h"
#include "flash/flash_phase.h"
#include "flash/mtd.h"
#include "flash/partition_tables.h"
#include "flash/patch.h"
#include "flash/patch_plan.h"
#include "flash_bench_board.h"
#include "orbo/platform.h"
#include "orbo/sysroot.h"

namespace fs = std::filesystem;

namespace {

constexpr int64_t kImageBytes = 16 << 20;

// A benchmark board in a fresh folder on tmpfs, the system root while it lives.
class TmpfsBoard {
public:
    TmpfsBoard() {
        char tmpl[] = "/dev/shm/orbo-flash-bench-XXXXXX";
        root_ = mkdtemp(tmpl) ? tmpl : "";
        std::string error;
        if (root_.empty() || !orbo::bench::MakeFlashBenchBoard(
                                 root_, orbo::bench::FlashBenchBoard::kPatch16, "", &error)) {
            std::fprintf(stderr, "cannot make the benchmark board: %s\n", error.c_str());
            std::exit(1);
        }
        setenv("ORBO_SYSROOT", root_.c_str(), 1);
        orbo::platform::ResetForTesting();
    }
    ~TmpfsBoard() {
        orbo::platform::ResetForTesting();
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    const std::string& root() const { return root_; }
    std::string package() const { return orbo::bench::FlashBenchPackage(root_); }

private:
    std::string root_;
};

void BM_PatchStep(benchmark::State& state) {
    TmpfsBoard board;
    std::string dir = board.package();
    if (chdir(dir.c_str()) != 0) state.SkipWithError("chdir");
    UPDTResetContext();
    UPDTUseBoardTables(StandardBoardTables());
    std::snprintf(gUpdateContext.szWorkDir, sizeof gUpdateContext.szWorkDir, "%s", dir.c_str());
    FlashState flash;
    flash.directory.resize(16);
    int used = 0;
    int n = ORBOMTDGetPartitionInfo("/dev/mtd7", flash.directory.data(),
                                    static_cast<int>(flash.directory.size() * sizeof(PartitionInfo)),
                                    &used);
    flash.directory.resize(static_cast<size_t>(n < 0 ? 0 : n));
    for (auto _ : state) {
        state.PauseTiming();
        gUpdateContext.ullBytesDone = gUpdateContext.ullBytesTotal = 0;
        if (UPDTInitPatchInfo(flash.entries(), flash.count()) != 0) state.SkipWithError("plan");
        state.ResumeTiming();
        if (UPDTDoPatch(flash) != 0) state.SkipWithError("patch");
    }
    if (chdir("/") != 0) state.SkipWithError("chdir /");
    state.SetBytesProcessed(state.iterations() * kImageBytes);
}
BENCHMARK(BM_PatchStep)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DdAndCmp(benchmark::State& state) {
    TmpfsBoard board;
    std::string dir = board.package();
    std::string cmd;
    for (const char* image : {"zImage", "rd.bin"}) {
        std::string copy = board.root() + "/orbosim/copy-" + image;
        cmd += std::string(cmd.empty() ? "" : " && ") + "dd if=" + dir + "/" + image + " of=" +
               copy + " bs=16k 2>/dev/null && cmp " + dir + "/" + image + " " + copy;
    }
    for (auto _ : state) {
        if (std::system(cmd.c_str()) != 0) state.SkipWithError("dd or cmp failed");
    }
    state.SetBytesProcessed(state.iterations() * kImageBytes);
}
BENCHMARK(BM_DdAndCmp)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
