// The simulator backend: answers from the board description in the system root, keeps device
// state in plain files there, and records the kernel calls it receives in
// <root>/orbosim/calls.log so tests and orbosim can see them.
#include <cerrno>
#include <fcntl.h>
#include <map>
#include <string>
#include <unistd.h>

#include "../backends.h"
#include "orbo/sysroot.h"
#include "sim_device.h"

namespace orbo::platform::internal {
namespace {

using sim::SimContext;
using sim::SimDevice;

// Reads a call's behaviour: "present" (the default), "absent" (ENOSYS) or "errno N".
// Returns 0 when the call succeeds, else the errno to fail with.
int CallOutcome(const BoardDescription& board, const std::string& key) {
    // Reads the key from the [kernel] section. "errno 5" gives 5, because ParseInt trims the
    // leading space. "errno 0", "errno x" and any other word give EINVAL.
    std::string v = board.GetOr("kernel", key, "present");
    if (v == "present") return 0;
    if (v == "absent") return ENOSYS;
    if (v.rfind("errno", 0) == 0) {
        auto n = ParseInt(v.substr(5));
        if (n && *n > 0) return static_cast<int>(*n);
    }
    return EINVAL;
}

// Each descriptor it hands out belongs to a SimDevice kept in devices_ under that number. Every
// Dev* call looks the number up and forwards to that device; an unknown number fails with EBADF
// and no kernel call is made.
class SimulatorPlatform final : public Platform {
public:
    explicit SimulatorPlatform(std::unique_ptr<SimContext> ctx) : ctx_(std::move(ctx)) {}

    const char* Name() const override { return "simulator"; }
    const BoardDescription* Board() const override { return &ctx_->board(); }

    void Log(int priority, const char* text) override { WriteLog(priority, text); }

    // Reads [kernel] uptime in whole seconds. Without the key it reports 60, and any negative
    // value fails with EIO.
    int Uptime(double* seconds) override {
        auto v = ctx_->board().GetInt("kernel", "uptime");
        if (!v) v = 60;
        if (*v < 0) {
            errno = EIO;  // "uptime = -1" simulates an unreadable uptime
            return -1;
        }
        *seconds = static_cast<double>(*v);
        return 0;
    }

    int FsStat(const std::string& path, FsStats* out) override {
        // The longest "[fs MOUNTPOINT]" section that contains the path decides; without one
        // the host's own statistics of the resolved path are used.
        const BoardDescription::Section* best = nullptr;
        size_t best_len = 0;
        for (const auto& s : ctx_->board().Sections()) {
            if (s.name.rfind("fs ", 0) != 0) continue;
            std::string mount = s.name.substr(3);
            while (mount.size() > 1 && mount.back() == '/') mount.pop_back();
            // For example, section "fs /data/" (its trailing slash dropped) contains "/data/log"
            // but not "/database", because the character after "/data" there is 'b'. "fs /"
            // contains every absolute path.
            bool inside = path == mount || (path.rfind(mount, 0) == 0 &&
                                            (mount == "/" || path[mount.size()] == '/'));
            // Because the test is `>=`, the later of two sections naming the same mount point
            // wins.
            if (inside && mount.size() >= best_len) {
                best = &s;
                best_len = mount.size();
            }
        }
        if (best == nullptr) return HostFsStat(ctx_->Real(path), out);
        // Missing sizes default to 1048576 KiB in total, with free space equal to the total,
        // reported in 4096-byte blocks.
        auto total = ctx_->board().GetInt(best->name, "total_kb").value_or(1 << 20);
        auto avail = ctx_->board().GetInt(best->name, "free_kb").value_or(total);
        out->block_size = 4096;
        out->total_bytes = static_cast<uint64_t>(total) * 1024;
        out->free_bytes = static_cast<uint64_t>(avail) * 1024;
        return 0;
    }

    // The call is recorded before its outcome is applied, so failed calls also reach calls.log,
    // e.g. "syscall 401 -> errno 38". The answer word is 1 for flash kind "msys" and 0 for
    // anything else, including the default "redboot".
    int FlashTypeCall(uint32_t* word) override {
        int e = CallOutcome(ctx_->board(), "flash_type_call");
        RecordCall("syscall 401", e);
        if (e != 0) {
            errno = e;
            return -1;
        }
        *word = ctx_->board().GetOr("flash", "kind", "redboot") == "msys" ? 1u : 0u;
        return 0;
    }

    // Recorded together with its argument, e.g. "syscall 405 2 -> 0". Apart from that record it
    // changes no simulated state.
    int MtdDriverBufferCall(int reserve) override {
        int e = CallOutcome(ctx_->board(), "driver_buffer_call");
        RecordCall("syscall 405 " + std::to_string(reserve), e);
        if (e != 0) {
            errno = e;
            return -1;
        }
        return 0;
    }

    // Each opener returns a device when it takes the path. A null result with errno still 0 passes
    // the path to the next opener; a null result with errno set ends the open with -1. A path that
    // neither opener takes goes to OpenPlainDevice.
    int DevOpen(const std::string& path, int flags) override {
        std::unique_ptr<SimDevice> dev;
        for (auto open : {sim::OpenFlashDevice, sim::OpenMdDevice}) {
            errno = 0;
            dev = open(*ctx_, path, flags);
            if (dev) break;
            if (errno != 0) return -1;
        }
        if (!dev) dev = sim::OpenPlainDevice(*ctx_, path, flags);
        return Adopt(std::move(dev));
    }

    int NetSocket() override { return Adopt(sim::OpenNetSocket(*ctx_)); }

    ssize_t DevRead(int fd, void* buf, size_t len) override {
        SimDevice* d = Find(fd);
        return d ? d->Read(buf, len) : -1;
    }
    ssize_t DevWrite(int fd, const void* buf, size_t len) override {
        SimDevice* d = Find(fd);
        return d ? d->Write(buf, len) : -1;
    }
    off_t DevSeek(int fd, off_t offset, int whence) override {
        SimDevice* d = Find(fd);
        return d ? d->Seek(offset, whence) : -1;
    }
    int DevIoctl(int fd, unsigned long request, void* arg) override {
        SimDevice* d = Find(fd);
        return d ? d->Ioctl(request, arg) : -1;
    }
    // Erasing the entry destroys the device object. Closing the same number a second time fails
    // with EBADF.
    int DevClose(int fd) override {
        if (devices_.erase(fd) == 0) {
            errno = EBADF;
            return -1;
        }
        return 0;
    }

private:
    // The device picks its own number. A null device, from a failed open, gives -1 and leaves
    // errno as the opener set it. An entry already under that number would be replaced.
    int Adopt(std::unique_ptr<SimDevice> dev) {
        if (!dev) return -1;
        int fd = dev->fd();
        devices_[fd] = std::move(dev);
        return fd;
    }

    SimDevice* Find(int fd) {
        auto it = devices_.find(fd);
        if (it == devices_.end()) {
            errno = EBADF;
            return nullptr;
        }
        return it->second.get();
    }

    // Appends one line to the context's call record, ending in "-> 0" on success or "-> errno N"
    // on failure.
    void RecordCall(const std::string& what, int err) {
        ctx_->Record(what + (err == 0 ? " -> 0" : " -> errno " + std::to_string(err)));
    }

    // Holds the board description and the root for the backend's lifetime, and is passed to every
    // opener as *ctx_.
    std::unique_ptr<SimContext> ctx_;
    // Ordered by descriptor number. An entry lives from Adopt until DevClose or until the backend
    // is destroyed.
    std::map<int, std::unique_ptr<SimDevice>> devices_;
};

}  // namespace

// A description that cannot be read or parsed gives null, and BoardDescription::Load puts the path
// and the reason in *error. Otherwise the parsed board moves into the new SimContext.
std::unique_ptr<Platform> MakeSimulatorBackend(const std::string& root,
                                               const std::string& desc_path, std::string* error) {
    BoardDescription board;
    if (!board.Load(desc_path, error)) return nullptr;
    return std::make_unique<SimulatorPlatform>(
        std::make_unique<SimContext>(root, desc_path, std::move(board)));
}

}  // namespace orbo::platform::internal
