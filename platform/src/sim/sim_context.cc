// Internal: the simulator's shared context, and the plain device (a backing file).
#include <cerrno>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "orbo/sysroot.h"
#include "sim_device.h"

namespace orbo::platform::sim {

int SimContext::SaveBoard() {
    std::string error;
    if (!board_.Save(desc_path_, &error)) {
        errno = EIO;
        return -1;
    }
    return 0;
}

std::string SimContext::Real(const std::string& path) const { return sysroot::Resolve(path); }

void SimContext::Record(const std::string& line) const {
    std::string text = line + "\n";
    int fd = open(Real("/orbosim/calls.log").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC,
                  0644);
    if (fd < 0) return;
    ssize_t ignored = write(fd, text.data(), text.size());
    (void)ignored;
    close(fd);
}

namespace {

// A device without a simulated kind: its backing file under the root; requests are not
// understood (ENOTTY), as for a regular file.
class PlainDevice final : public SimDevice {
public:
    explicit PlainDevice(int fd) : fd_(fd) {}
    ~PlainDevice() override { close(fd_); }
    int fd() const override { return fd_; }
    ssize_t Read(void* buf, size_t len) override { return read(fd_, buf, len); }
    ssize_t Write(const void* buf, size_t len) override { return write(fd_, buf, len); }
    off_t Seek(off_t offset, int whence) override { return lseek(fd_, offset, whence); }
    int Ioctl(unsigned long /*request*/, void* /*arg*/) override {
        errno = ENOTTY;
        return -1;
    }

private:
    int fd_;
};

}  // namespace

std::unique_ptr<SimDevice> OpenPlainDevice(SimContext& ctx, const std::string& path, int flags) {
    int fd = open(ctx.Real(path).c_str(), flags | O_CLOEXEC, 0644);
    if (fd < 0) return nullptr;
    return std::make_unique<PlainDevice>(fd);
}

}  // namespace orbo::platform::sim
