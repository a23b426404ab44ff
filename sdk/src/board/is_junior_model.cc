// ORBOIsJuniorModel: whether the board is a junior (small) model.
#include <cstdio>
#include <cstring>

#include "base/error.h"
#include "base/path.h"
#include "base/unique_fd.h"
#include "oblib_file.h"
#include "orbo_board.h"

extern "C" int ORBOIsJuniorModel(void) {
    return orbo::sdk::Guarded(0, [&]() -> int {
        char unique[100];
        if (OBLIBFileGetKeyValue("/etc.defaults/orboinfo.conf", "unique", unique, sizeof unique,
                                 0) <= 0) {
            return 0;
        }
        size_t len = std::strlen(unique);
        // A value shorter than six characters gives 0 at once, without checking the hardware
        // version.
        if (len < 6) return 0;
        static constexpr char kDebug[] = "sdkdebug";
        static constexpr char kJunior[] = "_junior";
        // A value that starts with "sdkdebug" counts as junior, and so does one that ends in
        // "_junior", such as "x_junior". The sizeof minus 1 leaves out each literal's NUL.
        if (std::strncmp(unique, kDebug, sizeof kDebug - 1) == 0) return 1;
        if (len >= sizeof kJunior - 1 &&
            std::strcmp(unique + len - (sizeof kJunior - 1), kJunior) == 0) {
            return 1;
        }
        // Otherwise the kernel's hardware version decides. The "e" in the mode opens the file
        // close-on-exec.
        orbo::sdk::UniqueFile f(
            std::fopen(orbo::sdk::RealPath("/proc/sys/kernel/orbo_hw_version").c_str(), "re"));
        if (!f) return 0;
        char line[100];
        if (std::fgets(line, sizeof line, f.get()) == nullptr) return 0;
        size_t n = std::strlen(line);
        // The line end is dropped so that a version such as "r2-j\n" is judged by its last two
        // characters, "-j".
        if (n > 0 && line[n - 1] == '\n') line[--n] = '\0';
        return n >= 2 && line[n - 2] == '-' && line[n - 1] == 'j' ? 1 : 0;
    });
}
