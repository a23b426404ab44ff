# Fuzz target of helpsearch: the limit argument and help index document data.
if(TARGET helpsearch_core)
  orbo_add_fuzz(helpsearch_fuzz SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/helpsearch_fuzz.cc
                LIBS helpsearch_core)
endif()
