# Installing (cmake --install): the programs, the library (shared with a soname, and static) with
# its headers under include/orbo, a pkg-config file and a CMake package; manual pages; the
# Debian packages (cmake --build build --target package).
#
# Components: "runtime" (programs, liborbo.so.N, manual pages), "dev" (headers, liborbo.so,
# liborbo.a, orbo.pc, the CMake package) and, with ORBO_INSTALL_DEVTOOLS, "devtools" (orbosim,
# orbosign).

# By default updater and orboverify carry the library and have no run path at all: the system
# libraries (ICU, Berkeley DB, libcrypt, libcrypto, libc) are loaded as the system provides them.
# Linked with the shared library (ORBO_UPDATER_SHARED), they find it through the loader's own
# folders, or, for another prefix, through that prefix's library folder by its absolute name:
# never a run path relative to the program, which from a package folder would name a folder a
# share can occupy.
if(ORBO_UPDATER_SHARED)
  list(FIND CMAKE_PLATFORM_IMPLICIT_LINK_DIRECTORIES ${CMAKE_INSTALL_FULL_LIBDIR} ORBO_LIBDIR_IS_SYSTEM)
  if(ORBO_LIBDIR_IS_SYSTEM EQUAL -1)
    set_target_properties(updater orboverify PROPERTIES INSTALL_RPATH "${CMAKE_INSTALL_FULL_LIBDIR}")
  endif()
endif()

install(TARGETS updater orboverify RUNTIME DESTINATION ${CMAKE_INSTALL_SBINDIR} COMPONENT runtime)
if(TARGET helpsearch)
  install(TARGETS helpsearch RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
endif()

set_target_properties(orbo_shared PROPERTIES EXPORT_NAME orbo)
install(TARGETS orbo_shared EXPORT orboTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT dev
  PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/orbo COMPONENT dev)
install(TARGETS orbo_static EXPORT orboTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev)

# pkg-config: written at install time straight into the installed tree, so that its prefix is
# the one installed to (cmake --install --prefix, or the packages' /usr).
install(CODE "
  set(ORBO_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
  set(ORBO_LIBDIR \"${CMAKE_INSTALL_LIBDIR}\")
  set(ORBO_INCLUDEDIR \"${CMAKE_INSTALL_INCLUDEDIR}\")
  set(ORBO_VERSION \"${PROJECT_VERSION}\")
  set(orbo_pc \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig/orbo.pc\")
  message(STATUS \"Installing: \${orbo_pc}\")
  configure_file(\"${CMAKE_CURRENT_LIST_DIR}/orbo.pc.in\" \"\${orbo_pc}\" @ONLY)
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${orbo_pc}\")
" COMPONENT dev)

# The CMake package: find_package(orbo) gives orbo::orbo (shared) and orbo::orbo_static.
include(CMakePackageConfigHelpers)
set(ORBO_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/orbo)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/orboConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/orboConfig.cmake INSTALL_DESTINATION ${ORBO_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/orboConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(EXPORT orboTargets NAMESPACE orbo:: DESTINATION ${ORBO_CMAKE_DIR} COMPONENT dev)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/orboConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/orboConfigVersion.cmake DESTINATION ${ORBO_CMAKE_DIR} COMPONENT dev)

# Manual pages, installed compressed (gzip -9n: no name or time stamp, so the same page gives
# the same bytes).
set(ORBO_MAN_DIR ${CMAKE_CURRENT_SOURCE_DIR}/man)
set(ORBO_MAN_PAGES updater.8 orboverify.8)
if(TARGET helpsearch)
  list(APPEND ORBO_MAN_PAGES helpsearch.1)
endif()
if(TARGET orbosim)
  list(APPEND ORBO_MAN_PAGES orbosim.1)
endif()
if(TARGET orbosign)
  list(APPEND ORBO_MAN_PAGES orbosign.1)
endif()
set(ORBO_MAN_GZ)
foreach(page ${ORBO_MAN_PAGES})
  set(gz ${CMAKE_CURRENT_BINARY_DIR}/man/${page}.gz)
  add_custom_command(OUTPUT ${gz}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/man
    COMMAND gzip -9n -c ${ORBO_MAN_DIR}/${page} > ${gz}
    DEPENDS ${ORBO_MAN_DIR}/${page} VERBATIM)
  list(APPEND ORBO_MAN_GZ ${gz})
endforeach()
add_custom_target(orbo_man_pages ALL DEPENDS ${ORBO_MAN_GZ})
set(ORBO_MAN_OUT ${CMAKE_CURRENT_BINARY_DIR}/man)
install(FILES ${ORBO_MAN_OUT}/updater.8.gz ${ORBO_MAN_OUT}/orboverify.8.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man8 COMPONENT runtime)
if(TARGET helpsearch)
  install(FILES ${ORBO_MAN_OUT}/helpsearch.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
          COMPONENT runtime)
endif()

# The developer's simulator, only when asked for. (The stand-in programs of a simulated
# appliance are scripts orbosim writes into the appliance root; nothing else to install.) An
# installed orbosim runs the updater and orboverify installed beside it.
if(TARGET orbosim)
  file(RELATIVE_PATH ORBO_BIN_TO_SBIN ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_SBINDIR})
  target_compile_definitions(orbosim PRIVATE ORBO_SBIN_FROM_BINDIR="${ORBO_BIN_TO_SBIN}")
endif()
if(ORBO_INSTALL_DEVTOOLS AND TARGET orbosim)
  install(TARGETS orbosim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT devtools)
  install(FILES ${ORBO_MAN_OUT}/orbosim.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
          COMPONENT devtools)
endif()
# The packagers' signing tool, with the same option.
if(ORBO_INSTALL_DEVTOOLS AND TARGET orbosign)
  install(TARGETS orbosign RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT devtools)
  install(FILES ${ORBO_MAN_OUT}/orbosign.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
          COMPONENT devtools)
endif()

# ---- Debian packages -------------------------------------------------------------------------
# Each package's documentation folder holds its copyright file and its changelog (compressed
# as Debian's tools do: gzip -9n, no name or time stamp).
set(ORBO_CHANGELOG_GZ ${CMAKE_CURRENT_BINARY_DIR}/debian/changelog.gz)
add_custom_command(OUTPUT ${ORBO_CHANGELOG_GZ}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/debian
  COMMAND gzip -9n -c ${CMAKE_CURRENT_LIST_DIR}/debian/changelog > ${ORBO_CHANGELOG_GZ}
  DEPENDS ${CMAKE_CURRENT_LIST_DIR}/debian/changelog VERBATIM)
add_custom_target(orbo_changelog ALL DEPENDS ${ORBO_CHANGELOG_GZ})
set(ORBO_DOC_PACKAGES runtime:orbo dev:orbo-dev)
if(ORBO_INSTALL_DEVTOOLS AND (TARGET orbosim OR TARGET orbosign))
  list(APPEND ORBO_DOC_PACKAGES devtools:orbo-devtools)
endif()
foreach(component_package ${ORBO_DOC_PACKAGES})
  string(REPLACE ":" ";" pair ${component_package})
  list(GET pair 0 component)
  list(GET pair 1 package)
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/debian/copyright ${ORBO_CHANGELOG_GZ}
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} COMPONENT ${component})
endforeach()
set(ORBO_PACKAGE_CONTACT "orbo firmware developers <firmware@orbo.invalid>"
    CACHE STRING "Maintainer of the Debian packages")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME orbo)
set(CPACK_PACKAGE_VENDOR orbo)
set(CPACK_PACKAGE_CONTACT "${ORBO_PACKAGE_CONTACT}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "NAS firmware updater and system library")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime dev)
if(ORBO_INSTALL_DEVTOOLS AND (TARGET orbosim OR TARGET orbosign))
  list(APPEND CPACK_COMPONENTS_ALL devtools)
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Packaged programs and libraries are stripped (their debugging information stays in the build).
set(CPACK_STRIP_FILES ON)
# A shlibs file for the packages that link liborbo, and the ldconfig trigger.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME orbo)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_DEV_PACKAGE_NAME orbo-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "libicu-dev, libssl-dev")
set(CPACK_DEBIAN_DEVTOOLS_PACKAGE_NAME orbo-devtools)
set(CPACK_DEBIAN_DEVTOOLS_PACKAGE_SECTION devel)
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION
    "updater, orboverify, helpsearch and the shared system library liborbo")
set(CPACK_COMPONENT_DEV_DESCRIPTION
    "headers, static library, pkg-config file and CMake package of liborbo")
set(CPACK_COMPONENT_DEVTOOLS_DESCRIPTION
    "orbosim, the simulated appliance, and orbosign, which signs upgrade packages")
set(CPACK_COMPONENT_DEV_DEPENDS runtime)
set(CPACK_COMPONENT_DEVTOOLS_DEPENDS runtime)
# The runtime package tells dpkg to refresh the loader's cache when it installs or removes the
# shared library.
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_LIST_DIR}/debian/triggers)
include(CPack)
