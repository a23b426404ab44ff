# Every input builds the share cache twice and dumps smb.conf once: fewer rounds.
orbo_add_fuzz(shares_smb_conf_fuzz ROUNDS 150 SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/shares_smb_conf_fuzz.cc LIBS orbo_sdk)
