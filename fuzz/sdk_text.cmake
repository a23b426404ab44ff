# Fuzz targets of the library's text core: the section reader and writer, the line operations,
# and the string helpers (Base64, colon escaping, upper-casing, lists and hashes).
foreach(target sdk_text_section sdk_text_line sdk_text_string)
  orbo_add_fuzz(${target} SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/${target}.cc LIBS orbo_sdk)
endforeach()
