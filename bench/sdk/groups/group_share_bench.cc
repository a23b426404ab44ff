// Target: ORBOShareGet at least 3x faster than BM_ShareSectionRead (ratio <= 0.333).
// The group and share caches against reading their text files:
//   ORBOGroupGet on a warm cache with 500 groups vs. an fgetgrent scan of the same /etc/group;
//   ORBOShareGet on a configuration of 200 shares vs. reading the share's section of smb.conf
//     with the library's own section reader (OBLIBFileGetSection).
// Run: build/bench/sdk/bench_groups_shares [--benchmark_filter=...].
#include <grp.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>

#include "oblib.h"
#include "orbo/platform.h"
#include "simboard.h"

namespace {

std::string g_root;

// One simulated appliance with 500 groups and 200 shares (194 made ones and the board's six).
void UseRoot() {
    if (g_root.empty()) {
        const char* base = std::getenv("TMPDIR");
        std::string tmpl = std::string(base && *base ? base : "/tmp") + "/orbo-bench-groups-XXXXXX";
        g_root = mkdtemp(tmpl.data());
        orbo::sim::BoardSpec spec;
        spec.accounts.generated_users = 100;
        spec.accounts.generated_groups = 500;
        spec.accounts.generated_shares = 194;
        std::string error;
        if (!orbo::sim::BuildBoard(g_root, spec, &error)) {
            std::fprintf(stderr, "board: %s\n", error.c_str());
            std::exit(1);
        }
        std::atexit([] { std::filesystem::remove_all(g_root); });
    }
    setenv("ORBO_SYSROOT", g_root.c_str(), 1);
    orbo::platform::ResetForTesting();
}

// A warm cache is one that has been still for a while: a lookup keeps its handle open only
// on cache files that have not changed within the last second of the file clock.
void SettleCaches() {
    sleep(2);
}

void BM_GroupGet(benchmark::State& state) {
    UseRoot();
    ORBOGROUP* g = nullptr;
    if (ORBOGroupGet("group0250", &g) != 0) state.SkipWithError("group lookup failed");
    SettleCaches();
    for (auto _ : state) {
        benchmark::DoNotOptimize(ORBOGroupGet("group0250", &g));
    }
    std::free(g);
}
BENCHMARK(BM_GroupGet);

void BM_GroupScanFgetgrent(benchmark::State& state) {
    UseRoot();
    const std::string path = g_root + "/etc/group";
    for (auto _ : state) {
        FILE* f = std::fopen(path.c_str(), "re");
        int found = 0;
        while (struct group* gr = fgetgrent(f)) {
            if (std::string(gr->gr_name) == "group0250") {
                found = static_cast<int>(gr->gr_gid);
                break;
            }
        }
        std::fclose(f);
        benchmark::DoNotOptimize(found);
    }
}
BENCHMARK(BM_GroupScanFgetgrent);

void BM_ShareGet(benchmark::State& state) {
    UseRoot();
    ORBOSHARE* s = nullptr;
    if (ORBOShareGet("share0100", &s) != 0) state.SkipWithError("share lookup failed");
    SettleCaches();
    for (auto _ : state) {
        benchmark::DoNotOptimize(ORBOShareGet("share0100", &s));
    }
    std::free(s);
}
BENCHMARK(BM_ShareGet);

void BM_ShareSectionRead(benchmark::State& state) {
    UseRoot();
    OBLIBSzHash* hash = OBLIBSzHashAlloc(0);
    for (auto _ : state) {
        benchmark::DoNotOptimize(OBLIBFileGetSection("/usr/orbo/etc/smb.conf", "share0100", &hash));
    }
    OBLIBSzHashFree(hash);
}
BENCHMARK(BM_ShareSectionRead);

}  // namespace

BENCHMARK_MAIN();
