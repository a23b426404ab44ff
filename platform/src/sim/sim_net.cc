// Internal: the simulated network control socket (interfaces not simulated yet: every request
// is refused as by a kernel without network devices).
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "sim_device.h"

namespace orbo::platform::sim {
namespace {

class NoNetSocket final : public SimDevice {
public:
    explicit NoNetSocket(int fd) : fd_(fd) {}
    ~NoNetSocket() override { close(fd_); }
    int fd() const override { return fd_; }
    ssize_t Read(void*, size_t) override { return Fail(); }
    ssize_t Write(const void*, size_t) override { return Fail(); }
    off_t Seek(off_t, int) override { return Fail(); }
    int Ioctl(unsigned long, void*) override { return Fail(); }

private:
    static int Fail() {
        errno = ENODEV;
        return -1;
    }
    int fd_;
};

}  // namespace

std::unique_ptr<SimDevice> OpenNetSocket(SimContext& /*ctx*/) {
    int fd = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (fd < 0) return nullptr;
    return std::make_unique<NoNetSocket>(fd);
}

}  // namespace orbo::platform::sim
