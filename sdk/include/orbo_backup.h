/* Backups: the rsync daemon's accounts (the appliance as a network-backup target) and the
 * backup sets.
 *
 * The accounts allowed to send backups to the appliance are listed on the "auth users = " line
 * of "/etc/rsyncd.conf"; their credentials are the "<account>:<credential>" lines of
 * "/etc/rsyncd.secrets" (mode 0640, owner 0, group 25). The appliance account "admin" is written
 * in both files as "root". The daemon is stopped ("/usr/orbo/etc/rc.d/S84rsyncd.sh stop") while
 * the two files change and started again afterwards, also when the change failed.
 *
 * Operations return 0 on success and -1 on failure with the last error recorded (oblib_error.h),
 * unless said otherwise. No credential is ever logged. */
#ifndef ORBO_BACKUP_H
#define ORBO_BACKUP_H

#include "orbo_api.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ORBONetBackupSetServerPasswd actions. */
#define NETBKP_ACTION_ADD 1
#define NETBKP_ACTION_MODIFY 2
#define NETBKP_ACTION_DELETE 3

/* Keeps the daemon's files in step with one account: add (szNewName, szPasswd) lists szNewName
 * and writes its secrets line; modify (szOldName, szNewName, szPasswd) renames the listed entry
 * and writes the new name's secrets line in place of the old one; delete (szOldName) unlists it
 * and removes its secrets line. Names may not hold a line end, ":" or ","; the credential may not
 * hold a line end (0x0D00). 0, or -1 (0x0D00, or the code of the failed file operation). */
ORBO_API int ORBONetBackupSetServerPasswd(const char* szOldName, const char* szNewName,
                                          const char* szPasswd, int action);

/* Copies the stored credential of account szName (the text after the first ":" of its secrets
 * line) into szPasswd. 0, or -1 (0x0D00, 0x2000 no line, 0x0100 szPasswd too small, or the
 * file read's code). */
ORBO_API int ORBONetBackupGetServerPasswd(const char* szName, char* szPasswd, int cbPasswd);

/* Removes the secrets line of account szName (a missing line is no error). 0, or -1 (0x0D00,
 * 0x2700 the secrets file cannot be looked at, or the rewrite's code). */
ORBO_API int NetBackupDelSecret(const char* szName);

/* The network-backup password hash of szPasswd: its traditional DES crypt (13 characters) with
 * the system's network-backup salt. szOut is emptied first. 0, or -1 (0x0D00, 0x0100 when
 * cbOut < 14, 0x8000 crypt failed). */
ORBO_API int ORBONetBkpCryptPass(const char* szPasswd, char* szOut, int cbOut);

/* 1 when szName is "root", "admin" or "rsync" ignoring case, else 0 (also for null). */
ORBO_API int NetBackupIsReservedName(const char* szName);

#ifdef __cplusplus
}
#endif

#endif /* ORBO_BACKUP_H */
