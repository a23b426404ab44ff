// Benchmark boards for the flash engine.
#include "flash_bench_board.h"

#include <filesystem>
#include <utility>
#include <vector>

#include "simboard.h"
#include "simpackage.h"

namespace fs = std::filesystem;

namespace orbo::bench {

// The package folder of a board made under root; MakeFlashBenchBoard writes the images there and
// the benchmarks read them from it.
std::string FlashBenchPackage(const std::string& root) {
    return root + "/volume1/upd@te";
}

// Builds the simulated board under root, then writes the image package into its package folder;
// returns false at the first failing step, with *error filled by that step or, for the symlink,
// here.
bool MakeFlashBenchBoard(const std::string& root, FlashBenchBoard kind, const std::string& updater,
                         std::string* error, const std::string& sign_key) {
    sim::BoardSpec spec;
    sim::PackageSpec package;
    std::vector<std::pair<std::string, size_t>> images;
    if (kind == FlashBenchBoard::kPatch16) {
        spec.flash.base = 0xFE000000;
        spec.flash.size = 32u << 20;
        spec.flash.parts = {
            {"RedBoot", 0x80000, 0x70000, {}},        {"zImage", 0x800000, 0x600000, {}},
            {"rd.gz", 0x800000, 0x600000, {}},        {"AllLib.tgz", 0xF00000, 0x800000, {}},
            {"vendor", 0x10000, 0x10000, {}},         {"orbocfg", 0x50000, 0x20000, {}},
            {"RedBoot Config", 0x10000, 0x10000, {}}, {"FIS Directory", 0x10000, 0, {}}};
        // Two 8 MiB images, 16 MiB in all, the amount the patch benchmark counts per iteration.
        images = {{"zImage", 8u << 20}, {"rd.bin", 8u << 20}};
    } else {
        spec.flash.base = 0xFF000000;
        spec.flash.size = 16u << 20;
        spec.flash.parts = {
            {"RedBoot", 0x80000, 0x70000, {}},        {"zImage", 0x300000, 0x2A0000, {}},
            {"rd.gz", 0x600000, 0x580000, {}},        {"AllLib.tgz", 0x500000, 0x480000, {}},
            {"vendor", 0x10000, 0x10000, {}},         {"orbocfg", 0x150000, 0x100000, {}},
            {"RedBoot Config", 0x10000, 0x10000, {}}, {"FIS Directory", 0x10000, 0, {}}};
        images = {{"RedBoot.msys", 0x70000},  {"zImage", 0x2E0000}, {"rd.bin", 0x5C0000},
                  {"AllLib.tgz", 0x4C0000},   {"vendor", 0x10000},  {"orbocfg", 0x100000},
                  {"RedBoot Config", 0x10000}};
    }
    for (const auto& [file, size] : images) package.images[file] = sim::PackageImage(file, size);
    // With a key, the board gets the key's folder as its keys folder, and the package is signed
    // with it and carries updater as its program; the symlink step below is then skipped.
    if (!sign_key.empty()) {
        spec.keys_dir = fs::path(sign_key).parent_path().string();
        package.sign_key = sign_key;
        package.program = updater;
    }
    if (!sim::BuildBoard(root, spec, error)) return false;
    std::string dir = FlashBenchPackage(root);
    if (!sim::WritePackage(dir, package, error)) return false;
    if (!updater.empty() && sign_key.empty()) {
        std::error_code ec;
        // An existing entry would make create_symlink fail, so it is removed first; if nothing was
        // there, only ec is set, and the symlink call clears it on success.
        fs::remove(dir + "/updater", ec);
        fs::create_symlink(updater, dir + "/updater", ec);
        if (ec) {
            *error = dir + "/updater: " + ec.message();
            return false;
        }
    }
    return true;
}

}  // namespace orbo::bench
