// orbosim flash: the simulated board's flash map, as a table and as an SVG picture.
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "commands.h"
#include "orbo/board_desc.h"
#include "simflash.h"

namespace orbo::sim {
namespace {

const char kFlashHelp[] =
    "usage: orbosim flash ROOT [--svg FILE]\n"
    "\n"
    "Shows the flash of the simulated appliance at ROOT: every partition (/dev/mtdN) with its\n"
    "flash address, length and lock state, and the boot loader's directory entry for it (data\n"
    "length, and the address and length the directory records). With --svg, also draws the map\n"
    "into FILE as an SVG picture: the chip from its first to its last address, each partition a\n"
    "box as wide as its length, the part its image fills shaded.\n";

// One table row and one SVG box per partition. `entry` is meaningful only when `in_directory` is
// true, meaning the boot loader's directory has an entry with the partition's name.
struct Row {
    FlashPartition part;
    bool in_directory = false;
    DirectoryEntryView entry;
};

// Zero-padded to at least eight hex digits and never truncated. For example, 0x1000 gives
// "0x00001000".
std::string Hex(uint64_t v) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "0x%08llX", static_cast<unsigned long long>(v));
    return buf;
}

// Whole MiB only for exact multiples of 1 MiB. For example, 4194304 gives "4 MiB", 1572864 gives
// "1536.0 KiB", 131072 gives "128.0 KiB", and 0 gives "0 B".
std::string Size(uint64_t bytes) {
    char buf[32];
    if (bytes >= 1024 * 1024 && bytes % (1024 * 1024) == 0) {
        std::snprintf(buf, sizeof buf, "%llu MiB", static_cast<unsigned long long>(bytes >> 20));
    } else if (bytes >= 1024) {
        std::snprintf(buf, sizeof buf, "%.1f KiB", static_cast<double>(bytes) / 1024.0);
    } else {
        std::snprintf(buf, sizeof buf, "%llu B", static_cast<unsigned long long>(bytes));
    }
    return buf;
}

// Replaces the four characters that would end an SVG text node or a double-quoted attribute early;
// apostrophes are kept as they are.
std::string Escape(const std::string& s) {
    std::string out;
    for (char c : s) {
        switch (c) {
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '&': out += "&amp;"; break;
            case '"': out += "&quot;"; break;
            default: out += c;
        }
    }
    return out;
}

void WriteSvg(const std::string& path, const std::vector<Row>& rows, uint64_t chip_base,
              uint64_t chip_size, const std::string& title) {
    const double width = 960, left = 20, bar_top = 60, bar_h = 70;
    // Maps addresses linearly onto the bar from x=20 to x=940. For example, with a 4 MiB chip at
    // base 0, address 1 MiB lands at 20 + 920 × 0.25 = 250. A chip size of 0 is divided as 1 to
    // avoid dividing by zero.
    auto x_of = [&](uint64_t addr) {
        return left + (width - 2 * left) * static_cast<double>(addr - chip_base) /
                          static_cast<double>(chip_size ? chip_size : 1);
    };
    static const char* const kColours[] = {"#4e79a7", "#f28e2b", "#59a14f", "#e15759",
                                           "#76b7b2", "#edc948", "#b07aa1", "#9c755f"};
    std::ofstream svg(path);
    // The bar area plus one 20-pixel legend line per row, which matches `ly` below.
    const double height = bar_top + bar_h + 30 + static_cast<double>(rows.size()) * 20;
    svg << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << width << "\" height=\"" << height
        << "\" font-family=\"sans-serif\" font-size=\"12\">\n";
    svg << "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
    svg << "<text x=\"" << left << "\" y=\"24\" font-size=\"16\" font-weight=\"bold\">"
        << Escape(title) << "</text>\n";
    svg << "<text x=\"" << left << "\" y=\"44\" fill=\"#555\">" << Hex(chip_base) << " .. "
        << Hex(chip_base + chip_size) << " (" << Size(chip_size)
        << "); shaded: the image stored in the partition; hatched: locked</text>\n";
    svg << "<defs><pattern id=\"lock\" width=\"6\" height=\"6\" patternUnits=\"userSpaceOnUse\">"
           "<path d=\"M0,6 L6,0\" stroke=\"#000\" stroke-opacity=\"0.25\"/></pattern></defs>\n";
    svg << "<rect x=\"" << left << "\" y=\"" << bar_top << "\" width=\"" << width - 2 * left
        << "\" height=\"" << bar_h << "\" fill=\"#eee\" stroke=\"#999\"/>\n";
    for (size_t i = 0; i < rows.size(); ++i) {
        const Row& r = rows[i];
        // The base is widened to 64 bits before the length is added, so the partition's end is
        // computed in 64 bits.
        double x0 = x_of(r.part.base), x1 = x_of(uint64_t{r.part.base} + r.part.length);
        const char* colour = kColours[i % (sizeof kColours / sizeof kColours[0])];
        // Uses the directory's data length when there is an entry, else the partition's own. The
        // text table makes the same choice, so picture and table agree.
        uint32_t datalen = r.in_directory ? r.entry.datalen : r.part.datalen;
        // The fraction of the box that is shaded. For example, 0x30000 bytes of image in a
        // 0x40000-byte partition gives 0.75. It is capped at 1 so the shading stays inside the
        // box, and a zero-length partition gets none.
        double fill = r.part.length ? static_cast<double>(datalen) / r.part.length : 0;
        if (fill > 1) fill = 1;
        svg << "<g><title>/dev/mtd" << r.part.index << " " << Escape(r.part.name) << ": "
            << Hex(r.part.base) << ", " << Size(r.part.length) << ", image " << Size(datalen)
            << "</title>\n";
        svg << "<rect x=\"" << x0 << "\" y=\"" << bar_top << "\" width=\"" << x1 - x0
            << "\" height=\"" << bar_h << "\" fill=\"" << colour
            << "\" fill-opacity=\"0.35\" stroke=\"#333\"/>\n";
        svg << "<rect x=\"" << x0 << "\" y=\"" << bar_top << "\" width=\"" << (x1 - x0) * fill
            << "\" height=\"" << bar_h << "\" fill=\"" << colour << "\"/>\n";
        if (r.part.locked) {
            svg << "<rect x=\"" << x0 << "\" y=\"" << bar_top << "\" width=\"" << x1 - x0
                << "\" height=\"" << bar_h << "\" fill=\"url(#lock)\"/>\n";
        }
        // The device number inside the box when it fits; the legend below names everything.
        if (x1 - x0 > 34) {
            svg << "<text x=\"" << (x0 + x1) / 2 << "\" y=\"" << bar_top + bar_h / 2 + 4
                << "\" text-anchor=\"middle\" fill=\"white\" font-weight=\"bold\">mtd" << r.part.index
                << "</text>";
        }
        // Legend lines start 30 pixels below the bar and are 20 pixels apart, with one line per
        // row in partition order.
        double ly = bar_top + bar_h + 30 + static_cast<double>(i) * 20;
        svg << "<rect x=\"" << left << "\" y=\"" << ly - 11 << "\" width=\"14\" height=\"14\" fill=\""
            << colour << "\"/>";
        svg << "<text x=\"" << left + 22 << "\" y=\"" << ly << "\">/dev/mtd" << r.part.index << "  "
            << Escape(r.part.name) << "</text>";
        svg << "<text x=\"" << left + 230 << "\" y=\"" << ly << "\" fill=\"#333\">" << Hex(r.part.base)
            << "   length " << Size(r.part.length) << "   image " << Size(datalen)
            << (r.part.locked ? "   locked" : "") << "</text></g>\n";
    }
    svg << "</svg>\n";
}

}  // namespace

int FlashMap(const std::vector<std::string>& args) {
    std::string root, svg;
    // Same argument rules as `orbosim events`: one operand that does not start with '-', plus
    // "--svg FILE". Anything else, including a trailing "--svg", is a usage error.
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--help" || args[i] == "-h") {
            std::fputs(kFlashHelp, stdout);
            return 0;
        } else if (args[i] == "--svg" && i + 1 < args.size()) {
            svg = args[++i];
        } else if (root.empty() && !args[i].empty() && args[i][0] != '-') {
            root = args[i];
        } else {
            std::fputs(kFlashHelp, stderr);
            return 2;
        }
    }
    if (root.empty()) {
        std::fputs(kFlashHelp, stderr);
        return 2;
    }
    std::vector<FlashPartition> parts = ReadFlashLayout(root);
    if (parts.empty()) {
        std::fprintf(stderr, "orbosim flash: %s has no simulated flash (orbosim board)\n", root.c_str());
        return 1;
    }
    platform::BoardDescription desc;
    std::string error;
    // The result of Load is not checked. The lookups below fall back to their defaults ("redboot",
    // base 0, size 0, erase block 0) for any key they do not get.
    desc.Load(platform::BoardDescription::PathInRoot(root), &error);
    const std::string kind = desc.GetOr("flash", "kind", "redboot");
    const uint64_t chip_base = static_cast<uint64_t>(desc.GetInt("flash", "base").value_or(0));
    const uint64_t chip_size = static_cast<uint64_t>(desc.GetInt("flash", "size").value_or(0));
    const uint64_t erase_block = static_cast<uint64_t>(desc.GetInt("flash", "erase_block").value_or(0));

    // The boot loader's directory, when the board has one.
    std::map<std::string, DirectoryEntryView> entries;
    if (auto dir = desc.Get("flash", "directory")) {
        // The directory's partition number is the first run of digits in the value. For example,
        // "/dev/mtd5" gives 5.
        int index = std::atoi(dir->c_str() + dir->find_first_of("0123456789"));
        // Entries are keyed by name, so if two entries share a name the later one wins.
        for (const auto& e : ParseDirectory(ReadPartitionFile(root, index))) entries[e.name] = e;
    }
    std::vector<Row> rows;
    for (const auto& p : parts) {
        Row r{p, false, {}};
        if (auto it = entries.find(p.name); it != entries.end()) {
            r.in_directory = true;
            r.entry = it->second;
        }
        rows.push_back(r);
    }

    std::printf("%s flash of %s: %s at %s, erase block %s\n", kind.c_str(), root.c_str(),
                Size(chip_size).c_str(), Hex(chip_base).c_str(), Size(erase_block).c_str());
    std::printf("  %-9s %-16s %-10s %-10s %-10s %-6s %s\n", "device", "name", "base", "length",
                "data", "lock", "directory entry");
    for (const Row& r : rows) {
        uint32_t datalen = r.in_directory ? r.entry.datalen : r.part.datalen;
        std::string dir_note = "-";
        if (r.in_directory) {
            // "matches" when the directory records the partition's own base and length. Otherwise
            // the row shows the directory's values so a mismatch can be seen.
            dir_note = (r.entry.base == r.part.base && r.entry.length == r.part.length)
                           ? "matches"
                           : "says " + Hex(r.entry.base) + " " + Hex(r.entry.length);
        }
        std::printf("  /dev/mtd%-1d %-16s %-10s %-10s %-10s %-6s %s\n", r.part.index,
                    r.part.name.c_str(), Hex(r.part.base).c_str(), Hex(r.part.length).c_str(),
                    Hex(datalen).c_str(), r.part.locked ? "yes" : "no", dir_note.c_str());
    }
    if (!svg.empty()) {
        WriteSvg(svg, rows, chip_base, chip_size, kind + " flash of " + root);
        std::printf("picture: %s\n", svg.c_str());
    }
    return 0;
}

const char* FlashMapHelp() { return kFlashHelp; }

}  // namespace orbo::sim
