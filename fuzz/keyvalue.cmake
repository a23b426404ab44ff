orbo_add_fuzz(keyvalue_fuzz SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/keyvalue_fuzz.cc LIBS orbo_sdk)
