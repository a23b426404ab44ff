// Target: ORBOINFOSetKeyValue <= 1.1x bare writer (CPU), OBLIBFileGetKeyValue <= 1.2x bare scan.
// Settings files and locks against their bare system-call baselines:
//   ORBOINFOSetKeyValue on a 300-key file vs. a bare temp file + fsync + rename + folder sync
//   of the same bytes,
//   OBLIBFileGetKeyValue vs. one buffered pass over the same file,
//   lock + unlock vs. a bare open + flock + close.
// Run: build/bench/sdk/bench_files_settings [--benchmark_filter=...]. The root is a temporary
// folder under $TMPDIR (default /tmp). The lock folder is made and left still before the runs,
// as on a running appliance, so that every locked request is a warm one (one look at the
// folder); ORBOINFOSetKeyValue is measured with its lock, its scan for leftover temporary files,
// its folder sync and everything else it does.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>

#include "oblib_file.h"
#include "orbo/durable.h"
#include "orbo/platform.h"

namespace {

std::string g_root;

std::string SettingsText(const std::string& last_value) {
    std::string s;
    for (int i = 0; i < 299; ++i) {
        s += "setting_" + std::to_string(i) + "=\"value number " + std::to_string(i * 7) + "\"\n";
    }
    s += "benchkey=\"" + last_value + "\"\n";
    return s;
}

void WriteSettings() {
    std::ofstream(g_root + "/etc/orboinfo.conf") << SettingsText("0");
}

void BM_OrboinfoSetKeyValue(benchmark::State& state) {
    WriteSettings();
    long i = 0;
    for (auto _ : state) {
        if (ORBOINFOSetKeyValue("benchkey", std::to_string(++i % 10).c_str()) != 0) {
            state.SkipWithError("set failed");
        }
    }
}
BENCHMARK(BM_OrboinfoSetKeyValue)->Unit(benchmark::kMicrosecond);

// The unlocked writer alone, to show what the lock costs.
void BM_FileSetKeyValue(benchmark::State& state) {
    WriteSettings();
    long i = 0;
    for (auto _ : state) {
        if (OBLIBFileSetKeyValue("/etc/orboinfo.conf", "benchkey", std::to_string(++i % 10).c_str(),
                                 "%s=\"%s\"\n") != 1) {
            state.SkipWithError("set failed");
        }
    }
}
BENCHMARK(BM_FileSetKeyValue)->Unit(benchmark::kMicrosecond);

// The bare baseline: the same bytes written to a temporary file, synced and renamed in place,
// and the folder synced.
void BM_BareTempFsyncRename(benchmark::State& state) {
    WriteSettings();
    const std::string path = g_root + "/etc/orboinfo.conf";
    long i = 0;
    for (auto _ : state) {
        std::string text = SettingsText(std::to_string(++i % 10));
        std::string tmp = path + ".XXXXXX";
        int fd = mkstemp(tmp.data());
        if (write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()) ||
            fsync(fd) != 0) {
            state.SkipWithError("write failed");
        }
        close(fd);
        if (orbo::platform::RenameDurably(tmp, path) != 0) state.SkipWithError("rename failed");
    }
}
BENCHMARK(BM_BareTempFsyncRename)->Unit(benchmark::kMicrosecond);

void BM_FileGetKeyValue(benchmark::State& state) {
    WriteSettings();
    char value[64];
    for (auto _ : state) {
        int r = OBLIBFileGetKeyValue("/etc/orboinfo.conf", "benchkey", value, sizeof value, 0);
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_FileGetKeyValue)->Unit(benchmark::kMicrosecond);

// The bare baseline: one buffered pass over the file, looking for the line's prefix.
void BM_BareBufferedScan(benchmark::State& state) {
    WriteSettings();
    const std::string path = g_root + "/etc/orboinfo.conf";
    char line[512];
    for (auto _ : state) {
        FILE* f = std::fopen(path.c_str(), "r");
        bool found = false;
        while (std::fgets(line, sizeof line, f)) {
            if (std::strncmp(line, "benchkey=", 9) == 0) {
                found = true;
                break;
            }
        }
        std::fclose(f);
        benchmark::DoNotOptimize(found);
    }
}
BENCHMARK(BM_BareBufferedScan)->Unit(benchmark::kMicrosecond);

void BM_LockUnlock(benchmark::State& state) {
    for (auto _ : state) {
        if (OBLIBFileLock(OBLIB_LOCK_ORBOINFO | OBLIB_LOCK_EX | OBLIB_LOCK_NB, 0) != 0 ||
            OBLIBFileUnlock(OBLIB_LOCK_ORBOINFO) != 0) {
            state.SkipWithError("lock failed");
        }
    }
}
BENCHMARK(BM_LockUnlock)->Unit(benchmark::kMicrosecond);

void BM_BareOpenFlockClose(benchmark::State& state) {
    const std::string path = g_root + "/tmp/lock/lock_orboinfo";
    for (auto _ : state) {
        int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        flock(fd, LOCK_EX | LOCK_NB);
        flock(fd, LOCK_UN);
        close(fd);
    }
}
BENCHMARK(BM_BareOpenFlockClose)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    const char* tmp = std::getenv("TMPDIR");
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/orbo-bench-XXXXXX";
    g_root = mkdtemp(tmpl.data());
    std::filesystem::create_directories(g_root + "/etc");
    std::filesystem::create_directories(g_root + "/tmp");
    setenv("ORBO_SYSROOT", g_root.c_str(), 1);
    orbo::platform::ResetForTesting();
    OBLIBFileLockCheckDir();
    // A folder is remembered only once it has been still for a second of the file clock.
    sleep(2);
    OBLIBFileLockCheckDir();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::filesystem::remove_all(g_root);
    return 0;
}
