// The simulated flash's partition lines in the board description.
#include <algorithm>
#include <cstdio>
#include <sstream>

#include "orbo/flash_layout.h"

namespace orbo::platform {
namespace {

// Only 0 through 0xFFFFFFFF are accepted from ParseInt. A negative or larger number makes the
// whole line unparsable.
std::optional<uint32_t> U32(const std::string& text) {
    auto v = ParseInt(text);
    if (!v || *v < 0 || *v > 0xFFFFFFFFll) return std::nullopt;
    return static_cast<uint32_t>(*v);
}

}  // namespace

std::string FlashPartitionKey(int index) { return "mtd" + std::to_string(index); }

// Writes the fields ParseFlashPartition reads. For example, base 0x40000, length 0x20000,
// unlocked, datalen 0 and name "kernel" give "0x00040000 0x00020000 unlocked 0x00000000 kernel".
std::string FormatFlashPartition(const FlashPartitionEntry& p) {
    char head[64];
    std::snprintf(head, sizeof head, "0x%08X 0x%08X %s 0x%08X ", p.base, p.length,
                  p.locked ? "locked" : "unlocked", p.datalen);
    return head + p.name;
}

std::optional<FlashPartitionEntry> ParseFlashPartition(std::string_view key, std::string_view value) {
    // Keys are "mtd" followed by one to three digits. The name is the rest of the line after the
    // four fields, with leading space skipped, so it may contain spaces. An empty name rejects the
    // line.
    if (key.size() < 4 || key.size() > 6 || key.substr(0, 3) != "mtd" ||
        key.find_first_not_of("0123456789", 3) != std::string_view::npos) {
        return std::nullopt;
    }
    FlashPartitionEntry p;
    p.index = std::stoi(std::string(key.substr(3)));
    std::istringstream in{std::string(value)};
    std::string base, length, state, datalen;
    if (!(in >> base >> length >> state >> datalen)) return std::nullopt;
    std::getline(in >> std::ws, p.name);
    auto b = U32(base), l = U32(length), d = U32(datalen);
    if (!b || !l || !d || (state != "locked" && state != "unlocked") || p.name.empty()) {
        return std::nullopt;
    }
    p.base = *b;
    p.length = *l;
    p.locked = state == "locked";
    p.datalen = *d;
    return p;
}

// A single unparsable mtd line in any [flash] section fails the whole layout. The result is sorted
// by partition index.
std::optional<std::vector<FlashPartitionEntry>> FlashPartitions(const BoardDescription& board) {
    std::vector<FlashPartitionEntry> parts;
    for (const auto& s : board.Sections()) {
        if (s.name != "flash") continue;
        for (const auto& [k, v] : s.entries) {
            if (k.rfind("mtd", 0) != 0) continue;
            auto p = ParseFlashPartition(k, v);
            if (!p) return std::nullopt;
            parts.push_back(*p);
        }
    }
    std::sort(parts.begin(), parts.end(),
              [](const FlashPartitionEntry& a, const FlashPartitionEntry& b) { return a.index < b.index; });
    return parts;
}

}  // namespace orbo::platform
