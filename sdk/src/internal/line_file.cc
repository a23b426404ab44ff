// Internal: creating files and re-reading sources for the line operations.
#include "internal/line_file.h"

#include "internal/file_rewrite.h"
#include "oblib_error.h"

namespace orbo::sdk {

int CreateFileWith(const std::string& real_path, std::string_view content) {
    FileRewrite rw(real_path);
    int code = rw.CreateTempForNewFile();
    if (code == 0) code = rw.Write(content.data(), content.size());
    if (code == 0) code = rw.Commit();
    return code;
}

int RewindSource(FILE* f) {
    std::clearerr(f);
    return std::fseek(f, 0, SEEK_SET) == 0 ? 0 : ERR_IO_FAILED;
}

}  // namespace orbo::sdk
