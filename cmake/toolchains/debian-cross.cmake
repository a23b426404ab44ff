# Shared part of the cross toolchain files: Debian's cross compiler for ORBO_CROSS_TRIPLET, the
# target's multiarch libraries beside the machine's own (/usr/lib/<triplet>), and qemu-user to
# run the target's programs (ctest and GoogleTest's test discovery go through it). Berkeley DB's
# and Xapian's -dev packages cannot be installed beside the native ones: `scripts/setup --cross`
# unpacks them into a staging folder (ORBO_CROSS_STAGE, default /var/cache/orbo-cross).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${ORBO_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${ORBO_CROSS_TRIPLET}-g++)

if(DEFINED ENV{ORBO_CROSS_STAGE})
  set(ORBO_CROSS_STAGE_ROOT $ENV{ORBO_CROSS_STAGE})
else()
  set(ORBO_CROSS_STAGE_ROOT /var/cache/orbo-cross)
endif()
set(_orbo_stage ${ORBO_CROSS_STAGE_ROOT}/${ORBO_CROSS_ARCH})
# The staged headers (db.h, xapian.h; with every library staged, the target's own folder of
# them too: openssl/opensslconf.h) come before the machine's own copies. Berkeley DB links its
# installed run-time library (/usr/lib/<triplet>/libdb-5.3.so) when the libraries are installed.
set(_orbo_stage_includes
    "-isystem ${_orbo_stage}/usr/include/${ORBO_CROSS_TRIPLET} -isystem ${_orbo_stage}/usr/include")
set(CMAKE_C_FLAGS_INIT "${_orbo_stage_includes}")
set(CMAKE_CXX_FLAGS_INIT "${_orbo_stage_includes}")
# pkg-config reads the target's .pc files only (the staged Xapian one names the staging folder).
# The run-time libraries themselves are installed in /usr/lib/<triplet>, where the emulated
# loader finds them.
set(ENV{PKG_CONFIG_LIBDIR}
    "${_orbo_stage}/usr/lib/${ORBO_CROSS_TRIPLET}/pkgconfig:/usr/lib/${ORBO_CROSS_TRIPLET}/pkgconfig:/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

if(EXISTS ${_orbo_stage}/.full)
  # Every library is staged (apt could not install them beside the machine's own at its
  # versions, or ORBO_CROSS_STAGE_ALL=1): the cross compiler's C library and C++ run-time
  # (/usr/<triplet>/lib), and the staged libraries found at link and at run time. The run-time
  # search path names the cross compiler's folder too, so that the loader never takes a C
  # library installed for the target beside the machine's own (from the machine's loader cache)
  # with the cross compiler's loader.
  set(_orbo_stage_libs ${_orbo_stage}/usr/lib/${ORBO_CROSS_TRIPLET} ${_orbo_stage}/lib/${ORBO_CROSS_TRIPLET})
  list(APPEND CMAKE_LIBRARY_PATH ${_orbo_stage_libs})
  list(APPEND CMAKE_PREFIX_PATH ${_orbo_stage}/usr)
  string(REPLACE ";" ":" _orbo_stage_path "${_orbo_stage_libs}")
  set(CMAKE_EXE_LINKER_FLAGS_INIT "-Wl,-rpath-link,${_orbo_stage_path}")
  set(CMAKE_SHARED_LINKER_FLAGS_INIT "-Wl,-rpath-link,${_orbo_stage_path}")
  set(CMAKE_CROSSCOMPILING_EMULATOR ${ORBO_CROSS_QEMU} -L /usr/${ORBO_CROSS_TRIPLET}
      -E LD_LIBRARY_PATH=${_orbo_stage_path}:/usr/${ORBO_CROSS_TRIPLET}/lib)
else()
  set(CMAKE_CROSSCOMPILING_EMULATOR ${ORBO_CROSS_QEMU})
endif()
