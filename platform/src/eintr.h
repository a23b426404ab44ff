// Internal: retrying a system call that a signal interrupted.
#pragma once

#include <cerrno>

namespace orbo::platform::internal {

// Calls `call` again for as long as it fails with EINTR, and returns its last result. A signal
// handler installed without SA_RESTART makes blocking calls (open of a FIFO or device, read,
// write, ioctl, fsync) fail with EINTR although nothing went wrong. Never use it for close(2):
// on Linux the descriptor is released even when close reports EINTR, and a second close could
// close a descriptor another thread has just been given.
template <typename Call>
auto RetryOnEintr(Call&& call) -> decltype(call()) {
    for (;;) {
        auto r = call();
        if (!(r == -1 && errno == EINTR)) return r;
    }
}

}  // namespace orbo::platform::internal
