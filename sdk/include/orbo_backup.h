/* Backups: the backup sets, and the rsync daemon's accounts (the appliance as a network-backup
 * target).
 *
 * Backup sets are named sections of "/etc/orbonetbkp.conf" (network sets, copied to a remote
 * rsync server) and "/etc/orbolocalbkp.conf" (local sets, copied to an internal, USB or eSATA
 * disk): a header "[set name]" and one line "\tkey=\"value\"" per field. Integers are written
 * in full ("%d"), so every value reads back as written.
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

#include "oblib_string.h"
#include "orbo_api.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Backup-set kinds. */
#define BACKUP_TYPE_NETBKP 0
#define BACKUP_TYPE_LOCALBKP 1

/* The longest set name. */
#define ORBO_BKP_SET_NAME_MAX 195

/* Local destination types ("dest_type": "internal", "usb", "esata", "usbbkp", "esatabkp"). */
#define ORBO_BKP_DEST_INTERNAL 0
#define ORBO_BKP_DEST_USB 1
#define ORBO_BKP_DEST_ESATA 2
#define ORBO_BKP_DEST_USBBKP 3
#define ORBO_BKP_DEST_ESATABKP 4
#define ORBO_BKP_DEST_MISSING (-1) /* the key is missing */
#define ORBO_BKP_DEST_UNKNOWN 255  /* a word other than the five */

/* A network backup set. Read: missing keys (or values that are not numbers) give the defaults
 * named; text fields are "" when missing. Written: null text fields as "". */
typedef struct ORBONetBkpConf {
    int lastBkpStatus;    /* "last_bkp_status", default -1 */
    int fSsh;             /* "ssh", default 0 */
    int fBlockBkp;        /* "blockbkp", default 0 */
    int fIncrBkp;         /* "incrbkp", default 0 */
    int serverType;       /* "server_type", default 1 */
    char* szSetName;      /* the section name (required) */
    char* szServer;       /* "bkp_server" */
    char* szIp;           /* "bkp_ip" */
    char* szAuthUser;     /* "bkp_auth_user": the account on the server */
    char* szServerPass;   /* "server_pass" */
    char* szLastBkpTime;  /* "last_bkp_time" */
    char* szModule;       /* "bkp_module": the rsync module */
    char* szServerPass2;  /* "server_pass2" */
    char* szShares;       /* "bkp_shares" */
    char* szApps;         /* "bkp_apps" */
} ORBONetBkpConf;

/* A local backup set (defaults as for network sets). */
typedef struct ORBOLocalBkpConf {
    int destType;           /* "dest_type" as a number (ORBO_BKP_DEST_...), -1 when missing */
    int fIncrBkp;           /* "incrbkp", default 0 */
    char* szSetName;        /* the section name (required) */
    char* szDestId;         /* "dest_id" */
    char* szDestShare;      /* "dest_share" */
    char* szShares;         /* "bkp_shares" */
    char* szApps;           /* "bkp_apps" */
    char* szLastBkpTime;    /* "last_bkp_time" */
    char* szLastBkpResult;  /* "last_bkp_result" */
} ORBOLocalBkpConf;

/* Reads every set of the kind's file. *ppList receives an array of record pointers
 * (ORBONetBkpConf** or ORBOLocalBkpConf**) ending with a null pointer, to be freed with
 * ORBOBackupConfFree, or null when there is no set (no file, or no section). Lines before the
 * first header and the lines of a header whose name cannot be parsed are ignored. Returns the
 * number of sets, or -1 (0x0D00, 0x0900, 0x0A00, 0x0200; nothing is handed out). */
ORBO_API int ORBOBackupConfGetAll(void** ppList, int type);

/* Frees a list of ORBOBackupConfGetAll of that kind (null is allowed). 0, or -1 for another kind
 * (0x0D00, nothing freed). */
ORBO_API int ORBOBackupConfFree(void* pList, int type);

/* The number of section header lines (lines beginning with "[") of szFile; 0 when the file does
 * not exist; -1 on failure (0x0D00, 0x0900, 0x0A00). */
ORBO_API int ORBOBackupConfSectionCount(const char* szFile);

/* Builds one record from the keys of pHash (null: no keys) with the defaults above, in one heap
 * block that the caller frees with free(). Null on failure (0x0D00 a name that is null, empty
 * or longer than ORBO_BKP_SET_NAME_MAX; 0x0200). */
ORBO_API ORBONetBkpConf* ORBONetBkpConfAlloc(const char* szSetName, const OBLIBSzHash* pHash);
ORBO_API ORBOLocalBkpConf* ORBOLocalBkpConfAlloc(const char* szSetName, const OBLIBSzHash* pHash);

/* Writes one set. With szOldName (not null, not empty) naming an existing set, that section is
 * replaced in place under the record's name (keys of the old section that the record does not
 * have stay); otherwise the set is appended, the file created when missing (mode 0600: sets
 * hold server passwords). 0, or -1: 0x0D00 a null record, a set name that is null, empty, too
 * long or holds a line end, a text holding a line end, or a new set whose name is taken;
 * otherwise the code of the file operation (the file then stays as it was, except that a
 * failed append can leave part of the new section at its end). */
ORBO_API int ORBONetBkpConfSetOne(const char* szOldName, const ORBONetBkpConf* pConf);
ORBO_API int ORBOLocalBkpConfSetOne(const char* szOldName, const ORBOLocalBkpConf* pConf);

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
