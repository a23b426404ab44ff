/* The system library: every public header in one. */
#ifndef OBLIB_H
#define OBLIB_H

#include "oblib_error.h"
#include "oblib_file.h"
#include "orbo_board.h"
#include "orbo_raid.h"

#endif /* OBLIB_H */
