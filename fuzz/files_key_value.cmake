# Every input syncs a few rewrites to disk: fewer generated inputs keep the test run short.
orbo_add_fuzz(files_key_value_fuzz ROUNDS 500 SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/files_key_value_fuzz.cc LIBS orbo_sdk)
