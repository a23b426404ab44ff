/* Line and section operations on text configuration files.
 *
 * Record files (passwd, shadow, group, rsyncd.conf, crontab) are edited a line at a time, the
 * line found by a piece of its text. Section files hold blocks of KEY=value lines, each opened
 * by a header line "[name]". Every rewrite goes through a temporary file "<path>.XXXXXX" that is
 * flushed, synced, given the old file's owner, group and mode and renamed over it, so a reader
 * sees the old file or the new one; on failure the file stays as it was. Lines of any length
 * pass through unchanged. Nothing here locks: callers hold the lock that guards the file.
 * Paths are appliance paths (absolute ones are taken inside the system root). */
#ifndef OBLIB_FILE_LINE_H
#define OBLIB_FILE_LINE_H

#include <stdio.h>

#include "oblib_string.h"

#include "orbo_api.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Line-match flags (may be combined). Without OP_FIND_PREFIX or OP_FIND_SUFFIX a line matches
 * when the key occurs anywhere in it. A line beginning with "#" or ";" never matches. */
#define OP_FIND_LAST 0x1     /* the last matching line is the one used (get, set, insert) */
#define OP_FIND_PREFIX 0x2   /* the line begins with the key (tested before OP_FIND_SUFFIX) */
#define OP_FIND_SUFFIX 0x4   /* the line ends with the key (its line end not counted) */
#define OP_ADD_AFTER 0x200   /* insert after the matching line (no key: at the end of the file) */
#define OP_IGNORE_CASE 0x400 /* compare line and key upper-cased (Unicode) */

/* 1 when `szLine` (its line end, if any, not counted) matches `szKey` under `flags`, else 0
 * (also for bad arguments, 0x0D00, and for text that cannot be upper-cased, with its code). */
ORBO_API int OBLIBFileLineMatch(const char* szLine, const char* szKey, int flags);

/* Copies the matching line (without its line end) into szBuf, which is zeroed first. Returns
 * the line's length + 1; 0 when no line matches (0x2000); -1 on failure (0x0D00 null
 * arguments or cbBuf < 1, 0x0900, 0x0A00, 0x0100 the line does not fit). */
ORBO_API int OBLIBFileGetLine(const char* szFile, const char* szKey, char* szBuf, int cbBuf,
                              int flags);

/* Inserts szLine as a line of its own: without a key as the first line (OP_ADD_AFTER: the
 * last, appended in place); with a key before the matching line (OP_ADD_AFTER: after it). A
 * missing file is created holding just the line. Returns 1; 0 when a key matches no line
 * (0x2000, file unchanged); -1 on failure. */
ORBO_API int OBLIBFileAddLine(const char* szFile, const char* szKey, const char* szLine, int flags);

/* Replaces the matching line (only that one) with szLine, or deletes it when szLine is null.
 * A missing file is created (holding szLine, or empty). Returns 1; 0 when no line matches
 * (0x2000, file unchanged); -1 on failure. */
ORBO_API int OBLIBFileSetLine(const char* szFile, const char* szKey, const char* szLine, int flags);

/* Replaces every occurrence of szOld (not empty) by szNew, line by line (an occurrence is found
 * within one line, its line end included). Returns the number of replacements; 0 when there is
 * none (0x2000, file unchanged); -1 on failure. */
ORBO_API int OBLIBFileReplaceSubStr(const char* szFile, const char* szOld, const char* szNew);

/* Removes a file (unlink). 0, or -1 (0x0D00, 0x3900) with errno from unlink. */
ORBO_API int OBLIBFileRemove(const char* szPath);

/* Adds every KEY=value pair of the first section named szSection to *ppHash (allocated by the
 * caller; it may be rebuilt). Returns the hash's item count afterwards: 0 when the section is
 * absent (0x2000) or empty; -1 on failure (0x0D00, 0x0200, 0x0900, 0x0A00). */
ORBO_API int OBLIBFileGetSection(const char* szFile, const char* szSection, OBLIBSzHash** ppHash);

/* Appends section szSection with the pairs of pHash (line format szFormat, null: "%s=%s\n") at
 * the end of an existing file, in place. Returns 1; 0 when the file already has a section of
 * that name (nothing written); -1 on failure (0x0D00, 0x0900 missing file, 0x0A00, 0x0B00). */
ORBO_API int ErrOBLIBFileAddSection(const char* szFile, const char* szSection,
                                    const OBLIBSzHash* pHash, const char* szFormat);

/* Replaces section szOld by the pairs of pHash under header szNew (szOld when null). Comment
 * lines of the old body stay, after the new pairs. Returns 1; 0 when there is no such section
 * (0x2000); -1 on failure. */
ORBO_API int ErrOBLIBFileSetSection(const char* szFile, const char* szOld, const char* szNew,
                                    const OBLIBSzHash* pHash, const char* szFormat);

/* The engine of section changes: mode bit 0 set rewrites section szOld as
 * ErrOBLIBFileSetSection does; clear deletes it (its comment lines stay). The file is rewritten
 * even when no section is found (with the same content). Returns 1; 0 when not found (0x2000);
 * -1 on failure. */
ORBO_API int OBLIBFileModifySection(const char* szFile, const char* szOld, const char* szNew,
                                    const OBLIBSzHash* pHash, const char* szFormat, int mode);

/* Writes "[szSection]\n" (when szSection is given) and every pair of pHash (when given) in the
 * hash's slot order with szFormat (null: "%s=%s\n"). 0, or -1: 0x0D00 for a null file, a
 * format other than "%s" "=" "%s" newline (with only "%%" besides), or a name, key or value
 * holding a line end (nothing written then); 0x0B00 for a write failure. */
ORBO_API int OBLIBSzHashToFile(FILE* pFile, const char* szSection, const OBLIBSzHash* pHash,
                               const char* szFormat);

/* 1 when szFormat holds "%s", then "=", then "%s", then a newline, in that order (null counts
 * as valid), else 0. */
ORBO_API int OBLIBFileKeyValueFormatCheck(const char* szFormat);

#ifdef __cplusplus
}
#endif

#endif /* OBLIB_FILE_LINE_H */
