/* Signed upgrade packages: the check of a package folder against the unit's keyring, the copy
 * of a checked file, and SHA-256 of what is copied.
 *
 * A package folder holds "MANIFEST", which lists every other entry of the folder with its size
 * and SHA-256, and "MANIFEST.sig", one to eight Ed25519 signatures over the exact bytes of
 * MANIFEST:
 *
 *     orbo-manifest 1                 line 1
 *     model <unique>                  the package's VERSION "unique", byte for byte
 *     build <buildnumber>             the package's VERSION "buildnumber", byte for byte
 *     file <size> <sha256> <name>     one a file, sorted by name in byte order
 *
 *     ed25519 <key id> <signature>    MANIFEST.sig, one to eight lines
 *
 * MANIFEST is at most 64 KiB of ASCII; every line ends in LF, fields are separated by one space,
 * no line is empty. The model is 1 to 64 printable characters and the build 1 to 20 decimal
 * digits. A size is decimal without leading zeros, a digest 64 lower-case hex digits, a name
 * the rest of the line: 1 to 64 printable ASCII characters, no "/", not beginning with "." or a
 * blank, not ending with a blank, neither "MANIFEST" nor "MANIFEST.sig", each name once. A key
 * id is the first 8 bytes of SHA-256 of the raw 32-byte public key as 16 lower-case hex digits;
 * a signature the 64 bytes in Base64 with padding (88 characters); each key id once.
 *
 * The unit's keyring is "/etc.defaults/orbo/keys" (inside the system root): every "*.pub" in it
 * is a PEM Ed25519 public key, and "keys/revoked" lists revoked key ids, one a line. Any entry
 * in the folder makes the unit keyed. A keyed unit accepts a package when at least one line of
 * MANIFEST.sig verifies with a key of the keyring that is not revoked, no line of such a key
 * fails to verify (lines of unknown or revoked keys are ignored), and the manifest and every
 * entry check out. A key that cannot be read, a revoked list that cannot be read, or a keyring
 * whose keys are all revoked refuses every package (fail closed). A unit without keys checks a
 * package with a MANIFEST in every way but the signature, and accepts one without a MANIFEST
 * unchecked; either way one system-log line says that the signature was not checked.
 *
 * Each refusal logs one line in the system log naming the file, the key id and, for a digest,
 * the digest expected and the digest found. */
#ifndef ORBO_PACKAGE_H
#define ORBO_PACKAGE_H

#include "orbo_api.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The result of a check or copy: 0 accepted, else why the package (or file) was refused. */
enum {
    ORBO_PACKAGE_OK = 0,
    ORBO_PACKAGE_NO_SIGNATURE = 1,       /* keyed unit; MANIFEST or MANIFEST.sig is missing */
    ORBO_PACKAGE_BAD_SIGNATURE_FILE = 2, /* MANIFEST.sig is not one to eight valid lines */
    ORBO_PACKAGE_BAD_MANIFEST = 3,       /* MANIFEST breaks the grammar or passes 64 KiB */
    ORBO_PACKAGE_UNKNOWN_KEY = 4,        /* no line is by a key of the keyring */
    ORBO_PACKAGE_REVOKED_KEY = 5,        /* the keyring's keys that signed are all revoked */
    ORBO_PACKAGE_BAD_SIGNATURE = 6,      /* a line by a trusted key does not verify */
    ORBO_PACKAGE_VERSION_MISMATCH = 7,   /* model or build differ from the package's VERSION */
    ORBO_PACKAGE_FILE_MISSING = 8,       /* a listed file (VERSION too) is not in the folder */
    ORBO_PACKAGE_FILE_NOT_LISTED = 9,    /* an entry of the folder is not in MANIFEST */
    ORBO_PACKAGE_NOT_REGULAR = 10,       /* a listed entry, MANIFEST or MANIFEST.sig is a link, a
                                            folder, a device or a FIFO */
    ORBO_PACKAGE_WRONG_SIZE = 11,        /* a file's size differs from its listed size */
    ORBO_PACKAGE_WRONG_DIGEST = 12,      /* a file's SHA-256 differs from its listed digest */
    ORBO_PACKAGE_KEYRING = 13,           /* the unit's keyring is broken: every package refused */
    ORBO_PACKAGE_IO = 14                 /* the folder or a file cannot be opened or read, or the
                                            copy cannot be written */
};

/* A short English text for a result code of the table above ("wrong digest"), for messages to
 * people; "unknown result" for any other value. Static text, never null. */
ORBO_API const char* ORBOPackageResultText(int code);

/* The state of the unit's keyring (ORBOPackageKeyringState). */
enum {
    ORBO_KEYRING_BROKEN = -1, /* keys that cannot be read, or all revoked: refuse everything */
    ORBO_KEYRING_NONE = 0,    /* no keyring folder, or an empty one: signatures not checked */
    ORBO_KEYRING_KEYED = 1    /* at least one trusted key */
};

/* The size of a SHA-256 digest in bytes. */
#define ORBO_SHA256_SIZE 32

/* A checked package: the manifest that was accepted and the folder it was checked in. */
typedef struct ORBOPACKAGE ORBOPACKAGE;

/* Checks the package folder szDir (a path of the system's own file system, relative or
 * absolute; absolute appliance paths are taken inside the system root) against the unit's
 * keyring. The folder is opened once, without following a link, and everything is read
 * relative to it: MANIFEST.sig and MANIFEST first, then every entry.
 * Returns ORBO_PACKAGE_OK (0) and hands the checked package to *ppPackage (the caller's, freed
 * with ORBOPackageFree); on a unit without keys a package without MANIFEST is accepted with
 * both ORBOPackageSignatureChecked and ORBOPackageManifestChecked false. Otherwise returns the
 * refusal's code (above, positive), *ppPackage null, one line logged and 0x4000 recorded
 * (0x0A00 for ORBO_PACKAGE_IO). -1 with 0x0D00 for null arguments; -1 with 0x0200
 * when memory runs out. */
ORBO_API int ORBOPackageCheck(const char* szDir, ORBOPACKAGE** ppPackage);

/* The same check against the keyring folder szKeyDir (real path, "*.pub" files) and the revoked
 * list szRevoked (real path, null for none; a missing file revokes nothing) instead of the
 * unit's, for the package folder szDir taken as a real path too (not inside the system root): the
 * package must be signed, and a folder without a trusted key refuses every package
 * (ORBO_PACKAGE_KEYRING). For the packagers' tools. Returns and records as ORBOPackageCheck. */
ORBO_API int ORBOPackageCheckWithKeyring(const char* szDir, const char* szKeyDir,
                                         const char* szRevoked, ORBOPACKAGE** ppPackage);

/* The unit's keyring: ORBO_KEYRING_KEYED, ORBO_KEYRING_NONE or ORBO_KEYRING_BROKEN (logged,
 * 0x4000 recorded). */
ORBO_API int ORBOPackageKeyringState(void);

/* Frees a package handed out by a check. Null does nothing. */
ORBO_API void ORBOPackageFree(ORBOPACKAGE* pPackage);

/* 1 when a signature of the package was verified with a trusted key, 0 when not (a unit
 * without keys) or for a null package. */
ORBO_API int ORBOPackageSignatureChecked(const ORBOPACKAGE* pPackage);
/* 1 when the package's MANIFEST was checked (its entries, sizes and digests), 0 when the
 * package was accepted unchecked or for a null package. */
ORBO_API int ORBOPackageManifestChecked(const ORBOPACKAGE* pPackage);
/* The manifest's model, build and the id of the key whose signature was verified; null when
 * there is none (unchecked package, unit without keys) or for a null package. The text belongs
 * to the package and lives as long as it. */
ORBO_API const char* ORBOPackageModel(const ORBOPACKAGE* pPackage);
ORBO_API const char* ORBOPackageBuild(const ORBOPACKAGE* pPackage);
ORBO_API const char* ORBOPackageKeyId(const ORBOPACKAGE* pPackage);
/* The number of files listed (0 for an unchecked package, -1 with 0x0D00 for null), and the
 * name of the index-th in manifest order (null with 0x0D00 out of range; owned by the
 * package). */
ORBO_API int ORBOPackageFileCount(const ORBOPACKAGE* pPackage);
ORBO_API const char* ORBOPackageFileName(const ORBOPACKAGE* pPackage, int index);

/* The listed size and SHA-256 of the file szName: 1 with *pullSize and digest set (either may
 * be null), 0 when the manifest does not list it (0x2000; always for an unchecked package),
 * -1 with 0x0D00 for null package or name. */
ORBO_API int ORBOPackageFileDigest(const ORBOPACKAGE* pPackage, const char* szName,
                                   unsigned long long* pullSize,
                                   unsigned char digest[ORBO_SHA256_SIZE]);

/* Copies the file szName of the checked folder (opened relative to it, never through a link)
 * to szDest (absolute appliance paths taken inside the system root): the bytes go to a fresh
 * temporary file beside szDest (created exclusively, mode 0600) while they are hashed, the file is
 * synced, and it is renamed over szDest, and the folder synced, only when its size and SHA-256 are
 * the listed ones. Returns ORBO_PACKAGE_OK; ORBO_PACKAGE_WRONG_SIZE or ORBO_PACKAGE_WRONG_DIGEST
 * (logged, the temporary removed, szDest untouched, 0x4000); ORBO_PACKAGE_FILE_NOT_LISTED for a
 * name the manifest does not list (0x2000); ORBO_PACKAGE_FILE_MISSING or ORBO_PACKAGE_NOT_REGULAR
 * for the entry; ORBO_PACKAGE_IO when reading or writing fails (0x0900, 0x0A00, 0x0B00 or 0x2800).
 * For an unchecked package any regular file of the folder is copied the same way, without a
 * comparison. -1 with 0x0D00 for null arguments or a name holding "/". */
ORBO_API int ORBOPackageCopyFile(const ORBOPACKAGE* pPackage, const char* szName,
                                 const char* szDest);

/* Streaming SHA-256 (OpenSSL's EVP). ORBOSha256New returns a fresh context (the caller's, freed
 * with ORBOSha256Free), null with 0x0200. ORBOSha256Update adds cb bytes (0, or -1 with 0x0D00
 * for a null context or null data with cb > 0). ORBOSha256Final writes the digest of everything
 * added and starts the context afresh (0, or -1 with 0x0D00). ORBOSha256Free: null does
 * nothing. */
typedef struct ORBOSHA256 ORBOSHA256;
ORBO_API ORBOSHA256* ORBOSha256New(void);
ORBO_API int ORBOSha256Update(ORBOSHA256* pCtx, const void* pData, unsigned long cb);
ORBO_API int ORBOSha256Final(ORBOSHA256* pCtx, unsigned char digest[ORBO_SHA256_SIZE]);
ORBO_API void ORBOSha256Free(ORBOSHA256* pCtx);

/* SHA-256 of the whole file szPath (appliance paths taken inside the system root), read
 * without following a link. 0, or -1: 0x0D00 null arguments, 0x0900 the file cannot be opened
 * (or is a link), 0x0A00 reading failed. */
ORBO_API int ORBOSha256File(const char* szPath, unsigned char digest[ORBO_SHA256_SIZE]);

#ifdef __cplusplus
}
#endif

#endif /* ORBO_PACKAGE_H */
