// The flash part of the simulated board builder.
#include "simflash.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "orbo/flash_layout.h"
#include "orbo/mtd_requests.h"
#include "simfiles.h"

namespace fs = std::filesystem;

namespace orbo::sim {
namespace {

// The default chip fills the last 8 MiB below 4 GiB (0xFF800000 + 0x800000 = 0x100000000), so both
// default layouts end exactly at the top of the 32-bit space. In the standard layout, the last two
// partitions start at 0xFFFE0000 and 0xFFFF0000.
constexpr uint32_t kDefaultBase = 0xFF800000;
constexpr uint32_t kDefaultSize = 8u << 20;
constexpr uint32_t kDefaultEraseBlock = 0x10000;
// PartitionBytes finds the directory partition by this exact name, and only a partition with this
// name gets the generated entry table.
constexpr const char* kDirectoryName = "FIS Directory";

// The standard board's 8 MiB flash: RedBoot, kernel, ramdisk and libraries, then the fixed
// areas, the directory in the last block. Data lengths leave a few spare blocks in the images'
// partitions.
const FlashPartSpec kStandardLayout[] = {
    {"RedBoot", 0x40000, 0x3A448, {}},        {"zImage", 0x180000, 0x14E2C4, {}},
    {"rd.gz", 0x380000, 0x2F1A30, {}},        {"AllLib.tgz", 0x200000, 0x1B0C00, {}},
    {"vendor", 0x10000, 0x10000, {}},         {"orbocfg", 0x90000, 0x20000, {}},
    {"RedBoot Config", 0x10000, 0x10000, {}}, {kDirectoryName, 0x10000, 0, {}},
};

// The junior board's 8 MiB flash: no library or configuration partition, a larger ramdisk.
const FlashPartSpec kJuniorLayout[] = {
    {"RedBoot", 0x40000, 0x3A448, {}},        {"zImage", 0x200000, 0x14E2C4, {}},
    {"rd.gz", 0x590000, 0x4B8E21, {}},        {"vendor", 0x10000, 0x10000, {}},
    {"RedBoot Config", 0x10000, 0x10000, {}}, {kDirectoryName, 0x10000, 0, {}},
};

// The MSys medium: the standard partitions in 16 KiB blocks, 828 of the 967 units in use.
const FlashPartSpec kMsysLayout[] = {
    {"RedBoot", 16 * 16384, 0x3A448, {}},       {"zImage", 112 * 16384, 0x14E2C4, {}},
    {"rd.gz", 320 * 16384, 0x46A3B0, {}},       {"AllLib.tgz", 320 * 16384, 0x3F0C00, {}},
    {"vendor", 4 * 16384, 0x10000, {}},         {"orbocfg", 48 * 16384, 0x20000, {}},
    {"RedBoot Config", 4 * 16384, 0x10000, {}}, {kDirectoryName, 4 * 16384, 0x800, {}},
};

// Pads to at least eight uppercase hex digits. A 64-bit value just past 32 bits widens, so
// 0x100000000 prints in full; 24 characters hold "0x", sixteen digits and the terminator.
std::string Hex(uint64_t v) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%08llX", static_cast<unsigned long long>(v));
    return text;
}

// Accepts whatever ParseInt accepts, then keeps only 0 to 0xFFFFFFFF. A negative value or
// 4294967296 gives nullopt.
std::optional<uint32_t> ParseU32(const std::string& text) {
    auto v = orbo::platform::ParseInt(text);
    if (!v || *v < 0 || *v > 0xFFFFFFFFll) return std::nullopt;
    return static_cast<uint32_t>(*v);
}

}  // namespace

// Unlike WriteText, this neither makes folders nor sets a mode. If the open fails, the write and
// close are no-ops on the failed stream, and the single check after close reports it.
bool WriteHostFile(const std::string& path, const std::string& bytes, std::string* error) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) {
        *error = path + ": cannot write";
        return false;
    }
    return true;
}

// Opening at the end makes tellg the file's size, so the buffer is sized once. The final resize to
// gcount drops any bytes the read did not deliver; a short read still returns true.
bool ReadHostFile(const std::string& path, std::string* out, std::string* error) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) {
        *error = path + ": " + std::strerror(errno);
        return false;
    }
    out->resize(static_cast<size_t>(in.tellg()));
    in.seekg(0);
    in.read(out->data(), static_cast<std::streamsize>(out->size()));
    out->resize(static_cast<size_t>(in.gcount()));
    return true;
}

// MSys is checked first, so an MSys board gets the eight-partition MSys layout even when `junior`
// is set.
std::vector<FlashPartSpec> DefaultFlashLayout(bool junior, bool msys) {
    if (msys) return {std::begin(kMsysLayout), std::end(kMsysLayout)};
    if (junior) return {std::begin(kJuniorLayout), std::end(kJuniorLayout)};
    return {std::begin(kStandardLayout), std::end(kStandardLayout)};
}

std::string PatternBytes(std::string_view seed, size_t size) {
    // FNV-1a of the seed starts an xorshift generator.
    uint64_t x = 0xcbf29ce484222325ull;
    for (unsigned char c : seed) x = (x ^ c) * 0x100000001b3ull;
    // An xorshift state of zero stays zero forever, so the hash is nudged to 1 in that case.
    if (x == 0) x = 1;
    std::string out(size, '\0');
    // Each step yields eight bytes. A size that is not a multiple of eight uses only part of the
    // last step: a size of 10 takes two steps and keeps 2 bytes of the second.
    for (size_t i = 0; i < size; i += 8) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        // Little-endian, so a seed gives the same bytes on every processor.
        for (size_t k = 0; k < 8 && i + k < size; ++k) out[i + k] = static_cast<char>(x >> (8 * k));
    }
    return out;
}

// Pattern over the data length, erased flash after it. For RedBoot (datalen 0x3A448, length
// 0x40000), that is 0x3A448 pattern bytes followed by 0x5BB8 bytes of 0xFF. A data length above
// the length is clamped to the length.
std::string DefaultPartitionBytes(const std::string& name, uint32_t datalen, uint32_t length) {
    std::string bytes = PatternBytes(name, std::min(datalen, length));
    bytes.resize(length, '\xFF');
    return bytes;
}

std::string DirectoryEntryBytes(const std::string& name, uint32_t base, uint32_t length,
                                uint32_t datalen) {
    // The entry's raw in-memory bytes are copied out, so their layout is whatever
    // orbo::mtd::DirectoryEntry defines.
    const auto e = orbo::mtd::DirectoryEntry::Image(name, base, length, datalen);
    return std::string(reinterpret_cast<const char*>(&e), sizeof e);
}

namespace {

// The flash as the builder lays it out: its partitions in /dev/mtdN order with their places.
struct Layout {
    // Partitions in /dev/mtdN order; index i here is device N = i.
    std::vector<FlashPartSpec> parts;
    // Parallel to `parts`: the flash address of each placed partition, filled one by one as
    // PlaceLayout accepts them.
    std::vector<uint32_t> bases;
    // Erase block size in bytes. Every partition length, base offset and the chip size must be a
    // multiple of it.
    uint32_t eb = 0;
    // Flash address of the chip's first byte; 0 for MSys. Chip offsets are bases[i] - base.
    uint32_t base = 0;
    // 64-bit, so base + size may equal 2^32 in the range check without wrapping.
    uint64_t size = 0;
    // MSys has no directory partition, its partitions are never marked locked, and its data
    // lengths go into the board description.
    bool msys = false;
};

// Places the partitions: the chip's geometry, then each partition after the previous one
// unless it names its base. False with a message for a layout the flash cannot hold.
bool PlaceLayout(const FlashSpec& spec, bool junior, bool msys, Layout* l, std::string* error) {
    l->msys = msys;
    // A non-empty partition list replaces the default layout as a whole; there is no merging with
    // it.
    l->parts = spec.parts.empty() ? DefaultFlashLayout(junior, msys) : spec.parts;
    // For MSys, the given erase block, base and size are all ignored in favour of the fixed medium
    // geometry.
    l->eb = msys ? orbo::mtd::kMsysBlockSize
                 : (spec.erase_block ? spec.erase_block : kDefaultEraseBlock);
    l->base = msys ? 0 : (spec.base ? spec.base : kDefaultBase);
    l->size = msys ? uint64_t{orbo::mtd::kMsysUnits} * orbo::mtd::kMsysBlockSize
                   : (spec.size ? spec.size : kDefaultSize);
    const uint32_t eb = l->eb;
    const uint32_t base = l->base;
    // A zero size would divide evenly, so it is rejected on its own. The 4 GiB check is done in 64
    // bits: the default 0xFF800000 + 8 MiB equals 2^32 and passes.
    if (l->size == 0 || l->size % eb != 0 || base + l->size > (uint64_t{1} << 32) ||
        (base % eb) != 0) {
        *error = "the flash size and base must be whole erase blocks inside 4 GiB";
        return false;
    }
    // At most 16 partitions are accepted.
    if (l->parts.size() > 16) {
        *error = "at most 16 flash partitions";
        return false;
    }
    // `next` is where a partition without its own base starts: the chip's first byte, then the end
    // of the previous partition.
    uint64_t next = base;
    for (const auto& p : l->parts) {
        // An explicit base may point anywhere in the chip, even before earlier partitions; the
        // overlap loop below decides whether it fits.
        uint64_t b = p.base ? *p.base : next;
        uint64_t end = b + p.length;
        // For example, a length of 0x18000 with 64 KiB blocks fails, as does a base 0x8000 past a
        // block boundary. If b < base, the unsigned subtraction wraps, but the b < base test still
        // rejects it.
        if (p.name.empty() || p.name.size() > 15 || p.length == 0 || p.length % eb != 0 ||
            (b - base) % eb != 0 || b < base || end > base + l->size) {
            *error = "flash partition [" + p.name + "] (" + Hex(p.length) + " bytes at " + Hex(b) +
                     ") is not whole erase blocks of " + Hex(eb) + " inside the flash, or its " +
                     "name is empty or longer than 15 characters";
            return false;
        }
        // Intervals are half-open, so a partition starting exactly where another ends (end == next
        // base) is not an overlap.
        for (size_t j = 0; j < l->bases.size(); ++j) {
            if (b < uint64_t{l->bases[j]} + l->parts[j].length && l->bases[j] < end) {
                *error = "flash partitions [" + l->parts[j].name + "] and [" + p.name + "] overlap";
                return false;
            }
        }
        l->bases.push_back(static_cast<uint32_t>(b));
        // A later partition without a base follows this one, even if this one was placed
        // explicitly somewhere earlier.
        next = end;
    }
    return true;
}

// The given contents each fit a partition, and the fault plan's rules are valid.
bool CheckContentsAndFaults(const FlashSpec& spec, const Layout& l, std::string* error) {
    // Content is keyed by partition name. A name that matches no partition, or bytes longer than
    // the partition, is an error; bytes exactly the partition's length are fine.
    for (const auto& [name, bytes] : spec.contents) {
        const std::string& part_name = name;  // clang before 16 cannot capture a binding
        auto it = std::find_if(l.parts.begin(), l.parts.end(),
                               [&](const FlashPartSpec& p) { return p.name == part_name; });
        if (it == l.parts.end() || bytes.size() > it->length) {
            *error = "flash contents for [" + name + "] have no partition or do not fit it";
            return false;
        }
    }
    for (const auto& f : spec.faults) {
        // The first invalid fault rule stops the build, and its message is whatever
        // ValidFlashFault puts in *error.
        if (!orbo::platform::ValidFlashFault(f, error)) return false;
    }
    return true;
}

// The bytes and data length of each partition, the directory last (it lists the others);
// *directory is the directory partition's index, or -1 (MSys).
bool PartitionBytes(const FlashSpec& spec, const Layout& l, std::vector<std::string>* bytes,
                    std::vector<uint32_t>* datalens, int* directory, std::string* error) {
    const auto& parts = l.parts;
    bytes->assign(parts.size(), std::string());
    datalens->assign(parts.size(), 0);
    *directory = -1;
    for (size_t i = 0; i < parts.size(); ++i) {
        auto c = spec.contents.find(parts[i].name);
        // Given contents set the data length to the content's size and are padded with 0xFF to the
        // full length. A 100-byte file in a 0x10000 partition gives datalen 100.
        if (c != spec.contents.end()) {
            (*bytes)[i] = c->second;
            (*datalens)[i] = static_cast<uint32_t>(c->second.size());
            (*bytes)[i].resize(parts[i].length, '\xFF');
        } else {
            (*bytes)[i] = DefaultPartitionBytes(parts[i].name, parts[i].datalen, parts[i].length);
            (*datalens)[i] = parts[i].datalen;
        }
        // MSys never gets a directory, even if a partition carries the directory name. If several
        // partitions carry the name, the last one wins.
        if (!l.msys && parts[i].name == kDirectoryName) *directory = static_cast<int>(i);
    }
    // MSys, or a layout without a directory partition: no entry table to build.
    if (*directory < 0) return true;
    const auto d = static_cast<size_t>(*directory);
    std::string dir;
    // Raw directory bytes replace the generated table unchanged, and the directory keeps the data
    // length it got in the loop above.
    if (spec.directory) {
        dir = *spec.directory;
    } else {
        (*datalens)[d] = static_cast<uint32_t>(parts.size() * sizeof(orbo::mtd::DirectoryEntry));
        // Every partition gets an entry, the directory included, in /dev/mtdN order with its
        // placed base.
        for (size_t i = 0; i < parts.size(); ++i) {
            dir += DirectoryEntryBytes(parts[i].name, l.bases[i], parts[i].length, (*datalens)[i]);
        }
    }
    // A raw directory file can be too long, and so can a generated table when there are many
    // partitions in a small directory partition.
    if (dir.size() > parts[d].length) {
        *error = "the directory does not fit its partition";
        return false;
    }
    // Whatever follows the entries is erased flash (0xFF), as an unwritten directory block reads.
    dir.resize(parts[d].length, '\xFF');
    (*bytes)[d] = dir;
    return true;
}

// The partition files ROOT/dev/mtdN (old ones removed) and the chip ROOT/orbosim/flash.chip;
// the fault counts start afresh.
bool WriteFlashFiles(const std::string& root, const Layout& l,
                     const std::vector<std::string>& bytes, std::string* error) {
    std::error_code ec;
    fs::create_directories(root + "/dev", ec);
    fs::create_directories(root + "/orbosim", ec);
    // Removes only names that are "mtd" followed by digits only, such as "mtd3" or "mtd12", but
    // not "mtdblock0". This way a layout with fewer partitions than a previous build leaves no
    // stale device files.
    for (const auto& entry : fs::directory_iterator(root + "/dev", ec)) {
        std::string n = entry.path().filename().string();
        if (n.rfind("mtd", 0) == 0 && n.size() > 3 &&
            n.find_first_not_of("0123456789", 3) == std::string::npos) {
            fs::remove(entry.path(), ec);
        }
    }
    // The chip starts fully erased, so gaps between partitions read 0xFF.
    std::string chip(l.size, '\xFF');
    for (size_t i = 0; i < l.parts.size(); ++i) {
        // Each partition's bytes are exactly its length and lie inside the chip (checked by
        // PlaceLayout), so the replace stays in range; the chip offset is relative to the chip's
        // base.
        chip.replace(l.bases[i] - l.base, l.parts[i].length, bytes[i]);
        if (!WriteHostFile(root + "/dev/mtd" + std::to_string(i), bytes[i], error)) return false;
    }
    if (!WriteHostFile(root + "/orbosim/flash.chip", chip, error)) return false;
    // Dropping the counts file restarts every planned fault's call numbering from this build.
    fs::remove(root + "/orbosim/flash.counts", ec);
    return true;
}

// The board description's [flash] and [flash faults] sections.
void DescribeFlash(const FlashSpec& spec, const Layout& l, const std::vector<uint32_t>& datalens,
                   int directory, orbo::platform::BoardDescription* desc) {
    // Both sections are cleared first, so keys of a previous layout (an mtd7 line when there are
    // now six partitions, or old fault rules) do not survive.
    desc->EraseSection("flash faults");
    desc->EraseSection("flash");
    desc->Set("flash", "kind", l.msys ? "msys" : "redboot");
    desc->Set("flash", "base", Hex(l.base));
    desc->Set("flash", "size", Hex(l.size));
    desc->Set("flash", "erase_block", Hex(l.eb));
    if (l.msys) desc->Set("flash", "units", std::to_string(orbo::mtd::kMsysUnits));
    // The directory key appears only when PartitionBytes found a directory partition.
    if (directory >= 0) desc->Set("flash", "directory", "/dev/mtd" + std::to_string(directory));
    for (size_t i = 0; i < l.parts.size(); ++i) {
        orbo::platform::FlashPartitionEntry e;
        e.index = static_cast<int>(i);
        e.name = l.parts[i].name;
        e.base = l.bases[i];
        e.length = l.parts[i].length;
        // MSys partitions are always described as unlocked; RedBoot ones follow `spec.locked`.
        e.locked = spec.locked && !l.msys;
        // The data length is only reported for MSys, where the partition query returns it; RedBoot
        // lines carry 0.
        e.datalen = l.msys ? datalens[i] : 0;
        desc->Set("flash", orbo::platform::FlashPartitionKey(e.index),
                  orbo::platform::FormatFlashPartition(e));
    }
    for (const auto& f : spec.faults) {
        desc->Set("flash faults", orbo::platform::FlashFaultKey(f),
                  orbo::platform::FormatFlashFault(f));
    }
}

}  // namespace

// Each step needs the previous one's output. The description is changed only after all files are
// written, but a write failing partway can leave some /dev/mtdN files already replaced.
bool BuildFlash(const std::string& root, const FlashSpec& spec, bool junior, bool msys,
                orbo::platform::BoardDescription* desc, std::string* error) {
    Layout layout;
    std::vector<std::string> bytes;
    std::vector<uint32_t> datalens;
    int directory = -1;
    if (!PlaceLayout(spec, junior, msys, &layout, error) ||
        !CheckContentsAndFaults(spec, layout, error) ||
        !PartitionBytes(spec, layout, &bytes, &datalens, &directory, error) ||
        !WriteFlashFiles(root, layout, bytes, error)) {
        return false;
    }
    DescribeFlash(spec, layout, datalens, directory, desc);
    return true;
}

// Returns 1 when it consumed an option (advancing `i` past a value), 0 when `args[i]` is not a
// flash option (so the caller can try others), and -1 with a message on an error.
int ParseFlashOption(const std::vector<std::string>& args, size_t& i, FlashSpec* spec,
                     std::string* error) {
    const std::string& a = args[i];
    static const char* const kWithValue[] = {"--flash-size", "--flash-base",    "--erase-block",
                                             "--flash-part", "--flash-content", "--flash-directory",
                                             "--flash-fault"};
    if (a == "--flash-unlocked") {
        spec->locked = false;
        return 1;
    }
    if (std::find(std::begin(kWithValue), std::end(kWithValue), a) == std::end(kWithValue)) {
        return 0;
    }
    // A value-taking option as the last argument is an error rather than being read past the end.
    if (i + 1 >= args.size()) {
        *error = "option " + a + " needs a value";
        return -1;
    }
    const std::string& v = args[++i];
    // The matching field is chosen through a conditional that yields a reference, so one
    // assignment serves all three options. Zero is refused except for the base.
    if (a == "--flash-size" || a == "--flash-base" || a == "--erase-block") {
        auto n = ParseU32(v);
        if (!n || (*n == 0 && a != "--flash-base")) {
            *error = a + " takes a number of bytes (decimal or 0x hexadecimal)";
            return -1;
        }
        (a == "--flash-size"   ? spec->size
         : a == "--flash-base" ? spec->base
                               : spec->erase_block) = *n;
        return 1;
    }
    size_t eq = v.find('=');
    // For example, "zImage=0x180000,0x14E2C4" gives the length and data length, with no base, so
    // the partition follows the previous one. "rd.gz=0x380000,,0xFF9C0000" leaves the data length
    // empty, which means 0.
    if (a == "--flash-part") {
        // NAME=LENGTH[,DATALEN[,BASE]]
        std::vector<std::string> items =
            SplitComma(eq == std::string::npos ? "" : v.substr(eq + 1));
        FlashPartSpec p;
        p.name = v.substr(0, eq);
        auto length = items.size() >= 1 ? ParseU32(items[0]) : std::nullopt;
        auto datalen = items.size() >= 2 && !items[1].empty() ? ParseU32(items[1])
                                                              : std::optional<uint32_t>(0);
        auto base = items.size() >= 3 ? ParseU32(items[2]) : std::nullopt;
        // With no '=' the item list comes from an empty string, so the length is missing and the
        // option fails. So does a fourth item or an unparseable base.
        if (eq == std::string::npos || p.name.empty() || !length || !datalen || items.size() > 3 ||
            (items.size() == 3 && !base)) {
            *error = "--flash-part takes NAME=LENGTH[,DATALEN[,BASE]]";
            return -1;
        }
        p.length = *length;
        p.datalen = *datalen;
        p.base = base;
        spec->parts.push_back(p);
        return 1;
    }
    if (a == "--flash-content") {
        std::string bytes;
        // An empty name before '=' is refused here. An empty file name falls through to
        // ReadHostFile, which fails to open it.
        if (eq == std::string::npos || eq == 0) {
            *error = "--flash-content takes NAME=FILE";
            return -1;
        }
        if (!ReadHostFile(v.substr(eq + 1), &bytes, error)) return -1;
        // The file is read while parsing. Repeating the option for the same name keeps the last
        // file.
        spec->contents[v.substr(0, eq)] = bytes;
        return 1;
    }
    if (a == "--flash-directory") {
        std::string bytes;
        if (!ReadHostFile(v, &bytes, error)) return -1;
        spec->directory = bytes;
        return 1;
    }
    // --flash-fault OP,DEVICE,N[-M][,MODE][,always|once]: the rule of the fault plan.
    std::vector<std::string> items = SplitComma(v);
    if (items.size() < 3 || items.size() > 5) {
        *error = "--flash-fault takes OP,DEVICE,N[-M][,MODE][,always]";
        return -1;
    }
    std::string value = items[2];
    for (size_t k = 3; k < items.size(); ++k) value += " " + items[k];
    FlashFault f;
    if (!orbo::platform::ParseFlashFault(items[0] + " " + items[1], value, &f, error)) return -1;
    spec->faults.push_back(f);
    return 1;
}

const char* FlashHelp() {
    return R"(Flash (the kind comes from --flash, the board class from --standard/--junior)
  --flash-size BYTES    size of the RedBoot flash chip (default 0x800000)
  --flash-base ADDR     flash address of the chip's first byte (default 0xFF800000)
  --erase-block BYTES   erase block size (default 0x10000; MSys always 16384)
  --flash-part NAME=LENGTH[,DATALEN[,BASE]]
                        a partition, in /dev/mtdN order (repeat; replaces the default
                        layout); BASE defaults to right after the previous partition.
                        Defaults: standard: RedBoot 0x40000, zImage 0x180000,
                        rd.gz 0x380000, AllLib.tgz 0x200000, vendor 0x10000, orbocfg 0x90000,
                        RedBoot Config 0x10000, FIS Directory 0x10000 (8 MiB at 0xFF800000);
                        junior: RedBoot, zImage 0x200000, rd.gz 0x590000, vendor,
                        RedBoot Config, FIS Directory; MSys: the standard eight partitions in
                        16 KiB blocks (16, 112, 320, 320, 4, 48, 4, 4 of 967).
  --flash-content NAME=FILE
                        the partition's bytes from a host file (default: a pattern of its
                        name over its data length, then 0xFF)
  --flash-directory FILE
                        raw bytes for the "FIS Directory" partition instead of the entries
                        made from the layout (to simulate a damaged directory)
  --flash-unlocked      partitions start unlocked (default: locked, as the chip powers up)
  --flash-fault OP,DEVICE,N[-M][,MODE][,always]
                        a fault of the plan (below); repeat for more

Flash in the root
  ROOT/dev/mtdN          the bytes of partition N, always exactly its length (dd reads and
                         writes them as the device node); the directory partition holds real
                         256-byte RedBoot entries ending with an erased (0xFF) entry
  ROOT/orbosim/flash.chip
                         the whole chip: the bytes outside every partition, and under each
                         partition its bytes as of the last move, resize, format or repair.
                         A partition file a shell tool left short is completed from it.
  ROOT/orbosim/flash.counts
                         how often each planned fault's operation was called so far

  [flash]    kind = redboot | msys, base = ADDR, size = BYTES, erase_block = BYTES,
             units = 967 (MSys), directory = /dev/mtdN (the "FIS Directory" device),
             one line per partition:
             mtdN = BASE LENGTH locked|unlocked DATALEN NAME
             (DATALEN: the data length the MSys partition query reports; 0 on RedBoot),
             e.g. "mtd6 = 0xFFFE0000 0x00010000 locked 0x00000000 RedBoot Config"
  The simulated driver behaves as NOR flash: MEMERASE sets 0xFF, a write only clears bits
  (writing over unerased data stores the AND), a locked partition refuses erase and write
  (EROFS). The partition-geometry request (0x40084D16) moves and resizes the opened partition
  and refuses (EINVAL) a place that is not whole erase blocks, leaves the chip or overlaps
  another partition; the directory-entry request (0x401C4D17, on the directory device only)
  rewrites the named entry's flash base, length and data length. MSys: /dev/mtd0 answers the
  partition query, format (967 units; wipes the medium) and partition (eight sizes in 16 KiB
  blocks, laid out from 0; every byte 0xFF afterwards) requests. Every request is recorded in
  ROOT/orbosim/calls.log ("ioctl /dev/mtd1 MEMERASE 0x00000000 0x00040000 -> 0").

Fault plan
  [flash faults]
  OP DEVICE = N[-M] [MODE] [once|always]
             the N-th call (from 1) of OP on DEVICE fails (once), or the N-th to the M-th, or
             from then on (always). OP: open, read, write, erase, lock, unlock, resize, direntry (the
             directory-entry request), query, format, partition (MSys requests on /dev/mtd0).
             A failing call returns EIO. MODE: write fail (default), corrupt (the write
             reports success but the lowest bit of its first byte lands inverted) or short
             (only the first half of the bytes is written and reported); read short (returns
             half the bytes asked for). Any OP: cut (the power fails during the call: a
             write stores the first half of its bytes, an erase erases the first half of the
             partition's blocks and half of the next, any other call does nothing, and the
             process is killed there with SIGKILL; calls.log records "power cut during OP
             DEVICE"). Example: "erase /dev/mtd1 = 2 always", "write /dev/mtd2 = 5 cut".
             Counting starts when the board is built; each fault that fires is recorded in
             calls.log ("fault erase /dev/mtd1 #2 fail").
)";
}

// Reads back what DescribeFlash wrote. It returns an empty list when the root's board description
// cannot be loaded or FlashPartitions finds no usable entries.
std::vector<FlashPartition> ReadFlashLayout(const std::string& root) {
    orbo::platform::BoardDescription desc;
    std::vector<FlashPartition> parts;
    if (!desc.Load(orbo::platform::BoardDescription::PathInRoot(root), nullptr)) return parts;
    auto entries = orbo::platform::FlashPartitions(desc);
    if (!entries) return parts;
    for (const auto& e : *entries)
        parts.push_back({e.index, e.name, e.base, e.length, e.locked, e.datalen});
    return parts;
}

std::vector<DirectoryEntryView> ParseDirectory(std::string_view bytes) {
    std::vector<DirectoryEntryView> entries;
    // Only whole entries are read: trailing bytes shorter than one entry are ignored, and memcpy
    // avoids reading the struct from an unaligned offset.
    for (size_t off = 0; off + sizeof(orbo::mtd::DirectoryEntry) <= bytes.size();
         off += sizeof(orbo::mtd::DirectoryEntry)) {
        orbo::mtd::DirectoryEntry e;
        std::memcpy(&e, bytes.data() + off, sizeof e);
        // Stops at the first end entry, so entries written after it are never listed.
        if (e.IsEnd()) break;
        entries.push_back({std::string(e.Name()), e.FlashBase(), e.Size(), e.DataLength()});
    }
    return entries;
}

// The error is discarded. A missing file gives an empty string, because ReadHostFile leaves
// `bytes` untouched when the open fails.
std::string ReadPartitionFile(const std::string& root, int index) {
    std::string bytes, error;
    ReadHostFile(root + "/dev/mtd" + std::to_string(index), &bytes, &error);
    return bytes;
}

}  // namespace orbo::sim
