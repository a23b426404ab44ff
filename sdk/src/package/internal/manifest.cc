// Internal: the strict reader and the writer of MANIFEST and MANIFEST.sig.
#include "package/internal/manifest.h"

#include <algorithm>
#include <charconv>

namespace orbo::sdk::package {
namespace {

// Space through tilde; where char is signed, bytes of 0x80 and above are negative and fail the
// first test, so they are refused too.
bool Printable(char c) {
    return c >= 0x20 && c <= 0x7E;
}

bool AllPrintable(std::string_view s) {
    return std::all_of(s.begin(), s.end(), Printable);
}

// Splits text into lines: every line must end in LF and none may be empty. False otherwise.
bool SplitLines(std::string_view text, std::vector<std::string_view>* lines, std::string* why) {
    if (text.empty()) {
        *why = "empty";
        return false;
    }
    if (text.back() != '\n') {
        *why = "the last line does not end in LF";
        return false;
    }
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        const std::string_view line = text.substr(start, end - start);
        if (line.empty()) {
            *why = "line " + std::to_string(lines->size() + 1) + ": empty line";
            return false;
        }
        if (!AllPrintable(line)) {
            *why = "line " + std::to_string(lines->size() + 1) +
                   ": a character other than printable ASCII (CR, tab, control or 8-bit)";
            return false;
        }
        lines->push_back(line);
        start = end + 1;
    }
    return true;
}

// A decimal size without leading zeros ("0" alone is zero).
bool ParseSize(std::string_view text, uint64_t* size) {
    // Leading zeros are refused so each size has one spelling: "0" is accepted, "007" is not.
    if (text.empty() || (text.size() > 1 && text[0] == '0')) return false;
    if (!std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return false;
    }
    // from_chars reports result_out_of_range for a value above the uint64_t maximum, such as
    // twenty nines, which is then refused.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *size);
    return ec == std::errc() && end == text.data() + text.size();
}

bool Fail(std::string* why, size_t line_no, const char* reason) {
    *why = "line " + std::to_string(line_no) + ": " + reason;
    return false;
}

// The value after "<key> " on a line, or false.
bool Field(std::string_view line, std::string_view key, std::string_view* value) {
    // A line that is exactly the key is refused, but "model " passes with an empty value, which
    // the callers then reject.
    if (line.size() <= key.size() || line.substr(0, key.size()) != key || line[key.size()] != ' ') {
        return false;
    }
    *value = line.substr(key.size() + 1);
    return true;
}

// Fields are split at the first two blanks after "file "; the name is all that is left, so it may
// hold inner blanks: "file 12 <digest> a b" lists the name "a b".
bool ParseFileLine(std::string_view line, size_t line_no, ManifestFile* f, std::string* why) {
    std::string_view rest;
    if (!Field(line, "file", &rest)) return Fail(why, line_no, "not a \"file\" line");
    const size_t size_end = rest.find(' ');
    if (size_end == std::string_view::npos) return Fail(why, line_no, "no digest");
    if (!ParseSize(rest.substr(0, size_end), &f->size)) {
        return Fail(why, line_no, "size is not a decimal number without leading zeros");
    }
    rest = rest.substr(size_end + 1);
    const size_t digest_end = rest.find(' ');
    if (digest_end == std::string_view::npos) return Fail(why, line_no, "no name");
    if (!ParseLowerHex(rest.substr(0, digest_end), f->digest.data(), f->digest.size())) {
        return Fail(why, line_no, "digest is not 64 lower-case hex digits");
    }
    const std::string_view name = rest.substr(digest_end + 1);
    if (!ValidFileName(name)) return Fail(why, line_no, "not a valid file name");
    f->name.assign(name);
    return true;
}

}  // namespace

const ManifestFile* Manifest::Find(std::string_view name) const {
    // The binary search relies on files being sorted by name in byte order and unique, which
    // ParseManifest enforces.
    const auto it = std::lower_bound(
        files.begin(), files.end(), name,
        [](const ManifestFile& f, std::string_view n) { return std::string_view(f.name) < n; });
    return it != files.end() && it->name == name ? &*it : nullptr;
}

bool ValidFileName(std::string_view name) {
    // A leading "." shuts out "." and "..", and no "/" keeps the name one entry of the package
    // folder; MANIFEST and MANIFEST.sig cannot be listed as content.
    return !name.empty() && name.size() <= kMaxNameSize && AllPrintable(name) &&
           name.find('/') == std::string_view::npos && name.front() != '.' && name.front() != ' ' &&
           name.back() != ' ' && name != kManifestName && name != kSignatureName;
}

bool ValidModel(std::string_view model) {
    return !model.empty() && model.size() <= kMaxModelSize && AllPrintable(model) &&
           model.front() != ' ' && model.back() != ' ';
}

bool ValidBuild(std::string_view build) {
    return !build.empty() && build.size() <= kMaxBuildSize &&
           std::all_of(build.begin(), build.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool ParseManifest(std::string_view text, Manifest* out, std::string* why) {
    if (text.size() > kMaxManifestSize) {
        *why = "larger than " + std::to_string(kMaxManifestSize) + " bytes";
        return false;
    }
    std::vector<std::string_view> lines;
    if (!SplitLines(text, &lines, why)) return false;
    // lines[0] exists because SplitLines succeeds only on non-empty text with no empty line.
    if (lines[0] != kManifestHeader) return Fail(why, 1, "not \"orbo-manifest 1\"");
    Manifest m;
    std::string_view value;
    if (lines.size() < 2 || !Field(lines[1], "model", &value) || !ValidModel(value)) {
        return Fail(why, 2, "not \"model <unique>\"");
    }
    m.model.assign(value);
    if (lines.size() < 3 || !Field(lines[2], "build", &value) || !ValidBuild(value)) {
        return Fail(why, 3, "not \"build <buildnumber>\"");
    }
    m.build.assign(value);
    // File lines start at the fourth line; a manifest with no file lines is accepted.
    for (size_t i = 3; i < lines.size(); ++i) {
        ManifestFile f;
        if (!ParseFileLine(lines[i], i + 1, &f, why)) return false;
        // Each name must be strictly greater than the one before, which gives both order and
        // uniqueness: after "b", an "a" is unsorted and another "b" is listed twice.
        if (!m.files.empty() && !(m.files.back().name < f.name)) {
            return Fail(why, i + 1,
                        m.files.back().name == f.name ? "name listed twice"
                                                      : "names not sorted in byte order");
        }
        m.files.push_back(std::move(f));
    }
    *out = std::move(m);
    return true;
}

std::string FormatManifest(const Manifest& m) {
    std::string text =
        std::string(kManifestHeader) + "\nmodel " + m.model + "\nbuild " + m.build + "\n";
    for (const ManifestFile& f : m.files) {
        // to_string gives no leading zeros, matching what ParseSize accepts; entries are written
        // in their stored order, which must already be sorted for the text to read back.
        text += "file " + std::to_string(f.size) + " " + Hex(f.digest) + " " + f.name + "\n";
    }
    return text;
}

bool ParseSignatures(std::string_view text, std::vector<SignatureLine>* out, std::string* why) {
    // The byte cap is checked before splitting, so oversized text is refused without scanning it;
    // eight full lines of 114 bytes make 912 bytes.
    if (text.size() > kMaxSignatureFileSize) {
        *why = "more than " + std::to_string(kMaxSignatureLines) + " lines";
        return false;
    }
    std::vector<std::string_view> lines;
    if (!SplitLines(text, &lines, why)) return false;
    if (lines.size() > kMaxSignatureLines) {
        *why = "more than " + std::to_string(kMaxSignatureLines) + " lines";
        return false;
    }
    std::vector<SignatureLine> sigs;
    for (size_t i = 0; i < lines.size(); ++i) {
        std::string_view rest;
        if (!Field(lines[i], "ed25519", &rest)) return Fail(why, i + 1, "not an \"ed25519\" line");
        const size_t id_end = rest.find(' ');
        SignatureLine s;
        if (id_end == std::string_view::npos || !IsKeyId(rest.substr(0, id_end))) {
            return Fail(why, i + 1, "key id is not 16 lower-case hex digits");
        }
        s.key_id.assign(rest.substr(0, id_end));
        if (!DecodeSignature(rest.substr(id_end + 1), &s.signature)) {
            return Fail(why, i + 1, "signature is not 64 bytes in padded Base64");
        }
        // A linear search suffices: at most eight lines reach this loop.
        for (const SignatureLine& earlier : sigs) {
            if (earlier.key_id == s.key_id) return Fail(why, i + 1, "key id listed twice");
        }
        sigs.push_back(std::move(s));
    }
    *out = std::move(sigs);
    return true;
}

std::string FormatSignatureLine(const SignatureLine& line) {
    // Produces the layout ParseSignatures reads: "ed25519", the key id and the encoded signature,
    // blank-separated, ending in LF.
    return "ed25519 " + line.key_id + " " + EncodeSignature(line.signature) + "\n";
}

}  // namespace orbo::sdk::package
