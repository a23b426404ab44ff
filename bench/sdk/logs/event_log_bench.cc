// Target: ORBOLogSet1 within 3x of BM_AppendRecordBytes (CPU time).
// ORBOLogSet1 against its bare baseline: appending the same record bytes to a file with one
// write per event. Both run on a log of the default maximum size, so the ring wraps many times
// during a run; the extra cost of the writer is the configuration check, the lock, the check that
// the file is still the log's, and the header reads and writes. The configuration is written
// and left still before the runs, as on a running appliance, so that the writer keeps it.
// Run: build/bench/sdk/bench_logs. The root is a temporary folder under /tmp.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>

#include "orbo/platform.h"
#include "orbo_log.h"

namespace {

std::string g_root;

void BM_OrboLogSet1(benchmark::State& state) {
    for (auto _ : state) {
        if (ORBOLogSet1(1, 1, ORBO_LOG_EVENT_USER_ADD, "newuser", "", "", "") != 0)
            state.SkipWithError("event not written");
    }
}

// A record of the same length (header, program, user and the four strings of the event above).
void BM_AppendRecordBytes(benchmark::State& state) {
    const std::string record(24 + std::string(program_invocation_short_name).size() + 5 + 7 + 3,
                             'r');
    const std::string path = g_root + "/var/log/plain.log";
    for (auto _ : state) {
        int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0 ||
            write(fd, record.data(), record.size()) != static_cast<ssize_t>(record.size()))
            state.SkipWithError("append failed");
        close(fd);
    }
}

BENCHMARK(BM_OrboLogSet1);
BENCHMARK(BM_AppendRecordBytes);

}  // namespace

int main(int argc, char** argv) {
    char tmpl[] = "/tmp/orbo-bench-evlog-XXXXXX";
    g_root = mkdtemp(tmpl);
    std::filesystem::create_directories(g_root + "/etc");
    std::filesystem::create_directories(g_root + "/var/log");
    setenv("ORBO_SYSROOT", g_root.c_str(), 1);
    setenv("USERNAME", "admin", 1);
    orbo::platform::ResetForTesting();
    ORBOLogConfWrite();
    // A configuration is kept only once it has been still for a second of the file clock.
    sleep(2);
    ::benchmark::Initialize(&argc, argv);
    ::benchmark::RunSpecifiedBenchmarks();
    ::benchmark::Shutdown();
    std::filesystem::remove_all(g_root);
    return 0;
}
