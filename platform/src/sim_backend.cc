// The simulator backend: answers from the board description in the system root and records
// the kernel calls it receives in <root>/orbosim/calls.log, so tests can see them.
#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/statvfs.h>
#include <unistd.h>

#include "backends.h"
#include "orbo/sysroot.h"

namespace orbo::platform::internal {
namespace {

// Reads a call's behaviour: "present" (the default), "absent" (ENOSYS) or "errno N".
// Returns 0 when the call succeeds, else the errno to fail with.
int CallOutcome(const BoardDescription& board, const std::string& key) {
    std::string v = board.GetOr("kernel", key, "present");
    if (v == "present") return 0;
    if (v == "absent") return ENOSYS;
    if (v.rfind("errno", 0) == 0) {
        auto n = ParseInt(v.substr(5));
        if (n && *n > 0) return static_cast<int>(*n);
    }
    return EINVAL;
}

class SimulatorPlatform final : public Platform {
public:
    SimulatorPlatform(std::string root, BoardDescription board)
        : root_(std::move(root)), board_(std::move(board)) {}

    const char* Name() const override { return "simulator"; }
    const BoardDescription* Board() const override { return &board_; }

    void Log(int priority, const char* text) override { WriteLog(priority, text); }

    int Uptime(double* seconds) override {
        auto v = board_.GetInt("kernel", "uptime");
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
        for (const auto& s : board_.Sections()) {
            if (s.name.rfind("fs ", 0) != 0) continue;
            std::string mount = s.name.substr(3);
            while (mount.size() > 1 && mount.back() == '/') mount.pop_back();
            bool inside = path == mount || (path.rfind(mount, 0) == 0 &&
                                            (mount == "/" || path[mount.size()] == '/'));
            if (inside && mount.size() >= best_len) {
                best = &s;
                best_len = mount.size();
            }
        }
        if (best == nullptr) {
            struct statvfs st {};
            if (statvfs(sysroot::Resolve(path).c_str(), &st) != 0) return -1;
            out->block_size = st.f_frsize;
            out->total_bytes = static_cast<uint64_t>(st.f_blocks) * st.f_frsize;
            out->free_bytes = static_cast<uint64_t>(st.f_bavail) * st.f_frsize;
            return 0;
        }
        auto total = board_.GetInt(best->name, "total_kb").value_or(1 << 20);
        auto avail = board_.GetInt(best->name, "free_kb").value_or(total);
        out->block_size = 4096;
        out->total_bytes = static_cast<uint64_t>(total) * 1024;
        out->free_bytes = static_cast<uint64_t>(avail) * 1024;
        return 0;
    }

    int FlashTypeCall(uint32_t* word) override {
        int e = CallOutcome(board_, "flash_type_call");
        Record("syscall 401", e);
        if (e != 0) {
            errno = e;
            return -1;
        }
        *word = board_.GetOr("flash", "kind", "redboot") == "msys" ? 1u : 0u;
        return 0;
    }

    int MtdDriverBufferCall(int reserve) override {
        int e = CallOutcome(board_, "driver_buffer_call");
        Record("syscall 405 " + std::to_string(reserve), e);
        if (e != 0) {
            errno = e;
            return -1;
        }
        return 0;
    }

private:
    // Appends "<what> -> 0" or "<what> -> errno N" to the call record.
    void Record(const std::string& what, int err) {
        std::string line = what + (err == 0 ? " -> 0\n" : " -> errno " + std::to_string(err) + "\n");
        std::string path = root_ + "/orbosim/calls.log";
        int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0) return;
        ssize_t ignored = write(fd, line.data(), line.size());
        (void)ignored;
        close(fd);
    }

    std::string root_;
    BoardDescription board_;
};

}  // namespace

std::unique_ptr<Platform> MakeSimulatorBackend(const std::string& root,
                                               const std::string& desc_path, std::string* error) {
    BoardDescription board;
    if (!board.Load(desc_path, error)) return nullptr;
    return std::make_unique<SimulatorPlatform>(root, std::move(board));
}

}  // namespace orbo::platform::internal
