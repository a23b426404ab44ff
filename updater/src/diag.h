// Diagnostics shared by the updater's sources: recording the library's last error with this
// source's name and line. (System-log lines go through orbo::platform::Logf.)
#pragma once

#include "oblib_error.h"

#define UPDT_SET_ERROR(code) OBLIBLastErrorSet((code), __FILE_NAME__, __LINE__)
