# Fuzz target of the flash engine: the partition directory and image sizes through the reader,
# the plan and the rebalancing, on a small simulated board.
if(TARGET orbo_updater_core)
  orbo_add_fuzz(flash_directory_fuzz SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/flash_directory_fuzz.cc
                LIBS orbo_updater_core orbo_simboard)
endif()
