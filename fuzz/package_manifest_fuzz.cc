// Fuzz target for the package formats: any bytes as MANIFEST and as MANIFEST.sig. Nothing may
// crash. The readers must agree with an independent strict reading of the grammar (regular
// expressions over whole lines, written apart from the readers): nothing it refuses is
// accepted, nothing it accepts is refused, and what is accepted is written back byte for byte.
// The bytes are also put in a package folder as its MANIFEST and checked as the unit checks
// it: the check never accepts a manifest the strict reading refuses.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_root.h"
#include "orbo_package.h"
#include "package/internal/manifest.h"

namespace pkg = orbo::sdk::package;
using orbo::fuzz::Check;

namespace {

// The lines of `text` when every line ends in LF; false otherwise.
bool StrictLines(const std::string& text, std::vector<std::string>* lines) {
    if (text.empty() || text.back() != '\n') return false;
    std::string line;
    for (char c : text) {
        if (c == '\n') {
            lines->push_back(line);
            line.clear();
        } else {
            line += c;
        }
    }
    return true;
}

// Whether a decimal text without leading zeros fits 64 bits.
bool FitsU64(const std::string& digits) {
    static const std::string kMax = "18446744073709551615";
    return digits.size() < kMax.size() || (digits.size() == kMax.size() && digits <= kMax);
}

bool StrictManifest(const std::string& text) {
    static const std::regex kModel("model [!-~]([ -~]{0,62}[!-~])?");
    static const std::regex kBuild("build [0-9]{1,20}");
    // A name: printable, no "/", not beginning with "." or a blank, not ending with a blank.
    static const std::regex kFile(
        "file (0|[1-9][0-9]{0,19}) [0-9a-f]{64} ([!-\\-0-~]([ -.0-~]{0,62}[!-.0-~])?)");
    std::vector<std::string> lines;
    if (text.size() > 64 * 1024 || !StrictLines(text, &lines) || lines.size() < 3) return false;
    if (lines[0] != "orbo-manifest 1" || !std::regex_match(lines[1], kModel) ||
        !std::regex_match(lines[2], kBuild)) {
        return false;
    }
    std::string previous;
    for (size_t i = 3; i < lines.size(); ++i) {
        std::smatch m;
        if (!std::regex_match(lines[i], m, kFile) || !FitsU64(m[1].str())) return false;
        const std::string name = m[2].str();
        if (name == "MANIFEST" || name == "MANIFEST.sig") return false;
        if (i > 3 && !(previous < name)) return false;
        previous = name;
    }
    return true;
}

bool StrictSignatures(const std::string& text) {
    // 64 bytes: 21 whole groups and one byte, whose last character carries 4 unused zero bits.
    static const std::regex kLine("ed25519 ([0-9a-f]{16}) [A-Za-z0-9+/]{85}[AQgw]==");
    std::vector<std::string> lines;
    if (!StrictLines(text, &lines) || lines.empty() || lines.size() > 8) return false;
    std::set<std::string> ids;
    for (const std::string& l : lines) {
        std::smatch m;
        if (!std::regex_match(l, m, kLine) || !ids.insert(m[1].str()).second) return false;
    }
    return true;
}

void CheckReaders(const std::string& input) {
    pkg::Manifest m;
    std::string why;
    const bool manifest = pkg::ParseManifest(input, &m, &why);
    Check(manifest == StrictManifest(input), manifest ? "a manifest the grammar refuses is accepted"
                                                      : "a manifest of the grammar is refused");
    if (manifest)
        Check(pkg::FormatManifest(m) == input, "an accepted manifest writes back otherwise");

    std::vector<pkg::SignatureLine> sigs;
    const bool signatures = pkg::ParseSignatures(input, &sigs, &why);
    Check(signatures == StrictSignatures(input),
          signatures ? "a signature file the grammar refuses is accepted"
                     : "a signature file of the grammar is refused");
    if (signatures) {
        std::string written;
        for (const pkg::SignatureLine& l : sigs) written += pkg::FormatSignatureLine(l);
        Check(written == input, "an accepted signature file writes back otherwise");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& root = orbo::fuzz::SystemRoot("package", {"/etc", "/var/log", "/pkg"});
    const std::string input(reinterpret_cast<const char*>(data), size);
    CheckReaders(input);

    // The input as the MANIFEST of a package on a unit without keys.
    const std::string dir = root + "/pkg";
    {
        std::ofstream(dir + "/VERSION", std::ios::binary | std::ios::trunc)
            << "unique=\"m\"\nbuildnumber=\"1\"\n";
        std::ofstream(dir + "/MANIFEST", std::ios::binary | std::ios::trunc) << input;
    }
    ORBOPACKAGE* p = nullptr;
    const int rc = ORBOPackageCheck(dir.c_str(), &p);
    if (rc == ORBO_PACKAGE_OK) {
        Check(StrictManifest(input), "the check accepts a manifest the grammar refuses");
        Check(ORBOPackageManifestChecked(p) == 1, "an accepted manifest was not checked");
    }
    ORBOPackageFree(p);
    // The system log of a long run stays small.
    std::filesystem::remove(root + "/var/log/messages");
    return 0;
}
