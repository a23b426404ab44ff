# Any bytes as a package's MANIFEST and MANIFEST.sig: the strict readers against an independent
# reading of the grammar, and the check of a package folder holding them. Every input writes two
# small files: fewer rounds.
orbo_add_fuzz(package_manifest_fuzz ROUNDS 1000 SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/package_manifest_fuzz.cc LIBS orbo_sdk)
target_include_directories(package_manifest_fuzz PRIVATE ${PROJECT_SOURCE_DIR}/sdk/src)
