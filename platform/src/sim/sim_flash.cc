// Internal: the simulated flash device /dev/mtdN. It behaves as the appliance's MTD driver on
// NOR flash (erase sets 0xFF, programming only clears bits, a locked partition refuses erase
// and write) or on an MSys medium (plain block writes; partition query, format and
// re-partition on /dev/mtd0), with the driver's partition-geometry and directory-entry
// requests, and injects the faults of the board's fault plan. Layout and files:
// sim_flash_state.h.
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "orbo/mtd_requests.h"
#include "sim_device.h"
#include "sim_flash_state.h"

namespace orbo::platform::sim {
namespace {

// Gives the label a request is written under in the call record. Any request not listed here is
// recorded as UNKNOWN, and so is one that Request then refuses with ENOTTY.
const char* RequestName(unsigned long request) {
    switch (request) {
        case mtd::kMemGetInfo: return "MEMGETINFO";
        case mtd::kMemErase: return "MEMERASE";
        case mtd::kMemLock: return "MEMLOCK";
        case mtd::kMemUnlock: return "MEMUNLOCK";
        case mtd::kMemSetPartitionGeometry: return "SETGEOMETRY";
        case mtd::kMemSetDirectoryEntry: return "SETDIRENTRY";
        case mtd::kMsysGetPartitions: return "MSYSGETPARTITIONS";
        case mtd::kMsysFormat: return "MSYSFORMAT";
        case mtd::kMsysPartition: return "MSYSPARTITION";
        default: return "UNKNOWN";
    }
}

// The operation name a request is counted under in the fault plan.
const char* FaultName(unsigned long request) {
    // NextFault looks a request up as this name, a space and the device path. For example, an
    // erase on /dev/mtd2 is counted under "erase /dev/mtd2". A null result means no fault plan is
    // consulted.
    switch (request) {
        case mtd::kMemErase: return "erase";
        case mtd::kMemLock: return "lock";
        case mtd::kMemUnlock: return "unlock";
        case mtd::kMemSetPartitionGeometry: return "resize";
        case mtd::kMemSetDirectoryEntry: return "direntry";
        case mtd::kMsysGetPartitions: return "query";
        case mtd::kMsysFormat: return "format";
        case mtd::kMsysPartition: return "partition";
        default: return nullptr;
    }
}

// Pads to at least eight upper-case hex digits, and a larger value widens the text. For example,
// 0x1F becomes 0x0000001F and 2^32 becomes 0x100000000. The buffer fits "0x", sixteen digits and
// the terminator.
std::string Hex(uint64_t v) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%08" PRIX64, v);
    return text;
}

// One open /dev/mtdN. fd_ is the partition file under the root, and it is opened read-write for
// any writer, while accmode_ keeps the caller's own access mode. Partition state is not cached:
// writes and requests read it again from the board description each time.
class FlashDevice final : public SimDevice {
public:
    FlashDevice(SimContext& ctx, int index, int fd, int accmode)
        : ctx_(ctx), index_(index), fd_(fd), accmode_(accmode),
          device_("/dev/mtd" + std::to_string(index)), key_(FlashPartitionKey(index)) {
        // The kind is fixed when the device is opened. "redboot" is the default when the board
        // names none, and any kind other than "msys" takes the NOR paths.
        msys_ = ctx.board().GetOr("flash", "kind", "redboot") == "msys";
    }
    ~FlashDevice() override { close(fd_); }

    int fd() const override { return fd_; }

    ssize_t Read(void* buf, size_t len) override {
        // The check uses accmode_ and not the descriptor's mode, because a write-only caller still
        // holds a read-write descriptor.
        if (accmode_ == O_WRONLY) return Fail(EBADF);
        // A cut kills the process before any byte is read. A short fault halves the request, so a
        // 1-byte read asks for 0 bytes and returns 0, like end of file.
        FaultAction fault = NextFault(ctx_, "read", device_);
        if (fault == FaultAction::kCut) CutPower(ctx_, "read", device_);
        if (fault == FaultAction::kShort) len /= 2;
        ssize_t n;
        // A read reaching the end of the partition file returns fewer bytes, as a read at the end
        // of the device would.
        do n = read(fd_, buf, len);
        while (n < 0 && errno == EINTR);
        return n;
    }

    ssize_t Write(const void* buf, size_t len) override {
        if (accmode_ == O_RDONLY) return Fail(EBADF);
        // A zero-length write returns before the lock check and before a write fault is counted.
        if (len == 0) return 0;
        FlashPartitionEntry now = Now();
        // Only NOR honours the lock flag. An MSys partition is written even when its line says
        // locked.
        if (!msys_ && now.locked) return Fail(EROFS);
        off_t pos = lseek(fd_, 0, SEEK_CUR);
        uint64_t length = now.length;
        if (pos < 0) return -1;
        // Writes are bounded by the partition's length in the board line, not by the file's size.
        // A position at or past that length gives ENOSPC.
        if (static_cast<uint64_t>(pos) >= length) return Fail(ENOSPC);
        // For example, with length 0x10000, position 0xFFF0 and 64 bytes asked, n is 16 and the
        // rest of the buffer is not stored.
        size_t n = static_cast<size_t>(std::min<uint64_t>(len, length - static_cast<uint64_t>(pos)));
        FaultAction fault = NextFault(ctx_, "write", device_);
        if (fault == FaultAction::kFail) return Fail(EIO);
        // A partial write; a power cut also stores only the first part of the buffer.
        if (fault == FaultAction::kShort || fault == FaultAction::kCut) n = std::max<size_t>(1, n / 2);
        const auto* data = static_cast<const uint8_t*>(buf);
        // The data is copied into scratch_ only when it must change. For NOR it is always copied,
        // since each byte is ANDed with the current cell. For MSys it is copied only to flip a bit
        // under a corrupt fault. Otherwise the caller's buffer is written as it is.
        if (!msys_ || fault == FaultAction::kCorrupt) {
            // NOR programming clears bits only: the cell keeps a 0 it already holds.
            scratch_.resize(n);
            if (msys_) {
                std::memcpy(scratch_.data(), data, n);
            } else {
                // Cells past the end of the partition file count as erased 0xFF. For example, a
                // cell holding 0xF0 programmed with 0x3C stores 0x30.
                ssize_t got = ReadAt(fd_, scratch_.data(), n, static_cast<uint64_t>(pos));
                if (got < 0) return -1;
                for (size_t i = 0; i < n; ++i) {
                    scratch_[i] = (i < static_cast<size_t>(got) ? scratch_[i] : 0xFF) & data[i];
                }
            }
            // The flip comes after the AND, so it can set a bit that NOR programming alone could
            // not set.
            if (fault == FaultAction::kCorrupt) scratch_[0] ^= 0x01;  // one bit lands wrong
            data = scratch_.data();
        }
        // WriteAt writes at an explicit offset, so the descriptor's offset is moved by hand
        // afterwards. Under a cut, the bytes are already in the file when the process is killed.
        if (WriteAt(fd_, data, n, static_cast<uint64_t>(pos)) != 0) return -1;
        if (fault == FaultAction::kCut) CutPower(ctx_, "write", device_);
        // The offset advances by n, the count actually stored, so a caller retrying the remainder
        // continues where a short write stopped.
        if (lseek(fd_, pos + static_cast<off_t>(n), SEEK_SET) < 0) return -1;
        return static_cast<ssize_t>(n);
    }

    off_t Seek(off_t offset, int whence) override { return lseek(fd_, offset, whence); }

    int Ioctl(unsigned long request, void* arg) override {
        int rc = Request(request, arg);
        // errno from Request is saved before the record line is built and written, because
        // Record's open, write and close can change it. It is restored before returning.
        int err = errno;
        std::string line = "ioctl " + device_ + " " + RequestName(request);
        if (request == mtd::kMemErase || request == mtd::kMemLock ||
            request == mtd::kMemUnlock || request == mtd::kMemSetPartitionGeometry) {
            const auto* r = static_cast<const mtd::EraseRecord*>(arg);
            // These four requests log their first two record fields in hex. A null arg logs no
            // fields, and Request has already failed it with EFAULT.
            if (r != nullptr) line += " " + Hex(r->start) + " " + Hex(r->length);
        } else if (request == mtd::kMemSetDirectoryEntry && arg != nullptr) {
            const auto* r = static_cast<const mtd::EntryUpdateRecord*>(arg);
            // strnlen bounds the name, so a name that fills the whole field without a terminator
            // is still read within the record.
            line += " [" + std::string(r->name, strnlen(r->name, sizeof r->name)) + "] " +
                    Hex(r->base) + " " + Hex(r->length) + " " + Hex(r->datalen);
        }
        // For example, a failed erase is logged as "ioctl /dev/mtd1 MEMERASE 0x00010000 0x00020000
        // -> errno 22", and a success ends in " -> 0".
        ctx_.Record(line + (rc == 0 ? " -> 0" : " -> errno " + std::to_string(err)));
        errno = err;
        return rc;
    }

private:
    static int Fail(int err) {
        errno = err;
        return -1;
    }

    // The partition's line as it is now (another open device may have changed it).
    FlashPartitionEntry Now() const {
        // A missing or unparsable line gives a value-initialised FlashPartitionEntry.
        auto p = ParseFlashPartition(key_, ctx_.board().GetOr("flash", key_, ""));
        return p ? *p : FlashPartitionEntry{};
    }
    uint64_t Length() const { return Now().length; }

    int Request(unsigned long request, void* arg) {
        // kMsysFormat carries its unit count in the pointer value itself, not in a record it
        // points to, so it is the only request that may pass null.
        if (arg == nullptr && request != mtd::kMsysFormat) return Fail(EFAULT);
        // Only MEMGETINFO and the MSys partition query count as reads. Every other request needs a
        // descriptor opened for writing, or it fails with EPERM.
        bool writes = request != mtd::kMemGetInfo && request != mtd::kMsysGetPartitions;
        if (writes && accmode_ == O_RDONLY) return Fail(EPERM);
        // The NOR requests are known only on a non-MSys board. The MSys requests are known only on
        // /dev/mtd0 of an MSys board. MEMGETINFO is known on both. Anything else fails with ENOTTY
        // before the layout is loaded.
        bool known = request == mtd::kMemGetInfo ||
                     (!msys_ && (request == mtd::kMemErase || request == mtd::kMemLock ||
                                 request == mtd::kMemUnlock ||
                                 request == mtd::kMemSetPartitionGeometry ||
                                 request == mtd::kMemSetDirectoryEntry)) ||
                     (msys_ && index_ == 0 &&
                      (request == mtd::kMsysGetPartitions || request == mtd::kMsysFormat ||
                       request == mtd::kMsysPartition));
        if (!known) return Fail(ENOTTY);

        // The layout is loaded again for each request, so a change another device saved is seen.
        // Operations that change it write it back through Save.
        auto flash = SimFlash::Load(ctx_);
        if (!flash) return Fail(EIO);
        SimPartition* self = flash->Find(device_);
        if (self == nullptr) return Fail(ENODEV);

        if (request == mtd::kMemGetInfo) {
            mtd::InfoRecord info{};
            info.type = msys_ ? mtd::kTypeNandFlash : mtd::kTypeNorFlash;
            info.flags = msys_ ? mtd::kCapNandFlash : mtd::kCapNorFlash;
            info.size = self->length;
            info.erasesize = flash->erase_block();
            // NOR is programmed a byte at a time, MSys in 512-byte pages.
            info.writesize = msys_ ? 512 : 1;
            std::memcpy(arg, &info, sizeof info);
            return 0;
        }
        // Only the partition named by the board's "directory" entry in [flash] accepts directory
        // updates.
        if (request == mtd::kMemSetDirectoryEntry && device_ != flash->directory_device()) {
            return Fail(ENOTTY);
        }
        const char* op = FaultName(request);
        // Counting comes after the refusals above, so a refused request does not advance the fault
        // count. It comes before the checks of the request's fields, so an erase with a bad region
        // still counts.
        const FaultAction fault = op != nullptr ? NextFault(ctx_, op, device_) : FaultAction::kNone;
        // For every request except erase, a cut kills the process here, before anything changes.
        // Erase is cut part way through, below.
        if (fault == FaultAction::kCut && request != mtd::kMemErase) CutPower(ctx_, op, device_);
        // Fail, short and corrupt faults all become EIO, with nothing changed.
        if (fault != FaultAction::kNone && fault != FaultAction::kCut) return Fail(EIO);
        switch (request) {
            case mtd::kMemErase: {
                const auto* r = static_cast<const mtd::EraseRecord*>(arg);
                if (!RegionValid(*flash, *self, *r)) return Fail(EINVAL);
                if (self->locked) return Fail(EROFS);
                if (fault == FaultAction::kCut) {
                    // The power fails half way: the first half of the blocks are erased, and the
                    // block being erased is left half erased.
                    const uint64_t eb = flash->erase_block();
                    // done is half of the region's whole blocks, rounded down to a block. For
                    // example, with eb 0x10000 and length 0x50000, done is 0x20000, and 0x28000
                    // bytes from start are set to 0xFF before the process dies.
                    const uint64_t done = r->length / eb / 2 * eb;
                    if (FillErased(fd_, r->start, done + eb / 2) != 0) return -1;
                    CutPower(ctx_, op, device_);
                }
                // Only the partition file is erased. The chip file keeps its bytes until the
                // partition is moved or completed from it.
                return FillErased(fd_, r->start, r->length);
            }
            case mtd::kMemLock:
            case mtd::kMemUnlock: {
                // The lock state is kept per partition: any region of it locks or unlocks all.
                const auto* r = static_cast<const mtd::EraseRecord*>(arg);
                if (!RegionValid(*flash, *self, *r)) return Fail(EINVAL);
                bool lock = request == mtd::kMemLock;
                // Setting the lock state the partition already has returns 0 without saving the
                // board.
                if (self->locked == lock) return 0;
                self->locked = lock;
                return flash->Save();
            }
            case mtd::kMemSetPartitionGeometry: {
                const auto* g = static_cast<const mtd::GeometryRecord*>(arg);
                // Move checks alignment, chip bounds and overlap itself, and saves the board on
                // success.
                return flash->Move(*self, g->base, g->length);
            }
            case mtd::kMemSetDirectoryEntry:
                return RewriteEntry(*static_cast<const mtd::EntryUpdateRecord*>(arg));
            case mtd::kMsysGetPartitions: {
                mtd::MsysPartitionList list{};
                int i = 0;
                for (const auto& p : flash->parts()) {
                    // At most kMsysPartitionCount pairs are filled, in the layout's index order.
                    // Unused slots stay zero.
                    if (i == mtd::kMsysPartitionCount) break;
                    list.pair[i++] = {p.length, p.datalen};
                }
                std::memcpy(arg, &list, sizeof list);
                return 0;
            }
            case mtd::kMsysFormat: {
                // The pointer value is the unit count. It must equal the board's "units" value,
                // which defaults to kMsysUnits, or the call fails with EINVAL.
                auto units = static_cast<uintptr_t>(reinterpret_cast<uintptr_t>(arg));
                if (units != flash->units()) return Fail(EINVAL);
                return flash->Format();
            }
            case mtd::kMsysPartition: {
                const auto* blocks = static_cast<const uint32_t*>(arg);
                std::vector<uint32_t> lengths;
                for (int i = 0; i < mtd::kMsysPartitionCount; ++i) {
                    // Each block count is turned into bytes. A count whose byte size would exceed
                    // UINT32_MAX is refused with EINVAL, so it cannot wrap. Repartition then
                    // requires as many lengths as the layout has partitions.
                    if (blocks[i] > UINT32_MAX / mtd::kMsysBlockSize) return Fail(EINVAL);
                    lengths.push_back(blocks[i] * mtd::kMsysBlockSize);
                }
                return flash->Repartition(lengths);
            }
            default:
                return Fail(ENOTTY);
        }
    }

    static bool RegionValid(const SimFlash& flash, const SimPartition& p, const mtd::EraseRecord& r) {
        uint64_t end = static_cast<uint64_t>(r.start) + r.length;
        // Offsets are relative to the partition's start. The region must be non-empty, lie inside
        // the partition, and have a start and length that are whole erase blocks. For example,
        // with eb 0x10000 on a 0x40000 partition, start 0x10000 with length 0x20000 passes, but
        // start 0x8000 fails. The end is summed in 64 bits.
        return r.length > 0 && end <= p.length && r.start % flash.erase_block() == 0 &&
               r.length % flash.erase_block() == 0;
    }

    // The driver's directory update: the entry with this name gets the new flash base, length
    // and data length; the other fields and entries stay.
    int RewriteEntry(const mtd::EntryUpdateRecord& r) {
        // The partition file is scanned as an array of DirectoryEntry records, up to the end
        // marker or the partition length. The first name matching within the field's size is
        // rewritten in place. A short read returns -1, and no match gives ENOENT.
        uint64_t length = Length();
        mtd::DirectoryEntry entry{};
        for (uint64_t off = 0; off + sizeof entry <= length; off += sizeof entry) {
            if (ReadAt(fd_, &entry, sizeof entry, off) != static_cast<ssize_t>(sizeof entry)) {
                return -1;
            }
            if (entry.IsEnd()) break;
            if (std::strncmp(entry.name, r.name, sizeof entry.name) != 0) continue;
            entry.SetFlashBase(r.base);
            entry.SetSize(r.length);
            entry.SetDataLength(r.datalen);
            return WriteAt(fd_, &entry, sizeof entry, off);
        }
        return Fail(ENOENT);
    }

    SimContext& ctx_;
    int index_;
    int fd_;
    int accmode_;
    bool msys_ = false;
    std::string device_;
    std::string key_;
    std::vector<uint8_t> scratch_;
};

// The partition number of "/dev/mtdN" (also inside the root), or -1.
int DeviceIndex(const SimContext& ctx, std::string path) {
    // The root is stripped first, keeping the leading slash, so <root>/dev/mtd12 gives 12. Only
    // one to three digits are accepted, so "/dev/mtd", "/dev/mtd0a" and "/dev/mtd1234" all give
    // -1.
    if (path.rfind(ctx.root() + "/", 0) == 0) path.erase(0, ctx.root().size());
    const std::string prefix = "/dev/mtd";
    if (path.rfind(prefix, 0) != 0 || path.size() == prefix.size() || path.size() > prefix.size() + 3)
        return -1;
    int n = 0;
    for (size_t i = prefix.size(); i < path.size(); ++i) {
        if (path[i] < '0' || path[i] > '9') return -1;
        n = n * 10 + (path[i] - '0');
    }
    return n;
}

}  // namespace

std::unique_ptr<SimDevice> OpenFlashDevice(SimContext& ctx, const std::string& path, int flags) {
    // errno 0 with null tells the caller the path is not a flash device.
    int index = DeviceIndex(ctx, path);
    if (index < 0) {
        errno = 0;
        return nullptr;
    }
    auto flash = SimFlash::Load(ctx);
    if (!flash) return nullptr;  // errno 0: no simulated flash; EINVAL: a broken layout
    std::string device = "/dev/mtd" + std::to_string(index);
    SimPartition* p = flash->Find(device);
    // A well-formed mtd path that has no partition line gives ENXIO.
    if (p == nullptr) {
        errno = ENXIO;
        return nullptr;
    }
    // Any open fault fails the open with EIO, after a cut if the fault is one.
    if (FaultAction fault = NextFault(ctx, "open", device); fault != FaultAction::kNone) {
        if (fault == FaultAction::kCut) CutPower(ctx, "open", device);
        errno = EIO;
        return nullptr;
    }
    // Repair runs before the file is opened, so on success the descriptor sees a file of exactly
    // the partition's length.
    if (flash->Repair() != 0) return nullptr;
    int accmode = flags & O_ACCMODE;
    // Programming NOR flash reads the cells it changes: a writer's file is opened for both.
    int fd = open(flash->PartitionFile(*p).c_str(),
                  (accmode == O_RDONLY ? O_RDONLY : O_RDWR) | O_CLOEXEC);
    if (fd < 0) return nullptr;
    return std::make_unique<FlashDevice>(ctx, index, fd, accmode);
}

}  // namespace orbo::platform::sim
