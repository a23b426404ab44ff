# Benchmarks of the flash engine (bench/run, or by hand): flash_bench (the patch step against dd
# and cmp), flash_update.sh (a whole update against its unavoidable I/O, and its peak memory) and
# signed_update.sh (a signed whole update against the unsigned one and openssl dgst), which use
# flash_bench_setup to make their boards.
add_library(flash_bench_board STATIC ${CMAKE_CURRENT_SOURCE_DIR}/flash_bench_board.cc)
target_include_directories(flash_bench_board PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(flash_bench_board PUBLIC orbo_simboard)

add_executable(flash_bench ${CMAKE_CURRENT_SOURCE_DIR}/flash_bench.cc)
target_link_libraries(flash_bench PRIVATE flash_bench_board orbo_updater_core benchmark::benchmark)

add_executable(flash_bench_setup ${CMAKE_CURRENT_SOURCE_DIR}/flash_bench_setup.cc)
target_link_libraries(flash_bench_setup PRIVATE flash_bench_board)
