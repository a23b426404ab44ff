// Internal: appliance paths inside the system root.
#pragma once

#include "orbo/sysroot.h"

namespace orbo::sdk {

// The real path of an appliance path.
inline std::string RealPath(const char* path) { return orbo::sysroot::Resolve(path); }

}  // namespace orbo::sdk
