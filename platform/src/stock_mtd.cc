// The Linux backend's answers to flash requests a stock MTD driver does not serve.
#include "stock_mtd.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "backends.h"
#include "eintr.h"
#include "orbo/sysroot.h"
#include "orbo/unique_fd.h"

namespace orbo::platform::internal {
namespace {

// Formats as "0x" plus eight upper-case hex digits, so 0x1F000 gives "0x0001F000"; those ten
// characters and the terminator fit in the 16-byte buffer.
std::string Hex(uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08" PRIX32, v);
    return text;
}

// The first entry of that name (as the driver would find it).
const mtd::DirectoryEntry* FindEntry(const std::vector<mtd::DirectoryEntry>& dir,
                                     std::string_view name) {
    // Scans in directory order and stops at the first match, so a later entry with the same name
    // is never considered.
    for (const mtd::DirectoryEntry& e : dir) {
        if (e.Name() == name) return &e;
    }
    return nullptr;
}

// The geometry counts as already applied only when three things agree. The opened partition's size
// from the info request must equal g.length, the kernel must know its name, and the first
// boot-loader directory entry of that name must have g.base and g.length. Any failed read gives
// false, so the caller keeps the driver's error.
bool GeometryAlreadySo(MtdKernel& kernel, int fd, const mtd::GeometryRecord& g, std::string* what) {
    mtd::InfoRecord info{};
    if (kernel.Ioctl(fd, mtd::kMemGetInfo, &info) != 0 || info.size != g.length) return false;
    std::string name = kernel.PartitionName(fd);
    if (name.empty()) return false;
    constexpr size_t kNameBytes = sizeof(mtd::DirectoryEntry::name);
    // The name is cut to the width of the directory's name field, since an entry can hold no more
    // than that.
    if (name.size() > kNameBytes) name.resize(kNameBytes);
    // -1 makes Directory search for the "FIS directory" partition instead of reading the opened
    // device.
    const auto dir = kernel.Directory(-1);
    if (!dir) return false;
    const mtd::DirectoryEntry* e = FindEntry(*dir, name);
    if (e == nullptr || e->FlashBase() != g.base || e->Size() != g.length) return false;
    *what = "partition [" + name + "] already is at " + Hex(g.base) + ", length " + Hex(g.length);
    return true;
}

bool EntryAlreadySo(MtdKernel& kernel, int fd, const mtd::EntryUpdateRecord& r, std::string* what) {
    // strnlen bounds the name by the field, so a name that fills it without a terminator still
    // works; an empty name never matches.
    const std::string_view name(r.name, strnlen(r.name, sizeof r.name));
    if (name.empty()) return false;
    // Here the opened device itself is read as the directory, and base, length and data length
    // must all be equal.
    const auto dir = kernel.Directory(fd);
    if (!dir) return false;
    const mtd::DirectoryEntry* e = FindEntry(*dir, name);
    if (e == nullptr || e->FlashBase() != r.base || e->Size() != r.length ||
        e->DataLength() != r.datalen) {
        return false;
    }
    *what = "directory entry [" + std::string(name) + "] already is " + Hex(r.base) + ", length " +
            Hex(r.length) + ", data length " + Hex(r.datalen);
    return true;
}

std::string ReadText(const std::string& path) {
    // Reads once, at most 256 bytes; an open failure, read failure or empty file gives "".
    // Trailing newlines and NULs are stripped, so a sysfs value "FIS directory\n" compares equal.
    UniqueFd fd(RetryOnEintr([&] { return open(path.c_str(), O_RDONLY | O_CLOEXEC); }));
    if (!fd.valid()) return {};
    char buf[256];
    const ssize_t n = RetryOnEintr([&] { return read(fd.get(), buf, sizeof buf); });
    if (n <= 0) return {};
    std::string text(buf, static_cast<size_t>(n));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\0')) text.pop_back();
    return text;
}

class Linux final : public MtdKernel {
  public:
    int Ioctl(int fd, unsigned long request, void* arg) override {
        return RetryOnEintr([&] { return ioctl(fd, request, arg); });
    }

    std::string PartitionName(int fd) override {
        struct stat st {};
        // Only character devices are looked up; for device 90:4 the name file is
        // /sys/dev/char/90:4/name under the system root.
        if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) return {};
        return ReadText(sysroot::Resolve("/sys/dev/char/" + std::to_string(major(st.st_rdev)) +
                                         ":" + std::to_string(minor(st.st_rdev)) + "/name"));
    }

    std::optional<std::vector<mtd::DirectoryEntry>> Directory(int fd) override {
        if (fd >= 0) return ReadDirectory(fd);
        // The boot loader's partition parser names its directory "FIS directory".
        for (int n = 0; n < kMaxPartitions; ++n) {
            const std::string mtdn = "mtd" + std::to_string(n);
            if (strcasecmp(ReadText(sysroot::Resolve("/sys/class/mtd/" + mtdn + "/name")).c_str(),
                           "FIS directory") != 0) {
                continue;
            }
            UniqueFd dev(RetryOnEintr([&] {
                return open(sysroot::Resolve("/dev/" + mtdn).c_str(), O_RDONLY | O_CLOEXEC);
            }));
            if (!dev.valid()) return std::nullopt;
            return ReadDirectory(dev.get());
        }
        return std::nullopt;
    }

    void Log(int priority, const std::string& text) override { WriteLog(priority, text.c_str()); }

  private:
    static constexpr int kMaxPartitions = 64;

    static std::optional<std::vector<mtd::DirectoryEntry>> ReadDirectory(int fd) {
        std::vector<mtd::DirectoryEntry> dir;
        // Using pread at successive record-size offsets leaves the descriptor's own offset
        // untouched. A short read, including reaching the end of the device before an end entry,
        // gives nullopt; the end entry itself is not included.
        for (off_t off = 0;; off += static_cast<off_t>(sizeof(mtd::DirectoryEntry))) {
            mtd::DirectoryEntry e{};
            const ssize_t n = RetryOnEintr([&] { return pread(fd, &e, sizeof e, off); });
            if (n != static_cast<ssize_t>(sizeof e)) return std::nullopt;
            if (e.IsEnd()) return dir;
            dir.push_back(e);
        }
    }
};

}  // namespace

int MtdRequest(MtdKernel& kernel, int fd, unsigned long request, void* arg) {
    // The driver is always asked first, so a driver that serves the request decides the result.
    if (kernel.Ioctl(fd, request, arg) == 0) return 0;
    // errno is saved because the lookups and logging below may overwrite it, and it is restored
    // before the failing return.
    const int err = errno;
    std::string what;
    // Succeeds even when the name lookup fails; the log line then shows "[]".
    if (request == mtd::kMemUnlock && err == EOPNOTSUPP) {
        const std::string name = kernel.PartitionName(fd);
        kernel.Log(kLogInfo, "mtd: partition [" + name +
                                 "] has no lock bits (MEMUNLOCK not supported): nothing to unlock");
        return 0;
    }
    // Only ENOTTY with a record to compare is examined; other errors and other requests fall
    // through and fail with the driver's errno.
    if (err == ENOTTY && arg != nullptr) {
        bool already = false;
        if (request == mtd::kMemSetPartitionGeometry) {
            already =
                GeometryAlreadySo(kernel, fd, *static_cast<const mtd::GeometryRecord*>(arg), &what);
        } else if (request == mtd::kMemSetDirectoryEntry) {
            already =
                EntryAlreadySo(kernel, fd, *static_cast<const mtd::EntryUpdateRecord*>(arg), &what);
        }
        if (already) {
            kernel.Log(kLogInfo, "mtd: the driver does not know the request " +
                                     Hex(static_cast<uint32_t>(request)) + "; " + what +
                                     ": nothing to change");
            return 0;
        }
    }
    errno = err;
    return -1;
}

MtdKernel& LinuxMtdKernel() {
    // Built on the first call and shared by every caller; Linux holds no state of its own.
    static Linux kernel;
    return kernel;
}

}  // namespace orbo::platform::internal
