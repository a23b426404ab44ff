/* The network library: the active interfaces by kind, an interface's link information and
 * MTU, and the MTU set on the live interface and in the settings file "/etc/orboinfo.conf"
 * (key "<interface>_mtu"). Kernel requests go through the platform layer's network socket.
 * Every operation returns -1 on failure with a last-error code recorded (oblib_error.h). */
#ifndef ORBO_NET_H
#define ORBO_NET_H

#include "orbo_api.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One listed interface. */
typedef struct ORBO_NET_IF {
    char szName[16];         /* interface name */
    unsigned char hwAddr[6]; /* hardware address (zero when it cannot be read) */
    char szAddr[16];         /* IPv4 address in dotted form, "" when none */
    int link;                /* 2 when the interface is running, else 0 */
    int flags;               /* the interface flags (16-bit value, sign-extended) */
} ORBO_NET_IF;

/* Link information of an ethernet interface. */
typedef struct ORBO_ETH_INFO {
    int speed;  /* 10, 100 or 1000 Mb/s, otherwise -1 */
    int duplex; /* 0 half, 1 full, otherwise -1 */
    int mtu;    /* positive, or -1 when it cannot be read */
} ORBO_ETH_INFO;

enum {
    /* Listing kinds: which up interfaces are left out besides loopback and point-to-point
     * ones. */
    kNetIfNoBondMasters = 1, /* bonding masters left out */
    kNetIfNoBondSlaves = 2,  /* bonding slaves left out */
    kNetIfAll = 3,           /* (and every kind from 5 on) */
    /* The most interface names read from /proc/net/dev; further lines are ignored (logged). */
    kNetIfMaxNames = 1024,
    /* The seconds ORBONetMtuSet waits after changing a live MTU. */
    kNetLinkSettleSeconds = 5
};

/* Lists the up interfaces of `kind` in /proc/net/dev order, at most `room` of them; fills
 * pEntries (when not null) and sorts the filled entries by name. Returns the count, or -1
 * (0x0D00 room negative or kind 0, 4 or negative; 0x0900 /proc/net/dev unreadable; 0x8000 no
 * socket). */
ORBO_API int ORBONetIfEnum(ORBO_NET_IF* pEntries, int room, int kind);

/* Link speed, duplex and MTU of interface `szIf`. 0, or -1 (0x0D00 a missing name or one too
 * long for the kernel; 0x8000 the link settings or the MTU cannot be read). */
ORBO_API int ORBONetEthInfoGet(ORBO_ETH_INFO* pInfo, const char* szIf);

/* The MTU of `szIf`; 0 when the kernel request fails; -1 for a missing or too long name. */
ORBO_API int ORBONetMtuGet(const char* szIf);

/* Sets the MTU of the running interface to the decimal value `szMtu`. 0, or -1. */
ORBO_API int ORBONetMtuSetLive(const char* szMtu, const char* szIf);

/* Writes "<szIf>_mtu" = szMtu into /etc/orboinfo.conf under the settings lock. 0, or -1
 * (0x0D00, nothing written: szMtu is not what ORBONetMtuSetLive takes - a whole positive
 * decimal number - or the key would be longer than 11 characters). */
ORBO_API int ORBONetMtuSetStored(const char* szMtu, const char* szIf);

/* Sets the MTU: on a 1000 Mb/s link on the live interface (then waits for the link to settle),
 * and in every case in the settings file. Returns -1 when the link information could not be
 * read, the live set failed or the settings file was not written; else 0. */
ORBO_API int ORBONetMtuSet(const char* szMtu, const char* szIf);

#ifdef __cplusplus
}
#endif

#endif
