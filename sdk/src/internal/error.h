// Internal: recording the last error from library code.
#pragma once

#include "oblib_error.h"

// Records `code` with this source file's name and line.
#define OBLIB_SET_ERROR(code) OBLIBLastErrorSet((code), __FILE_NAME__, __LINE__)
