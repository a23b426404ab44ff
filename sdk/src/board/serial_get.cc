// ORBOSerialGet: the board serial number.
#include "base/error.h"
#include "board/internal/serial_read.h"
#include "orbo_board.h"

extern "C" int ORBOSerialGet(char* szSerial, int cbSize) {
    return orbo::sdk::Guarded(-1, [&]() -> int {
        // The serial read and the checks on szSerial and cbSize are left to SerialRead, which gets
        // this file and line for its log.
        return orbo::sdk::SerialRead(0, szSerial, cbSize, __FILE_NAME__, __LINE__);
    });
}
