/* Unicode text and legacy code pages.
 *
 * Account, group and share names are UTF-8. They are upper-cased with ICU's full case mapping
 * (a sharp s becomes "SS") and compared ignoring case through one root-locale collator; Windows
 * and Mac clients get names converted into the code page chosen in "/etc/orboinfo.conf".
 *
 * Converters and the collator are opened on first use and kept for the life of the process; an
 * open that fails is not remembered, so a later call tries again. Nothing here is thread-safe:
 * the library serves single-threaded programs. */
#ifndef OBLIB_UNICODE_H
#define OBLIB_UNICODE_H

#include <unicode/ucnv.h>
#include <unicode/ucol.h>
#include <unicode/umachine.h>

#include "orbo_api.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Number of entries of the converter table (indexes 0 to 33). */
#define OBLIB_UNICODE_CONVERTER_COUNT 34

/* Code page kinds of OBLIBUnicodeCodepageValueParse and ORBOConfCodePageGet. */
#define ORBO_CODEPAGE_WINDOWS 1 /* ANSI code page: the code's first index */
#define ORBO_CODEPAGE_DOS 2     /* OEM code page: the code's second index */
#define ORBO_CODEPAGE_MAC 3     /* Mac code page: the first index + 16 */
#define ORBO_CODEPAGE_MEDIA 4   /* media service: first index, read from "codepage_mediaservice" */

/* Upper-cases UTF-8 text. Returns the length in bytes of the upper-cased text. With a
 * destination (cbDst > 0) the text and its terminator are copied when length < cbDst; otherwise
 * the destination becomes "" and the length is still returned. A null destination is allowed
 * only with cbDst 0 (a length query). -1 on failure: 0x0D00 bad arguments, 0x8000 invalid UTF-8
 * or a failing case mapping, 0x0200 out of memory, 0x2000 unknown process locale; the
 * destination is then "" (when cbDst > 0). */
ORBO_API int OBLIBUnicodeUTF8StrUpper(const char* szSrc, char* szDst, int cbDst);

/* Compares two UTF-8 texts ignoring case (both upper-cased, then collated): 0 equal, 1 when A
 * sorts after B, -1 when before; -2 on failure (0x0D00 for a null text, 0x8000, 0x0200, or the
 * collator's code). */
ORBO_API int OBLIBUnicodeUTF8StrCaseCmp(const char* szA, const char* szB);

/* Upper-cases zero-terminated UTF-16 text into *ppDst, whose capacity is cchDst units. When
 * the result and its terminator do not fit, *ppDst is reallocated (realloc; the caller frees
 * it with free) and the caller's pointer updated. Source and destination may overlap. Returns
 * the upper-cased length in units; -1 on failure (0x0D00, 0x8000, 0x0200; *ppDst unchanged). */
ORBO_API int OBLIBUnicodeUTF16StrUpper(const UChar* pSrc, UChar** ppDst, int cchDst);

/* The number of characters (code points) of UTF-8 text; -1 on failure (0x0D00 null text,
 * 0x8000 invalid UTF-8). */
ORBO_API int OBLIBUnicodeUTF8StrCountChar(const char* szText);

/* The converter index of a code page name ("enu", "rus", ...) for a kind 1 to 4. -1 for an
 * unknown code (nothing recorded); -1 with 0x0D00 for a kind outside 1 to 4 or a null code. */
ORBO_API int OBLIBUnicodeCodepageValueParse(int kind, const char* szCode);

/* Reads the code page name of a kind from "/etc/orboinfo.conf" ("codepage"; kind 4:
 * "codepage_mediaservice") and stores its converter index in *pIndex. Returns 0, or -1 (0x0D00;
 * the reader's code, 0x2000 for a missing key; 0x2000 for a name that is not in the table). */
ORBO_API int ORBOConfCodePageGet(int kind, int* pIndex);

/* Converts UTF-8 text into the code page of converter `index`. Returns the number of bytes
 * produced (a null destination with cbDst 0 asks for that number only). A terminator is added
 * when there is room for it. -1 on failure: 0x0D00 (null text, negative size, null destination
 * with a positive size, index outside 0 to 33), 0x8000 (invalid UTF-8, a character the code
 * page cannot represent, or a destination too small), 0x0200, 0x0900 (the converter cannot be
 * opened). Nothing is written past cbDst bytes; after a failure the destination is "". */
ORBO_API int OBLIBUnicodeStrUTF8ToCp(int index, const char* szSrc, char* szDst, int cbDst);

/* The process's converter for a table index, opened on first use and kept (owned by the
 * library: never close it). Null with 0x0D00 for an index outside 0 to 33, with 0x0900 when
 * ICU cannot open it. */
ORBO_API UConverter* OBLIBUnicodeOpenConvertor(int index);

/* The process's collator (root locale), opened on first use and kept (owned by the library).
 * Null with 0x0900 when ICU cannot open it. */
ORBO_API UCollator* OBLIBUnicodeOpenCollator(void);

#ifdef __cplusplus
}
#endif

#endif /* OBLIB_UNICODE_H */
