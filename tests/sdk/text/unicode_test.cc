// Unicode upper-casing, case-insensitive comparison, code page names and conversion.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "oblib_error.h"
#include "oblib_unicode.h"
#include "temp_root.h"

namespace {

// A destination with guard bytes on both sides, to prove nothing is written outside it.
struct Guarded {
    // Guarded holds n usable bytes with 8 guard bytes of '#' on each side, 16 extra in all.
    explicit Guarded(size_t n) : bytes(n + 16, '#') {}
    // data() points past the first 8 guard bytes, so the callee sees exactly n bytes before the
    // trailing guard.
    char* data() { return bytes.data() + 8; }
    // n must be the size given to the constructor, or the second comparison checks the wrong
    // place; for n = 3 the buffer is 19 bytes, with guards at 0..7 and 11..18.
    bool guards_intact(size_t n) const {
        return bytes.compare(0, 8, "########") == 0 && bytes.compare(8 + n, 8, "########") == 0;
    }
    std::string bytes;
};

// Each case checks the returned byte length without the terminator, the written text, and then a
// length-only query for the same input.
TEST(UnicodeUpper, FullCaseMappingAndLengths) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"abc", "ABC"},
        {"stra\xC3\x9F"
         "e",
         "STRASSE"},                               // sharp s becomes two capital S
        {"\xC3\xA9lan", "\xC3\x89LAN"},            // é -> É
        {"\xD0\xB6\xD1\x91", "\xD0\x96\xD0\x81"},  // жё -> ЖЁ
        {"MiXeD 123 _-", "MIXED 123 _-"},
        {"", ""},
    };
    for (const Case& c : cases) {
        char out[64];
        // Filling with 'x' makes EXPECT_STREQ fail unless the function writes its own terminator.
        std::memset(out, 'x', sizeof out);
        EXPECT_EQ(OBLIBUnicodeUTF8StrUpper(c.in, out, sizeof out), static_cast<int>(strlen(c.out)))
            << c.in;
        EXPECT_STREQ(out, c.out);
        // A null destination with size 0 is a length query and returns the same byte count as a
        // real call, 7 for the sharp-s case.
        EXPECT_EQ(OBLIBUnicodeUTF8StrUpper(c.in, nullptr, 0), static_cast<int>(strlen(c.out)));
    }
}

// Text in ASCII alone takes a short way; every ASCII character upper-cases as ICU's full case
// mapping does it in a text that also holds a non-ASCII character.
TEST(UnicodeUpper, AsciiAloneAsInMixedText) {
    std::string all;
    // Starts at 1 because a 0 byte would end the C string early, giving 127 characters.
    for (int c = 1; c < 128; ++c) all.push_back(static_cast<char>(c));
    // The leading two-byte character keeps the text from being pure ASCII, so the whole string is
    // upper-cased the ICU way.
    const std::string mixed = "\xC3\xA9" + all;  // é first: ICU's way
    // Three bytes per input byte plus a terminator leaves room for a full case mapping that grows
    // the text.
    std::string icu(mixed.size() * 3 + 1, '\0');
    const int n = OBLIBUnicodeUTF8StrUpper(mixed.c_str(), icu.data(), static_cast<int>(icu.size()));
    ASSERT_GT(n, 2);
    icu.resize(static_cast<size_t>(n));
    // The first two bytes are the upper-cased leading character; comparing from offset 2 lines the
    // rest up with the ASCII-only result.
    ASSERT_EQ(icu.substr(0, 2), "\xC3\x89");
    std::string ascii(all.size() + 1, '\0');
    // For pure ASCII the result is as long as the input, 127 bytes.
    ASSERT_EQ(OBLIBUnicodeUTF8StrUpper(all.c_str(), ascii.data(), static_cast<int>(ascii.size())),
              static_cast<int>(all.size()));
    ascii.resize(all.size());
    EXPECT_EQ(ascii, icu.substr(2));
}

TEST(UnicodeUpper, ResultThatDoesNotFitLeavesEmptyDestination) {
    // "straße" upper-cases to 7 bytes: a destination of 7 bytes has no room for the terminator.
    for (int size : {1, 6, 7}) {
        Guarded dst(static_cast<size_t>(size));
        // The needed length, 7, comes back even when it does not fit, so a caller can size a
        // buffer from a failed call.
        EXPECT_EQ(OBLIBUnicodeUTF8StrUpper("stra\xC3\x9F"
                                           "e",
                                           dst.data(), size),
                  7);
        // The destination is left as an empty string; with size 1 the terminator is the only byte
        // written.
        EXPECT_STREQ(dst.data(), "");
        EXPECT_TRUE(dst.guards_intact(static_cast<size_t>(size)));
    }
    // 8 bytes is the smallest destination that fits 7 bytes plus the terminator.
    char fits[8];
    EXPECT_EQ(OBLIBUnicodeUTF8StrUpper("stra\xC3\x9F"
                                       "e",
                                       fits, sizeof fits),
              7);
    EXPECT_STREQ(fits, "STRASSE");
}

TEST(UnicodeUpper, BadArgumentsAndInvalidText) {
    char out[16];
    // The last error is cleared before each call, so the check proves that call set it.
    OBLIBLastErrorSetCode(0);
    EXPECT_EQ(OBLIBUnicodeUTF8StrUpper(nullptr, out, sizeof out), -1);
    EXPECT_EQ(OBLIBLastErrorGet(), ERR_BAD_PARAMETERS);
    OBLIBLastErrorSetCode(0);
    EXPECT_EQ(OBLIBUnicodeUTF8StrUpper("a", nullptr, 4), -1);
    EXPECT_EQ(OBLIBLastErrorGet(), ERR_BAD_PARAMETERS);
    OBLIBLastErrorSetCode(0);
    // A negative size is rejected; size 0 is only valid with a null destination, as a length
    // query.
    EXPECT_EQ(OBLIBUnicodeUTF8StrUpper("a", out, -1), -1);
    EXPECT_EQ(OBLIBLastErrorGet(), ERR_BAD_PARAMETERS);

    // Stray continuation byte, truncated sequence, overlong form, encoded surrogate, 0xFF.
    for (const char* bad : {"a\x80", "\xC3", "\xC0\xAF", "\xED\xA0\x80", "ok\xFF"}) {
        OBLIBLastErrorSetCode(0);
        // "junk" is loaded first to show that invalid input empties the destination instead of
        // leaving old or partial output.
        std::strcpy(out, "junk");
        EXPECT_EQ(OBLIBUnicodeUTF8StrUpper(bad, out, sizeof out), -1) << bad;
        // Invalid UTF-8 is reported as ERR_SYSTEM_FAILED, not as a bad parameter.
        EXPECT_EQ(OBLIBLastErrorGet(), ERR_SYSTEM_FAILED);
        EXPECT_STREQ(out, "");
    }
}

TEST(UnicodeCompare, IgnoresCaseAndOrdersThroughTheCollator) {
    struct Case {
        const char* a;
        const char* b;
        int want;
    } cases[] = {
        {"admin", "ADMIN", 0},
        {"stra\xC3\x9F"
         "e",
         "STRASSE", 0},
        {"\xC3\xA9t\xC3\xA9", "\xC3\x89T\xC3\x89", 0},
        {"alice", "bob", -1},
        {"Bob", "alice", 1},
        {"user2", "user10", 1},  // collation without numeric ordering
        {"", "a", -1},
    };
    for (const Case& c : cases) {
        // Results are exactly -1, 0 or 1 in these cases, and swapping the arguments must negate
        // them; for "user2" against "user10", 2 sorts after 1 as a plain character.
        EXPECT_EQ(OBLIBUnicodeUTF8StrCaseCmp(c.a, c.b), c.want) << c.a << " vs " << c.b;
        EXPECT_EQ(OBLIBUnicodeUTF8StrCaseCmp(c.b, c.a), -c.want);
    }
    OBLIBLastErrorSetCode(0);
    // -2 lies outside the ordering results, so an error cannot be read as an ordering.
    EXPECT_EQ(OBLIBUnicodeUTF8StrCaseCmp("a", nullptr), -2);
    EXPECT_EQ(OBLIBLastErrorGet(), ERR_BAD_PARAMETERS);
    OBLIBLastErrorSetCode(0);
    // Invalid UTF-8 in an argument also gives -2, but with ERR_SYSTEM_FAILED.
    EXPECT_EQ(OBLIBUnicodeUTF8StrCaseCmp("a\xFF", "a"), -2);
    EXPECT_EQ(OBLIBLastErrorGet(), ERR_SYSTEM_FAILED);
}

TEST(UnicodeUtf16Upper, GrowsTheBufferAndAllowsOverlap) {
    const std::u16string src = u"stra\u00DFe";
    // Two UChars cannot hold the 7 results plus a terminator, so the call must replace *dst; the
    // test then frees whatever dst points to.
    UChar* dst = static_cast<UChar*>(malloc(2 * sizeof(UChar)));
    EXPECT_EQ(OBLIBUnicodeUTF16StrUpper(src.c_str(), &dst, 2), 7);
    EXPECT_EQ(std::u16string(dst), u"STRASSE");
    free(dst);

    // Upper-casing a buffer into itself.
    UChar* buf = static_cast<UChar*>(malloc(16 * sizeof(UChar)));
    std::memcpy(buf, u"abc", 4 * sizeof(UChar));
    // Source and destination are the same buffer; 16 UChars is enough, so the result, 3, is
    // written in place.
    EXPECT_EQ(OBLIBUnicodeUTF16StrUpper(buf, &buf, 16), 3);
    EXPECT_EQ(std::u16string(buf), u"ABC");
    free(buf);

    UChar* none = nullptr;
    // A null buffer with capacity 0 makes the function allocate one, which the caller then frees.
    EXPECT_EQ(OBLIBUnicodeUTF16StrUpper(u"x", &none, 0), 1);
    EXPECT_EQ(std::u16string(none), u"X");
    free(none);

    OBLIBLastErrorSetCode(0);
    EXPECT_EQ(OBLIBUnicodeUTF16StrUpper(nullptr, &none, 0), -1);
    EXPECT_EQ(OBLIBLastErrorGet(), ERR_BAD_PARAMETERS);
}

TEST(UnicodeCountChar, CountsCodePoints) {
    EXPECT_EQ(OBLIBUnicodeUTF8StrCountChar(""), 0);
    EXPECT_EQ(OBLIBUnicodeUTF8StrCountChar("abc"), 3);
    // The count is of code points, not bytes: this input is 8 bytes but 3 characters.
    EXPECT_EQ(OBLIBUnicodeUTF8StrCountChar("a\xE2\x82\xAC\xF0\x9F\x98\x80"), 3);  // a € 😀
    OBLIBLastErrorSetCode(0);
    // A multi-byte sequence cut short fails with ERR_SYSTEM_FAILED rather than being counted.
    EXPECT_EQ(OBLIBUnicodeUTF8StrCountChar("a\xE2\x82"), -1);
    EXPECT_EQ(OBLIBLastErrorGet(), ERR_SYSTEM_FAILED);
    EXPECT_EQ(OBLIBUnicodeUTF8StrCountChar(nullptr), -1);
}

TEST(UnicodeCodePageNames, EveryCodeForEveryKind) {
    struct Row {
        const char* code;
        int first;
        int second;
    } rows[] = {
        {"utf8", 0, 0}, {"enu", 15, 2},  {"fre", 15, 4},  {"ger", 15, 4}, {"ita", 15, 4},
        {"spn", 15, 4}, {"cht", 12, 12}, {"chs", 10, 10}, {"jpn", 9, 9},  {"krn", 11, 11},
        {"ptb", 15, 4}, {"rus", 14, 8},  {"dan", 15, 4},  {"nor", 15, 4}, {"sve", 15, 4},
        {"nld", 15, 4}, {"plk", 13, 5},  {"ptg", 15, 4},  {"hun", 13, 5}, {"trk", 17, 6},
    };
    for (const Row& r : rows) {
        // Each row gives the Windows and DOS values; Mac is always the Windows value plus 16 and
        // the media service value equals the Windows value, so "rus" gives 14, 8, 30 and 14.
        EXPECT_EQ(OBLIBUnicodeCodepageValueParse(ORBO_CODEPAGE_WINDOWS, r.code), r.first) << r.code;
        EXPECT_EQ(OBLIBUnicodeCodepageValueParse(ORBO_CODEPAGE_DOS, r.code), r.second) << r.code;
        EXPECT_EQ(OBLIBUnicodeCodepageValueParse(ORBO_CODEPAGE_MAC, r.code), r.first + 16);
        EXPECT_EQ(OBLIBUnicodeCodepageValueParse(ORBO_CODEPAGE_MEDIA, r.code), r.first);
    }
}

TEST(UnicodeCodePageNames, UnknownCodeAndBadKind) {
    orbo::test::TempRoot root;
    // Presetting 0x4000 shows that an unknown code leaves the last error untouched, unlike a bad
    // kind.
    OBLIBLastErrorSetCode(0x4000);
    EXPECT_EQ(OBLIBUnicodeCodepageValueParse(ORBO_CODEPAGE_WINDOWS, "xx"), -1);
    // Codes match with case: "ENU" is unknown though "enu" is in the table.
    EXPECT_EQ(OBLIBUnicodeCodepageValueParse(ORBO_CODEPAGE_WINDOWS, "ENU"), -1);
    EXPECT_EQ(OBLIBLastErrorGet(), 0x4000);  // an unknown code records nothing
    // The next test uses kinds 1 to 4; 0, 5 and -1 are rejected as bad parameters.
    for (int kind : {0, 5, -1}) {
        OBLIBLastErrorSetCode(0);
        EXPECT_EQ(OBLIBUnicodeCodepageValueParse(kind, "enu"), -1);
        EXPECT_EQ(OBLIBLastErrorGet(), ERR_BAD_PARAMETERS);
    }
    // A bad kind is also logged to the messages file under the temporary root.
    EXPECT_NE(root.Read("/var/log/messages").find("Bad parameter (5)."), std::string::npos);
}

TEST(UnicodeCodePageSetting, ReadsTheSettingsFile) {
    orbo::test::TempRoot root;
    // Kinds 1 to 3 read the codepage key and kind 4 reads codepage_mediaservice.
    root.Write("/etc/orboinfo.conf", "codepage=\"rus\"\ncodepage_mediaservice=\"jpn\"\n");
    struct Case {
        int kind;
        int want;
    } cases[] = {{1, 14}, {2, 8}, {3, 30}, {4, 9}};
    for (const Case& c : cases) {
        // The -7 sentinel shows whether the out value was written.
        int index = -7;
        EXPECT_EQ(ORBOConfCodePageGet(c.kind, &index), 0);
        EXPECT_EQ(index, c.want) << c.kind;
    }

    root.Write("/etc/orboinfo.conf", "codepage=\"klingons\"\n");
    int index = -7;
    OBLIBLastErrorSetCode(0);
    // This file has no codepage_mediaservice key, so kind 4 fails with ERR_KEY_NOT_FOUND.
    EXPECT_EQ(ORBOConfCodePageGet(ORBO_CODEPAGE_MEDIA, &index), -1);  // key missing
    EXPECT_EQ(OBLIBLastErrorGet(), ERR_KEY_NOT_FOUND);
    EXPECT_EQ(ORBOConfCodePageGet(ORBO_CODEPAGE_WINDOWS, &index), -1);  // too long for 8 bytes
    EXPECT_EQ(OBLIBLastErrorGet(), ERR_BUFFER_TOO_SMALL);
    root.Write("/etc/orboinfo.conf", "codepage=\"xyz\"\n");
    // A short but unknown code fails and leaves index at -7.
    EXPECT_EQ(ORBOConfCodePageGet(ORBO_CODEPAGE_WINDOWS, &index), -1);  // not in the table
    EXPECT_EQ(index, -7);
    OBLIBLastErrorSetCode(0);
    EXPECT_EQ(ORBOConfCodePageGet(ORBO_CODEPAGE_WINDOWS, nullptr), -1);
    EXPECT_EQ(OBLIBLastErrorGet(), ERR_BAD_PARAMETERS);
}

TEST(UnicodeConverters, EveryIndexOpensOnceAndIsKept) {
    for (int i = 0; i < OBLIB_UNICODE_CONVERTER_COUNT; ++i) {
        UConverter* c = OBLIBUnicodeOpenConvertor(i);
        ASSERT_NE(c, nullptr) << i;
        // A second open of the same index returns the same object, so each converter is opened
        // once and kept.
        EXPECT_EQ(OBLIBUnicodeOpenConvertor(i), c) << i;
    }
    for (int bad : {34, -1, 1000}) {
        OBLIBLastErrorSetCode(0);
        // Indexes 34, -1 and 1000 are each rejected as bad parameters with a null result.
        EXPECT_EQ(OBLIBUnicodeOpenConvertor(bad), nullptr);
        EXPECT_EQ(OBLIBLastErrorGet(), ERR_BAD_PARAMETERS);
    }
    UCollator* coll = OBLIBUnicodeOpenCollator();
    ASSERT_NE(coll, nullptr);
    // The collator is likewise opened once and returned again on later calls.
    EXPECT_EQ(OBLIBUnicodeOpenCollator(), coll);
}

// One character that tells each code page apart, with its bytes there.
TEST(UnicodeConverters, EachNameConvertsWithItsLanguagesCodePage) {
    struct Case {
        int index;
        const char* utf8;
        const char* bytes;
    } cases[] = {
        {0, "\xC3\xA9", "\xC3\xA9"},       // UTF-8
        {2, "\xC3\xA9", "\x82"},           // é in DOS 437
        {3, "\xCE\xA9", "\x97"},           // Ω in DOS 737
        {4, "\xC3\x98", "\x9D"},           // Ø in DOS 850
        {5, "\xC5\x91", "\x8B"},           // ő in DOS 852
        {6, "\xC4\xB1", "\x8D"},           // ı in DOS 857
        {7, "\xC3\xB0", "\x8C"},           // ð in DOS 861
        {8, "\xD0\x96", "\x86"},           // Ж in DOS 866
        {9, "\xE3\x81\x82", "\x82\xA0"},   // あ in Windows 932
        {10, "\xE4\xB8\xAD", "\xD6\xD0"},  // 中 in Windows 936
        {11, "\xED\x95\x9C", "\xC7\xD1"},  // 한 in Windows 949
        {12, "\xE4\xB8\xAD", "\xA4\xA4"},  // 中 in Windows 950
        {13, "\xC5\x91", "\xF5"},          // ő in Windows 1250
        {14, "\xD0\x96", "\xC6"},          // Ж in Windows 1251
        {15, "\xE2\x82\xAC", "\x80"},      // € in Windows 1252
        {16, "\xCE\xA9", "\xD9"},          // Ω in Windows 1253
        {17, "\xC4\xB1", "\xFD"},          // ı in Windows 1254
        {18, "\xE2\x82\xAC", "\xDB"},      // € in Mac Roman
        {19, "\xCE\xA9", "\xBF"},          // Ω in Mac Greek
        {22, "\xC4\xB1", "\xDD"},          // ı in Mac Turkish
        {24, "\xD0\x96", "\x86"},          // Ж in Mac Cyrillic
        {25, "\xE3\x81\x82", "\x82\xA0"},  // あ in Shift_JIS
        {26, "\xE4\xB8\xAD", "\xD6\xD0"},  // 中 in EUC-CN
        {27, "\xED\x95\x9C", "\xC7\xD1"},  // 한 in EUC-KR
        {28, "\xE4\xB8\xAD", "\xA4\xA4"},  // 中 in Big5
    };
    for (const Case& c : cases) {
        char out[16] = {};
        const int n = OBLIBUnicodeStrUTF8ToCp(c.index, c.utf8, out, sizeof out);
        // A non-positive n is read as empty output, so a failed conversion shows as a mismatch
        // instead of building a string with a negative length.
        EXPECT_EQ(std::string(out, n > 0 ? static_cast<size_t>(n) : 0), c.bytes) << c.index;
    }
    // Mac counterparts: index n + 16 of Windows index n.
    for (int n = 2; n <= 17; ++n) {
        // Together with the loop bounds, this opens every index from 18 to 33.
        EXPECT_NE(OBLIBUnicodeOpenConvertor(n + 16), nullptr);
    }
}

TEST(UnicodeToCodePage, LengthQueryAndBadInput) {
    // In a length query, "café" is 5 UTF-8 bytes but 4 bytes at index 15, where é takes one byte.
    EXPECT_EQ(OBLIBUnicodeStrUTF8ToCp(15, "caf\xC3\xA9", nullptr, 0), 4);

    // A character the code page cannot represent is an error, not a substitute.
    char out[16];
    std::strcpy(out, "junk");
    OBLIBLastErrorSetCode(0);
    EXPECT_EQ(OBLIBUnicodeStrUTF8ToCp(15, "\xD0\x96", out, sizeof out), -1);
    EXPECT_EQ(OBLIBLastErrorGet(), ERR_SYSTEM_FAILED);
    // On failure the destination is emptied.
    EXPECT_STREQ(out, "");

    // Too small: nothing past the buffer.
    Guarded small(3);
    OBLIBLastErrorSetCode(0);
    // Six bytes plus a terminator cannot fit in 3; unlike upper-casing, this returns -1 instead of
    // the needed length.
    EXPECT_EQ(OBLIBUnicodeStrUTF8ToCp(0, "abcdef", small.data(), 3), -1);
    EXPECT_EQ(OBLIBLastErrorGet(), ERR_SYSTEM_FAILED);
    EXPECT_TRUE(small.guards_intact(3));

    struct Bad {
        int index;
        const char* text;
        char* dst;
        int size;
        int code;
    } bads[] = {
        {15, nullptr, out, 16, ERR_BAD_PARAMETERS}, {15, "a", out, -1, ERR_BAD_PARAMETERS},
        {15, "a", nullptr, 4, ERR_BAD_PARAMETERS},  {34, "a", out, 16, ERR_BAD_PARAMETERS},
        {15, "a\xFF", out, 16, ERR_SYSTEM_FAILED},
    };
    // Null text, a negative size, a null destination and index 34 are bad parameters; invalid
    // UTF-8 is ERR_SYSTEM_FAILED.
    for (const Bad& b : bads) {
        OBLIBLastErrorSetCode(0);
        EXPECT_EQ(OBLIBUnicodeStrUTF8ToCp(b.index, b.text, b.dst, b.size), -1);
        EXPECT_EQ(OBLIBLastErrorGet(), b.code);
    }
}

}  // namespace
