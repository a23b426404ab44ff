// flash_bench_setup ROOT UPDATER: makes the 16 MiB, eight-partition benchmark board with its
// package in ROOT (for flash_update.sh), the updater program linked into the package.
#include <cstdio>
#include <string>

#include "flash_bench_board.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: flash_bench_setup ROOT UPDATER\n");
        return 2;
    }
    std::string error;
    if (!orbo::bench::MakeFlashBenchBoard(argv[1], orbo::bench::FlashBenchBoard::kUpdate16,
                                          argv[2], &error)) {
        std::fprintf(stderr, "flash_bench_setup: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
