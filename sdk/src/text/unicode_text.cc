// Internal: ICU-based conversion, upper-casing, collation and the converter table.
#include "text/unicode_text.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include <unicode/ucasemap.h>
#include <unicode/ustring.h>

#include "oblib_error.h"
#include "oblib_unicode.h"

namespace orbo::sdk {
namespace {

// The converter table: index -> the converter's name in the settings. Index n + 16 is the Mac
// counterpart of the Windows index n (2 to 17).
constexpr const char* kConverterNames[OBLIB_UNICODE_CONVERTER_COUNT] = {
    "UTF-8",                   // 0
    "UTF-16",                  // 1
    "orbo_win_english",        // 2
    "orbo_win_greek",          // 3
    "orbo_win_westeuro",       // 4
    "orbo_win_latin2",         // 5
    "orbo_win_turkish",        // 6
    "orbo_win_icelandic",      // 7
    "orbo_win_cyrillic",       // 8
    "orbo_win_japanese",       // 9
    "orbo_win_chinsimp",       // 10
    "orbo_win_korean",         // 11
    "orbo_win_chintrad",       // 12
    "orbo_win_easteuro_1250",  // 13
    "orbo_win_cyrillic_1251",  // 14
    "orbo_win_westeuro_1252",  // 15
    "orbo_win_greek_1253",     // 16
    "orbo_win_turkish_1254",   // 17
    "orbo_mac_eng_euro",       // 18
    "orbo_mac_greek",          // 19
    "orbo_mac_eng_euro",       // 20
    "orbo_mac_eng_euro",       // 21
    "orbo_mac_turkish",        // 22
    "orbo_mac_eng_euro",       // 23
    "orbo_mac_cyrillic",       // 24
    "orbo_mac_japanese",       // 25
    "orbo_mac_chinsimp",       // 26
    "orbo_mac_korean",         // 27
    "orbo_mac_chintrad",       // 28
    "orbo_mac_eng_euro",       // 29
    "orbo_mac_cyrillic",       // 30
    "orbo_mac_eng_euro",       // 31
    "orbo_mac_greek",          // 32
    "orbo_mac_turkish",        // 33
};

// Which code page each converter name stands for, as the ICU converter that supplies it. The
// "win" names without a number are the DOS (OEM) code pages of their language, the numbered
// ones and the East Asian ones the Windows (ANSI) code pages; the "mac" names are the classic
// Mac OS encodings (the East Asian Mac encodings are the EUC/Shift_JIS/Big5 sets they are
// built on, which is what ICU ships).
struct CodePageSource {
    const char* name;
    const char* icu;
};
constexpr CodePageSource kCodePages[] = {
    {"UTF-8", "UTF-8"},
    {"UTF-16", "UTF-16"},
    {"orbo_win_english", "ibm-437"},                   // DOS United States
    {"orbo_win_greek", "ibm-737"},                     // DOS Greek
    {"orbo_win_westeuro", "ibm-850"},                  // DOS Western Europe (Latin-1)
    {"orbo_win_latin2", "ibm-852"},                    // DOS Central Europe (Latin-2)
    {"orbo_win_turkish", "ibm-857"},                   // DOS Turkish
    {"orbo_win_icelandic", "ibm-861"},                 // DOS Icelandic
    {"orbo_win_cyrillic", "ibm-866"},                  // DOS Russian
    {"orbo_win_japanese", "windows-932"},              // Windows Japanese (Shift_JIS)
    {"orbo_win_chinsimp", "windows-936"},              // Windows Simplified Chinese (GBK)
    {"orbo_win_korean", "windows-949"},                // Windows Korean (Unified Hangul)
    {"orbo_win_chintrad", "windows-950"},              // Windows Traditional Chinese (Big5)
    {"orbo_win_easteuro_1250", "windows-1250"},        // Windows Central Europe
    {"orbo_win_cyrillic_1251", "windows-1251"},        // Windows Cyrillic
    {"orbo_win_westeuro_1252", "windows-1252"},        // Windows Western Europe
    {"orbo_win_greek_1253", "windows-1253"},           // Windows Greek
    {"orbo_win_turkish_1254", "windows-1254"},         // Windows Turkish
    {"orbo_mac_eng_euro", "macos-0_2-10.2"},           // Mac Roman with the euro sign
    {"orbo_mac_greek", "macos-6_2-10.4"},              // Mac Greek
    {"orbo_mac_turkish", "macos-35-10.2"},             // Mac Turkish
    {"orbo_mac_cyrillic", "macos-7_3-10.2"},           // Mac Cyrillic
    {"orbo_mac_japanese", "ibm-943_P15A-2003"},        // Mac Japanese: Shift_JIS
    {"orbo_mac_chinsimp", "ibm-1383_P110-1999"},       // Mac Simplified Chinese: EUC-CN (GB 2312)
    {"orbo_mac_korean", "ibm-970_P110_P110-2006_U2"},  // Mac Korean: EUC-KR
    {"orbo_mac_chintrad", "windows-950-2000"},         // Mac Traditional Chinese: Big5
};

// Locale names the library accepts for its process locale.
constexpr const char* kAcceptedLocales[] = {"",      "de_DE",      "en_US",       "es_ES",
                                            "fr_FR", "it_IT",      "ja_JP",       "ko_KR",
                                            "pt_BR", "zh__PINYIN", "zh_TW_STROKE"};

bool g_locale_checked = false;
UCollator* g_collator = nullptr;
UConverter* g_converters[OBLIB_UNICODE_CONVERTER_COUNT] = {};

}  // namespace

const char* ProcessLocale() {
    return "";
}

int CheckProcessLocale() {
    if (g_locale_checked) return 0;
    const char* locale = ProcessLocale();
    for (const char* accepted : kAcceptedLocales) {
        if (std::strcmp(locale, accepted) == 0) {
            g_locale_checked = true;
            return 0;
        }
    }
    return ERR_KEY_NOT_FOUND;
}

namespace {

// The end of an ICU conversion into *out (sized for the longest result): the text of `len`
// units, or the library code of the failure with *out emptied.
template <typename Text>
int Converted(UErrorCode err, int32_t len, Text* out) {
    if (U_FAILURE(err)) {
        out->clear();
        return err == U_MEMORY_ALLOCATION_ERROR ? ERR_OUT_OF_MEMORY : ERR_SYSTEM_FAILED;
    }
    out->resize(static_cast<size_t>(len));
    return 0;
}

}  // namespace

int Utf8ToUtf16(std::string_view in, std::u16string* out) {
    if (in.size() > static_cast<size_t>(INT32_MAX) - 1) return ERR_OUT_OF_MEMORY;
    // A UTF-8 text never needs more UTF-16 units than it has bytes.
    out->resize(in.size() + 1);
    UErrorCode err = U_ZERO_ERROR;
    int32_t len = 0;
    u_strFromUTF8(out->data(), static_cast<int32_t>(out->size()), &len, in.data(),
                  static_cast<int32_t>(in.size()), &err);
    return Converted(err, len, out);
}

int Utf16ToUtf8(std::u16string_view in, std::string* out) {
    if (in.size() > (static_cast<size_t>(INT32_MAX) - 1) / 3) return ERR_OUT_OF_MEMORY;
    // One unit gives at most three bytes (a surrogate pair four bytes for two units).
    out->resize(in.size() * 3 + 1);
    UErrorCode err = U_ZERO_ERROR;
    int32_t len = 0;
    u_strToUTF8(out->data(), static_cast<int32_t>(out->size()), &len, in.data(),
                static_cast<int32_t>(in.size()), &err);
    return Converted(err, len, out);
}

int UpperUtf16(std::u16string_view in, std::u16string* out) {
    if (int code = CheckProcessLocale(); code != 0) return code;
    if (in.size() > static_cast<size_t>(INT32_MAX / 2) - 1) return ERR_OUT_OF_MEMORY;
    size_t cap = in.size() * 2 + 1;
    for (int attempt = 0; attempt < 2; ++attempt) {
        out->resize(cap);
        UErrorCode err = U_ZERO_ERROR;
        int32_t len = u_strToUpper(out->data(), static_cast<int32_t>(out->size()), in.data(),
                                   static_cast<int32_t>(in.size()), ProcessLocale(), &err);
        if (err == U_BUFFER_OVERFLOW_ERROR) {
            cap = static_cast<size_t>(len) + 1;
            continue;
        }
        if (U_FAILURE(err)) {
            out->clear();
            return err == U_MEMORY_ALLOCATION_ERROR ? ERR_OUT_OF_MEMORY : ERR_SYSTEM_FAILED;
        }
        out->resize(static_cast<size_t>(len));
        return 0;
    }
    out->clear();
    return ERR_SYSTEM_FAILED;
}

namespace {

// Text in ASCII alone upper-cases letter by letter: the full case mapping maps a-z to A-Z and
// nothing else, except for "i" in the Turkic locales (which go through ICU).
bool UppersLetterByLetter(std::string_view in) {
    const char* locale = ProcessLocale();
    const bool turkic = std::strncmp(locale, "tr", 2) == 0 || std::strncmp(locale, "az", 2) == 0;
    return !turkic && std::all_of(in.begin(), in.end(), [](char c) { return (c & 0x80) == 0; });
}

char AsciiUpper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

}  // namespace

int UpperUtf8(std::string_view in, std::string* out) {
    if (UppersLetterByLetter(in)) {
        if (int code = CheckProcessLocale(); code != 0) return code;
        out->assign(in);
        for (char& c : *out) c = AsciiUpper(c);
        return 0;
    }
    std::u16string wide;
    std::u16string upper;
    int code = Utf8ToUtf16(in, &wide);
    if (code == 0) code = UpperUtf16(wide, &upper);
    if (code == 0) code = Utf16ToUtf8(upper, out);
    return code;
}

int CaseKey(std::string_view in, std::u16string* key) {
    if (UppersLetterByLetter(in)) {
        if (int code = CheckProcessLocale(); code != 0) return code;
        key->resize(in.size());
        for (size_t i = 0; i < in.size(); ++i) (*key)[i] = static_cast<char16_t>(AsciiUpper(in[i]));
        return 0;
    }
    std::u16string wide;
    int code = Utf8ToUtf16(in, &wide);
    if (code == 0) code = UpperUtf16(wide, key);
    return code;
}

int CollateKeys(std::u16string_view a, std::u16string_view b, int* result) {
    int code = 0;
    UCollator* coll = ProcessCollator(&code);
    if (coll == nullptr) return code;
    UCollationResult r = ucol_strcoll(coll, a.data(), static_cast<int32_t>(a.size()), b.data(),
                                      static_cast<int32_t>(b.size()));
    *result = r == UCOL_LESS ? -1 : (r == UCOL_EQUAL ? 0 : 1);
    return 0;
}

UCollator* ProcessCollator(int* code) {
    if (g_collator != nullptr) return g_collator;
    if (int c = CheckProcessLocale(); c != 0) {
        *code = c;
        return nullptr;
    }
    UErrorCode err = U_ZERO_ERROR;
    UCollator* coll = ucol_open(ProcessLocale(), &err);
    if (U_FAILURE(err) || coll == nullptr) {
        if (coll != nullptr) ucol_close(coll);
        *code = ERR_OPEN_FAILED;
        return nullptr;
    }
    g_collator = coll;
    return g_collator;
}

const char* TableConverterName(int index) {
    if (index < 0 || index >= OBLIB_UNICODE_CONVERTER_COUNT) return nullptr;
    return kConverterNames[index];
}

const char* TableConverterIcuName(int index) {
    const char* name = TableConverterName(index);
    if (name == nullptr) return nullptr;
    for (const CodePageSource& cp : kCodePages) {
        if (std::strcmp(cp.name, name) == 0) return cp.icu;
    }
    return nullptr;
}

UConverter* TableConverter(int index, int* code) {
    if (index < 0 || index >= OBLIB_UNICODE_CONVERTER_COUNT) {
        *code = ERR_BAD_PARAMETERS;
        return nullptr;
    }
    if (g_converters[index] != nullptr) return g_converters[index];
    const char* icu = TableConverterIcuName(index);
    UErrorCode err = U_ZERO_ERROR;
    UConverter* conv = icu != nullptr ? ucnv_open(icu, &err) : nullptr;
    if (conv == nullptr || U_FAILURE(err)) {
        if (conv != nullptr) ucnv_close(conv);
        *code = ERR_OPEN_FAILED;
        return nullptr;
    }
    g_converters[index] = conv;
    return conv;
}

}  // namespace orbo::sdk
