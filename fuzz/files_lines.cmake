# The section reader and writer, and the line operations. Every input syncs a rewrite to disk,
# so their replay tests run fewer rounds.
orbo_add_fuzz(files_section_fuzz ROUNDS 500 SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/files_section_fuzz.cc
              LIBS orbo_sdk)
orbo_add_fuzz(files_line_fuzz ROUNDS 1000 SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/files_line_fuzz.cc
              LIBS orbo_sdk)
