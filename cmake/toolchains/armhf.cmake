# 32-bit ARM (hard float), little-endian: the appliance's own kind of processor.
set(CMAKE_SYSTEM_PROCESSOR arm)
set(ORBO_CROSS_ARCH armhf)
set(ORBO_CROSS_TRIPLET arm-linux-gnueabihf)
set(ORBO_CROSS_QEMU qemu-arm-static)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
