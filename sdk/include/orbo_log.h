/* The appliance's event logs: binary ring files of bounded size, one per log class, configured
 * by "/etc/orbolog.conf"; and two plain text operations for text logs (append one line, empty
 * a file).
 *
 * A ring file starts with a 16-byte header (the magic "ORBO", four zero bytes, then the offset
 * of the oldest record and the offset of the next write, both 32-bit little-endian) followed by
 * the records. Every record is a 24-byte little-endian header and six strings back to back;
 * a record never wraps around the end of the file: two zero bytes after the last record mark
 * the end of the data before a wrap. */
#ifndef ORBO_LOG_H
#define ORBO_LOG_H

#include "orbo_api.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The configuration file and its defaults. */
#define ORBO_LOG_CONF "/etc/orbolog.conf"
#define ORBO_LOG_DEFAULT_SIZE 65536
#define ORBO_LOG_SYS_DEFAULT_SIZE 131072

/* Log classes. */
#define ORBO_LOG_CLASS_SYS 1
#define ORBO_LOG_CLASS_MAN 2
#define ORBO_LOG_CLASS_CONN 3
#define ORBO_LOG_CLASS_BKP 5
#define ORBO_LOG_CLASS_COPY 6
#define ORBO_LOG_CLASS_NETBKP 7
#define ORBO_LOG_CLASS_SUR 8

/* Event codes this system writes. */
#define ORBO_LOG_EVENT_USER_ADD 0x11800E02
#define ORBO_LOG_EVENT_GROUP_ADD 0x11800602

/* Writes one event record to the log of `logClass` (1, 2, 3, 5 to 8). A null string is
 * recorded as empty, an empty one as a single blank; strings that would make the record longer
 * than the log's maximum size (or than 65535 bytes) are cut to fit. Returns 0 when the record
 * was written, -1 otherwise (the reason goes to the system log). */
ORBO_API int ORBOLogSet1(int logClass, int logType, unsigned int eventCode, const char* sz1,
                         const char* sz2, const char* sz3, const char* sz4);

/* Compacts the class's default log file to at most `newSize` bytes, keeping the newest records
 * that fit. 0 (also when the file does not exist), or -1. */
ORBO_API int ORBOLogChangeSize(int newSize, int logClass);

/* Writes the default "/etc/orbolog.conf". 0, or -1 (0x0900 when it cannot be created, 0x0B00
 * when writing it fails). */
ORBO_API int ORBOLogConfWrite(void);

/* Appends `szText` and a newline to a text file (created when missing), flushed and synced.
 * The text is written literally. 0, or -1 (0x0D00 null argument, 0x0900 open failure, 0x0B00
 * write failure). */
ORBO_API int OBLIBErrorLogSet(const char* szPath, const char* szText);

/* Empties a file (truncated to zero length, synced). Returns the close result; 0 for a null
 * path or a file that cannot be opened. */
ORBO_API int OBLIBFileEmpty(const char* szPath);

#ifdef __cplusplus
}
#endif

#endif /* ORBO_LOG_H */
