// Line operations: matching, reading, inserting, replacing, deleting lines and replacing
// substrings in files under a temporary system root.
#include <dirent.h>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "oblib_error.h"
#include "oblib_file_line.h"
#include "temp_root.h"

namespace {

// Library calls get this path as written, while the fixture reads and writes it through root_;
// each test compares one with the other, so both must reach the same file.
constexpr const char* kFile = "/etc/records.conf";

// Names of the files in a folder (to prove no temporary file is left behind).
std::vector<std::string> Listing(const std::string& dir) {
    // Names come back in readdir order, so a comparison against more than one name would depend on
    // that order; a folder that cannot be opened yields an empty list.
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            // "." and ".." are dropped so that an otherwise empty folder lists nothing.
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
                names.emplace_back(e->d_name);
            }
        }
        closedir(d);
    }
    return names;
}

class LineFileTest : public ::testing::Test {
  protected:
    std::string Content() const { return root_.Read(kFile); }
    // Files start at 0644 unless a test asks for another mode, which lets the edit tests check
    // that the mode survives a rewrite.
    void Put(const std::string& content, int mode = 0644) const {
        root_.Write(kFile, content, mode);
    }
    // Fails on any extra entry in /etc, such as a temporary copy left behind by a rewrite or
    // another file a test created there.
    void ExpectOnlyTheFile() const {
        EXPECT_EQ(Listing(root_.Path("/etc")), std::vector<std::string>{"records.conf"});
    }
    orbo::test::TempRoot root_;
};

TEST(LineMatch, Table) {
    struct Case {
        const char* line;
        const char* key;
        int flags;
        int want;
    } cases[] = {
        {"root:x:0:0:", "root:", OP_FIND_PREFIX, 1},
        {"xroot:x:0:0:", "root:", OP_FIND_PREFIX, 0},
        {"use chroot = no", "chroot", 0, 1},
        {"#root:x", "root", 0, 0},
        {";root:x", "root", 0, 0},
        {" #root:x", "root", 0, 1},  // only column 1 makes a comment
        {"path=/vol\n", "/vol", OP_FIND_SUFFIX, 1},
        {"path=/vol", "/vol", OP_FIND_SUFFIX, 1},
        {"ol", "vol", OP_FIND_SUFFIX, 0},
        {"abcx", "abc", OP_FIND_PREFIX | OP_FIND_SUFFIX, 1},  // the prefix test wins
        {"xabc", "abc", OP_FIND_PREFIX | OP_FIND_SUFFIX, 0},
        {"Admin:x", "ADMIN:", OP_FIND_PREFIX | OP_IGNORE_CASE, 1},
        {"stra\xC3\x9F"
         "e",
         "STRASSE", OP_IGNORE_CASE, 1},
        {"Admin:x", "admin:", OP_FIND_PREFIX, 0},
        {"anything", "", 0, 1},
    };
    // Each failure prints line, key and flags so that the failing row can be found in the table.
    for (const Case& c : cases) {
        EXPECT_EQ(OBLIBFileLineMatch(c.line, c.key, c.flags), c.want)
            << "[" << c.line << "] [" << c.key << "] " << c.flags;
    }
    // The code is cleared first so that the check below proves this call set it; a null line gives
    // 0 here, not -1.
    OBLIBLastErrorSetCode(0);
    EXPECT_EQ(OBLIBFileLineMatch(nullptr, "k", 0), 0);
    EXPECT_EQ(OBLIBLastErrorGet(), ERR_BAD_PARAMETERS);
}

TEST_F(LineFileTest, GetLineFirstLastAndSizes) {
    Put("a=1\nkey one\nb=2\n#key zero\nkey two\nend");
    char buf[16];
    // Filling with 'x' lets the next check show that a successful read writes zeros over the whole
    // buffer, not just one terminator.
    std::memset(buf, 'x', sizeof buf);
    // The result counts the terminator: "key one" is 7 bytes, so 8; the commented "#key zero" is
    // passed over.
    EXPECT_EQ(OBLIBFileGetLine(kFile, "key", buf, sizeof buf, 0), 8);
    // 7 text bytes plus 9 zero bytes make up all 16 bytes of buf.
    EXPECT_EQ(std::string(buf, sizeof buf), std::string("key one") + std::string(9, '\0'));
    EXPECT_EQ(OBLIBFileGetLine(kFile, "key", buf, sizeof buf, OP_FIND_LAST), 8);
    EXPECT_STREQ(buf, "key two");
    EXPECT_EQ(OBLIBFileGetLine(kFile, "end", buf, sizeof buf, OP_FIND_SUFFIX), 4);  // no line end
    EXPECT_STREQ(buf, "end");

    OBLIBLastErrorSetCode(0);
    EXPECT_EQ(OBLIBFileGetLine(kFile, "key", buf, 7, 0), -1);  // needs 8
    EXPECT_EQ(OBLIBLastErrorGet(), ERR_BUFFER_TOO_SMALL);
    // A buffer of exactly the text length plus one is enough.
    EXPECT_EQ(OBLIBFileGetLine(kFile, "key", buf, 8, 0), 8);
    OBLIBLastErrorSetCode(0);
    // A missing key returns 0 rather than -1, with its own error code.
    EXPECT_EQ(OBLIBFileGetLine(kFile, "zero", buf, sizeof buf, 0), 0);  // only in a comment
    EXPECT_EQ(OBLIBLastErrorGet(), ERR_KEY_NOT_FOUND);

    struct Bad {
        const char* file;
        char* buf;
        int size;
        int code;
    } bads[] = {
        {kFile, nullptr, 16, ERR_BAD_PARAMETERS},
        {kFile, buf, 0, ERR_BAD_PARAMETERS},
        {"/etc/missing.conf", buf, 16, ERR_OPEN_FAILED},
        {"/etc", buf, 16, ERR_OPEN_FAILED},
    };
    // Each row clears the code so that a value left by the previous row cannot pass the check.
    for (const Bad& b : bads) {
        OBLIBLastErrorSetCode(0);
        EXPECT_EQ(OBLIBFileGetLine(b.file, "key", b.buf, b.size, 0), -1);
        EXPECT_EQ(OBLIBLastErrorGet(), b.code);
    }
}

TEST_F(LineFileTest, AddLinePositions) {
    struct Case {
        const char* key;
        int flags;
        const char* want;
    } cases[] = {
        {nullptr, 0, "new\none\ntwo\nthree\n"},
        {nullptr, OP_ADD_AFTER, "one\ntwo\nthree\nnew\n"},
        {"tw", 0, "one\nnew\ntwo\nthree\n"},
        {"tw", OP_ADD_AFTER, "one\ntwo\nnew\nthree\n"},
        {"three", OP_ADD_AFTER, "one\ntwo\nthree\nnew\n"},
        {"o", OP_FIND_LAST, "one\nnew\ntwo\nthree\n"},  // "o" is last in "two"
        {"T", OP_IGNORE_CASE | OP_FIND_PREFIX | OP_FIND_LAST | OP_ADD_AFTER,
         "one\ntwo\nthree\nnew\n"},
    };
    for (const Case& c : cases) {
        // Every row starts from the same three lines at mode 0640; the stat check below shows that
        // the rewrite keeps that mode.
        Put("one\ntwo\nthree\n", 0640);
        // With no key, flag 0 puts the line first and OP_ADD_AFTER puts it last; a key matches as
        // a substring, so "tw" finds "two".
        EXPECT_EQ(OBLIBFileAddLine(kFile, c.key, "new", c.flags), 1);
        EXPECT_EQ(Content(), c.want) << (c.key ? c.key : "(no key)") << " " << c.flags;
        struct stat st {};
        ASSERT_EQ(stat(root_.Path(kFile).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0640u);
        ExpectOnlyTheFile();
    }
}

TEST_F(LineFileTest, AddLineEdgeCases) {
    // No match: nothing changes.
    Put("one\ntwo\n");
    OBLIBLastErrorSetCode(0);
    // No match returns 0, sets ERR_KEY_NOT_FOUND and leaves both the file and its folder as they
    // were.
    EXPECT_EQ(OBLIBFileAddLine(kFile, "zzz", "new", 0), 0);
    EXPECT_EQ(OBLIBLastErrorGet(), ERR_KEY_NOT_FOUND);
    EXPECT_EQ(Content(), "one\ntwo\n");
    ExpectOnlyTheFile();

    // A last line without its line end keeps its text.
    for (int flags : {OP_ADD_AFTER, 0}) {
        Put("one\ntwo");
        // Both rows pass OP_ADD_AFTER: the first with no key, so the line is appended, the second
        // after the key "two"; either way the unterminated "two" gains a line end before "new".
        EXPECT_EQ(OBLIBFileAddLine(kFile, flags ? nullptr : "two", "new", flags | OP_ADD_AFTER), 1);
        EXPECT_EQ(Content(), "one\ntwo\nnew\n");
    }

    // Empty file, and a missing one.
    Put("");
    EXPECT_EQ(OBLIBFileAddLine(kFile, nullptr, "first", 0), 1);
    EXPECT_EQ(Content(), "first\n");
    // A missing file is created holding just the new line, whether or not OP_ADD_AFTER is set.
    EXPECT_EQ(OBLIBFileAddLine("/etc/new.conf", nullptr, "only", 0), 1);
    EXPECT_EQ(root_.Read("/etc/new.conf"), "only\n");
    EXPECT_EQ(OBLIBFileAddLine("/etc/new2.conf", nullptr, "only", OP_ADD_AFTER), 1);
    EXPECT_EQ(root_.Read("/etc/new2.conf"), "only\n");

    OBLIBLastErrorSetCode(0);
    EXPECT_EQ(OBLIBFileAddLine(kFile, nullptr, nullptr, 0), -1);
    EXPECT_EQ(OBLIBLastErrorGet(), ERR_BAD_PARAMETERS);
    // Flags of -1 are rejected; only the -1 result is checked here.
    EXPECT_EQ(OBLIBFileAddLine(kFile, nullptr, "x", -1), -1);
    OBLIBLastErrorSetCode(0);
    // A folder cannot be opened as a file.
    EXPECT_EQ(OBLIBFileAddLine("/etc", "k", "x", 0), -1);
    EXPECT_EQ(OBLIBLastErrorGet(), ERR_OPEN_FAILED);
}

TEST_F(LineFileTest, SetLineChangesOnlyOneLine) {
    const std::string five = "a\nkey 1\nb\nc\nkey 2\nd\n";
    struct Case {
        const char* line;
        int flags;
        const char* want;
    } cases[] = {
        {"new", 0, "a\nnew\nb\nc\nkey 2\nd\n"},
        {"new", OP_FIND_LAST, "a\nkey 1\nb\nc\nnew\nd\n"},
        {nullptr, 0, "a\nb\nc\nkey 2\nd\n"},
        {nullptr, OP_FIND_LAST, "a\nkey 1\nb\nc\nd\n"},
    };
    for (const Case& c : cases) {
        Put(five, 0600);
        // Only the first match is touched, or the last with OP_FIND_LAST: a new line replaces it,
        // and a null line deletes it together with its line end.
        EXPECT_EQ(OBLIBFileSetLine(kFile, "key", c.line, c.flags), 1);
        EXPECT_EQ(Content(), c.want);
        struct stat st {};
        ASSERT_EQ(stat(root_.Path(kFile).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        ExpectOnlyTheFile();
    }
    Put(five);
    OBLIBLastErrorSetCode(0);
    EXPECT_EQ(OBLIBFileSetLine(kFile, "nothing", "new", 0), 0);
    EXPECT_EQ(OBLIBLastErrorGet(), ERR_KEY_NOT_FOUND);
    EXPECT_EQ(Content(), five);
    ExpectOnlyTheFile();

    // The last line without a line end gets one with its replacement.
    Put("a\nkey");
    EXPECT_EQ(OBLIBFileSetLine(kFile, "key", "new", 0), 1);
    EXPECT_EQ(Content(), "a\nnew\n");

    // A missing file is created, holding the new line or left empty when the line is null; both
    // count as one change.
    EXPECT_EQ(OBLIBFileSetLine("/etc/made.conf", "key", "line", 0), 1);
    EXPECT_EQ(root_.Read("/etc/made.conf"), "line\n");
    EXPECT_EQ(OBLIBFileSetLine("/etc/empty.conf", "key", nullptr, 0), 1);
    EXPECT_TRUE(root_.Exists("/etc/empty.conf"));
    EXPECT_EQ(root_.Read("/etc/empty.conf"), "");
    // A null key is an error here, unlike in the add call.
    EXPECT_EQ(OBLIBFileSetLine(kFile, nullptr, "x", 0), -1);
}

TEST_F(LineFileTest, ReplaceSubStr) {
    Put("aaa\nxaay aa\n#aa comment too\n");
    // Matches are replaced left to right without overlap, and comment lines are not skipped: "aaa"
    // becomes "ba", and "xaay", "aa" and "#aa" give one each, 4 in all.
    EXPECT_EQ(OBLIBFileReplaceSubStr(kFile, "aa", "b"), 4);
    EXPECT_EQ(Content(), "ba\nxby b\n#b comment too\n");
    ExpectOnlyTheFile();

    Put("nothing here\n");
    OBLIBLastErrorSetCode(0);
    EXPECT_EQ(OBLIBFileReplaceSubStr(kFile, "absent", "x"), 0);
    EXPECT_EQ(OBLIBLastErrorGet(), ERR_KEY_NOT_FOUND);
    EXPECT_EQ(Content(), "nothing here\n");
    ExpectOnlyTheFile();

    OBLIBLastErrorSetCode(0);
    EXPECT_EQ(OBLIBFileReplaceSubStr(kFile, "", "x"), -1);
    EXPECT_EQ(OBLIBLastErrorGet(), ERR_BAD_PARAMETERS);
    OBLIBLastErrorSetCode(0);
    // Unlike the add and set calls, this call does not create a missing file.
    EXPECT_EQ(OBLIBFileReplaceSubStr("/etc/missing", "a", "b"), -1);
    EXPECT_EQ(OBLIBLastErrorGet(), ERR_OPEN_FAILED);
}

TEST_F(LineFileTest, LinesOfAnyLengthPassThroughUnchanged) {
    // A mebibyte line holding a zero byte and a carriage return shows that no length limit or text
    // handling changes bytes outside the edited line.
    std::string big(1 << 20, 'L');
    big[1000] = '\0';  // an embedded zero byte, too
    big[5000] = '\r';
    // The content ends in the big line with no line end, and every expected result keeps it that
    // way.
    const std::string content = "head\n" + big + "\nkey line\n" + big;
    Put(content);
    EXPECT_EQ(OBLIBFileSetLine(kFile, "key", "new line", 0), 1);
    EXPECT_EQ(Content(), "head\n" + big + "\nnew line\n" + big);
    EXPECT_EQ(OBLIBFileAddLine(kFile, "head", "added", OP_ADD_AFTER), 1);
    EXPECT_EQ(Content(), "head\nadded\n" + big + "\nnew line\n" + big);
    EXPECT_EQ(OBLIBFileReplaceSubStr(kFile, "added", "ADDED"), 1);
    EXPECT_EQ(Content(), "head\nADDED\n" + big + "\nnew line\n" + big);
}

TEST_F(LineFileTest, RemoveFile) {
    Put("x\n");
    // A second removal of the same file fails with its own error code.
    EXPECT_EQ(OBLIBFileRemove(kFile), 0);
    EXPECT_FALSE(root_.Exists(kFile));
    OBLIBLastErrorSetCode(0);
    EXPECT_EQ(OBLIBFileRemove(kFile), -1);
    EXPECT_EQ(OBLIBLastErrorGet(), ERR_REMOVE_FAILED);
}

}  // namespace
