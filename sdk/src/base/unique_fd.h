// Internal: small owners for file descriptors and FILE* streams, and line readers.
#pragma once

#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "orbo/unique_fd.h"

namespace orbo::sdk {

// Descriptors: the platform's one owner.
using orbo::UniqueFd;

class UniqueFile {
  public:
    UniqueFile() = default;
    explicit UniqueFile(FILE* f) : f_(f) {}
    ~UniqueFile() { reset(); }
    UniqueFile(UniqueFile&& o) noexcept : f_(o.release()) {}
    UniqueFile& operator=(UniqueFile&& o) noexcept {
        if (this != &o) reset(o.release());
        return *this;
    }
    UniqueFile(const UniqueFile&) = delete;
    UniqueFile& operator=(const UniqueFile&) = delete;

    FILE* get() const { return f_; }
    explicit operator bool() const { return f_ != nullptr; }
    FILE* release() { return std::exchange(f_, nullptr); }
    void reset(FILE* f = nullptr) {
        if (f_) std::fclose(f_);
        f_ = f;
    }
    // Closes now and reports whether the close succeeded.
    bool close() {
        if (!f_) return true;
        bool ok = std::fclose(f_) == 0;
        f_ = nullptr;
        return ok;
    }

  private:
    FILE* f_ = nullptr;
};

// Reads lines of any length from a stream; each line keeps its line end ("\n") when it has one.
class LineReader {
  public:
    explicit LineReader(FILE* f) : f_(f) {}
    ~LineReader() { std::free(buf_); }
    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;

    // The next line in *line (valid until the next call). False at end of input or on error;
    // error() tells which.
    bool Next(const char** line, size_t* len) {
        ssize_t n = ::getline(&buf_, &cap_, f_);
        if (n < 0) return false;
        *line = buf_;
        *len = static_cast<size_t>(n);
        return true;
    }
    bool error() const { return std::ferror(f_) != 0; }

  private:
    FILE* f_;
    char* buf_ = nullptr;
    size_t cap_ = 0;
};

// Reads a stream to its end in lines as LineReader does, in large blocks: for the files that are
// read whole (the account files hold tens of thousands of lines). It reads ahead, so the stream
// is left past the last line returned and is not to be read further.
class BlockLineReader {
  public:
    explicit BlockLineReader(FILE* f) : f_(f) {}
    BlockLineReader(const BlockLineReader&) = delete;
    BlockLineReader& operator=(const BlockLineReader&) = delete;

    bool Next(const char** line, size_t* len) {
        for (;;) {
            const char* start = buf_.data() + pos_;
            if (const void* nl = std::memchr(start, '\n', end_ - pos_); nl != nullptr) {
                *line = start;
                *len = static_cast<size_t>(static_cast<const char*>(nl) - start) + 1;
                pos_ += *len;
                return true;
            }
            if (at_end_) {
                if (pos_ == end_) return false;
                *line = start;
                *len = end_ - pos_;
                pos_ = end_;
                return true;
            }
            // The unfinished line goes to the front; the buffer grows only for a line longer
            // than it.
            std::memmove(buf_.data(), start, end_ - pos_);
            end_ -= pos_;
            pos_ = 0;
            if (end_ == buf_.size()) buf_.resize(buf_.empty() ? kBlock : 2 * buf_.size());
            const size_t n = std::fread(buf_.data() + end_, 1, buf_.size() - end_, f_);
            end_ += n;
            if (n == 0) at_end_ = true;
        }
    }
    bool error() const { return std::ferror(f_) != 0; }

  private:
    static constexpr size_t kBlock = 64 * 1024;
    FILE* f_;
    std::string buf_;
    size_t pos_ = 0;
    size_t end_ = 0;
    bool at_end_ = false;
};

}  // namespace orbo::sdk
