/* Error codes and the library's last-error record.
 *
 * Every failing library operation returns -1 (or a null pointer) and records one 16-bit code
 * here, with the source file and line that detected the failure and a snapshot of the call
 * stack. A successful operation never clears the record: read it right after a failure. */
#ifndef OBLIB_ERROR_H
#define OBLIB_ERROR_H

#include "orbo_api.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
    ERR_BUFFER_TOO_SMALL = 0x0100, /* the caller's output buffer is too small */
    ERR_OUT_OF_MEMORY = 0x0200,    /* a heap allocation failed */
    ERR_ACCESS_DENIED = 0x0300,    /* permission denied (EACCES) */
    ERR_LOCK_FAILED = 0x0400,      /* a cross-process file lock was not obtained in time */
    ERR_UNLOCK_FAILED = 0x0500,    /* releasing a file lock failed */
    ERR_NO_DEVICE = 0x0600,        /* the device or file is not there */
    ERR_NOT_EXIST = 0x0700,        /* a file that must exist is missing */
    ERR_OPEN_FAILED = 0x0900,      /* opening or creating a file failed */
    ERR_IO_FAILED = 0x0A00,        /* reading stopped early; a flash write failed */
    ERR_WRITE_FAILED = 0x0B00,     /* write, flush, sync, owner, mode or close failed */
    ERR_MKDIR_FAILED = 0x0C00,     /* the lock directory cannot be made */
    ERR_BAD_PARAMETERS = 0x0D00,   /* an argument is invalid */
    ERR_BAD_SHARE_NAME = 0x1200,  /* not a valid share name */
    ERR_SHARE_EXISTS = 0x1300,
    ERR_SHARE_NOT_FOUND = 0x1400,
    ERR_BAD_GROUP = 0x1600,
    ERR_GROUP_EXISTS = 0x1700,
    ERR_GROUP_NOT_FOUND = 0x1800,
    ERR_NO_FREE_GID = 0x1900,
    ERR_BAD_USER = 0x1A00,
    ERR_USER_EXISTS = 0x1C00,
    ERR_USER_NOT_FOUND = 0x1D00,
    ERR_NO_FREE_UID = 0x1F00,
    ERR_KEY_NOT_FOUND = 0x2000, /* the key, line, section or record is not there */
    ERR_BAD_SECTION_TYPE = 0x2200,
    ERR_STAT_FAILED = 0x2700,
    ERR_RENAME_FAILED = 0x2800,
    ERR_DISK_FULL = 0x2900,
    ERR_EXEC_FAILED = 0x2A00, /* a child could not be started, ended abnormally, or wait failed */
    ERR_REMOVE_FAILED = 0x3900,
    ERR_BAD_RECORD = 0x4000,
    ERR_IO_ERROR = 0x6C00,
    ERR_SYSTEM_FAILED = 0x8000,
    ERR_READ_ONLY_FS = 0x8400,
    ERR_ENUM_FAILED = 0x9800,
    ERR_BAD_RAID_MEMBER = 0x9900,
    ERR_INTERRUPTED = 0xAA00,
    ERR_BAD_DB_FILE = 0xB100,
    ERR_DB_READ = 0xB200,
    ERR_DB_WRITE = 0xB300,
    ERR_DB_DELETE = 0xB400,
    ERR_END_OF_RECORDS = 0xB500,
    ERR_BAD_SHARE_TYPE = 0xB600,
    ERR_GROUP_PROTECTED = 0xB700,
    ERR_USER_PROTECTED = 0xB800,
    ERR_BAD_PATH = 0xBE00
};

/* Records code, file (a source file name without directory) and line, and captures the call
 * stack (at most 64 frames). Never fails visibly. */
ORBO_API void OBLIBLastErrorSet(int code, const char* file, int line);
/* Records code with no location (file null, line 0). */
ORBO_API void OBLIBLastErrorSetCode(int code);
/* The last recorded code; 0 when nothing was recorded. */
ORBO_API int OBLIBLastErrorGet(void);
/* The file and line of the last recording; null and 0 for the code-only form. */
ORBO_API const char* OBLIBLastErrorFile(void);
ORBO_API int OBLIBLastErrorLine(void);
/* The number of captured frames (0 to 64). */
ORBO_API int OBLIBLastErrorFrameCount(void);
/* Writes the stack text to /dev/console and to the system log (error priority), one line per
 * frame. */
ORBO_API void OBLIBLastErrorBacktraceDump(void);
/* Prints the stack text to standard output, one line per frame. */
ORBO_API void OBLIBLastErrorBacktracePrint(void);
/* Frees the stack text of the record. */
ORBO_API void OBLIBLastErrorBacktraceFree(void);

#ifdef __cplusplus
}
#endif

#endif /* OBLIB_ERROR_H */
