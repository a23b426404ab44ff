// flash_bench_setup ROOT UPDATER [KEY]: makes the 16 MiB, eight-partition benchmark board with
// its package in ROOT (for flash_update.sh and signed_update.sh), the updater program linked
// into the package; with the private key KEY, a keyed unit and the same package signed with
// it, carrying a copy of the updater.
#include <cstdio>
#include <string>

#include "flash_bench_board.h"

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: flash_bench_setup ROOT UPDATER [KEY]\n");
        return 2;
    }
    std::string error;
    if (!orbo::bench::MakeFlashBenchBoard(argv[1], orbo::bench::FlashBenchBoard::kUpdate16, argv[2],
                                          &error, argc == 4 ? argv[3] : "")) {
        std::fprintf(stderr, "flash_bench_setup: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
