// String helpers: trimming, splitting, joining, replacing, colon escaping, Base64, buffer
// growth and account name types.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "oblib_error.h"
#include "oblib_string.h"

namespace {

// A null list gives an empty vector, which covers the cases where OBLIBStrSep creates no list.
std::vector<std::string> Items(const OBLIBSzList* l) {
    std::vector<std::string> out;
    for (int i = 0; l != nullptr && i < l->nItem; ++i) out.emplace_back(SzOBLIBSzListGet(l, i));
    return out;
}

// After the blanks are trimmed, one pair of enclosing quotes is removed and the text inside them
// is kept exactly. For example, "\"a\"b\"" loses only its first and last quote and becomes a"b. An
// unmatched quote at the start or end stays.
TEST(StrTrimSpace, Table) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"  abc  ", "abc"},   {"\t\r\n abc \n", "abc"},       {"   ", ""}, {"", ""},
        {"\"", "\""},                                          // a lone quote stays
        {"\"\"", ""},         {" \" padded \" ", " padded "},  // blanks inside the quotes stay
        {"\"a\"b\"", "a\"b"},                                  // one pair only
        {"\"abc", "\"abc"},   {"\vabc\f", "\vabc\f"},  // only space, tab, LF and CR are blanks
    };
    // Each case runs twice: once in place with a null destination, and once into a separate
    // buffer. Both runs return the length of the result.
    for (const Case& c : cases) {
        std::string in_place = c.in;
        EXPECT_EQ(OBLIBStrTrimSpace(in_place.data(), nullptr), static_cast<int>(strlen(c.out)));
        EXPECT_STREQ(in_place.c_str(), c.out) << "[" << c.in << "]";
        std::string src = c.in;
        char dst[32];
        EXPECT_EQ(OBLIBStrTrimSpace(src.data(), dst), static_cast<int>(strlen(c.out)));
        EXPECT_STREQ(dst, c.out);
        EXPECT_EQ(src, c.in);  // the source is left alone
    }
}

// A destination that overlaps the source without being the same address is refused, and the source
// is left as it was.
TEST(StrTrimSpace, OverlappingDestinationIsRefused) {
    char buf[] = "  text  ";
    OBLIBLastErrorSetCode(0);
    EXPECT_EQ(OBLIBStrTrimSpace(buf, buf + 3), -1);
    EXPECT_EQ(OBLIBLastErrorGet(), ERR_BAD_PARAMETERS);
    EXPECT_STREQ(buf, "  text  ");
    EXPECT_EQ(OBLIBStrTrimSpace(buf, buf), 4);  // the same buffer means in place
    EXPECT_STREQ(buf, "text");
    EXPECT_EQ(OBLIBStrTrimSpace(nullptr, nullptr), -1);
}

// The delimiter argument is a set of single characters, so " \t" splits at either one. OBLIBStrSep
// counts every piece, so empty text yields a single "". OBLIBStrTok drops empty pieces, so the
// same text yields none. An empty delimiter gives back the whole text as one piece.
TEST(StrSplit, SepKeepsEmptyPiecesTokSkipsThem) {
    struct Case {
        const char* text;
        const char* delim;
        std::vector<std::string> sep;
        std::vector<std::string> tok;
    } cases[] = {
        {"a,b,,c", ",", {"a", "b", "", "c"}, {"a", "b", "c"}},
        {",a,", ",", {"", "a", ""}, {"a"}},
        {"", ",", {""}, {}},
        {"a b\tc", " \t", {"a", "b", "c"}, {"a", "b", "c"}},
        {"abc", "", {"abc"}, {"abc"}},
    };
    for (const Case& c : cases) {
        // OBLIBStrSep is given a null list here, and the count it returns matches the items in the
        // list it leaves behind.
        OBLIBSzList* sep = nullptr;  // made by OBLIBStrSep
        EXPECT_EQ(OBLIBStrSep(c.text, c.delim, &sep), static_cast<int>(c.sep.size()));
        EXPECT_EQ(Items(sep), c.sep) << c.text;
        OBLIBSzListFree(sep);
        OBLIBSzList* tok = PslOBLIBSzListAlloc(0);
        EXPECT_EQ(OBLIBStrTok(c.text, c.delim, &tok), static_cast<int>(c.tok.size()));
        EXPECT_EQ(Items(tok), c.tok) << c.text;
        OBLIBSzListFree(tok);
    }
    OBLIBSzList* none = nullptr;
    OBLIBLastErrorSetCode(0);
    EXPECT_EQ(OBLIBStrTok("a", ",", &none), -1);  // Tok needs a list
    EXPECT_EQ(OBLIBLastErrorGet(), ERR_BAD_PARAMETERS);
}

TEST(StrSplit, SplittingAnItemOfTheSameList) {
    OBLIBSzList* l = PslOBLIBSzListAlloc(0);
    const std::string fields = std::string(300, 'a') + "," + std::string(300, 'b');
    ASSERT_EQ(OBLIBSzListPush(&l, fields.c_str()), 0);
    // The text being split is item 0 of the list being appended to. The pieces are added after it,
    // and the list grows while the text is still being read.
    EXPECT_EQ(OBLIBStrSep(SzOBLIBSzListGet(l, 0), ",", &l), 2);  // grows the list meanwhile
    EXPECT_EQ(Items(l),
              (std::vector<std::string>{fields, std::string(300, 'a'), std::string(300, 'b')}));
    OBLIBSzListFree(l);
}

TEST(StrSepNonEmpty, WalksPiecesInPlace) {
    char text[] = ",,one,,two,";
    char* cursor = text;
    std::vector<std::string> got;
    while (char* piece = OBLIBStrSepNonEmpty(&cursor, ",")) got.emplace_back(piece);
    EXPECT_EQ(got, (std::vector<std::string>{"one", "two"}));
    // Once the cursor is used up, further calls keep returning null.
    EXPECT_EQ(OBLIBStrSepNonEmpty(&cursor, ","), nullptr);
}

// The text is split at the first '='. The key and value are trimmed and one pair of quotes is
// removed from the value, and an empty value is accepted. A leading '#' has no special meaning
// here. Any failure sets ERR_BAD_PARAMETERS. An empty key pushes nothing at all.
TEST(StrSepPair, Table) {
    struct Case {
        const char* text;
        int result;
        std::vector<std::string> pushed;
    } cases[] = {
        {"key=value", 0, {"key", "value"}},
        {"  key  =  \"quoted value \"  \n", 0, {"key", "quoted value "}},
        {"k=a=b", 0, {"k", "a=b"}},
        {"k=", 0, {"k", ""}},
        {"#c=x", 0, {"#c", "x"}},
        {"novalue", -1, {"novalue"}},  // the key is pushed before the missing "=" is seen
        {" = v", -1, {}},
        {"", -1, {}},
    };
    for (const Case& c : cases) {
        OBLIBSzList* l = PslOBLIBSzListAlloc(0);
        OBLIBLastErrorSetCode(0);
        EXPECT_EQ(OBLIBStrSepPair(c.text, &l), c.result) << c.text;
        EXPECT_EQ(Items(l), c.pushed) << c.text;
        if (c.result < 0) {
            EXPECT_EQ(OBLIBLastErrorGet(), ERR_BAD_PARAMETERS);
        }
        OBLIBSzListFree(l);
    }
}

// Null entries are skipped together with their separator, so "a", null, "b" becomes "a,b". The
// size returned is the buffer size, which is at least the text length plus its terminator: 3 + 1 =
// 4 here.
TEST(StrJoin, JoinsNonNullStrings) {
    const char* parts[] = {"a", nullptr, "b"};
    char* buf = nullptr;
    int size = 0;
    ASSERT_EQ(OBLIBStrJoin(parts, 3, ",", &buf, &size), 0);
    EXPECT_STREQ(buf, "a,b");  // the null entry leaves no empty field
    EXPECT_EQ(size, 4);

    const char* more[] = {"alpha", "beta", "gamma"};
    ASSERT_EQ(OBLIBStrJoin(more, 3, ", ", &buf, &size), 0);  // grows the buffer
    EXPECT_STREQ(buf, "alpha, beta, gamma");
    EXPECT_EQ(size, 20);

    // An empty separator: the terminator needs a byte of its own, also in a given buffer.
    char* exact = static_cast<char*>(malloc(6));
    int exact_size = 6;
    const char* two[] = {"abc", "def"};
    ASSERT_EQ(OBLIBStrJoin(two, 2, "", &exact, &exact_size), 0);
    EXPECT_STREQ(exact, "abcdef");
    EXPECT_EQ(exact_size, 7);
    free(exact);

    // Input that produces no text, here a null and an empty string, is refused, and the existing
    // buffer is left as it was.
    const char* empties[] = {nullptr, ""};
    OBLIBLastErrorSetCode(0);
    EXPECT_EQ(OBLIBStrJoin(empties, 2, "", &buf, &size), -1);
    EXPECT_EQ(OBLIBLastErrorGet(), ERR_BAD_PARAMETERS);
    EXPECT_STREQ(buf, "alpha, beta, gamma");  // untouched
    int zero = 0;
    // A non-null buffer with a size of 0 is refused. So are a count of 0 and a null separator.
    EXPECT_EQ(OBLIBStrJoin(parts, 3, ",", &buf, &zero), -1);  // a buffer with size 0
    EXPECT_EQ(OBLIBStrJoin(parts, 0, ",", &buf, &size), -1);
    EXPECT_EQ(OBLIBStrJoin(parts, 3, nullptr, &buf, &size), -1);
    free(buf);
}

// Only the first match is replaced: "aaa" with "aa" replaced by "b" gives "ba". A null destination
// means the text is rewritten in place, and the size argument is then the capacity of the text
// itself.
TEST(StrReplace, FirstOccurrenceOnly) {
    char dst[32];
    EXPECT_EQ(OBLIBStrReplace(const_cast<char*>("aaa"), "aa", "b", dst, sizeof dst), 1);
    EXPECT_STREQ(dst, "ba");
    char text[32] = "one two one";
    EXPECT_EQ(OBLIBStrReplace(text, "one", "three", nullptr, sizeof text), 1);  // in place
    EXPECT_STREQ(text, "three two one");
    EXPECT_EQ(OBLIBStrReplace(text, "four", "x", nullptr, sizeof text), 0);
    EXPECT_STREQ(text, "three two one");

    // Overlapping output and new text taken from the text itself.
    char self[32] = "abcdef";
    // The new text "ef" and the destination self + 1 both lie inside the source, and the replaced
    // text "abefef" is written from offset 1. The result is "a" followed by "abefef".
    EXPECT_EQ(OBLIBStrReplace(self, "cd", self + 4, self + 1, 31), 1);
    EXPECT_STREQ(self, "aabefef");

    // Too small: needs len - old + new + 1 bytes; nothing written.
    char small[8] = "xxxxxxx";
    OBLIBLastErrorSetCode(0);
    EXPECT_EQ(OBLIBStrReplace(const_cast<char*>("abc"), "b", "12345", small, 7), -1);
    EXPECT_EQ(OBLIBLastErrorGet(), ERR_BUFFER_TOO_SMALL);
    EXPECT_STREQ(small, "xxxxxxx");
    EXPECT_EQ(OBLIBStrReplace(const_cast<char*>("abc"), "b", "12345", small, 8), 1);
    EXPECT_STREQ(small, "a12345c");
    EXPECT_EQ(OBLIBStrReplace(nullptr, "b", "c", small, 8), -1);
}

// Encoding turns ':' into ";," and ';' into ";;", and decoding reverses it. The results contain no
// colons, and the round trip gives back the original text.
TEST(StrColon, EncodeDecodeRoundTrip) {
    struct Case {
        const char* plain;
        const char* encoded;
    } cases[] = {
        {"a:b;c", "a;,b;;c"}, {"::", ";,;,"}, {";;", ";;;;"}, {"plain", "plain"}, {"", ""},
    };
    for (const Case& c : cases) {
        char enc[32];
        char dec[32];
        EXPECT_EQ(OBLIBStrEncodeColon(c.plain, enc, sizeof enc),
                  static_cast<int>(strlen(c.encoded)));
        EXPECT_STREQ(enc, c.encoded);
        EXPECT_EQ(OBLIBStrDecodeColon(enc, dec, sizeof dec), static_cast<int>(strlen(c.plain)));
        EXPECT_STREQ(dec, c.plain);
    }
    char dec[16];
    // A ';' followed by any other character, or by nothing, stops decoding. The return value is
    // the number of bytes decoded up to that point.
    EXPECT_EQ(OBLIBStrDecodeColon("ab;xcd", dec, sizeof dec), 2);  // a stray ";" ends it
    EXPECT_STREQ(dec, "ab");
    EXPECT_EQ(OBLIBStrDecodeColon("ab;", dec, sizeof dec), 2);
}

// "a:b" encodes to the 4 characters "a;,b", so it needs 5 bytes. A failed encode writes nothing,
// so the buffer keeps its '#' fill. The decode capacity is checked against the source length, so 4
// bytes are refused even though the result is only 3.
TEST(StrColon, SizesAndBadBuffers) {
    char out[8];
    std::memset(out, '#', sizeof out);
    OBLIBLastErrorSetCode(0);
    EXPECT_EQ(OBLIBStrEncodeColon("a:b", out, 4), -1);  // needs 5 with the terminator
    EXPECT_EQ(OBLIBLastErrorGet(), ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(out[0], '#');
    EXPECT_EQ(OBLIBStrEncodeColon("a:b", out, 5), 4);
    EXPECT_EQ(OBLIBStrDecodeColon("a;,b", out, 4), -1);  // must exceed the source length
    EXPECT_EQ(OBLIBStrDecodeColon("a;,b", out, 5), 3);

    // Unlike trimming, both functions refuse a destination that equals or overlaps the source, and
    // they leave the source as it was.
    char buf[32] = "a:b";
    for (char* dst : {buf, buf + 1}) {
        OBLIBLastErrorSetCode(0);
        EXPECT_EQ(OBLIBStrEncodeColon(buf, dst, 16), -1);
        EXPECT_EQ(OBLIBLastErrorGet(), ERR_BAD_PARAMETERS);
        EXPECT_EQ(OBLIBStrDecodeColon(buf, dst, 16), -1);
    }
    EXPECT_STREQ(buf, "a:b");
    EXPECT_EQ(OBLIBStrEncodeColon(nullptr, out, 8), -1);
}

// These are the test vectors published in RFC 4648. Every output is padded with '=' up to a
// multiple of four characters.
TEST(Base64, EncodesRfc4648Vectors) {
    struct Case {
        const char* data;
        const char* b64;
    } cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(SzBase64EncodeOneLine(c.data, static_cast<int>(strlen(c.data))), c.b64);
    }
    const unsigned char bytes[] = {0xFB, 0xFF, 0xBF};
    // The expected output consists only of the two non-alphanumeric characters of the standard
    // alphabet.
    EXPECT_STREQ(SzBase64EncodeOneLine(bytes, 3), "+/+/");
}

TEST(Base64, ZeroBytesAndTheTerminator) {
    // Passed with its length plus one, a text carries its terminator into the last group when
    // its length is not a multiple of three; a group never starts at a zero byte.
    EXPECT_STREQ(SzBase64EncodeOneLine("abcd", 5), "YWJjZAA=");
    EXPECT_STREQ(SzBase64EncodeOneLine("ab", 3), "YWIA");
    EXPECT_STREQ(SzBase64EncodeOneLine("abc", 4), "YWJj");
    // After the first full group of "abc", the next group would start at the zero byte, so
    // encoding stops there.
    EXPECT_STREQ(SzBase64EncodeOneLine("abc\0def", 7), "YWJj");
    EXPECT_STREQ(SzBase64EncodeOneLine("abc", 2), "YWI=");  // the length limits too
    EXPECT_EQ(SzBase64EncodeOneLine(nullptr, 3), nullptr);
}

// 1533 bytes make 511 groups, which is 2044 characters. 1534 bytes would need 512 groups, which is
// 2048 characters, and that input is refused with ERR_BUFFER_TOO_SMALL.
TEST(Base64, LongestInputFitsTheBufferAndLongerIsRefused) {
    const std::string max(1533, 'm');
    const char* enc = SzBase64EncodeOneLine(max.data(), 1533);
    ASSERT_NE(enc, nullptr);
    EXPECT_EQ(strlen(enc), 2044u);
    const std::string over(1534, 'm');
    OBLIBLastErrorSetCode(0);
    EXPECT_EQ(SzBase64EncodeOneLine(over.data(), 1534), nullptr);
    EXPECT_EQ(OBLIBLastErrorGet(), ERR_BUFFER_TOO_SMALL);
    // A zero byte within the first 1533 bytes ends the data, so the length alone does not.
    std::string with_zero(4000, 'z');
    with_zero[300] = '\0';
    ASSERT_NE(SzBase64EncodeOneLine(with_zero.data(), 4000), nullptr);
    EXPECT_EQ(strlen(SzBase64EncodeOneLine(with_zero.data(), 4000)), 400u);
}

// The function returns 1 when all of the text decodes and 0 at the first fault. The size is
// rewritten to the number of bytes produced before the fault. For example, "Zm9v!mFy" keeps "foo"
// from its complete first group. A group with misplaced padding contributes nothing, and a newline
// counts as a fault.
TEST(Base64, DecodesAndStopsAtTheFirstFault) {
    struct Case {
        const char* text;
        int ok;
        std::string bytes;
    } cases[] = {
        {"Zm9vYmFy", 1, "foobar"},
        {"Zm9vYg==", 1, "foob"},
        {"Zm9vYmE=", 1, "fooba"},
        {"", 1, ""},
        {"abcd", 1, std::string("\x69\xb7\x1d", 3)},
        {"Zm9v!mFy", 0, "foo"},  // invalid character
        {"Zg==Zm9v", 0, ""},     // padding before the end
        {"Z===", 0, ""},         // misplaced padding
        {"Zm=v", 0, ""},         // padding followed by data
        {"Zm9vY", 0, "foo"},     // incomplete last group
        {"Zm9v\n", 0, "foo"},
        {"YWJjZAA=", 1, std::string("abcd\0", 5)},
    };
    for (const Case& c : cases) {
        unsigned char out[16];
        int size = sizeof out;
        EXPECT_EQ(OBLIBBase64Decode(c.text, static_cast<int>(strlen(c.text)), out, &size), c.ok)
            << c.text;
        EXPECT_EQ(std::string(reinterpret_cast<char*>(out), static_cast<size_t>(size)), c.bytes)
            << c.text;
    }
    // The output capacity is never exceeded.
    unsigned char small[5] = {0, 0, 0, 0, 0x5A};
    int cap = 4;
    EXPECT_EQ(OBLIBBase64Decode("Zm9vYmFy", 8, small, &cap), 0);
    EXPECT_EQ(cap, 4);
    EXPECT_EQ(small[4], 0x5A);
    int neg = -1;
    EXPECT_EQ(OBLIBBase64Decode("Zm9v", 4, small, &neg), 0);
}

// With a null pointer and size 0, the call allocates exactly the requested bytes, all zero. A
// request that is already covered changes nothing. Growing keeps the existing content and zeroes
// the new tail, here bytes 16 to 63.
TEST(CheckAndRealloc, Cases) {
    char* p = nullptr;
    int size = 0;
    ASSERT_EQ(ORBOCheckAndRealloc(&p, &size, 16), 0);
    EXPECT_EQ(size, 16);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(p[i], 0);
    std::strcpy(p, "keep");
    ASSERT_EQ(ORBOCheckAndRealloc(&p, &size, 8), 0);  // big enough already
    EXPECT_EQ(size, 16);
    ASSERT_EQ(ORBOCheckAndRealloc(&p, &size, 64), 0);
    EXPECT_EQ(size, 64);
    EXPECT_STREQ(p, "keep");
    for (int i = 16; i < 64; ++i) EXPECT_EQ(p[i], 0);

    struct Bad {
        char** pp;
        int* psize;
        int need;
    } bads[] = {{&p, &size, 0}, {&p, nullptr, 4}, {&p, &size, -3}, {nullptr, &size, 4}};
    for (const Bad& b : bads) {
        OBLIBLastErrorSetCode(0);
        EXPECT_EQ(ORBOCheckAndRealloc(b.pp, b.psize, b.need), -1);
        EXPECT_EQ(OBLIBLastErrorGet(), ERR_BAD_PARAMETERS);
    }
    int zero = 0;
    EXPECT_EQ(ORBOCheckAndRealloc(&p, &zero, 4), -1);  // a buffer claimed to have size 0
    free(p);
}

// A null name gives 0 and any name without a backslash gives 1, the empty name included. A name
// with a backslash gives 2.
TEST(AccountNameType, Kinds) {
    EXPECT_EQ(OBLIBAccountNameType(nullptr), 0);
    EXPECT_EQ(OBLIBAccountNameType("alice"), 1);
    EXPECT_EQ(OBLIBAccountNameType(""), 1);
    EXPECT_EQ(OBLIBAccountNameType("OFFICE\\alice"), 2);
}

}  // namespace
