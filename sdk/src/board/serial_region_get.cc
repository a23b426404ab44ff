// ORBOSerialRegionGet: the sales region encoded in the board serial.
#include "base/error.h"
#include "orbo/platform.h"
#include "orbo_board.h"

extern "C" int ORBOSerialRegionGet(void) {
    return orbo::sdk::Guarded(-1, [&]() -> int {
        char serial[16];
        // The serial is read into a 16-byte buffer. Any failure gives -1 after the log line.
        if (ORBOSerialGet(serial, sizeof serial) != 0) {
            orbo::platform::Logf(orbo::platform::kLogErr,
                                 "%s:%d Failed to get serial number from flash.", __FILE_NAME__,
                                 __LINE__);
            return -1;
        }
        // Only the fifth character decides: "ABCDM..." gives 77, and any other character gives 0.
        return serial[4] == 'M' ? 77 : 0;
    });
}
