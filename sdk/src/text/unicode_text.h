// Internal: the Unicode services of the library on top of ICU - UTF-8/UTF-16 conversion,
// upper-casing for the process locale, the process collator and the converter table.
//
// Functions return 0 or the library error code of the failure; the public operation that
// calls them records the code.
#pragma once

#include <string>
#include <string_view>

#include <unicode/ucnv.h>
#include <unicode/ucol.h>

namespace orbo::sdk {

// The process locale used for upper-casing and collation: "" (ICU's root locale).
const char* ProcessLocale();
// Validates the process locale once (0x2000 when it is not an accepted name).
[[nodiscard]] int CheckProcessLocale();

// Strict UTF-8 to UTF-16: 0x8000 for invalid UTF-8, 0x0200 out of memory.
[[nodiscard]] int Utf8ToUtf16(std::string_view in, std::u16string* out);
// UTF-16 to UTF-8: 0x8000 for unpaired surrogates, 0x0200 out of memory.
[[nodiscard]] int Utf16ToUtf8(std::u16string_view in, std::string* out);
// Full case mapping to upper case for the process locale (may lengthen the text).
[[nodiscard]] int UpperUtf16(std::u16string_view in, std::u16string* out);
// UTF-8 in, upper-cased UTF-8 out.
[[nodiscard]] int UpperUtf8(std::string_view in, std::string* out);
// The comparison key of a name for case-insensitive ordering: its upper-cased UTF-16 form.
[[nodiscard]] int CaseKey(std::string_view in, std::u16string* key);
// Collates two keys made by CaseKey with the process collator: *result is -1, 0 or 1.
[[nodiscard]] int CollateKeys(std::u16string_view a, std::u16string_view b, int* result);

// The process collator, opened on first use; null with *code set when it cannot be opened.
UCollator* ProcessCollator(int* code);
// The converter of a table index, opened on first use; null with *code 0x0D00 (bad index) or
// 0x0900 (ICU cannot open it).
UConverter* TableConverter(int index, int* code);
// The converter name of a table index ("orbo_win_westeuro_1252") and the ICU converter that
// supplies its code page ("windows-1252"); null for a bad index.
const char* TableConverterName(int index);
const char* TableConverterIcuName(int index);

}  // namespace orbo::sdk
