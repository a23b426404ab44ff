// Key/value settings files: reading, setting, removing and comparing keys.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "file_size_limit.h"
#include "oblib_error.h"
#include "oblib_file.h"
#include "temp_root.h"

namespace {

using orbo::test::TempRoot;
using orbo::test::WithFileSizeLimit;

// Every file name in a folder, for checking that no temporary file is left behind.
std::vector<std::string> Names(const std::string& dir) {
    // The names are sorted so that comparisons do not depend on directory order.
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

struct GetCase {
    const char* name;
    const char* file;
    const char* key;
    int result;         // expected return value
    const char* value;  // expected value when result > 0
};

class KeyValueGet : public testing::TestWithParam<GetCase> {};

// The buffer is prefilled with "untouched" to show that a miss writes nothing. A hit returns the
// value's length plus its terminating null.
TEST_P(KeyValueGet, ReadsTheFirstMatchingLine) {
    const GetCase& c = GetParam();
    TempRoot root;
    root.Write("/etc/test.conf", c.file);
    char value[64] = "untouched";
    OBLIBLastErrorSetCode(0);
    int r = OBLIBFileGetKeyValue("/etc/test.conf", c.key, value, sizeof value, 0);
    EXPECT_EQ(r, c.result);
    if (r > 0) {
        EXPECT_STREQ(value, c.value);
        EXPECT_EQ(static_cast<size_t>(r), std::strlen(c.value) + 1);
    } else {
        EXPECT_STREQ(value, "untouched");
        EXPECT_EQ(OBLIBLastErrorGet(), ERR_KEY_NOT_FOUND);
    }
}

// Only a `#` or `;` at the very start of a line marks a comment. Leading `=` and blank characters
// are skipped before the key. A bare empty value counts as missing, but a quoted empty value gives
// 1. The first matching line decides even when it has no value. Only the outer pair of quotes is
// removed: `"a"b"` becomes `a"b`, which returns 4.
INSTANTIATE_TEST_SUITE_P(
    Syntax, KeyValueGet,
    testing::Values(GetCase{"Bare", "a=1\nkey=value\n", "key", 6, "value"},
                    GetCase{"QuotedKeyAndValue", "\"key\"=\"value\"\n", "key", 6, "value"},
                    GetCase{"BlanksAroundKeyAndEquals", "  key \t=  value  \n", "key", 6, "value"},
                    GetCase{"BlanksInsideQuotesStay", "key=\" v \"\n", "key", 4, " v "},
                    GetCase{"CommentHash", "#key=1\n", "key", 0, nullptr},
                    GetCase{"CommentSemicolon", ";key=1\nkey=2\n", "key", 2, "2"},
                    GetCase{"IndentedHashIsNotAComment", " #key=1\n", "#key", 2, "1"},
                    GetCase{"EmptyQuotedValue", "key=\"\"\n", "key", 1, ""},
                    GetCase{"NothingAfterEquals", "key=\n", "key", 0, nullptr},
                    GetCase{"NoEqualsSign", "key\n", "key", 0, nullptr},
                    GetCase{"FirstLineWithoutValueDecides", "key=\nkey=later\n", "key", 0, nullptr},
                    GetCase{"OnlyOnePairOfQuotesRemoved", "key=\"a\"b\"\n", "key", 4, "a\"b"},
                    GetCase{"SingleQuoteStays", "key=\"\n", "key", 2, "\""},
                    GetCase{"FurtherEqualsBelongToValue", "key=a=b\n", "key", 4, "a=b"},
                    GetCase{"CaseSensitive", "KEY=1\n", "key", 0, nullptr},
                    GetCase{"FirstOfSeveral", "key=1\nkey=2\n", "key", 2, "1"},
                    GetCase{"LastLineWithoutNewline", "a=1\nkey=end", "key", 4, "end"},
                    GetCase{"CrLfLineEnds", "key=\"v\"\r\n", "key", 2, "v"},
                    GetCase{"LeadingEqualsSkipped", "=key=v\n", "key", 2, "v"},
                    GetCase{"LeadingEqualsAndBlanksSkipped", "== \tkey=v\n", "key", 2, "v"},
                    GetCase{"QuotedKeyAfterBlanks", "other=key\n  \"key\" = v\n", "key", 2, "v"},
                    GetCase{"BlankInsideTheKeysQuotes", "\" k\"=v\n", " k", 2, "v"},
                    GetCase{"KeyWithAnOpenQuote", "\"k=v\n", "\"k", 2, "v"},
                    GetCase{"MissingKey", "a=1\n", "key", 0, nullptr}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// A null buffer with size 0 returns the size needed, 6. Five bytes are too few, so the call
// returns -1 and leaves the buffer as it was. Six bytes fit exactly.
TEST(KeyValue, SizeQueryAndSmallBuffer) {
    TempRoot root;
    root.Write("/etc/test.conf", "key=\"hello\"\n");
    EXPECT_EQ(OBLIBFileGetKeyValue("/etc/test.conf", "key", nullptr, 0, 0), 6);
    char small[5] = {'x', 'x', 'x', 'x', 'x'};
    EXPECT_EQ(OBLIBFileGetKeyValue("/etc/test.conf", "key", small, sizeof small, 0), -1);
    EXPECT_EQ(OBLIBLastErrorGet(), ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(std::string(small, 5), "xxxxx");
    char exact[6];
    EXPECT_EQ(OBLIBFileGetKeyValue("/etc/test.conf", "key", exact, sizeof exact, 0), 6);
    EXPECT_STREQ(exact, "hello");
}

// Both lines are far longer than usual, and the output buffer is sized to exactly the value plus
// its null.
TEST(KeyValue, LongLinesAreReadWhole) {
    TempRoot root;
    std::string big(100000, 'v');
    root.Write("/etc/test.conf", "pad=" + std::string(70000, 'p') + "\nkey=" + big + "\n");
    std::string out(big.size() + 1, '\0');
    EXPECT_EQ(
        OBLIBFileGetKeyValue("/etc/test.conf", "key", out.data(), static_cast<int>(out.size()), 0),
        static_cast<int>(big.size() + 1));
    EXPECT_EQ(out.c_str(), big);
}

// In last-match mode the final `key=` with no value is passed over, and the last line that has a
// value, "2", is taken.
TEST(KeyValue, LastMatchMode) {
    TempRoot root;
    root.Write("/etc/test.conf", "key=1\nkey=2\nkey=\n");
    char v[8];
    EXPECT_EQ(OBLIBFileGetKeyValue("/etc/test.conf", "key", v, sizeof v, OBLIB_KEY_LAST_MATCH), 2);
    EXPECT_STREQ(v, "2");
}

// Every call runs while the array is being built. Besides null arguments, the refused inputs are:
// a format without two `%s`, a format with other conversions, a value containing a newline, and a
// key containing `=`. The error is checked only after the last call.
TEST(KeyValue, BadArgumentsTouchNothing) {
    TempRoot root;
    root.Write("/etc/test.conf", "key=1\n");
    char v[8];
    struct Call {
        int r;
    } calls[] = {
        {OBLIBFileGetKeyValue(nullptr, "key", v, sizeof v, 0)},
        {OBLIBFileGetKeyValue("/etc/test.conf", nullptr, v, sizeof v, 0)},
        {OBLIBFileGetKeyValue("/etc/test.conf", "key", nullptr, 4, 0)},
        {OBLIBFileGetKeyValue("/etc/test.conf", "key", v, -1, 0)},
        {OBLIBFileGetKeyValue("/etc/test.conf", "key", v, sizeof v, -1)},
        {OBLIBFileSetKeyValue(nullptr, "key", "v", nullptr)},
        {OBLIBFileSetKeyValue("/etc/test.conf", nullptr, "v", nullptr)},
        {OBLIBFileSetKeyValue("/etc/test.conf", "key", nullptr, nullptr)},
        {OBLIBFileSetKeyValue("/etc/test.conf", "key", "v", "%s only\n")},
        {OBLIBFileSetKeyValue("/etc/test.conf", "key", "v", "%s=%d\n")},
        {OBLIBFileSetKeyValue("/etc/test.conf", "key", "two\nlines", nullptr)},
        {OBLIBFileSetKeyValue("/etc/test.conf", "k=ey", "v", nullptr)},
        {OBLIBFileRemoveKey(nullptr, "key")},
        {OBLIBFileRemoveKey("/etc/test.conf", nullptr)},
        {ORBOINFOSetKeyValue(nullptr, "v")},
        {ORBOINFOSetKeyValue("key", nullptr)},
    };
    for (size_t i = 0; i < std::size(calls); ++i) {
        EXPECT_EQ(calls[i].r, -1) << "call " << i;
    }
    EXPECT_EQ(OBLIBLastErrorGet(), ERR_BAD_PARAMETERS);
    EXPECT_EQ(root.Read("/etc/test.conf"), "key=1\n");
    EXPECT_FALSE(root.Exists("/etc/orboinfo.conf"));
}

// Only the first matching line is replaced, and it keeps its key text and blanks. With the format
// `%s="%s"`, `  key  = old` becomes `  key  ="new"`. Later lines for the same key are dropped, and
// the comment stays. The file keeps its mode, and no temporary file is left.
TEST(KeyValue, SetReplacesFirstLineInPlaceKeepingItsKeyText) {
    TempRoot root;
    root.Write("/etc/test.conf", "a=1\n  key  = old\nb=2\nkey=x\n\"key\"=y\n# key=comment\n", 0640);
    chown(root.Path("/etc/test.conf").c_str(), 12345, 54321);
    EXPECT_EQ(OBLIBFileSetKeyValue("/etc/test.conf", "key", "new", "%s=\"%s\"\n"), 1);
    EXPECT_EQ(root.Read("/etc/test.conf"), "a=1\n  key  =\"new\"\nb=2\n# key=comment\n");
    struct stat st {};
    ASSERT_EQ(stat(root.Path("/etc/test.conf").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    // chown in this test only works as root, so the owner is checked only then.
    if (geteuid() == 0) {
        EXPECT_EQ(st.st_uid, 12345u);
        EXPECT_EQ(st.st_gid, 54321u);
    }
    EXPECT_EQ(Names(root.Path("/etc")), std::vector<std::string>{"test.conf"});
}

// A file that does not exist is created, and new keys are added at the end. The value `%s%d%%` is
// written as it stands; its six characters make the read return 7.
TEST(KeyValue, SetAppendsAndCreates) {
    TempRoot root;
    EXPECT_EQ(OBLIBFileSetKeyValue("/etc/new.conf", "key", "v", nullptr), 1);
    EXPECT_EQ(root.Read("/etc/new.conf"), "key=v\n");
    EXPECT_EQ(OBLIBFileSetKeyValue("/etc/new.conf", "other", "w", nullptr), 1);
    EXPECT_EQ(root.Read("/etc/new.conf"), "key=v\nother=w\n");
    // A last line without its line end is kept whole; the new line starts on its own.
    root.Write("/etc/open.conf", "a=1");
    EXPECT_EQ(OBLIBFileSetKeyValue("/etc/open.conf", "b", "2", nullptr), 1);
    EXPECT_EQ(root.Read("/etc/open.conf"), "a=1\nb=2\n");
    // Long lines pass through unchanged.
    std::string big = "big=" + std::string(200000, 'z') + "\n";
    root.Write("/etc/big.conf", big + "key=1\n" + big);
    EXPECT_EQ(OBLIBFileSetKeyValue("/etc/big.conf", "key", "2", nullptr), 1);
    EXPECT_EQ(root.Read("/etc/big.conf"), big + "key=2\n" + big);
    // Percent signs in values are written as they are.
    EXPECT_EQ(OBLIBFileSetKeyValue("/etc/new.conf", "fmt", "%s%d%%", "%s=\"%s\"\n"), 1);
    char v[16];
    EXPECT_EQ(OBLIBFileGetKeyValue("/etc/new.conf", "fmt", v, sizeof v, 0), 7);
    EXPECT_STREQ(v, "%s%d%%");
}

// A folder in place of the file and a missing parent folder both fail with ERR_OPEN_FAILED, and
// the parent folder is not created.
TEST(KeyValue, SetFailuresLeaveTheFileAsItWas) {
    TempRoot root;
    // Directory in place of the file.
    std::filesystem::create_directories(root.Path("/etc/dir.conf"));
    EXPECT_EQ(OBLIBFileSetKeyValue("/etc/dir.conf", "k", "v", nullptr), -1);
    EXPECT_EQ(OBLIBLastErrorGet(), ERR_OPEN_FAILED);
    // Missing folder: the file cannot be created.
    EXPECT_EQ(OBLIBFileSetKeyValue("/nowhere/x.conf", "k", "v", nullptr), -1);
    EXPECT_EQ(OBLIBLastErrorGet(), ERR_OPEN_FAILED);
    EXPECT_FALSE(root.Exists("/nowhere"));
}

// The old file is over 5000 bytes, so a limit of 4096 stops the rewrite partway. Both setting and
// removing then fail with ERR_WRITE_FAILED, leave the old file, and leave no temporary file
// behind.
TEST(KeyValue, FullDiskKeepsTheOldFileAndLeavesNoTemporary) {
    TempRoot root;
    std::string old = "a=" + std::string(5000, 'x') + "\nkey=old\n";
    root.Write("/etc/test.conf", old);
    int status = WithFileSizeLimit(4096, [] {
        int r = OBLIBFileSetKeyValue("/etc/test.conf", "key", "new", nullptr);
        return r == -1 && OBLIBLastErrorGet() == ERR_WRITE_FAILED ? 0 : 1;
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(root.Read("/etc/test.conf"), old);
    EXPECT_EQ(Names(root.Path("/etc")), std::vector<std::string>{"test.conf"});
    status = WithFileSizeLimit(4096, [] {
        int r = OBLIBFileRemoveKey("/etc/test.conf", "key");
        return r == -1 && OBLIBLastErrorGet() == ERR_WRITE_FAILED ? 0 : 1;
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(root.Read("/etc/test.conf"), old);
    EXPECT_EQ(Names(root.Path("/etc")), std::vector<std::string>{"test.conf"});
}

// An existing file that cannot be read is never taken for a missing one: setting a key fails
// instead of replacing the whole file with that one key.
TEST(KeyValue, UnreadableFileIsNotReplaced) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to drop to another user";
    TempRoot root;
    // Mode 0222 makes the file write-only for the user the test drops to. The folder is opened to
    // 0777 so that a rewrite by rename would be possible; only the refusal to read keeps the file
    // as it was.
    root.Write("/etc/secret.conf", "a=1\nb=2\n", 0222);
    chmod(root.Path("/etc").c_str(), 0777);
    chmod(root.dir().c_str(), 0755);
    int status = WithFileSizeLimit(RLIM_INFINITY, [] {
        // Distinct return codes show which step failed: 2 for dropping the user, 3 for reading, 4
        // for setting.
        if (setgid(65534) != 0 || setuid(65534) != 0) return 2;
        char v[8];
        if (OBLIBFileGetKeyValue("/etc/secret.conf", "a", v, sizeof v, 0) != -1 ||
            OBLIBLastErrorGet() != ERR_OPEN_FAILED) {
            return 3;
        }
        if (OBLIBFileSetKeyValue("/etc/secret.conf", "c", "3", nullptr) != -1 ||
            OBLIBLastErrorGet() != ERR_OPEN_FAILED) {
            return 4;
        }
        return 0;
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(root.Read("/etc/secret.conf"), "a=1\nb=2\n");
    EXPECT_EQ(Names(root.Path("/etc")), std::vector<std::string>{"secret.conf"});
}

// Both `key=1` and ` key =3` are removed, while the comment and the last line `b`, which has no
// line end, stay. A key that is not present returns 0 with ERR_KEY_NOT_FOUND and leaves the same
// inode, so the file was not rewritten. A missing file returns -1.
TEST(KeyValue, RemoveKey) {
    TempRoot root;
    root.Write("/etc/test.conf", "key=1\na=2\n key =3\n#key=4\nb", 0600);
    EXPECT_EQ(OBLIBFileRemoveKey("/etc/test.conf", "key"), 2);
    EXPECT_EQ(root.Read("/etc/test.conf"), "a=2\n#key=4\nb");
    struct stat before {};
    stat(root.Path("/etc/test.conf").c_str(), &before);
    EXPECT_EQ(before.st_mode & 07777, 0600u);
    EXPECT_EQ(OBLIBFileRemoveKey("/etc/test.conf", "missing"), 0);
    EXPECT_EQ(OBLIBLastErrorGet(), ERR_KEY_NOT_FOUND);
    struct stat after {};
    stat(root.Path("/etc/test.conf").c_str(), &after);
    EXPECT_EQ(before.st_ino, after.st_ino);  // not rewritten
    EXPECT_EQ(root.Read("/etc/test.conf"), "a=2\n#key=4\nb");
    EXPECT_EQ(Names(root.Path("/etc")), std::vector<std::string>{"test.conf"});
    EXPECT_EQ(OBLIBFileRemoveKey("/etc/missing.conf", "key"), -1);
    EXPECT_EQ(OBLIBLastErrorGet(), ERR_OPEN_FAILED);
}

// The comparison ignores case. A missing key counts as equal to the empty string, and a missing
// file gives 0.
TEST(KeyValue, ValueIsComparesIgnoringCase) {
    TempRoot root;
    root.Write("/etc/test.conf", "runsamba=\"YES\"\nempty=\"\"\n");
    EXPECT_EQ(OBLIBFileKeyValueIs("/etc/test.conf", "runsamba", "yes"), 1);
    EXPECT_EQ(OBLIBFileKeyValueIs("/etc/test.conf", "runsamba", "no"), 0);
    EXPECT_EQ(OBLIBFileKeyValueIs("/etc/test.conf", "missing", ""), 1);
    EXPECT_EQ(OBLIBFileKeyValueIs("/etc/test.conf", "empty", ""), 1);
    EXPECT_EQ(OBLIBFileKeyValueIs("/etc/none.conf", "runsamba", "yes"), 0);
}

// Values are written quoted. An existing key is replaced where it is, and a new key is added at
// the end. This call returns 0 on success, whereas OBLIBFileSetKeyValue returns 1.
TEST(KeyValue, SettingsFileWriterQuotesValues) {
    TempRoot root;
    root.Write("/etc/orboinfo.conf", "runsamba=\"yes\"\n");
    EXPECT_EQ(ORBOINFOSetKeyValue("eth0_mtu", "9000"), 0);
    EXPECT_EQ(ORBOINFOSetKeyValue("runsamba", "no"), 0);
    EXPECT_EQ(root.Read("/etc/orboinfo.conf"), "runsamba=\"no\"\neth0_mtu=\"9000\"\n");
    // The lock is released: another taker gets it at once.
    EXPECT_EQ(OBLIBFileLock(OBLIB_LOCK_ORBOINFO | OBLIB_LOCK_EX | OBLIB_LOCK_NB, 0), 0);
    EXPECT_EQ(OBLIBFileUnlock(OBLIB_LOCK_ORBOINFO), 0);
}

// Absolute paths resolve under the temporary root, and nothing is written to the real /etc.
TEST(KeyValue, AbsolutePathsStayInsideTheRoot) {
    TempRoot root;
    EXPECT_EQ(OBLIBFileSetKeyValue("/etc/inside.conf", "k", "v", nullptr), 1);
    EXPECT_TRUE(root.Exists("/etc/inside.conf"));
    EXPECT_FALSE(std::filesystem::exists("/etc/inside.conf"));
}

}  // namespace
