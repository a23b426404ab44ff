// orbosim package: writes an unpacked upgrade package (VERSION and image files), signed with
// the packagers' key and carrying its own updater program as a real package does.
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "commands.h"
#include "orbo/board_desc.h"
#include "simpackage.h"

namespace orbo::sim {
namespace {

// Printed to stdout for --help, or to stderr with status 2 when no arguments are given.
const char kPackageHelp[] =
    "usage: orbosim package DIR [options]\n"
    "\n"
    "Writes an unpacked upgrade package into DIR: its VERSION file and one image file per\n"
    "flash partition it replaces (files of an earlier package in DIR that this one does not\n"
    "carry are removed). With --sign the package is signed as the firmware's maker signs it:\n"
    "it carries its own updater program (a copy, a regular file), and MANIFEST lists every file\n"
    "with its size and SHA-256, MANIFEST.sig holds the key's Ed25519 signature of it, and the\n"
    "result is checked against the key before orbosim returns.\n"
    "\n"
    "  --model ID            \"unique\" (default korvanta_powerpc_2hd)\n"
    "  --major N             \"majorversion\" (default 2)\n"
    "  --minor N             \"minorversion\" (default 1)\n"
    "  --buildphase TEXT     \"buildphase\" (default 0)\n"
    "  --build N             \"buildnumber\" (default 900)\n"
    "  --extractsize KIB     \"extractsize\", space needed on the system partition (default "
    "100000)\n"
    "  --no-KEY              leave KEY out of VERSION (for example --no-extractsize)\n"
    "  --image FILE=SIZE     an image of SIZE bytes (decimal or 0x..) of generated content\n"
    "  --image FILE=@PATH    an image with the bytes of the file PATH\n"
    "                        FILE is the package's name for it: RedBoot, zImage, rd.gz, "
    "AllLib.tgz,\n"
    "                        ... as the board's partition table names them\n"
    "  --archive SIZE|@PATH  the system archive hda1.tgz\n"
    "  --sign KEY            sign the package with the private key KEY (orbosign keygen KEY)\n"
    "  --updater PATH        the updater program the package carries (default with --sign: the\n"
    "                        one orbosim run starts, installed beside orbosim or built with it)\n";

// Reads the whole file in binary mode. It fails only when the file cannot be opened; an empty file
// gives empty bytes.
bool ReadBytes(const std::string& path, std::string* out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

// SIZE or @PATH into bytes for the package file `name`.
bool Contents(const std::string& name, const std::string& v, std::string* out, std::string* error) {
    // A leading '@' means a file path; anything else, including an empty value, is parsed as a
    // size.
    if (!v.empty() && v[0] == '@') {
        if (ReadBytes(v.substr(1), out)) return true;
        *error = "cannot read " + v.substr(1);
        return false;
    }
    auto n = platform::ParseInt(v);
    // Sizes from 0 to 1 GiB (1 << 30) inclusive are accepted. For example, "0x100" gives n = 256,
    // so 256 bytes of PackageImage(name, 256).
    if (!n || *n < 0 || *n > (1LL << 30)) {
        *error = "bad size " + v + " for " + name;
        return false;
    }
    *out = PackageImage(name, static_cast<size_t>(*n));
    return true;
}

}  // namespace

// Every parse error breaks out of the loop and exits 2 after the message; a failing WritePackage
// exits 1. Options are applied in order, so a later occurrence overrides an earlier one.
int Package(const std::vector<std::string>& args) {
    if (args.empty()) {
        std::fputs(kPackageHelp, stderr);
        return 2;
    }
    PackageSpec spec;
    std::string dir;
    std::string error;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // The value lambda consumes the next argument by advancing i, so the loop does not see it
        // again. On the last argument it sets the error instead.
        auto value = [&](std::string* out) {
            if (i + 1 >= args.size()) {
                error = a + " needs a value";
                return false;
            }
            *out = args[++i];
            return true;
        };
        std::string v;
        if (a == "--help" || a == "-h") {
            std::fputs(kPackageHelp, stdout);
            return 0;
        } else if (a == "--model" || a == "--major" || a == "--minor" || a == "--buildphase" ||
                   a == "--build" || a == "--extractsize") {
            // Maps each option to its VERSION key. For example, "--build 901" sets
            // spec.version["buildnumber"] = "901".
            static const std::pair<const char*, const char*> kKeys[] = {
                {"--model", "unique"},       {"--major", "majorversion"},
                {"--minor", "minorversion"}, {"--buildphase", "buildphase"},
                {"--build", "buildnumber"},  {"--extractsize", "extractsize"}};
            if (!value(&v)) break;
            for (const auto& [opt, key] : kKeys) {
                if (a == opt) spec.version[key] = v;
            }
        } else if (a.rfind("--no-", 0) == 0 && spec.version.count(a.substr(5))) {
            spec.version.erase(a.substr(5));
        } else if (a == "--image") {
            if (!value(&v)) break;
            size_t eq = v.find('=');
            // Rejects a value with no '=', an empty FILE, or a '/' inside FILE. When there is no
            // '/', find returns npos, which is above any eq.
            if (eq == std::string::npos || eq == 0 || v.find('/') < eq) {
                error = "--image takes FILE=SIZE or FILE=@PATH";
                break;
            }
            std::string name = v.substr(0, eq);
            // The contents go straight into spec.images[name], so a repeated FILE replaces the
            // earlier image.
            if (!Contents(name, v.substr(eq + 1), &spec.images[name], &error)) break;
        } else if (a == "--archive") {
            if (!value(&v)) break;
            std::string bytes;
            // The archive is optional: it is only set (and later listed) when --archive was given.
            if (!Contents("hda1.tgz", v, &bytes, &error)) break;
            spec.archive = bytes;
        } else if (a == "--sign") {
            if (!value(&spec.sign_key)) break;
        } else if (a == "--updater") {
            if (!value(&spec.program)) break;
        } else if (dir.empty() && !a.empty() && a[0] != '-') {
            dir = a;
        } else {
            error = "unknown option " + a;
            break;
        }
    }
    if (error.empty() && dir.empty()) error = "no package folder given";
    // A signed package carries its program, as the firmware's maker's packages do.
    if (error.empty() && !spec.sign_key.empty() && spec.program.empty()) {
        // UpdaterProgram() is the installed updater beside orbosim, else the one built with it.
        spec.program = UpdaterProgram();
    }
    // Any program, given or defaulted, must exist and be a regular file. stat follows symlinks, so
    // a link to a regular file passes.
    if (struct stat st{}; error.empty() && !spec.program.empty() &&
                          (stat(spec.program.c_str(), &st) != 0 || !S_ISREG(st.st_mode))) {
        error = "no updater program " + spec.program;
    }
    if (!error.empty()) {
        std::fprintf(stderr, "orbosim package: %s\n", error.c_str());
        return 2;
    }
    std::string key_id;
    // WritePackage fills key_id only for a signed package; it stays empty otherwise, and the
    // signature line is skipped.
    if (!WritePackage(dir, spec, &error, &key_id)) {
        std::fprintf(stderr, "orbosim package: %s\n", error.c_str());
        return 1;
    }
    std::printf("package in %s:", dir.c_str());
    // VERSION entries print in the iteration order of spec.version, not in the order the options
    // were given.
    for (const auto& [k, v] : spec.version) std::printf(" %s=%s", k.c_str(), v.c_str());
    std::printf("\n");
    for (const auto& [name, bytes] : spec.images) {
        std::printf("  %-14s %10zu bytes\n", name.c_str(), bytes.size());
    }
    if (spec.archive) std::printf("  %-14s %10zu bytes\n", "hda1.tgz", spec.archive->size());
    if (!spec.program.empty()) {
        std::error_code ec;
        std::printf("  %-14s %10ju bytes (a copy of %s)\n", "updater",
                    static_cast<uintmax_t>(std::filesystem::file_size(dir + "/updater", ec)),
                    spec.program.c_str());
    }
    if (!key_id.empty()) std::printf("signed by key %s: MANIFEST, MANIFEST.sig\n", key_id.c_str());
    return 0;
}

const char* PackageHelp() {
    return kPackageHelp;
}

}  // namespace orbo::sim
