// Device requests of the appliance's md (software RAID) driver beyond the standard ones of
// <linux/raid/md_u.h>. Made with Platform::DevIoctl on an open /dev/mdN.
#pragma once

#include <linux/ioctl.h>
#include <linux/major.h>

// The appliance driver's sync-status request: fills three ints - non-zero while a resync or
// rebuild runs, then two progress values (0 when the driver cannot tell the progress).
// A mainline kernel does not know the request and refuses it (ENOTTY or EINVAL).
#define ORBO_MD_GET_SYNC_STATUS _IOR(MD_MAJOR, 0x1b, int[3])
