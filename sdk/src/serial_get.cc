// ORBOSerialGet: the board serial number.
#include "internal/serial_read.h"
#include "orbo_board.h"

extern "C" int ORBOSerialGet(char* szSerial, int cbSize) {
    return orbo::sdk::SerialRead(0, szSerial, cbSize, __FILE_NAME__, __LINE__);
}
