# Tests of the flash engine and the simulated flash: the parts in-process on simulated boards
# (unit), and the updater program through its flash phase with the fault plan (e2e).

# The progress trace (see flash_progress_trace.cc), preloaded into the updater program. Built
# without the sanitizers: it goes into a program that is not.
add_library(flash_progress_trace MODULE ${CMAKE_CURRENT_SOURCE_DIR}/flash_progress_trace.cc)
target_compile_options(flash_progress_trace PRIVATE -fno-sanitize=all)
target_link_options(flash_progress_trace PRIVATE -fno-sanitize=all)
target_link_libraries(flash_progress_trace PRIVATE ${CMAKE_DL_LIBS})

add_library(flash_test_support STATIC ${CMAKE_CURRENT_SOURCE_DIR}/flash_support.cc)
target_include_directories(flash_test_support PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(flash_test_support PUBLIC orbo_updater_core orbo_simboard orbo_test_support
                      GTest::gtest)

orbo_add_test(flash_unit_tests unit
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/flash_plan_test.cc
          ${CMAKE_CURRENT_SOURCE_DIR}/flash_mtd_test.cc
          ${CMAKE_CURRENT_SOURCE_DIR}/flash_patch_test.cc
          ${CMAKE_CURRENT_SOURCE_DIR}/flash_progress_trace.cc
  LIBS flash_test_support ${CMAKE_DL_LIBS})

if(TARGET orbo_test_appliance)
  orbo_add_test(flash_e2e_tests e2e
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/flash_e2e_test.cc
    LIBS flash_test_support orbo_test_appliance)
  target_compile_definitions(flash_e2e_tests PRIVATE
    FLASH_PROGRESS_TRACE="$<TARGET_FILE:flash_progress_trace>")
  add_dependencies(flash_e2e_tests updater flash_progress_trace)

  orbo_add_test(power_cut_tests e2e
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/power_cut_test.cc
    LIBS flash_test_support orbo_test_appliance)
  add_dependencies(power_cut_tests updater)
endif()

if(TARGET orbo_test_appliance)
  orbo_add_test(migration_e2e_tests e2e
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/migration_e2e_test.cc
            ${CMAKE_CURRENT_SOURCE_DIR}/../sdk/accounts/user_db_support.cc
    LIBS flash_test_support orbo_test_appliance)
  add_dependencies(migration_e2e_tests updater)
endif()

# Signed packages on a keyed unit: the updater's and orboverify's refusals, and the digests of
# what reaches the flash.
if(TARGET orbo_test_appliance AND TARGET orbo_signing)
  orbo_add_test(signed_package_tests e2e
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/signed_package_test.cc
    LIBS flash_test_support orbo_test_appliance orbo_signing)
  target_compile_definitions(signed_package_tests PRIVATE
    ORBOVERIFY_PROGRAM="$<TARGET_FILE:orboverify>")
  add_dependencies(signed_package_tests updater orboverify)
endif()
