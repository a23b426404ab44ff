// Every operation that rewrites a file syncs the file's folder after the rename, so that a
// completed rewrite survives a power cut.
#include <filesystem>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "fsync_log.h"
#include "oblib_file.h"
#include "oblib_file_line.h"
#include "oblib_string.h"
#include "temp_root.h"

namespace {

using orbo::test::TakeSyncedFolders;
using orbo::test::TempRoot;

// `call` receives `file` and returns a value of at least 0 on success.
struct RewriteCase {
    const char* name;
    const char* file;  // the appliance path the operation rewrites
    int (*call)(const char* file);
};

// SettingsUnderLock ignores the path it is given and writes its own settings file, which is why
// that case names /etc/orboinfo.conf.
const RewriteCase kRewrites[] = {
    {"SetKeyValue", "/etc/test.conf",
     [](const char* f) { return OBLIBFileSetKeyValue(f, "name", "new", nullptr); }},
    {"RemoveKey", "/etc/test.conf", [](const char* f) { return OBLIBFileRemoveKey(f, "name"); }},
    {"SettingsUnderLock", "/etc/orboinfo.conf",
     [](const char*) { return ORBOINFOSetKeyValue("name", "new"); }},
    {"SetLine", "/etc/test.conf",
     [](const char* f) { return OBLIBFileSetLine(f, "name=", "name=new", 0); }},
    {"AddLineBefore", "/etc/test.conf",
     [](const char* f) { return OBLIBFileAddLine(f, "name=", "first=1", 0); }},
    {"ReplaceSubStr", "/etc/test.conf",
     [](const char* f) { return OBLIBFileReplaceSubStr(f, "old", "new"); }},
    {"SetSection", "/etc/test.conf",
     [](const char* f) {
         // The hash holds a single entry and is freed whatever the call returns.
         OBLIBSzHash* h = OBLIBSzHashAlloc(0);
         OBLIBSzHashSetValue(&h, "k", "v");
         int r = ErrOBLIBFileSetSection(f, "s", nullptr, h, nullptr);
         OBLIBSzHashFree(h);
         return r;
     }},
};

void PrintTo(const RewriteCase& c, std::ostream* os) {
    *os << c.name;
}

class FileRewriteDurability : public testing::TestWithParam<RewriteCase> {};

// The content gives every operation something to change: the key `name`, the substring `old`, and
// section `s`. The first TakeSyncedFolders discards syncs made while writing the file, so only the
// call's own syncs are counted, and exactly one folder must appear.
TEST_P(FileRewriteDurability, SyncsTheFolderAfterTheRename) {
    const RewriteCase& c = GetParam();
    TempRoot root;
    root.Write(c.file, "name=\"old\"\n[s]\nk=old\n");
    const std::string before = root.Read(c.file);
    TakeSyncedFolders();
    ASSERT_GE(c.call(c.file), 0);
    ASSERT_NE(root.Read(c.file), before);
    // canonical resolves links, so the expected folder matches the path the library actually
    // synced.
    const std::string folder = std::filesystem::canonical(root.Path(c.file)).parent_path().string();
    EXPECT_EQ(TakeSyncedFolders(), std::vector<std::string>{folder});
}

INSTANTIATE_TEST_SUITE_P(Operations, FileRewriteDurability, testing::ValuesIn(kRewrites),
                         [](const testing::TestParamInfo<RewriteCase>& i) { return i.param.name; });

}  // namespace
