// Reading and writing the simulated board's description file.
#include "orbo/board_desc.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <sstream>
#include <unistd.h>

#include "orbo/durable.h"

namespace orbo::platform {
namespace {

// Strips spaces, tabs, CR and LF from both ends. A string that is all blanks becomes empty, so "
// \r" yields "".
std::string Trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return "";
    size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

}  // namespace

// Takes an optional leading minus, then a decimal body or a 0x/0X hexadecimal body, and ignores
// whitespace around it. " 42 " gives 42 and "-0x1F" gives -31, while "", "-", "0x" and "12k" give
// nullopt.
std::optional<int64_t> ParseInt(const std::string& text) {
    std::string t = Trim(text);
    bool neg = false;
    size_t i = 0;
    if (!t.empty() && t[0] == '-') {
        neg = true;
        i = 1;
    }
    int base = 10;
    // The `size() > i + 2` test keeps "0x" alone from being read as a hex prefix. It is then read
    // as decimal "0" followed by an unparsed 'x', so it is rejected.
    if (t.size() > i + 2 && t[i] == '0' && (t[i + 1] == 'x' || t[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    if (i >= t.size()) return std::nullopt;
    uint64_t v = 0;
    auto [p, ec] = std::from_chars(t.data() + i, t.data() + t.size(), v, base);
    // The whole remainder must be digits of the chosen base. Trailing text, or a value wider than
    // 64 bits, gives nullopt.
    if (ec != std::errc() || p != t.data() + t.size()) return std::nullopt;
    return neg ? -static_cast<int64_t>(v) : static_cast<int64_t>(v);
}

std::string BoardDescription::PathInRoot(const std::string& root) {
    // Root "/srv/board" gives "/srv/board/orbosim/board.conf". Root "/" gives
    // "/orbosim/board.conf", not a path with a double slash.
    return (root == "/" ? std::string() : root) + "/orbosim/board.conf";
}

// Replaces every section. Keys before any [section] header go into the section named "". A header
// that appears again reopens the existing section rather than adding a second one. Lines that are
// blank or start with # or ; are skipped. The first malformed line stops parsing, puts "line N:
// ..." in *error and keeps the sections read so far.
bool BoardDescription::Parse(const std::string& text, std::string* error) {
    sections_.clear();
    std::istringstream in(text);
    std::string line;
    int lineno = 0;
    std::string current;
    while (std::getline(in, line)) {
        ++lineno;
        std::string t = Trim(line);
        if (t.empty() || t[0] == '#' || t[0] == ';') continue;
        if (t[0] == '[') {
            size_t close = t.find(']');
            if (close == std::string::npos) {
                if (error) *error = "line " + std::to_string(lineno) + ": missing ']'";
                return false;
            }
            // Text after ']' on a header line is dropped, and "[ fs /data ]" becomes section "fs
            // /data".
            current = Trim(t.substr(1, close - 1));
            if (!Find(current)) sections_.push_back({current, {}});
            continue;
        }
        size_t eq = t.find('=');
        if (eq == std::string::npos) {
            if (error) *error = "line " + std::to_string(lineno) + ": expected key = value";
            return false;
        }
        // Only the first '=' splits the line, so "a = b=c" stores key "a" with value "b=c". A key
        // given twice keeps its first position and takes the later value.
        Set(current, Trim(t.substr(0, eq)), Trim(t.substr(eq + 1)));
    }
    return true;
}

// Reads the whole file, then parses it. Both open and parse errors are prefixed with the path.
bool BoardDescription::Load(const std::string& path, std::string* error) {
    std::ifstream f(path);
    if (!f) {
        if (error) *error = path + ": " + std::strerror(errno);
        return false;
    }
    std::stringstream ss;
    ss << f.rdbuf();
    std::string perr;
    if (!Parse(ss.str(), &perr)) {
        if (error) *error = path + ": " + perr;
        return false;
    }
    return true;
}

// A header line is written only for a named section. Keys of the unnamed section therefore appear
// without a header.
std::string BoardDescription::Format() const {
    std::string out = "# Simulated appliance board (see `orbosim board --help`).\n";
    for (const auto& s : sections_) {
        if (!s.name.empty() || !s.entries.empty()) {
            if (!s.name.empty()) out += "\n[" + s.name + "]\n";
        }
        for (const auto& [k, v] : s.entries) out += k + " = " + v + "\n";
    }
    return out;
}

// Writes a unique temporary beside `path` (mkstemp fills in the six X's), syncs it and renames it
// over `path`. Readers therefore see either the old file or the whole new one. On any failure the
// temporary is unlinked and *error names the path.
bool BoardDescription::Save(const std::string& path, std::string* error) const {
    std::string text = Format();
    std::string tmp = path + ".XXXXXX";
    int fd = mkstemp(tmp.data());
    if (fd < 0) {
        if (error) *error = tmp + ": " + std::strerror(errno);
        return false;
    }
    bool ok = true;
    size_t off = 0;
    while (ok && off < text.size()) {
        ssize_t n = write(fd, text.data() + off, text.size() - off);
        // A write interrupted by a signal is retried. A write of zero bytes counts as a failure,
        // so the loop cannot spin.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) ok = false;
        else off += static_cast<size_t>(n);
    }
    // mkstemp creates the file with mode 0600. This widens it to 0644 before it replaces the
    // target.
    if (ok && fchmod(fd, 0644) != 0) ok = false;
    if (ok && fsync(fd) != 0) ok = false;
    // The descriptor is closed on every path, including after a failed write or sync.
    if (close(fd) != 0) ok = false;
    if (ok && RenameDurably(tmp, path) != 0) ok = false;
    if (!ok) {
        if (error) *error = path + ": " + std::strerror(errno);
        unlink(tmp.c_str());
    }
    return ok;
}

// Linear search by exact name, and the first match wins.
BoardDescription::Section* BoardDescription::Find(const std::string& name) {
    for (auto& s : sections_)
        if (s.name == name) return &s;
    return nullptr;
}

const BoardDescription::Section* BoardDescription::Find(const std::string& name) const {
    for (const auto& s : sections_)
        if (s.name == name) return &s;
    return nullptr;
}

std::optional<std::string> BoardDescription::Get(const std::string& section,
                                                 const std::string& key) const {
    const Section* s = Find(section);
    if (!s) return std::nullopt;
    for (const auto& [k, v] : s->entries)
        if (k == key) return v;
    return std::nullopt;
}

std::string BoardDescription::GetOr(const std::string& section, const std::string& key,
                                    const std::string& fallback) const {
    auto v = Get(section, key);
    return v ? *v : fallback;
}

std::optional<int64_t> BoardDescription::GetInt(const std::string& section,
                                                const std::string& key) const {
    auto v = Get(section, key);
    if (!v) return std::nullopt;
    return ParseInt(*v);
}

// A missing section is created at the end. An existing key is updated in place and keeps its
// position; any other key is appended.
void BoardDescription::Set(const std::string& section, const std::string& key,
                           const std::string& value) {
    Section* s = Find(section);
    if (!s) {
        sections_.push_back({section, {}});
        s = &sections_.back();
    }
    for (auto& [k, v] : s->entries) {
        if (k == key) {
            v = value;
            return;
        }
    }
    s->entries.emplace_back(key, value);
}

void BoardDescription::Erase(const std::string& section, const std::string& key) {
    Section* s = Find(section);
    if (!s) return;
    // Removes every entry with that key. A missing section or key leaves everything unchanged.
    std::erase_if(s->entries, [&](const auto& e) { return e.first == key; });
}

void BoardDescription::EraseSection(const std::string& section) {
    // Removes every section with that name, together with its entries.
    std::erase_if(sections_, [&](const Section& s) { return s.name == section; });
}

bool BoardDescription::HasSection(const std::string& section) const {
    return Find(section) != nullptr;
}

}  // namespace orbo::platform
