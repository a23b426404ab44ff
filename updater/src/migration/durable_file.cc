// Whole-file reads and durable replacements.
#include "migration/durable_file.h"

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>

#include "orbo/durable.h"
#include "orbo/unique_fd.h"

// Reads in 8 KiB chunks until read returns 0, retrying a read cut short by a signal; *pText is
// assigned only on success, so a failed read leaves the caller's string as it was.
bool UPDTReadWholeFile(const std::string& path, std::string* pText) {
    orbo::UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) return false;
    std::string text;
    char buf[8192];
    for (;;) {
        ssize_t n = read(fd.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;
        text.append(buf, static_cast<size_t>(n));
    }
    *pText = std::move(text);
    return true;
}

int UPDTReplaceFile(const std::string& path, const std::string& text, const struct stat& like) {
    // mkostemp fills in the six X characters in place, hence the mutable copy; the file lies in
    // the path's own directory, which keeps the rename within one file system.
    std::string temp = path + ".XXXXXX";
    orbo::UniqueFd fd(mkostemp(temp.data(), O_CLOEXEC));
    if (!fd.valid()) return -1;
    bool ok = true;
    for (size_t done = 0; ok && done < text.size();) {
        ssize_t n = write(fd.get(), text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // A write of zero bytes counts as a failure, so the loop cannot spin.
        ok = n > 0;
        if (ok) done += static_cast<size_t>(n);
    }
    ok = ok && fsync(fd.get()) == 0;
    // The owner first: a change of owner may clear the set-id bits of the mode.
    if (ok && fchown(fd.get(), like.st_uid, like.st_gid) != 0 && errno != EPERM) ok = false;
    ok = ok && fchmod(fd.get(), like.st_mode & 07777) == 0;
    // Releasing before close lets a close error fail the replacement without UniqueFd closing it
    // again.
    if (ok) ok = close(fd.release()) == 0;
    if (!ok || orbo::platform::RenameDurably(temp, path) != 0) {
        int saved = errno;
        unlink(temp.c_str());
        errno = saved;
        return -1;
    }
    return 0;
}
