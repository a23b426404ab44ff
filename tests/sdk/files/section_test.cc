// Section operations: reading a section into a hash, adding, replacing, renaming and deleting
// sections, and the section writer's slot order and formats.
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "oblib_error.h"
#include "oblib_file_line.h"
#include "temp_root.h"

namespace {

// Tests for reading one bracketed section of a configuration file into a string hash, and for
// adding, replacing, renaming and deleting sections in place, each run against a file under a
// per-test temporary root. The fixture allocates an empty hash before each test and frees it
// after, and tests fill it either with Set or by reading a section. Pairs and Written turn the
// hash, or what the section writer makes of it, into plain values to compare. Writer tests check
// both the return code and that a refused call leaves the file's bytes as they were.
constexpr const char* kFile = "/etc/sets.conf";

// Walks every slot and skips those whose key offset is zero as empty. Keys and values are stored
// as byte offsets from the hash's own start, so each becomes a pointer by adding it to the hash's
// address. A map makes the comparison independent of slot order.
std::map<std::string, std::string> Pairs(const OBLIBSzHash* h) {
    std::map<std::string, std::string> out;
    for (int s = 0; s < h->nSlot; ++s) {
        if (h->slots[s].pKey == 0) continue;
        const char* base = reinterpret_cast<const char*>(h);
        out[base + h->slots[s].pKey] = base + h->slots[s].pValue;
    }
    return out;
}

// What OBLIBSzHashToFile writes, captured in memory.
std::string Written(const char* name, const OBLIBSzHash* h, const char* format, int* result) {
    char* buf = nullptr;
    size_t len = 0;
    FILE* f = open_memstream(&buf, &len);
    *result = OBLIBSzHashToFile(f, name, h, format);
    // open_memstream only settles buf and len at fclose, so the string is built after closing; the
    // buffer then belongs to the caller and is released with free.
    fclose(f);
    std::string out(buf, len);
    free(buf);
    return out;
}

class SectionTest : public ::testing::Test {
  protected:
    void SetUp() override { hash_ = OBLIBSzHashAlloc(0); }
    void TearDown() override { OBLIBSzHashFree(hash_); }
    std::string Content() const { return root_.Read(kFile); }
    void Put(const std::string& content) const { root_.Write(kFile, content); }
    // The hash is passed by address because setting a value may reallocate it to grow. A negative
    // result fails the test at once.
    void Set(const char* k, const char* v) { ASSERT_GE(OBLIBSzHashSetValue(&hash_, k, v), 0); }

    orbo::test::TempRoot root_;
    OBLIBSzHash* hash_ = nullptr;
};

// Each line exercises one rule of the reader: blanks inside the brackets, trailing blanks and a
// tab after a header, a quoted value with blanks around "=", a repeated key, comment-like lines
// with and without "=", a line with no "=", a blank line, and a second section of the same name.
constexpr const char* kSections =
    "[global]\n"
    "a=1\n"
    "[ share ]\n"
    "x=blank inside the brackets\n"
    "[share]  \t\n"
    "path = \"/vol1/share\"\n"
    "comment=first\n"
    "comment=second\n"
    "# note=a comment with an equals sign\n"
    "; no equals sign\n"
    "novalue\n"
    "\n"
    "[share2]\n"
    "y=2\n"
    "[share]\n"
    "path=second section of that name\n";

TEST_F(SectionTest, GetSectionReadsTheFirstSectionOfThatName) {
    Put(kSections);
    // The quotes and the blanks around "=" are stripped from path, and the header with trailing
    // blanks still matches. The ";" line and "novalue" hold no "=" and are skipped, while "# note"
    // holds one and is kept as a key.
    EXPECT_EQ(OBLIBFileGetSection(kFile, "share", &hash_), 3);
    EXPECT_EQ(Pairs(hash_), (std::map<std::string, std::string>{
                                {"path", "/vol1/share"},
                                {"comment", "second"},  // a later key replaces an earlier one
                                {"# note", "a comment with an equals sign"}}));
    // Reading leaves the file byte for byte as it was.
    EXPECT_EQ(Content(), kSections);
}

TEST_F(SectionTest, GetSectionHeadersAndMisses) {
    Put(kSections);
    EXPECT_EQ(OBLIBFileGetSection(kFile, " share ", &hash_), 1);  // blanks must match exactly
    // The count is of entries in the hash: x from the previous call plus y.
    EXPECT_EQ(OBLIBFileGetSection(kFile, "share2", &hash_), 2);   // adds to what the hash holds
    // The last error is reset so the check below sees only this call's code; a missing section
    // returns 0, not -1.
    OBLIBLastErrorSetCode(0);
    OBLIBSzHashClear(hash_);
    EXPECT_EQ(OBLIBFileGetSection(kFile, "absent", &hash_), 0);
    EXPECT_EQ(OBLIBLastErrorGet(), ERR_KEY_NOT_FOUND);
    Put("[empty]\n\n[next]\nk=v\n");
    // A body holding only a blank line also yields 0.
    EXPECT_EQ(OBLIBFileGetSection(kFile, "empty", &hash_), 0);
    // A body ends at any line beginning with "[", header or not.
    Put("[s]\nk=v\n[not a header\nz=1\n");
    // Only k is read; z=1 lies past the "[" line.
    EXPECT_EQ(OBLIBFileGetSection(kFile, "s", &hash_), 1);

    // A pointer to a null hash is refused rather than allocated.
    OBLIBSzHash* none = nullptr;
    struct Bad {
        const char* file;
        const char* name;
        OBLIBSzHash** pp;
        int code;
    } bads[] = {
        {kFile, nullptr, &hash_, ERR_BAD_PARAMETERS},
        {kFile, "s", &none, ERR_BAD_PARAMETERS},
        {"/etc/missing.conf", "s", &hash_, ERR_OPEN_FAILED},
    };
    for (const Bad& b : bads) {
        OBLIBLastErrorSetCode(0);
        EXPECT_EQ(OBLIBFileGetSection(b.file, b.name, b.pp), -1);
        EXPECT_EQ(OBLIBLastErrorGet(), b.code);
    }
}

TEST_F(SectionTest, GetSectionGrowsTheCallersHash) {
    // 200 keys are more than the fresh hash holds, so the reader must reallocate it through the
    // caller's pointer; the last key's value shows nothing was lost.
    std::string content = "[big]\n";
    for (int i = 0; i < 200; ++i)
        content += "key" + std::to_string(i) + "=value " + std::to_string(i) + "\n";
    Put(content);
    EXPECT_EQ(OBLIBFileGetSection(kFile, "big", &hash_), 200);
    EXPECT_STREQ(SzOBLIBSzHashGetValue(hash_, "key199"), "value 199");
}

TEST_F(SectionTest, AddSectionAppendsInPlace) {
    Set("path", "/vol1/b");
    Put("[a]\nk=v");  // the last line has no line end
    // The writer first ends the unterminated k=v line, so the new header starts a line of its own,
    // then prints each pair through the format.
    EXPECT_EQ(ErrOBLIBFileAddSection(kFile, "b", hash_, "\t%s=\"%s\"\n"), 1);
    EXPECT_EQ(Content(), "[a]\nk=v\n[b]\n\tpath=\"/vol1/b\"\n");
    EXPECT_EQ(OBLIBFileGetSection(kFile, "b", &hash_), 1);

    const std::string before = Content();
    // An existing section name returns 0 and writes nothing.
    EXPECT_EQ(ErrOBLIBFileAddSection(kFile, "a", hash_, nullptr), 0);  // already there
    EXPECT_EQ(Content(), before);

    Put("");
    // On an empty file the header is the first line, and a null format writes key=value with no
    // indent or quotes.
    EXPECT_EQ(ErrOBLIBFileAddSection(kFile, "first", hash_, nullptr), 1);
    EXPECT_EQ(Content(), "[first]\npath=/vol1/b\n");

    OBLIBLastErrorSetCode(0);
    EXPECT_EQ(ErrOBLIBFileAddSection("/etc/missing.conf", "s", hash_, nullptr), -1);
    EXPECT_EQ(OBLIBLastErrorGet(), ERR_OPEN_FAILED);
    // A missing file is not created by the attempt.
    EXPECT_FALSE(root_.Exists("/etc/missing.conf"));
    EXPECT_EQ(ErrOBLIBFileAddSection(kFile, "s", nullptr, nullptr), -1);
}

TEST_F(SectionTest, WritersRefuseWhatWouldNotReadBack) {
    Set("k", "v");
    Put("[a]\nk=v");
    const std::string before = Content();
    struct Case {
        const char* name;
        const char* format;
    } cases[] = {
        {"s", "%s:%s\n"},        // no "="
        {"s", "%s=%s"},          // no newline
        {"s", "%s=%s%n\n"},      // a conversion besides the two "%s"
        {"s", "%s=%s=%s\n"},     // a third "%s"
        {"bad\nname", nullptr},  // a line end in the name
    };
    for (const Case& c : cases) {
        OBLIBLastErrorSetCode(0);
        // Each bad format or name returns -1 with ERR_BAD_PARAMETERS both when adding a section
        // and when replacing section a.
        EXPECT_EQ(ErrOBLIBFileAddSection(kFile, c.name, hash_, c.format), -1) << c.format;
        EXPECT_EQ(OBLIBLastErrorGet(), ERR_BAD_PARAMETERS);
        EXPECT_EQ(ErrOBLIBFileSetSection(kFile, "a", c.name, hash_, c.format), -1);
        EXPECT_EQ(Content(), before);
    }
    // A value with a line end would add a line (or a section) of its own.
    Set("evil", "x\n[global]\nadmin=1");
    EXPECT_EQ(ErrOBLIBFileAddSection(kFile, "s", hash_, nullptr), -1);
    // Every pair's value is checked, since k=v alone is accepted above.
    EXPECT_EQ(ErrOBLIBFileSetSection(kFile, "a", nullptr, hash_, nullptr), -1);
    EXPECT_EQ(Content(), before);
}

TEST_F(SectionTest, SetSectionReplacesTheBodyAndKeepsComments) {
    Put("[a]\nk=1\n[set1]\nold=1\n# keep me\n\nold2=2\n; keep too\n[b]\nk=2\n");
    Set("new", "value");
    // The key lines of the body go and the new pairs follow the renamed header, while the "#" and
    // ";" lines stay in their order after them; the blank line inside the body is not kept.
    EXPECT_EQ(ErrOBLIBFileSetSection(kFile, "set1", "renamed", hash_, "\t%s=\"%s\"\n"), 1);
    EXPECT_EQ(Content(), "[a]\nk=1\n[renamed]\n\tnew=\"value\"\n# keep me\n; keep too\n[b]\nk=2\n");
    // A null new name keeps the header, and a null format rewrites the pair as key=value.
    EXPECT_EQ(ErrOBLIBFileSetSection(kFile, "renamed", nullptr, hash_, nullptr), 1);
    EXPECT_EQ(Content(), "[a]\nk=1\n[renamed]\nnew=value\n# keep me\n; keep too\n[b]\nk=2\n");

    const std::string before = Content();
    OBLIBLastErrorSetCode(0);
    // A missing section returns 0, sets ERR_KEY_NOT_FOUND and leaves the file alone.
    EXPECT_EQ(ErrOBLIBFileSetSection(kFile, "absent", "x", hash_, nullptr), 0);
    EXPECT_EQ(OBLIBLastErrorGet(), ERR_KEY_NOT_FOUND);
    EXPECT_EQ(Content(), before);

    OBLIBLastErrorSetCode(0);
    EXPECT_EQ(ErrOBLIBFileSetSection(kFile, "a", nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(OBLIBLastErrorGet(), ERR_BAD_PARAMETERS);
    EXPECT_EQ(ErrOBLIBFileSetSection("/etc/missing.conf", "a", nullptr, hash_, nullptr), -1);
}

TEST_F(SectionTest, ModifySectionDeletes) {
    Put("[a]\nk=1\n[gone]\nx=1\n#c\n[b]\nk=2");
    // With null name, hash and format the call deletes: the header and its key lines go, but the
    // comment "#c" stays, now after the body of [a].
    EXPECT_EQ(OBLIBFileModifySection(kFile, "gone", nullptr, nullptr, nullptr, 0), 1);
    EXPECT_EQ(Content(), "[a]\nk=1\n#c\n[b]\nk=2");
    // Deleting the last section also removes its unterminated final line, leaving the file ending
    // at "#c\n"; a second delete finds nothing and returns 0.
    EXPECT_EQ(OBLIBFileModifySection(kFile, "b", nullptr, nullptr, nullptr, 0), 1);
    EXPECT_EQ(Content(), "[a]\nk=1\n#c\n");
    EXPECT_EQ(OBLIBFileModifySection(kFile, "gone", nullptr, nullptr, nullptr, 0), 0);
    EXPECT_EQ(Content(), "[a]\nk=1\n#c\n");
}

TEST_F(SectionTest, WriterUsesSlotOrder) {
    // Slots of the 31-slot hash: "c" 99 % 31 = 6, "b" 98 % 31 = 5, "zz" 0x7A7A % 31 = 13.
    Set("zz", "3");
    Set("c", "2");
    Set("b", "1");
    int result = -1;
    // Pairs come out in slot order 5, 6, 13, not in the order they were set.
    EXPECT_EQ(Written("sec", hash_, nullptr, &result), "[sec]\nb=1\nc=2\nzz=3\n");
    EXPECT_EQ(result, 0);
    // A null name writes no header, only the pairs.
    EXPECT_EQ(Written(nullptr, hash_, "%s = %s\n", &result), "b = 1\nc = 2\nzz = 3\n");
    // A null hash writes the header alone.
    EXPECT_EQ(Written("only", nullptr, nullptr, &result), "[only]\n");
    // A format with a %d is refused before anything is printed, so the output stays empty.
    EXPECT_EQ(Written("s", hash_, "%s=%s=%d\n", &result), "");
    EXPECT_EQ(result, -1);
    OBLIBLastErrorSetCode(0);
    EXPECT_EQ(OBLIBSzHashToFile(nullptr, "s", hash_, nullptr), -1);
    EXPECT_EQ(OBLIBLastErrorGet(), ERR_BAD_PARAMETERS);
}

TEST(SectionFormat, Check) {
    struct Case {
        const char* format;
        int want;
    } cases[] = {
        {nullptr, 1},       {"%s=%s\n", 1}, {"\t%s=\"%s\"\n", 1},
        {"%s = %s ;\n", 1}, {"%s:%s\n", 0}, {"%s=%s", 0},
        {"=%s%s\n", 0},     {"%s=\n%s", 0}, {"", 0},
    };
    for (const Case& c : cases) {
        // A null format stands for the default; any other needs two %s with "=" between them and a
        // line end last, so a colon, a missing line end, "=" ahead of both or an empty format are
        // refused.
        EXPECT_EQ(OBLIBFileKeyValueFormatCheck(c.format), c.want) << (c.format ? c.format : "null");
    }
}

}  // namespace
