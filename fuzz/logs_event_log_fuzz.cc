// Fuzz target for the event-log ring: any bytes as a log file. The reader never crashes or
// loops; the writer never crashes or loops, always writes the event, and leaves a ring that
// reads back whole with that event last.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "logs/internal/event_log.h"
#include "orbo/platform.h"
#include "orbo_log.h"

namespace {

namespace ev = orbo::sdk::eventlog;
std::string g_root;

void Setup() {
    if (!g_root.empty()) return;
    char tmpl[] = "/tmp/orbo-fuzz-evlog-XXXXXX";
    g_root = mkdtemp(tmpl);
    std::filesystem::create_directories(g_root + "/etc");
    std::filesystem::create_directories(g_root + "/var/log");
    setenv("ORBO_SYSROOT", g_root.c_str(), 1);
    setenv("USERNAME", "fuzz", 1);
    orbo::platform::ResetForTesting();
    std::atexit([] { std::filesystem::remove_all(g_root); });
}

void Check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "logs_event_log_fuzz: %s\n", what);
        std::abort();
    }
}

ev::ReadStatus Read(const std::string& path, std::vector<ev::Record>* recs) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    Check(fd >= 0, "log not readable");
    ev::ReadStatus st = ev::ReadRing(fd, recs);
    close(fd);
    return st;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Setup();
    // The first two bytes choose the maximum size; the rest is the log file.
    const unsigned max = size >= 2 ? 64u + ((data[0] | (data[1] << 8)) % 8192u) : 1024u;
    {
        std::ofstream conf(g_root + "/etc/orbolog.conf", std::ios::trunc);
        conf << "syslogfile\t=\t\"/var/log/orbosys.log\"\nsyslogfilesize_MAX\t=\t\"" << max
             << "\"\n";
    }
    const std::string real = g_root + "/var/log/orbosys.log";
    {
        std::ofstream out(real, std::ios::binary | std::ios::trunc);
        if (size > 2)
            out.write(reinterpret_cast<const char*>(data + 2), static_cast<long>(size - 2));
    }
    std::vector<ev::Record> before;
    Read(real, &before);
    for (unsigned i = 0; i < 3; ++i) {
        Check(ORBOLogSet1(1, 1, 0xF0220000u + i, "fuzz", "", nullptr, "x") == 0,
              "event not written");
        std::vector<ev::Record> after;
        Check(Read(real, &after) == ev::ReadStatus::kOk, "ring damaged after a write");
        Check(!after.empty() && after.back().code == 0xF0220000u + i, "event not last");
    }
    return 0;
}
