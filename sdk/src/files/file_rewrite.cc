// Internal: replacing a file through a temporary file and a rename.
#include "files/file_rewrite.h"

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>

#include "base/error.h"
#include "oblib_error.h"
#include "orbo/durable.h"

namespace orbo::sdk {
namespace {

constexpr size_t kPathMax = 4096;
// The streams' buffers: room for a settings file of this size, read and written whole; a larger
// file goes through the largest buffer in pieces.
constexpr size_t kSmallestBuffer = 4096;
constexpr size_t kLargestBuffer = 1 << 20;

size_t BufferFor(off_t size) {
    // One byte more than the old file, so that reading it whole leaves room to find its end.
    const size_t want = size > 0 ? static_cast<size_t>(size) + 1 : 0;
    return want < kSmallestBuffer ? kSmallestBuffer : want > kLargestBuffer ? kLargestBuffer : want;
}

mode_t CurrentUmask() {
    mode_t m = umask(0);
    umask(m);
    return m;
}

}  // namespace

FileRewrite::~FileRewrite() {
    if (!committed_) Abandon();
}

int FileRewrite::OpenSource() {
    FILE* f = std::fopen(path_.c_str(), "re");
    if (f == nullptr) {
        source_errno_ = errno;
        return ERR_OPEN_FAILED;
    }
    source_.reset(f);
    if (fstat(fileno(f), &st_) != 0) return ERR_STAT_FAILED;
    if (S_ISDIR(st_.st_mode)) return ERR_OPEN_FAILED;
    // A buffer of the stream's own that holds the whole file (the stream then need not look at
    // the file for a size of its own).
    const size_t size = BufferFor(st_.st_size);
    source_buffer_ = std::make_unique_for_overwrite<char[]>(size);
    setvbuf(f, source_buffer_.get(), _IOFBF, size);
    have_source_ = true;
    return 0;
}

int FileRewrite::CreateTemp() {
    return MakeTemp(st_.st_mode & 07777);
}

int FileRewrite::CreateTempForNewFile() {
    return CreateTempForNewFile(0666);
}

int FileRewrite::CreateTempForNewFile(mode_t mode) {
    have_source_ = false;
    return MakeTemp(mode & ~CurrentUmask());
}

int FileRewrite::MakeTemp(mode_t mode) {
    if (path_.size() + 8 > kPathMax) return ERR_OPEN_FAILED;
    temp_path_ = path_ + ".XXXXXX";
    int fd = mkostemp(temp_path_.data(), O_CLOEXEC);
    if (fd < 0) {
        temp_path_.clear();
        return ERR_OPEN_FAILED;
    }
    FILE* f = fdopen(fd, "w");
    if (f == nullptr) {
        ::close(fd);
        unlink(temp_path_.c_str());
        temp_path_.clear();
        return ERR_OPEN_FAILED;
    }
    temp_.reset(f);  // owned first: a failed allocation below still removes the file
    mode_ = mode;
    // Sized like the old file, so that the new content goes out in one write when it is synced.
    const size_t size = BufferFor(have_source_ ? st_.st_size + 1024 : 0);
    temp_buffer_ = std::make_unique_for_overwrite<char[]>(size);
    setvbuf(f, temp_buffer_.get(), _IOFBF, size);
    return 0;
}

int FileRewrite::Write(const char* data, size_t len) {
    if (len == 0) return 0;
    if (std::fwrite(data, 1, len, temp_.get()) != len) return ERR_WRITE_FAILED;
    last_written_ = data[len - 1];
    synced_ = false;
    return 0;
}

int FileRewrite::StartLine() {
    return last_written_ == '\n' ? 0 : Write("\n", 1);
}

int FileRewrite::Sync() {
    FILE* f = temp_.get();
    if (f == nullptr || std::fflush(f) != 0 || fsync(fileno(f)) != 0) return ERR_WRITE_FAILED;
    synced_ = true;
    return 0;
}

void FileRewrite::StartWriteback() {
    FILE* f = temp_.get();
    if (f == nullptr || std::fflush(f) != 0) return;
    sync_file_range(fileno(f), 0, 0, SYNC_FILE_RANGE_WRITE);
}

int FileRewrite::Prepare() {
    if (prepared_) return 0;
    FILE* f = temp_.get();
    if (f == nullptr) return ERR_WRITE_FAILED;
    int fd = fileno(f);
    if (!synced_ && (std::fflush(f) != 0 || fsync(fd) != 0)) return ERR_WRITE_FAILED;
    // The old file's owner and group, unless the new file already has them.
    struct stat now {};
    if (have_source_ &&
        (fstat(fd, &now) != 0 || now.st_uid != st_.st_uid || now.st_gid != st_.st_gid) &&
        fchown(fd, st_.st_uid, st_.st_gid) != 0)
        return ERR_WRITE_FAILED;
    if (fchmod(fd, mode_) != 0) return ERR_WRITE_FAILED;
    if (!temp_.close()) return ERR_WRITE_FAILED;
    prepared_ = true;
    return 0;
}

int FileRewrite::Commit() {
    if (int code = Prepare(); code != 0) return code;
    if (platform::RenameDurably(temp_path_, path_) != 0) return ERR_RENAME_FAILED;
    committed_ = true;
    temp_path_.clear();
    return 0;
}

void FileRewrite::HandOver() {
    committed_ = true;
    temp_path_.clear();
}

void FileRewrite::Abandon() {
    temp_.reset();
    if (!temp_path_.empty()) {
        unlink(temp_path_.c_str());
        temp_path_.clear();
    }
}

int FinishCountedRewrite(FileRewrite& rw, int code, int changes) {
    if (code == 0 && changes == 0) {
        rw.Abandon();
        OBLIB_SET_ERROR(ERR_KEY_NOT_FOUND);
        return 0;
    }
    if (code == 0) code = rw.Commit();
    if (code != 0) {
        OBLIB_SET_ERROR(code);
        return -1;
    }
    return changes;
}

}  // namespace orbo::sdk
