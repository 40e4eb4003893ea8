# Tests of the database file: cipher, page layouts, page cache, disk engine.
kavel_test(test_dbfile LABEL storage
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/test_cipher.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_dbfile.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_pages.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_compression_codec.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_crash.cpp
  DEPS kavel_dbfile kavel_dbstorage PkgConfig::KAVEL_CRYPTOPP)
