// Benchmark boards for the flash engine: simulated appliances with a package, made by the
// board builder and the package writer that orbosim and the tests use.
#pragma once

#include <string>

namespace orbo::bench {

enum class FlashBenchBoard {
    // A 32 MiB flash; the package carries 16 MiB of images (zImage and rd.bin, 8 MiB each).
    kPatch16,
    // A 16 MiB flash with the standard eight partitions; the package carries an image for
    // each partition but the directory, about 15 MiB in all.
    kUpdate16,
};

// Builds the board in `root` (an absolute folder, made when missing) with its package in
// /volume1/upd@te and the updater program `updater` (a path, may be empty) linked there.
// With a private key `sign_key` (a PEM file, as orbosign keygen makes it) the unit is keyed
// instead (its keyring: the "*.pub" files of the key's folder) and the package is signed with
// the key, carrying a copy of `updater` as its own program, as a real package does.
// Returns false with a message in *error.
bool MakeFlashBenchBoard(const std::string& root, FlashBenchBoard kind, const std::string& updater,
                         std::string* error, const std::string& sign_key = "");

// The package directory of such a board (a real path).
std::string FlashBenchPackage(const std::string& root);

}  // namespace orbo::bench
