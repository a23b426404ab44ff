# Any bytes as the system crontab: the job-line parser, and the schedule operations on it.
# Every input rewrites the crontab twice (synced): fewer rounds.
orbo_add_fuzz(schedule_crontab_fuzz ROUNDS 300 SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/schedule_crontab_fuzz.cc LIBS orbo_sdk)
target_include_directories(schedule_crontab_fuzz PRIVATE ${PROJECT_SOURCE_DIR}/sdk/src)
