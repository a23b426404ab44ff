/* The system library: every public header in one. */
#ifndef OBLIB_H
#define OBLIB_H

#include "oblib_error.h"
#include "oblib_file.h"
#include "oblib_file_line.h"
#include "oblib_string.h"
#include "oblib_unicode.h"
#include "orbo_backup.h"
#include "orbo_bdb.h"
#include "orbo_board.h"
#include "orbo_fetchvane.h"
#include "orbo_group.h"
#include "orbo_log.h"
#include "orbo_passwd.h"
#include "orbo_raid.h"
#include "orbo_share.h"
#include "orbo_user.h"

#endif /* OBLIB_H */
