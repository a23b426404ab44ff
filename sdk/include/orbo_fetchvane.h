/* The download service (fetchvane): its scheduler daemon, told of changes by a signal sent to
 * the process named in "/var/run/scheduler.pid".
 *
 * Operations return 0 on success and -1 on failure with the last error recorded
 * (oblib_error.h). */
#ifndef ORBO_FETCHVANE_H
#define ORBO_FETCHVANE_H

#include "orbo_api.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The download service's settings, each written to the key of /etc/orboinfo.conf named beside
 * it. Flags are written "yes" (not 0) or "no", numbers as decimal integers, texts as they are. */
typedef struct ORBOFetchvaneInfo {
    int fEnabled;              /* "download_enabled" */
    char szWhen[12];           /* "download_when": the download window */
    int order;                 /* "download_order": 1 "user", else "request" */
    int ulRate;                /* "download_ul_rate" */
    int dlRate;                /* "download_dl_rate" */
    int startPort;             /* "download_start_port" */
    int endPort;               /* "download_end_port" */
    int fPortMap;              /* "download_port_map_enabled" */
    int seedingRatio;          /* "download_seeding_ratio" */
    int seedingInterval;       /* "download_seeding_interval" */
    int fDht;                  /* "download_enable_dht" */
    int dhtPort;               /* "download_dhtport" */
    int btMaxPeers;            /* "download_btmaxpeers": peers per torrent */
    int btEncrypt;             /* "download_btencrypt": 0 "disable", 1 "auto", 2 "always" */
    int maxTasks;              /* "download_maxtasks": concurrent tasks */
    int fAmule;                /* "download_enable_amule" */
    int amuleUlRate;           /* "download_amule_ul_rate" */
    int amuleDlRate;           /* "download_amule_dl_rate" */
    int amuleTcpPort;          /* "download_amule_tcp_port" */
    int amuleUdpPort;          /* "download_amule_udp_port" */
    int amuleMaxConn;          /* "download_amule_max_conn" */
    int amuleAutoConnect;      /* "download_amule_auto_connect" (a number) */
    int fFtpMaxEnable;         /* "download_ftpmax_enable" */
    int ftpMax;                /* "download_ftpmax" */
    char szNzbServer[64];      /* "download_nzb_server": the news server */
    int nzbPort;               /* "download_nzb_port" */
    int fNzbAuth;              /* "download_nzb_auth": login required */
    char szNzbUser[64];        /* "download_nzb_user" */
    char szNzbPassword[32];    /* "download_nzb_password" */
    int nzbNumConn;            /* "download_nzb_numconn" */
} ORBOFetchvaneInfo;

/* Writes every setting of `pInfo` into /etc/orboinfo.conf in one rewrite under the settings
 * lock, then sends the scheduler SIGHUP (a failed signal is logged only). The whole record is
 * checked first: an encryption value other than 0, 1, 2, or a text that is not terminated
 * within its field or holds a line end, is refused with 0x0D00 and nothing is written. Any
 * failure leaves the old settings whole. 0, or -1 (0x0D00, 0x0400, or the rewrite's code). */
ORBO_API int ORBOFetchvaneInfoSet(const ORBOFetchvaneInfo* pInfo);

/* Sends `signo` to the scheduler. 0 also when there is no pid file (no scheduler running), when
 * it names no process above 0, or when that process is gone. -1: 0x0D00 a signal number outside
 * 1 to 64; 0x0900 the pid file cannot be opened; 0x0A00 it is empty, unreadable or its number
 * is out of range; 0x8000 the signal could not be sent. */
ORBO_API int ORBOSchedulerSignal(int signo);

#ifdef __cplusplus
}
#endif

#endif /* ORBO_FETCHVANE_H */
