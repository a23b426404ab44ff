// The upgrade package writer.
#include "simpackage.h"

#include <sys/stat.h>

#include <filesystem>

#include "package_signing.h"
#include "simflash.h"

namespace fs = std::filesystem;

namespace orbo::sim {
namespace {

// Every file name an earlier package may have left: the images of both board classes' tables.
const char* const kPackageFiles[] = {"VERSION",       "RedBoot.msys", "zImage",   "rd.bin",
                                     "AllLib.tgz",    "vendor",       "orbocfg",  "RedBoot Config",
                                     "FIS Directory", "hda1.tgz",     "MANIFEST", "MANIFEST.sig"};
// File name of the package's own program inside the package folder.
constexpr const char* kProgram = "updater";

}  // namespace

// The seed holds both the name and the size, so the same file at another size gets other bytes.
// The "package image " prefix keeps these seeds apart from the board builder's partition seeds.
std::string PackageImage(const std::string& file, size_t size) {
    return PatternBytes("package image " + file + " " + std::to_string(size), size);
}

bool WritePackage(const std::string& dir, const PackageSpec& spec, std::string* error,
                  std::string* key_id) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) {
        *error = dir + ": " + ec.message();
        return false;
    }
    // Errors for files that are not there are ignored: ec is overwritten by each call and not
    // checked afterwards.
    for (const char* name : kPackageFiles) fs::remove(dir + "/" + name, ec);
    const std::string program = dir + "/" + kProgram;
    // A regular-file updater is always removed. A link is removed only when this package brings
    // its own program, because copy_file reports an error when its target already exists.
    if (struct stat st{};
        lstat(program.c_str(), &st) == 0 && (S_ISREG(st.st_mode) || !spec.program.empty())) {
        fs::remove(program, ec);
    }
    std::string version;
    // Lines come out in std::map key order, e.g. buildnumber="900" before majorversion="2". Values
    // are written as given, without escaping.
    for (const auto& [k, v] : spec.version) version += k + "=\"" + v + "\"\n";
    if (!WriteHostFile(dir + "/VERSION", version, error)) return false;
    for (const auto& [name, bytes] : spec.images) {
        if (name.empty() || name.find('/') != std::string::npos) {
            *error = "bad image name [" + name + "]";
            return false;
        }
        if (!WriteHostFile(dir + "/" + name, bytes, error)) return false;
    }
    if (spec.archive && !WriteHostFile(dir + "/hda1.tgz", *spec.archive, error)) return false;
    if (!spec.program.empty()) {
        fs::copy_file(spec.program, program, ec);
        if (ec || chmod(program.c_str(), 0755) != 0) {
            *error = program + ": " + (ec ? ec.message() : std::string("cannot be made runnable"));
            return false;
        }
    }
    // Without a key the function returns here: no MANIFEST is written and *key_id is left
    // untouched.
    if (spec.sign_key.empty()) return true;
    std::string id;
    // Signing comes last so that the manifest covers every file written above.
    if (!orbo::sign::SignPackage(dir, spec.sign_key, false, &id, error)) return false;
    if (key_id != nullptr) *key_id = id;
    return true;
}

}  // namespace orbo::sim
