// The upgrade package writer: an unpacked package directory as updater finds it - the VERSION
// file, one image file per flash partition it replaces, the optional system archive and the
// package's own updater program, signed (MANIFEST, MANIFEST.sig) when a key is given.
// Shared by orbosim, the tests and the benchmarks.
#pragma once

#include <map>
#include <optional>
#include <string>

namespace orbo::sim {

struct PackageSpec {
    // The VERSION keys (KEY="value" lines, in key order). Defaults: a package the default
    // board accepts (model korvanta_powerpc_2hd, version 2.1, build 900, extractsize 100000).
    std::map<std::string, std::string> version = {{"unique", "korvanta_powerpc_2hd"},
                                                  {"majorversion", "2"},
                                                  {"minorversion", "1"},
                                                  {"buildphase", "0"},
                                                  {"buildnumber", "900"},
                                                  {"extractsize", "100000"}};
    // Image files by package file name ("zImage", "rd.bin", "RedBoot.msys", ...) -> bytes.
    std::map<std::string, std::string> images;
    // The system archive "hda1.tgz", when the package carries one.
    std::optional<std::string> archive;
    // The package's own program: the file at this path is copied in as the regular file
    // "updater", as a real package carries it. Empty: the package carries none.
    std::string program;
    // The packager's private key (a PEM file, as orbosign keygen makes it): the package is
    // signed with it (MANIFEST of everything written, MANIFEST.sig with the key's line) and
    // checked against it. Empty: unsigned, no MANIFEST.
    std::string sign_key;
};

// Deterministic image bytes of `size` for a package file name: different for every name and
// size, and different from the board builder's partition contents.
std::string PackageImage(const std::string& file, size_t size);

// Writes the package into the folder `dir` (a real path; made when missing). Files of an
// earlier package in it that this one does not carry are removed (VERSION, images, archive,
// MANIFEST, MANIFEST.sig, and an "updater" that is a regular file: a link to an updater put
// there to run it stays). With a sign_key, *key_id (when not null) gets the key's id.
// Returns false with a message in *error.
bool WritePackage(const std::string& dir, const PackageSpec& spec, std::string* error,
                  std::string* key_id = nullptr);

}  // namespace orbo::sim
