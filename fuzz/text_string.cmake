# The string helpers: Base64, colon escaping, upper-casing, trimming, replacement.
orbo_add_fuzz(text_string_fuzz ROUNDS 5000 SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/text_string_fuzz.cc
              LIBS orbo_sdk)
