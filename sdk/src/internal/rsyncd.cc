// Internal: the rsync daemon's names for appliance accounts.
#include "internal/rsyncd.h"

#include <strings.h>

namespace orbo::sdk {

std::string RsyncAccount(const char* name) {
    return strcasecmp(name, "admin") == 0 ? std::string("root") : std::string(name);
}

}  // namespace orbo::sdk
