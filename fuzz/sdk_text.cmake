# Fuzz targets of the library's text core: the section reader and writer, the line operations,
# and the string helpers (Base64, colon escaping, upper-casing, trimming, replacement). The
# file targets sync the disk on every rewrite, so their replay tests run fewer rounds.
orbo_add_fuzz(sdk_text_section ROUNDS 500 SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/sdk_text_section.cc
              LIBS orbo_sdk)
orbo_add_fuzz(sdk_text_line ROUNDS 1000 SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/sdk_text_line.cc
              LIBS orbo_sdk)
orbo_add_fuzz(sdk_text_string ROUNDS 5000 SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/sdk_text_string.cc
              LIBS orbo_sdk)
