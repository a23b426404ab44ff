# The backup-set file reader, with the writer as its oracle. Every input rewrites a set file
# (synced), so the replay test runs fewer rounds.
orbo_add_fuzz(backup_sets_fuzz ROUNDS 500 SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/backup_sets_fuzz.cc
              LIBS orbo_sdk)
