// Test support: a trace of every progress record a run writes. The progress file keeps only the
// last record, so tests that check the whole schedule watch the writes instead: this file
// wraps pwrite(2) and, while the environment names a trace file in ORBO_PROGRESS_TRACE, appends
// every record written at offset 0 of a file named ".../tmp/update.progress" to it, one per
// line. Preloaded into the updater program (LD_PRELOAD) or linked into a test executable.
//
// Both entry points are defined with their own offset widths: pwrite with the C library's
// plain off_t (32 bits on a 32-bit processor) and pwrite64 with off64_t, which is what a
// program built with 64-bit file offsets calls. So this file is built without that option,
// which would rename pwrite to pwrite64.
#undef _FILE_OFFSET_BITS
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

using PwriteFn = ssize_t (*)(int, const void*, size_t, off_t);
using Pwrite64Fn = ssize_t (*)(int, const void*, size_t, off64_t);
static_assert(sizeof(off64_t) == 8);

template <typename Fn>
Fn Next(const char* name) {
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

bool IsProgressFile(int fd) {
    char link[64];
    char target[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, target, sizeof target - 1);
    if (n <= 0) return false;
    target[n] = '\0';
    static const char kSuffix[] = "/tmp/update.progress";
    size_t len = static_cast<size_t>(n);
    return len >= sizeof kSuffix - 1 &&
           std::strcmp(target + len - (sizeof kSuffix - 1), kSuffix) == 0;
}

void Trace(int fd, const void* buf, size_t len, int64_t offset) {
    const char* trace = std::getenv("ORBO_PROGRESS_TRACE");
    if (trace == nullptr || *trace == '\0' || offset != 0 || !IsProgressFile(fd)) return;
    int saved = errno;
    std::string line(static_cast<const char*>(buf), len);
    line += '\n';
    int out = open(trace, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (out >= 0) {
        ssize_t ignored = write(out, line.data(), line.size());
        (void)ignored;
        close(out);
    }
    errno = saved;
}

}  // namespace

extern "C" ssize_t pwrite(int fd, const void* buf, size_t len, off_t offset) {
    static PwriteFn next = Next<PwriteFn>("pwrite");
    Trace(fd, buf, len, offset);
    return next(fd, buf, len, offset);
}

extern "C" ssize_t pwrite64(int fd, const void* buf, size_t len, off64_t offset) {
    static Pwrite64Fn next = Next<Pwrite64Fn>("pwrite64");
    Trace(fd, buf, len, offset);
    return next(fd, buf, len, offset);
}
