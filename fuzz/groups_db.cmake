# Every input rebuilds the group caches (and the user caches they are checked against) and
# dumps two files with their syncs: fewer rounds.
orbo_add_fuzz(groups_db_fuzz ROUNDS 150 SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/groups_db_fuzz.cc LIBS orbo_sdk)
