/* Password hashes: the MD5-crypt string of "/etc/shadow", the LAN Manager (LM) and NT hashes of
 * the SMB password file, and the reversible byte scrambler used for a stored backup credential.
 *
 * Hashing goes through crypt(3), whose result lives in a static buffer: the library is
 * single-threaded and callers copy a returned string before the next hashing call. */
#ifndef ORBO_PASSWD_H
#define ORBO_PASSWD_H

#include "orbo_api.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Size of an LM or NT hash in bytes. */
#define ORBO_SMB_HASH_SIZE 16

/* The MD5-crypt string of szPassword. szSaltSource: an MD5-crypt string (its salt is reused,
 * so the same password reproduces it), other text (used as the salt behind "$1$"), or "" (a
 * fresh two-character salt from the current time). Returns crypt(3)'s buffer, valid until the
 * next hashing call, or null (0x0D00 null argument, 0x8000 crypt failed). */
ORBO_API const char* SzSDKIWrapMD5Encrypt(const char* szPassword, const char* szSaltSource);

/* 1 when szText holds "$1$" and the text from there on is longer than 12 bytes, else 0 (0 with
 * 0x0D00 for null). */
ORBO_API int ORBOUserIsPasswdMD5Encrypt(const char* szText);

/* The 16-byte LM hash of a UTF-8 password (upper-cased, in the configured Windows code page,
 * first 14 bytes). 0, or -1: 0x0D00 null argument, 0x0100 cbOut below 16, or the code of the
 * upper-casing, code-page lookup or conversion (a password the code page cannot represent). */
ORBO_API int ORBOEncodingSmbLmHash(const char* szPassword, unsigned char* pOut, int cbOut);

/* The 16-byte NT hash (MD4 of the UTF-16LE password, at most 127 characters; conversion stops
 * at a character outside the Basic Multilingual Plane or a malformed byte, logged). 0, or -1:
 * 0x0D00 null argument, 0x0100 cbOut below 16. */
ORBO_API int ORBOEncodingSmbMd4Hash(const char* szPassword, unsigned char* pOut, int cbOut);

/* Scrambles the NUL-terminated szInput into pOutput (zero-filled first; as many bytes as the
 * input). Scrambling the output again gives the input back. The output may hold any byte value,
 * zero too. 0, or -1 (0x0D00 null argument, 0x0100 when strlen(szInput) >= cbOutput). */
ORBO_API int ORBOStrCrypt(const char* szInput, unsigned char* pOutput, int cbOutput);

#ifdef __cplusplus
}
#endif

#endif /* ORBO_PASSWD_H */
