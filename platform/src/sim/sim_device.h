// Internal: simulated devices. The simulator backend opens every device through a factory that
// knows its kind (flash partition, md array, network socket); a device without a simulated
// kind is its plain backing file under the root.
#pragma once

#include <memory>
#include <string>
#include <sys/types.h>

#include "orbo/board_desc.h"

namespace orbo::platform::sim {

// What every simulated device can reach: the root, the board description (which devices may
// change and save, for example a resized partition or a new MTU), and the call record.
class SimContext {
public:
    SimContext(std::string root, std::string desc_path, BoardDescription board)
        : root_(std::move(root)), desc_path_(std::move(desc_path)), board_(std::move(board)) {}

    const std::string& root() const { return root_; }
    const BoardDescription& board() const { return board_; }
    BoardDescription& mutable_board() { return board_; }
    // Writes the description back (after a device changed the board's state). -1 on failure.
    int SaveBoard();
    // The real path of an appliance path (sysroot::Resolve: the simulator's root is the
    // system root).
    std::string Real(const std::string& path) const;
    // Appends one line to <root>/orbosim/calls.log.
    void Record(const std::string& line) const;

private:
    std::string root_;
    std::string desc_path_;
    BoardDescription board_;
};

class SimDevice {
public:
    virtual ~SimDevice() = default;
    // The descriptor handed to the caller (a real descriptor the device owns).
    virtual int fd() const = 0;
    virtual ssize_t Read(void* buf, size_t len) = 0;
    virtual ssize_t Write(const void* buf, size_t len) = 0;
    virtual off_t Seek(off_t offset, int whence) = 0;
    virtual int Ioctl(unsigned long request, void* arg) = 0;
};

// Factories. Each returns null with errno set when the device cannot be opened, or null with
// errno 0 when `path` is not a device of its kind.
std::unique_ptr<SimDevice> OpenPlainDevice(SimContext& ctx, const std::string& path, int flags);
std::unique_ptr<SimDevice> OpenFlashDevice(SimContext& ctx, const std::string& path, int flags);
std::unique_ptr<SimDevice> OpenMdDevice(SimContext& ctx, const std::string& path, int flags);
std::unique_ptr<SimDevice> OpenNetSocket(SimContext& ctx);

}  // namespace orbo::platform::sim
