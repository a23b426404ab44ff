// Internal: small owners for file descriptors and FILE* streams, and a line reader.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <unistd.h>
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

}  // namespace orbo::sdk
