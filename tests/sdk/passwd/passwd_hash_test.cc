// Password hashes: MD4 against RFC 1320's suite, LM and NT hashes against published values,
// MD5-crypt against `openssl passwd -1`, salt choice, and the byte scrambler's round trip.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "oblib_error.h"
#include "orbo_passwd.h"
#include "passwd/internal/des_block.h"
#include "passwd/internal/md4.h"
#include "passwd/passwd_hash.h"
#include "temp_root.h"

namespace {

using orbo::sdk::HashHex;
using orbo::test::TempRoot;

// snprintf writes two lowercase digits and the NUL into the 3-byte buffer for each byte.
std::string Hex(const uint8_t* p, size_t n) {
    std::string s;
    char b[3];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, "%02x", p[i]);
        s += b;
    }
    return s;
}

// The first line `command` prints.
std::string Output(const std::string& command) {
    // Only the first line is kept, at most 511 characters, with its newline removed. A failed
    // popen or a command that prints nothing yields "", and the exit status is ignored.
    FILE* p = popen(command.c_str(), "r");
    if (p == nullptr) return "";
    char line[512] = {};
    if (std::fgets(line, sizeof line, p) == nullptr) line[0] = '\0';
    pclose(p);
    std::string s(line);
    if (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
}

// strlen gives each text its length, so "" checks a zero-length input. The last text has 80
// characters, more than one 64-byte block.
TEST(Md4, MatchesTheRfc1320Suite) {
    const std::pair<const char*, const char*> suite[] = {
        {"", "31d6cfe0d16ae931b73c59d7e0c089c0"},
        {"a", "bde52cb31de33e46245e05fbdbd6fb24"},
        {"abc", "a448017aaf21d8525fc10ae87aa6729d"},
        {"message digest", "d9130a8164549fe818874806e1c7014b"},
        {"abcdefghijklmnopqrstuvwxyz", "d79e1c308aa5bbcdeea8ed63df412da9"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "043f8582f241db351ce627e153e7f0e4"},
        {"1234567890123456789012345678901234567890123456789012345678901234567890123456789"
         "0",
         "e33b4ddc9c38f2199c3e7b164fcc0536"},
    };
    for (const auto& [text, digest] : suite) {
        uint8_t out[16];
        orbo::sdk::Md4(reinterpret_cast<const uint8_t*>(text), std::strlen(text), out);
        EXPECT_EQ(Hex(out, 16), digest) << '"' << text << '"';
    }
}

TEST(Des, MatchesTheClassicWorkedExample) {
    const uint8_t key[8] = {0x13, 0x34, 0x57, 0x79, 0x9B, 0xBC, 0xDF, 0xF1};
    const uint8_t plain[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
    uint8_t out[8];
    orbo::sdk::DesEncryptBlock(key, plain, out);
    EXPECT_EQ(Hex(out, 8), "85e813540f0ab405");
}

// Each test gets a temporary root whose orboinfo.conf sets the code page. The helpers return
// "fail" on a nonzero result, so a failure shows up as a mismatched string.
class SmbHash : public ::testing::Test {
  protected:
    SmbHash() { root_.Write("/etc/orboinfo.conf", "codepage=\"enu\"\n"); }
    std::string Lm(const char* pw) {
        unsigned char h[16];
        if (ORBOEncodingSmbLmHash(pw, h, sizeof h) != 0) return "fail";
        return HashHex(h);
    }
    std::string Nt(const char* pw) {
        unsigned char h[16];
        if (ORBOEncodingSmbMd4Hash(pw, h, sizeof h) != 0) return "fail";
        return HashHex(h);
    }
    TempRoot root_;
};

TEST_F(SmbHash, MatchPublishedValues) {
    EXPECT_EQ(Lm(""), "AAD3B435B51404EEAAD3B435B51404EE");
    EXPECT_EQ(Lm("password"), "E5991052A854EFB93B16FA52F622F879");
    // NT of "" equals the MD4 of an empty input in the suite above, because an empty password
    // encodes to zero bytes.
    EXPECT_EQ(Nt(""), "31D6CFE0D16AE931B73C59D7E0C089C0");
    EXPECT_EQ(Nt("password"), "88710D362516B0F75D6E48043025A8D9");
}

TEST_F(SmbHash, LmIgnoresCaseAndEverythingAfterFourteenBytes) {
    // LM uppercases before hashing, while NT keeps case.
    EXPECT_EQ(Lm("PassWord"), Lm("password"));
    EXPECT_NE(Nt("PassWord"), Nt("password"));
    // Input past the 14th byte is ignored, and what remains is uppercased. A 13-byte and a 14-byte
    // password differ, so the 14th byte still counts.
    EXPECT_EQ(Lm("abcdefghijklmnXYZXYZ"), Lm("ABCDEFGHIJKLMN"));
    EXPECT_NE(Lm("abcdefghijklm"), Lm("abcdefghijklmn"));
}

TEST_F(SmbHash, NtStopsAtACharacterOutsideTheBasicPlane) {
    // A four-byte UTF-8 sequence ends the input, so "cd" after it is never hashed.
    EXPECT_EQ(Nt("ab\xF0\x9F\x98\x80"
                 "cd"),
              Nt("ab"));
    // Two- and three-byte characters are one unit each: "é" is U+00E9, "€" U+20AC.
    EXPECT_NE(Nt("\xC3\xA9"), Nt(""));
    // 200 and 127 'a's hash alike, so characters past the 127th are dropped.
    EXPECT_EQ(Nt(std::string(200, 'a').c_str()), Nt(std::string(127, 'a').c_str()));
}

TEST_F(SmbHash, ArgumentsAreChecked) {
    unsigned char h[16];
    // The output buffer must be at least 16 bytes, and 15 is refused.
    EXPECT_EQ(ORBOEncodingSmbLmHash("x", h, 15), -1);
    EXPECT_EQ(OBLIBLastErrorGet(), ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(ORBOEncodingSmbMd4Hash("x", h, 15), -1);
    EXPECT_EQ(OBLIBLastErrorGet(), ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(ORBOEncodingSmbMd4Hash(nullptr, h, 16), -1);
    EXPECT_EQ(OBLIBLastErrorGet(), ERR_BAD_PARAMETERS);
    // A password the code page cannot represent has no LM hash.
    EXPECT_EQ(ORBOEncodingSmbLmHash("\xE4\xB8\xAD", h, 16), -1);
}

// The salt and password are single-quoted so the space and '!' reach openssl unchanged. Output
// takes only the first line openssl prints.
TEST(Md5Crypt, MatchesOpensslForTheSameSalt) {
    const std::pair<const char*, const char*> cases[] = {
        {"password", "abcdefgh"}, {"", "xy"}, {"p\xC3\xA4ss w0rd!", "Zz09./aa"}, {"a", "s"}};
    for (const auto& [pw, salt] : cases) {
        const char* hash = SzSDKIWrapMD5Encrypt(pw, salt);
        ASSERT_NE(hash, nullptr);
        const std::string ours = hash;
        EXPECT_EQ(ours, Output(std::string("openssl passwd -1 -salt '") + salt + "' '" + pw + "'"))
            << pw;
    }
}

TEST(Md5Crypt, AStoredHashGivesItsOwnSaltBack) {
    const std::string stored = SzSDKIWrapMD5Encrypt("secret", "");
    // An empty salt gives "$1$", a generated two-character salt, "$" and the 22-character hash: 3
    // + 2 + 1 + 22 = 28.
    ASSERT_EQ(stored.size(), 3u + 2u + 1u + 22u);
    EXPECT_EQ(stored.substr(0, 3), "$1$");
    // Given a stored hash as its salt, the function reuses that hash's salt, so the right password
    // reproduces the stored string.
    EXPECT_EQ(SzSDKIWrapMD5Encrypt("secret", stored.c_str()), stored);
    const std::string other = SzSDKIWrapMD5Encrypt("other", stored.c_str());
    EXPECT_NE(other, stored);
    // The first 6 characters, "$1$" plus two salt characters and "$", are shared by both results.
    EXPECT_EQ(other.substr(0, 6), stored.substr(0, 6));
    // A DES-crypt string is salt text, cut to eight characters.
    const std::string des = SzSDKIWrapMD5Encrypt("x", "abcdefghijklm");
    EXPECT_EQ(des.substr(0, 12), "$1$abcdefgh$");
    EXPECT_EQ(SzSDKIWrapMD5Encrypt(nullptr, ""), nullptr);
}

TEST(Md5Crypt, RecognisesCryptStrings) {
    // Seven characters after the salt's "$" are accepted and six are not. A plain 13-character
    // string is refused.
    EXPECT_EQ(ORBOUserIsPasswdMD5Encrypt("$1$ab$0123456789012345678901"), 1);
    EXPECT_EQ(ORBOUserIsPasswdMD5Encrypt("$1$ab$0123456"), 1);
    EXPECT_EQ(ORBOUserIsPasswdMD5Encrypt("$1$ab$012345"), 0);
    EXPECT_EQ(ORBOUserIsPasswdMD5Encrypt("abcdefghijklm"), 0);
    EXPECT_EQ(ORBOUserIsPasswdMD5Encrypt(nullptr), 0);
}

TEST(SaltChar, MapsSixBitsOntoTheCryptAlphabet) {
    // The digits take 0 to 9, 'A' to 'Z' take 10 to 35, 'a' to 'z' take 36 to 61, then '.' and '/'
    // take 62 and 63.
    EXPECT_EQ(orbo::sdk::UserSaltChar(0), '0');
    EXPECT_EQ(orbo::sdk::UserSaltChar(10), 'A');
    EXPECT_EQ(orbo::sdk::UserSaltChar(36), 'a');
    EXPECT_EQ(orbo::sdk::UserSaltChar(62), '.');
    EXPECT_EQ(orbo::sdk::UserSaltChar(63), '/');
    // Values above 63 wrap: 64 + 5 gives the same character as 5.
    EXPECT_EQ(orbo::sdk::UserSaltChar(64 + 5), '5');
    // -10 gives 'A', the same character as 10.
    EXPECT_EQ(orbo::sdk::UserSaltChar(-10), 'A');
}

// Every byte value at every position over more than one full turn of the first rotor: the
// scrambler maps each position's byte one to one, and is its own inverse.
TEST(StrCrypt, RoundTripsEveryByteValue) {
    constexpr size_t kLen = 600;
    // out[0] stays unused, because a 0 byte would end the input string at once; each row has room
    // for 600 bytes and the terminator.
    std::vector<std::array<unsigned char, kLen + 1>> out(256);
    for (int b = 1; b < 256; ++b) {
        const std::string in(kLen, static_cast<char>(b));
        ASSERT_EQ(ORBOStrCrypt(in.c_str(), out[b].data(), kLen + 1), 0);
    }
    for (size_t n = 0; n < kLen; ++n) {
        int zeros = 0;
        for (int b = 1; b < 256; ++b) {
            const unsigned c = out[b][n];
            if (c == 0) {
                ++zeros;
                continue;
            }
            // If scrambling b gives c at position n, scrambling c must give b there, which makes
            // the scrambler its own inverse.
            ASSERT_EQ(out[c][n], b) << "position " << n << " byte " << b;
        }
        // A zero output ends a C string, so at most one input byte per position may map to 0.
        EXPECT_LE(zeros, 1) << "position " << n;
    }
}

TEST(StrCrypt, ChecksItsBuffer) {
    unsigned char out[6];
    // "hello" needs 6 bytes, 5 and a NUL, so a 5-byte buffer is refused.
    EXPECT_EQ(ORBOStrCrypt("hello", out, 5), -1);
    EXPECT_EQ(ORBOStrCrypt("hello", out, 6), 0);
    unsigned char back[6];
    // A 0 byte in the output would cut the second pass short, so none may appear before the
    // terminator.
    ASSERT_EQ(std::memchr(out, 0, 5), nullptr);
    ASSERT_EQ(ORBOStrCrypt(reinterpret_cast<char*>(out), back, 6), 0);
    EXPECT_STREQ(reinterpret_cast<char*>(back), "hello");
    EXPECT_EQ(ORBOStrCrypt(nullptr, out, 6), -1);
    EXPECT_EQ(OBLIBLastErrorGet(), ERR_BAD_PARAMETERS);
}

}  // namespace
