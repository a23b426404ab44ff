// The flash engine's write path against mtd-utils' flashcp on the same mtdram partition, run
// inside the VM by `scripts/vm-test --bench`: both erase the partition, write the image and
// read it back to verify. The engine's path is the patch's attempt (unlock, erase, copy in
// 16 KiB blocks, verify in 8 KiB blocks, a progress record after every block).
//
//   vm_flash_bench IMAGE DEVICE ROUNDS
//
// Prints one line per round and "BENCH patch_ms=... flashcp_ms=... ratio=..." (medians).
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "context.h"
#include "flash/mtd.h"
#include "flash/patch.h"

namespace {

double Now() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// The patch's attempt on `device`; milliseconds, or a negative value on failure.
double TimePatch(const char* image, const char* device, uint64_t length) {
    gUpdateContext.ullBytesTotal = 2 * length;
    gUpdateContext.ullBytesDone = 0;
    const double start = Now();
    (void)ORBOMTDUnlockPartition(device);  // a RAM chip has no lock bits: nothing to unlock, still a call
    if (ORBOMTDErasePartition(device) != 0) return -1;
    if (UPDTCopyFile(image, device, length, kCopyBlockSize) != 0) return -1;
    if (UPDTVerifyFile(image, device, length, kVerifyBlockSize) != 0) return -1;
    return Now() - start;
}

double TimeFlashcp(const char* image, const char* device) {
    const double start = Now();
    const pid_t pid = fork();
    if (pid == 0) {
        execl("/usr/sbin/flashcp", "flashcp", image, device, static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return Now() - start;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: vm_flash_bench IMAGE DEVICE ROUNDS\n");
        return 2;
    }
    const char* image = argv[1];
    const char* device = argv[2];
    const int rounds = std::max(1, std::atoi(argv[3]));
    struct stat st {};
    if (stat(image, &st) != 0 || st.st_size <= 0) {
        std::fprintf(stderr, "vm_flash_bench: no image %s\n", image);
        return 2;
    }
    std::vector<double> patch, flashcp;
    for (int r = 0; r < rounds; ++r) {
        // Alternate the order so that neither always finds the caches warm.
        double p = 0, f = 0;
        if (r % 2 == 0) {
            p = TimePatch(image, device, static_cast<uint64_t>(st.st_size));
            f = TimeFlashcp(image, device);
        } else {
            f = TimeFlashcp(image, device);
            p = TimePatch(image, device, static_cast<uint64_t>(st.st_size));
        }
        if (p < 0 || f < 0) {
            std::fprintf(stderr, "vm_flash_bench: round %d failed (patch %.1f, flashcp %.1f)\n", r, p, f);
            return 1;
        }
        std::printf("round %d: patch %.1f ms, flashcp %.1f ms\n", r, p, f);
        patch.push_back(p);
        flashcp.push_back(f);
    }
    const double mp = Median(patch), mf = Median(flashcp);
    std::printf("BENCH bytes=%lld rounds=%d patch_ms=%.1f flashcp_ms=%.1f ratio=%.2f\n",
                static_cast<long long>(st.st_size), rounds, mp, mf, mp / mf);
    return 0;
}
