# 64-bit IBM Z, big-endian: a stand-in for the big-endian PowerPC appliances that Debian's
# cross compilers and qemu-user serve on any machine.
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(ORBO_CROSS_ARCH s390x)
set(ORBO_CROSS_TRIPLET s390x-linux-gnu)
set(ORBO_CROSS_QEMU qemu-s390x-static)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
