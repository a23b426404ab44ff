# Any bytes as an event log: the reader and the writer.
orbo_add_fuzz(logs_event_log_fuzz ROUNDS 1000 SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/logs_event_log_fuzz.cc LIBS orbo_sdk)
target_include_directories(logs_event_log_fuzz PRIVATE ${PROJECT_SOURCE_DIR}/sdk/src)
