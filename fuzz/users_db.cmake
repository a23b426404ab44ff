# Every input rebuilds the user caches and dumps four files with their syncs: fewer rounds.
orbo_add_fuzz(users_db_fuzz ROUNDS 150 SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/users_db_fuzz.cc LIBS orbo_sdk)
