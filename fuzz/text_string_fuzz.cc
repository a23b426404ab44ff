// Fuzz target: the string helpers on any bytes - Base64 both ways, colon escaping both ways,
// upper-casing into exact-size buffers, trimming and substring replacement.
// Input: an operation byte, then the operation's fields separated by "\n".
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_file.h"
#include "oblib_error.h"
#include "oblib_string.h"
#include "oblib_unicode.h"

using orbo::fuzz::CString;
using orbo::fuzz::TakeField;

namespace {

// A heap copy of exactly n bytes, so that any access past it is a sanitizer report.
struct Exact {
    // malloc(0) may return null, so at least one byte is requested, while size keeps n; Exact(0)
    // holds one byte and reports size 0.
    explicit Exact(size_t n) : p(static_cast<char*>(std::malloc(n == 0 ? 1 : n))), size(n) {}
    ~Exact() { std::free(p); }
    char* p;
    size_t size;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    // The first byte chooses one of five operations by its remainder; case 2 uses the same byte
    // again for the code page argument.
    const int op = data[0] % 5;
    std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);

    switch (op) {
        case 0: {  // Base64: what is encoded decodes back to the bytes the groups took
            const int len = static_cast<int>(rest.size());
            const char* enc = SzBase64EncodeOneLine(rest.data(), len);
            size_t taken = 0;
            size_t groups = 0;
            // Counts three-byte groups and the input bytes they cover, capped at the input length;
            // only a NUL at the start of a group ends the count, so "abc\0d" gives 1 group and
            // taken 3, while "ab\0cd" gives 2 groups and taken 5.
            for (size_t i = 0; i < rest.size() && rest[i] != '\0'; i += 3) {
                ++groups;
                taken = std::min(rest.size(), i + 3);
            }
            // 512 or more groups, that is at least 1534 bytes before such a NUL, must make the
            // encoder return null.
            if (groups > 511) {
                FUZZ_CHECK(enc == nullptr);
                break;
            }
            FUZZ_CHECK(enc != nullptr && std::strlen(enc) == 4 * groups);
            // The buffer holds exactly taken bytes; cap goes in as the capacity and must come back
            // equal to taken.
            Exact out(taken);
            int cap = static_cast<int>(taken);
            FUZZ_CHECK(OBLIBBase64Decode(enc, static_cast<int>(std::strlen(enc)), out.p, &cap) ==
                       1);
            FUZZ_CHECK(static_cast<size_t>(cap) == taken);
            FUZZ_CHECK(std::memcmp(out.p, rest.data(), taken) == 0);
            // Any text: decoding never writes past the capacity.
            Exact small(rest.size() / 2);
            int small_cap = static_cast<int>(small.size);
            OBLIBBase64Decode(rest.data(), len, small.p, &small_cap);
            FUZZ_CHECK(small_cap >= 0 && static_cast<size_t>(small_cap) <= small.size);
            break;
        }
        case 1: {  // colon escaping round trip, and exact-size buffers
            const std::string text = CString(rest);
            Exact enc(text.size() * 2 + 1);
            // Twice the text plus one byte must be enough; n is then the length without the
            // terminator, since the next checks require n + 1 bytes to fit exactly.
            const int n = OBLIBStrEncodeColon(text.c_str(), enc.p, static_cast<int>(enc.size));
            FUZZ_CHECK(n >= 0);
            Exact exact(static_cast<size_t>(n) + 1);
            FUZZ_CHECK(OBLIBStrEncodeColon(text.c_str(), exact.p, n + 1) == n);
            // One byte short of the terminator must fail with -1.
            FUZZ_CHECK(OBLIBStrEncodeColon(text.c_str(), exact.p, n) == -1);
            Exact dec(static_cast<size_t>(n) + 1);
            // Decoding the escaped text must give back the original length and bytes.
            FUZZ_CHECK(OBLIBStrDecodeColon(enc.p, dec.p, n + 1) == static_cast<int>(text.size()));
            FUZZ_CHECK(text == dec.p);
            Exact any(text.size() + 1);  // decoding arbitrary text
            FUZZ_CHECK(OBLIBStrDecodeColon(text.c_str(), any.p, static_cast<int>(any.size)) >= 0);
            break;
        }
        case 2: {  // upper-casing into every small size
            const std::string text = CString(rest);
            // A null buffer of size 0 asks only for the length; a negative n skips the loop.
            const int n = OBLIBUnicodeUTF8StrUpper(text.c_str(), nullptr, 0);
            for (int cap = 1; cap <= 8 && n >= 0; ++cap) {
                Exact out(static_cast<size_t>(cap));
                FUZZ_CHECK(OBLIBUnicodeUTF8StrUpper(text.c_str(), out.p, cap) == n);
                // When n < cap the whole result fits and strlen must equal n; otherwise only an
                // empty string is left, e.g. n 5 and cap 3 require out.p[0] to be NUL.
                FUZZ_CHECK(n < cap ? std::strlen(out.p) == static_cast<size_t>(n)
                                   : out.p[0] == '\0');
            }
            const int cmp = OBLIBUnicodeUTF8StrCaseCmp(text.c_str(), "m");
            // The comparison must return -2 exactly when upper-casing refused the text, and -1, 0
            // or 1 otherwise.
            FUZZ_CHECK(n < 0 ? cmp == -2 : cmp >= -1 && cmp <= 1);
            if (n >= 0) FUZZ_CHECK(OBLIBUnicodeUTF8StrCaseCmp(text.c_str(), text.c_str()) == 0);
            char cp[8];
            // The result is not checked; what counts is a crash or a write past the 8 bytes of cp.
            OBLIBUnicodeStrUTF8ToCp(data[0] % 34, text.c_str(), cp, static_cast<int>(sizeof cp));
            break;
        }
        case 3: {  // trimming in place and into another buffer
            std::string text = CString(rest);
            Exact dst(text.size() + 1);
            // The copy into dst comes first; the call with nullptr follows and must give the same
            // length and leave text equal to dst.
            const int n = OBLIBStrTrimSpace(text.data(), dst.p);
            FUZZ_CHECK(n >= 0 && static_cast<size_t>(n) == std::strlen(dst.p));
            FUZZ_CHECK(OBLIBStrTrimSpace(text.data(), nullptr) == n &&
                       text.c_str() == std::string(dst.p));
            break;
        }
        default: {  // first-occurrence replacement into an exact-size buffer
            std::string text = CString(TakeField(&rest));
            const std::string old_text = CString(TakeField(&rest));
            const std::string new_text = CString(rest);
            // The length after one replacement plus the terminator: text "hello", old "ll", new
            // "LLL" give 5 - 2 + 3 + 1 = 7 for "heLLLo" and its NUL.
            const long need = static_cast<long>(text.size()) - static_cast<long>(old_text.size()) +
                              static_cast<long>(new_text.size()) + 1;
            // Below 1 only when the old text is longer than text and new text together, so it
            // cannot occur and no buffer size fits.
            if (need < 1) break;
            Exact dst(static_cast<size_t>(need));
            const int r = OBLIBStrReplace(text.data(), old_text.c_str(), new_text.c_str(), dst.p,
                                          static_cast<int>(need));
            const size_t at = text.find(old_text);
            // Only the first occurrence counts; an empty old text is found at 0 by
            // std::string::find, so then 1 is expected.
            FUZZ_CHECK(r == (at == std::string::npos ? 0 : 1));
            if (r == 1) {
                FUZZ_CHECK(std::string(dst.p) ==
                           text.substr(0, at) + new_text + text.substr(at + old_text.size()));
            }
            // One byte less must fail with -1 whether or not the old text occurs.
            FUZZ_CHECK(OBLIBStrReplace(text.data(), old_text.c_str(), new_text.c_str(), dst.p,
                                       static_cast<int>(need) - 1) == -1);
            break;
        }
    }
    return 0;
}
