// The upgrade package writer: an unpacked package directory as updater finds it - the VERSION
// file, one image file per flash partition it replaces, and the optional system archive.
// Shared by orbosim and the tests.
#pragma once

#include <map>
#include <optional>
#include <string>

namespace orbo::sim {

struct PackageSpec {
    // The VERSION keys (KEY="value" lines, in key order). Defaults: a package the default
    // board accepts (model korvanta_powerpc_2hd, version 2.1, build 900, extractsize 100000).
    std::map<std::string, std::string> version = {
        {"unique", "korvanta_powerpc_2hd"}, {"majorversion", "2"}, {"minorversion", "1"},
        {"buildphase", "0"},                {"buildnumber", "900"}, {"extractsize", "100000"}};
    // Image files by package file name ("zImage", "rd.bin", "RedBoot.msys", ...) -> bytes.
    std::map<std::string, std::string> images;
    // The system archive "hda1.tgz", when the package carries one.
    std::optional<std::string> archive;
};

// Deterministic image bytes of `size` for a package file name: different for every name and
// size, and different from the board builder's partition contents.
std::string PackageImage(const std::string& file, size_t size);

// Writes the package into the folder `dir` (a real path; made when missing). Files of an
// earlier package in it that this one does not carry are removed (VERSION, images, archive).
// Returns false with a message in *error.
bool WritePackage(const std::string& dir, const PackageSpec& spec, std::string* error);

}  // namespace orbo::sim
