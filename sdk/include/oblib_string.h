/* String lists, string hashes and the library's small string helpers.
 *
 * OBLIBSzList and OBLIBSzHash are each one heap block holding their bookkeeping and the bytes of
 * their strings: one free releases a whole container, one memory copy duplicates it. Operations
 * that may need more room allocate a larger block, copy, free the old one and store the new
 * address through the caller's pointer (ppList, ppHash): after such a call only the updated
 * pointer is valid. Strings handed out by a container are not copies; they stay valid until the
 * container next changes. Containers belong to the caller, who frees them with
 * OBLIBSzListFree / OBLIBSzHashFree.
 *
 * Inside the blocks every position is a 32-bit byte offset from the start of the block, so the
 * layout and the byte accounting are the same on 32- and 64-bit machines and a list can be
 * stored as a byte copy of its block. */
#ifndef OBLIB_STRING_H
#define OBLIB_STRING_H

#include <stdint.h>

#include "orbo_api.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- OBLIBSzList: an ordered list of strings ------------------------------------------- */

/* Sort modes, set by the caller right after allocation, before the first insertion. */
#define OBLIB_SZLIST_UNSORTED 0
#define OBLIB_SZLIST_SORT_BYTES 1 /* kept sorted by byte comparison */
#define OBLIB_SZLIST_SORT_CASE 16 /* kept sorted ignoring case (UTF-8, Unicode upper case) */

/* The smallest block of a list or string area of a hash. */
#define OBLIB_SZ_MIN_ALLOC 512

typedef struct OBLIBSzList {
    int32_t cbAlloc;  /* size of the whole block in bytes (at least 512) */
    int32_t nItem;    /* number of items */
    int32_t cbFree;   /* unused bytes between the end of items[] and the lowest string */
    int32_t sortMode; /* OBLIB_SZLIST_UNSORTED, _SORT_BYTES or _SORT_CASE */
    uint32_t pStrTop; /* offset of the lowest byte used by strings (packed down from the end) */
    uint32_t pEmpty;  /* offset of the block's last byte: always zero, the shared "" */
    uint32_t items[]; /* nItem offsets of the item strings, in list order (4 bytes each) */
} OBLIBSzList;

/* A new empty list of max(cbSize, 512) bytes (cbFree = cbAlloc - 24), or null (0x0200). */
ORBO_API OBLIBSzList* PslOBLIBSzListAlloc(int cbSize);
/* Frees a list; null is allowed. */
ORBO_API void OBLIBSzListFree(OBLIBSzList* pList);
/* Empties a list (nItem 0, all string space reclaimed, sort mode kept). 0, or -1 (0x0D00). */
ORBO_API int OBLIBSzListClear(OBLIBSzList* pList);
/* The string of item `index`, or null (0x0D00) when index is outside 0 to nItem - 1. */
ORBO_API const char* SzOBLIBSzListGet(const OBLIBSzList* pList, int index);

/* Inserts a copy of `sz` before item `index` (an index beyond the end first fills the gap
 * with "" items). A sorted list ignores `index` and inserts at the string's sorted place.
 * Grows (doubling) when needed. Returns the index the string now has, or -1 (0x0D00 bad
 * arguments or an unknown sort mode; 0x0200 growth failed, list unchanged; in a list sorted
 * ignoring case, the comparison's code when `sz` or an item is not valid UTF-8). */
ORBO_API int OBLIBSzListInsert(OBLIBSzList** ppList, int index, const char* sz);
/* Insert at the end / at the start. */
ORBO_API int OBLIBSzListPush(OBLIBSzList** ppList, const char* sz);
ORBO_API int OBLIBSzListUnshift(OBLIBSzList** ppList, const char* sz);

/* Removes item `index` and returns its string (valid until the list next changes), or null
 * (0x0D00). Pop removes the last item, Shift the first. */
ORBO_API const char* SzOBLIBSzListRemove(OBLIBSzList* pList, int index);
ORBO_API const char* SzOBLIBSzListPop(OBLIBSzList* pList);
ORBO_API const char* SzOBLIBSzListShift(OBLIBSzList* pList);

/* Replaces item `index` with a copy of `sz`. Returns the item's index afterwards (a sorted list
 * is sorted again, so it may move), or -1 (0x0D00, 0x0200, or the comparison's code). */
ORBO_API int OBLIBSzListSet(OBLIBSzList** ppList, int index, const char* sz);

/* Index of the first item equal to `sz` byte for byte, or -1 (nothing recorded when absent;
 * 0x0D00 for bad arguments or a list sorted ignoring case). */
ORBO_API int OBLIBSzListFind(const OBLIBSzList* pList, const char* sz);
/* Index of an item equal to `sz` ignoring case, or -1 (nothing recorded when absent; 0x0D00
 * for bad arguments or a list sorted by bytes). */
ORBO_API int OBLIBSzListCaseFind(const OBLIBSzList* pList, const char* sz);

/* ---- OBLIBSzHash: a string-to-string table ---------------------------------------------- */

typedef struct OBLIBSzHashSlot {
    uint32_t pKey;   /* offset of the key; 0: the slot is free */
    uint32_t pValue; /* offset of the value; in a free slot non-zero marks a removed entry */
} OBLIBSzHashSlot;

typedef struct OBLIBSzHash {
    int32_t cbData;          /* size of the string area in bytes (at least 512) */
    int32_t cbFree;          /* bytes of the string area still free */
    int32_t nSlot;           /* number of slots (31 in a new hash) */
    int32_t nItem;           /* number of keys held */
    uint32_t pNext;          /* offset of the next free byte of the string area */
    OBLIBSzHashSlot slots[]; /* nSlot slots; the string area (cbData bytes) follows them */
} OBLIBSzHash;

/* A new hash with 31 slots and max(cbSize, 512) bytes of string area, or null (0x0200). */
ORBO_API OBLIBSzHash* OBLIBSzHashAlloc(int cbSize);
/* Frees a hash; null is allowed. */
ORBO_API void OBLIBSzHashFree(OBLIBSzHash* pHash);
/* Adds `key` with `value` or replaces its value; keys compare byte for byte. May rebuild the
 * hash (more slots and/or string area). Returns the slot index used, or -1: null arguments
 * (nothing recorded), 0x0200 when the rebuild fails (hash unchanged). */
ORBO_API int OBLIBSzHashSetValue(OBLIBSzHash** ppHash, const char* key, const char* value);
/* The value of `key`, or null when absent (nothing recorded). */
ORBO_API const char* SzOBLIBSzHashGetValue(const OBLIBSzHash* pHash, const char* key);
/* Removes `key`; returns its value (still inside the block), or null when absent. */
ORBO_API const char* OBLIBSzHashRemove(OBLIBSzHash* pHash, const char* key);
/* The number of keys; with ppList, also pushes every key onto *ppList in slot order.
 * -1 when the hash is null or a push fails. */
ORBO_API int OBLIBSzHashEnumKey(const OBLIBSzHash* pHash, OBLIBSzList** ppList);
/* Removes every key and reclaims the string area. 0, or -1 for a null hash. */
ORBO_API int OBLIBSzHashClear(OBLIBSzHash* pHash);

/* ---- String helpers --------------------------------------------------------------------- */

/* Trims blanks (space, tab, LF, CR) from both ends, then one pair of enclosing double quotes
 * (when more than one character remains). In place when szDst is null or szSrc, else into
 * szDst (which must have room). Returns the resulting length; -1 (0x0D00) for a null source or
 * a destination that starts inside the source after its first byte. */
ORBO_API int OBLIBStrTrimSpace(char* szSrc, char* szDst);
/* Cuts a copy of szText at every delimiter character and pushes every piece, empty ones
 * included, onto *ppList (allocated when *ppList is null). Returns the number pushed, -1. */
ORBO_API int OBLIBStrSep(const char* szText, const char* szDelim, OBLIBSzList** ppList);
/* The same, skipping empty pieces; *ppList must exist. */
ORBO_API int OBLIBStrTok(const char* szText, const char* szDelim, OBLIBSzList** ppList);
/* The next non-empty piece of *pszCursor (the text is cut in place and the cursor advanced), or
 * null when none is left. */
ORBO_API char* OBLIBStrSepNonEmpty(char** pszCursor, const char* szDelim);
/* Pushes the trimmed key and the trimmed value of a KEY=value text onto *ppList. 0, or -1
 * (0x0D00 for an empty key, or for a text without "=" - the key is pushed already then). */
ORBO_API int OBLIBStrSepPair(const char* szText, OBLIBSzList** ppList);
/* Joins the non-null strings of rgsz[0..count-1], each followed by szSep with the last
 * separator cut off, into *pszBuf (allocated or grown with realloc; *pcbBuf is its size).
 * 0, or -1 (0x0D00 bad arguments or nothing to join, 0x0200). */
ORBO_API int OBLIBStrJoin(const char* const* rgsz, int count, const char* szSep, char** pszBuf,
                          int* pcbBuf);
/* Replaces the first occurrence of szOld in szText by szNew, into szDst or (szDst null) in
 * place; the output buffer has cbDst bytes. Any overlap of the texts and the output is safe.
 * Returns 1 replaced, 0 not found (nothing written), -1 (0x0D00, 0x0100 when the result and
 * its terminator need more than cbDst bytes, 0x0200). */
ORBO_API int OBLIBStrReplace(char* szText, const char* szOld, const char* szNew, char* szDst,
                             int cbDst);
/* Colon escaping for fields of colon-separated records: ":" becomes ";," and ";" becomes
 * ";;". Returns the output length, -1 (0x0D00 null or overlapping buffers, 0x0100 the output
 * and its terminator do not fit cbDst; nothing written then). */
ORBO_API int OBLIBStrEncodeColon(const char* szSrc, char* szDst, int cbDst);
/* The reverse: ";," becomes ":", ";;" becomes ";", and a ";" followed by anything else ends
 * the output. cbDst must exceed the source length (else 0x0100). */
ORBO_API int OBLIBStrDecodeColon(const char* szSrc, char* szDst, int cbDst);

/* Base64 (RFC 4648 alphabet, "=" padding, one line) of at most cbData bytes of pData, into one
 * process-wide 2048-byte buffer, overwritten by every call. Encoding works in groups of three
 * bytes: a group starts only at a byte that is inside cbData and not zero, and takes the bytes
 * that follow it up to cbData, zero bytes included (so a text passed with its length plus one
 * carries its terminator in the last group when its length is not a multiple of three).
 * The buffer holds the encoding of at most 1533 bytes (511 groups): longer data gives null
 * with 0x0100 and an empty buffer, never a truncated encoding. Null data or a negative length:
 * null (0x0D00). */
ORBO_API const char* SzBase64EncodeOneLine(const void* pData, int cbData);
/* Decodes cchText characters of Base64 into pOut (capacity *pcbOut bytes) in groups of four;
 * *pcbOut becomes the number of bytes written. Returns 1 when the whole text was valid and
 * decoded, 0 otherwise (an invalid character, misplaced padding, an incomplete last group, or
 * output that does not fit; decoding stops there). 0 with 0x0D00 for bad arguments. */
ORBO_API int OBLIBBase64Decode(const char* szText, int cchText, void* pOut, int* pcbOut);

/* Makes *ppData at least cbNeed bytes: allocates it zeroed when null, else grows it with
 * realloc (the new bytes zeroed); *pcbAlloc is its size. 0, or -1 (0x0D00: cbNeed not
 * positive, null addresses, a buffer with size 0; 0x0200: allocation failed - a buffer that
 * could not be grown is freed and *ppData becomes null). */
ORBO_API int ORBOCheckAndRealloc(char** ppData, int* pcbAlloc, int cbNeed);

/* 0 for a null name, 2 for a name with a backslash (a domain account DOMAIN\name), else 1. */
ORBO_API int OBLIBAccountNameType(const char* szName);

#ifdef __cplusplus
}
#endif

#endif /* OBLIB_STRING_H */
