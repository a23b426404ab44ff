// What a writer killed between the renames of a set of files replaced as one change leaves
// behind: the set's record (naming each file, its new version beside it and the file as it was
// when the change was decided), the files already renamed holding their new content, and the
// others still old with their new versions beside them.
#pragma once

#include <sys/stat.h>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "temp_root.h"

namespace orbo::test {

struct CutFile {
    std::string path;  // appliance path
    std::string old_text;
    std::string new_text;
    bool renamed;  // already replaced when the writer died
};

// The new version of the i-th file of a set sits beside it as "<file>.Cut00i" (six letters or
// digits, as a temporary file name's own suffix).
inline std::string Suffix(size_t i) {
    std::string n = std::to_string(i % 1000);
    return "Cut" + std::string(3 - n.size(), '0') + n;
}

inline void LeaveCutFileSet(const TempRoot& root, const std::string& record,
                            const std::vector<CutFile>& files) {
    std::string text = "orbo file set 1\n";
    for (size_t i = 0; i < files.size(); ++i) {
        const CutFile& f = files[i];
        root.Write(f.path, f.old_text);
        struct stat st {};
        ASSERT_EQ(stat(root.Path(f.path).c_str(), &st), 0) << f.path;
        const std::string suffix = Suffix(i);
        text += suffix + " " + std::to_string(st.st_ino) + " " + std::to_string(st.st_size) + " " +
                std::to_string(st.st_mtim.tv_sec) + " " + std::to_string(st.st_mtim.tv_nsec) + " " +
                f.path + "\n";
        root.Write(f.path + "." + suffix, f.new_text);
    }
    root.Write(record, text + "end\n");
    for (size_t i = 0; i < files.size(); ++i) {
        if (!files[i].renamed) continue;
        const std::string suffix = Suffix(i);
        std::filesystem::rename(root.Path(files[i].path + "." + suffix), root.Path(files[i].path));
    }
}

}  // namespace orbo::test
