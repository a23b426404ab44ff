// Internal: the simulated flash chip's layout, its files, and the fault plan.
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "orbo/flash_faults.h"
#include "orbo/unique_fd.h"
#include "orbo/mtd_requests.h"
#include "sim_flash_state.h"

namespace orbo::platform::sim {
namespace {

using orbo::UniqueFd;

// The piece size for FillErased and CopyRange. Larger ranges are handled in pieces of this size.
constexpr size_t kCopyChunk = 64 * 1024;

}  // namespace

ssize_t ReadAt(int fd, void* buf, size_t len, uint64_t off) {
    auto* p = static_cast<uint8_t*>(buf);
    size_t done = 0;
    while (done < len) {
        ssize_t n = pread(fd, p + done, len - done, static_cast<off_t>(off + done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

int WriteAt(int fd, const void* buf, size_t len, uint64_t off) {
    const auto* p = static_cast<const uint8_t*>(buf);
    size_t done = 0;
    while (done < len) {
        ssize_t n = pwrite(fd, p + done, len - done, static_cast<off_t>(off + done));
        if (n < 0 && errno == EINTR) continue;
        // A pwrite that returns 0 bytes would loop forever, so it is failed with EIO.
        if (n <= 0) {
            if (n == 0) errno = EIO;
            return -1;
        }
        done += static_cast<size_t>(n);
    }
    return 0;
}

int FillErased(int fd, uint64_t off, uint64_t len) {
    // A single static block of 0xFF serves every call. For example, 0x28000 bytes are written as
    // 0x10000, 0x10000 and then 0x8000.
    static const std::vector<uint8_t> erased(kCopyChunk, 0xFF);
    while (len > 0) {
        size_t n = static_cast<size_t>(std::min<uint64_t>(len, erased.size()));
        if (WriteAt(fd, erased.data(), n, off) != 0) return -1;
        off += n;
        len -= n;
    }
    return 0;
}

int CopyRange(int from, uint64_t from_off, int to, uint64_t to_off, uint64_t len) {
    std::vector<uint8_t> buf(kCopyChunk);
    while (len > 0) {
        size_t n = static_cast<size_t>(std::min<uint64_t>(len, buf.size()));
        ssize_t got = ReadAt(from, buf.data(), n, from_off);
        if (got < 0) return -1;
        // Bytes beyond the source's end become 0xFF. For example, with 10 bytes left in the source
        // and n 64, the piece is 10 copied bytes and 54 bytes of 0xFF.
        std::fill(buf.begin() + got, buf.begin() + static_cast<ptrdiff_t>(n), 0xFF);
        if (WriteAt(to, buf.data(), n, to_off) != 0) return -1;
        from_off += n;
        to_off += n;
        len -= n;
    }
    return 0;
}

// Defaults are base 0, units kMsysUnits, and an erase block of kMsysBlockSize for MSys or 0x10000
// otherwise. Every check is gathered in ok, so any cause produces the same single record line.
std::optional<SimFlash> SimFlash::Load(SimContext& ctx) {
    const BoardDescription& b = ctx.board();
    auto size = b.GetInt("flash", "size");
    if (!size) {
        errno = 0;
        return std::nullopt;
    }
    SimFlash f(ctx);
    f.msys_ = b.GetOr("flash", "kind", "redboot") == "msys";
    auto base = b.GetInt("flash", "base").value_or(0);
    auto eb = b.GetInt("flash", "erase_block").value_or(f.msys_ ? mtd::kMsysBlockSize : 0x10000);
    auto units = b.GetInt("flash", "units").value_or(mtd::kMsysUnits);
    // base + size may reach 2^32 but not exceed it, so every flash address fits uint32. For
    // example, base 0xFF000000 with size 0x01000000 just fits.
    bool ok = *size > 0 && base >= 0 && eb > 0 && base + *size <= (int64_t{1} << 32) &&
              units > 0 && *size % eb == 0;
    f.base_ = static_cast<uint32_t>(base);
    f.size_ = static_cast<uint32_t>(*size);
    f.erase_block_ = static_cast<uint32_t>(eb);
    f.units_ = static_cast<uint32_t>(units);
    f.directory_device_ = b.GetOr("flash", "directory", "");
    auto parts = FlashPartitions(b);
    ok = ok && parts.has_value();
    if (parts) f.parts_ = *parts;
    // The chip fields are set before this loop, because PlaceIsFree measures each partition
    // against them and against every other partition.
    for (const auto& p : f.parts_) ok = ok && f.PlaceIsFree(p, p.base, p.length);
    if (!ok) {
        ctx.Record("flash: the board's flash layout is not usable");
        errno = EINVAL;
        return std::nullopt;
    }
    return f;
}

SimPartition* SimFlash::Find(const std::string& device) {
    for (auto& p : parts_) {
        if (device == "/dev/mtd" + std::to_string(p.index)) return &p;
    }
    return nullptr;
}

std::string SimFlash::PartitionFile(const SimPartition& p) const {
    return ctx_->Real("/dev/mtd" + std::to_string(p.index));
}

std::string SimFlash::ChipFile() const { return ctx_->Real("/orbosim/flash.chip"); }

bool SimFlash::PlaceIsFree(const SimPartition& self, uint32_t b, uint32_t len) const {
    uint64_t end = static_cast<uint64_t>(b) + len;
    // Alignment is measured from the chip base, not from address 0. For example, with base 0x1000
    // and eb 0x10000, 0x11000 is aligned and 0x10000 is not.
    if (len == 0 || b < base_ || end > static_cast<uint64_t>(base_) + size_) return false;
    if ((b - base_) % erase_block_ != 0 || len % erase_block_ != 0) return false;
    for (const auto& o : parts_) {
        if (o.index == self.index) continue;
        uint64_t oend = static_cast<uint64_t>(o.base) + o.length;
        // Half-open ranges overlap when each starts before the other ends. Touching ranges such as
        // [0, 0x10000) and [0x10000, 0x20000) do not overlap.
        if (b < oend && o.base < end) return false;
    }
    return true;
}

int SimFlash::Repair() {
    bool changed = false;
    UniqueFd chip;
    for (auto& p : parts_) {
        // A missing file is created empty, so have is 0 and the whole partition is filled from the
        // chip.
        UniqueFd file(open(PartitionFile(p).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
        struct stat st {};
        if (file.get() < 0 || fstat(file.get(), &st) != 0) return -1;
        uint64_t have = static_cast<uint64_t>(st.st_size);
        if (have == p.length) continue;
        if (have > p.length) {
            if (ftruncate(file.get(), p.length) != 0) return -1;
            continue;
        }
        if (chip.get() < 0) {
            chip.reset(open(ChipFile().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
            if (chip.get() < 0) return -1;
        }
        uint64_t at = ChipOffset(p.base);
        // The missing tail is read from the chip at the partition's place, and then the bytes the
        // file had are written back over the chip. For example, with length 0x20000 and have
        // 0x8000, chip bytes 0x8000 to 0x20000 of the partition are appended.
        if (CopyRange(chip.get(), at + have, file.get(), have, p.length - have) != 0) return -1;
        if (have > 0 && CopyRange(file.get(), 0, chip.get(), at, have) != 0) return -1;
        ctx_->Record("flash: /dev/mtd" + std::to_string(p.index) + " was " +
                     std::to_string(have) + " bytes long, completed from the chip");
        // For MSys, the file's former size becomes the partition's data length, and the layout is
        // saved once after the loop.
        if (msys_) {
            p.datalen = static_cast<uint32_t>(have);
            changed = true;
        }
    }
    return changed ? Save() : 0;
}

int SimFlash::Move(SimPartition& p, uint32_t new_base, uint32_t new_length) {
    if (!PlaceIsFree(p, new_base, new_length)) {
        errno = EINVAL;
        return -1;
    }
    if (new_base == p.base && new_length == p.length) return 0;
    UniqueFd file(open(PartitionFile(p).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
    UniqueFd chip(open(ChipFile().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
    if (file.get() < 0 || chip.get() < 0) return -1;
    // The old bytes go back to the chip at the old place first. The file is then refilled from the
    // new place and cut to the new length, so where the old and new places overlap the partition
    // keeps its bytes. Chip bytes past the chip file's end read as 0xFF.
    if (CopyRange(file.get(), 0, chip.get(), ChipOffset(p.base), p.length) != 0 ||
        CopyRange(chip.get(), ChipOffset(new_base), file.get(), 0, new_length) != 0 ||
        ftruncate(file.get(), new_length) != 0) {
        return -1;
    }
    p.base = new_base;
    p.length = new_length;
    return Save();
}

int SimFlash::Format() {
    UniqueFd chip(open(ChipFile().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
    // The chip file is sized to the chip and set to 0xFF, then each partition file, and each data
    // length is zeroed.
    if (chip.get() < 0 || ftruncate(chip.get(), size_) != 0 || FillErased(chip.get(), 0, size_))
        return -1;
    for (auto& p : parts_) {
        UniqueFd file(open(PartitionFile(p).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
        if (file.get() < 0 || FillErased(file.get(), 0, p.length) != 0) return -1;
        p.datalen = 0;
    }
    return Save();
}

int SimFlash::Repartition(const std::vector<uint32_t>& lengths) {
    if (lengths.size() != parts_.size()) {
        errno = EINVAL;
        return -1;
    }
    uint64_t total = 0;
    for (uint32_t len : lengths) {
        if (len == 0 || len % erase_block_ != 0) {
            errno = EINVAL;
            return -1;
        }
        total += len;
    }
    // The total is checked against the chip's size before any file changes. For example, three
    // lengths of 0x100000 on a 0x200000 chip fail with ENOSPC.
    if (total > size_) {
        errno = ENOSPC;
        return -1;
    }
    // Partitions are laid end to end from the chip base, in the layout's index order.
    uint32_t at = base_;
    for (size_t i = 0; i < parts_.size(); ++i) {
        SimPartition& p = parts_[i];
        UniqueFd file(open(PartitionFile(p).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
        if (file.get() < 0 || ftruncate(file.get(), lengths[i]) != 0 ||
            FillErased(file.get(), 0, lengths[i]) != 0) {
            return -1;
        }
        p.base = at;
        p.length = lengths[i];
        p.datalen = 0;
        at += lengths[i];
    }
    UniqueFd chip(open(ChipFile().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
    if (chip.get() < 0 || FillErased(chip.get(), 0, size_) != 0) return -1;
    return Save();
}

int SimFlash::Save() {
    BoardDescription& b = ctx_->mutable_board();
    // Only the mtdN lines are set. Every other [flash] key keeps the value it had.
    for (const auto& p : parts_) b.Set("flash", FlashPartitionKey(p.index), FormatFlashPartition(p));
    return ctx_->SaveBoard();
}

FaultAction NextFault(SimContext& ctx, const std::string& op, const std::string& device) {
    FlashFault rule;
    std::string key = op + " " + device;
    auto value = ctx.board().Get("flash faults", key);
    // Without a rule for this key, the call is not counted at all.
    if (!value) return FaultAction::kNone;
    std::string error;
    if (!ParseFlashFault(key, *value, &rule, &error)) {
        // The builder refuses such a rule; one written by hand is reported, never half-applied.
        ctx.Record("ignored " + error);
        return FaultAction::kNone;
    }
    const std::string mode = FlashFaultMode(rule);
    const FaultAction action = mode == "cut"       ? FaultAction::kCut
                               : mode == "corrupt" ? FaultAction::kCorrupt
                               : mode == "short"   ? FaultAction::kShort
                                                   : FaultAction::kFail;
    const long first = rule.nth;
    // A rule covers calls nth through last. A last of 0 means only the nth call. always extends
    // the rule to every call after that. For example, nth 3 with last 0 faults only the third
    // call.
    const long last = rule.last != 0 ? rule.last : rule.nth;
    const bool always = rule.always;

    // The counts: one "OPERATION DEVICE<TAB>COUNT" line per counted pair.
    std::string path = ctx.Real("/orbosim/flash.counts");
    std::vector<std::pair<std::string, long>> counts;
    // With glibc, the "e" in the mode opens the file close-on-exec. A missing file starts the
    // counts empty.
    if (FILE* in = std::fopen(path.c_str(), "re")) {
        char line[256];
        while (std::fgets(line, sizeof line, in)) {
            std::string l(line);
            size_t tab = l.find('\t');
            if (tab == std::string::npos) continue;
            // Lines without a tab are dropped, because the file is rebuilt from this list.
            counts.emplace_back(l.substr(0, tab), std::strtol(l.c_str() + tab + 1, nullptr, 10));
        }
        std::fclose(in);
    }
    long count = 0;
    for (auto& [k, c] : counts) {
        if (k == key) count = ++c;
    }
    // A key met for the first time starts at 1 and is appended to the end.
    if (count == 0) counts.emplace_back(key, count = 1);
    std::string text;
    for (const auto& [k, c] : counts) text += k + "\t" + std::to_string(c) + "\n";
    // The whole file is rewritten on each counted call. If it cannot be opened, the count is still
    // used for this call but is not kept.
    if (FILE* out = std::fopen(path.c_str(), "we")) {
        std::fputs(text.c_str(), out);
        std::fclose(out);
    }
    // For example, with nth 2, last 4 and always unset, calls 2, 3 and 4 fault, and call 5 returns
    // kNone.
    if (count < first || (count > last && !always)) return FaultAction::kNone;
    ctx.Record("fault " + key + " #" + std::to_string(count) + " " + mode);
    return action;
}

void CutPower(SimContext& ctx, const std::string& op, const std::string& device) {
    ctx.Record("power cut during " + op + " " + device);
    // SIGKILL ends the process without destructors, atexit handlers or stdio flushing, so anything
    // still held only in memory is lost.
    kill(getpid(), SIGKILL);
    _exit(137);  // not reached: SIGKILL cannot be caught
}

}  // namespace orbo::platform::sim
