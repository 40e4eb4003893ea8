# The database file: cipher, page layouts, page cache and disk engine.
# Included from this folder's CMakeLists.txt; paths are relative to this file
# so the include works from any folder.
find_package(PkgConfig REQUIRED)
if(NOT TARGET PkgConfig::KAVEL_CRYPTOPP)
  pkg_check_modules(KAVEL_CRYPTOPP REQUIRED IMPORTED_TARGET GLOBAL libcrypto++)
endif()

kavel_library(kavel_dbfile
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/KDXCipher.cpp
    ${CMAKE_CURRENT_LIST_DIR}/KDXPage.cpp
    ${CMAKE_CURRENT_LIST_DIR}/KDXDatabaseFile.cpp
    ${CMAKE_CURRENT_LIST_DIR}/KDXPageManager.cpp
    ${CMAKE_CURRENT_LIST_DIR}/KDXDiskEngine.cpp
    ${CMAKE_CURRENT_LIST_DIR}/KDXInternalFile.cpp
    ${CMAKE_CURRENT_LIST_DIR}/KDXDatabaseCheck.cpp
  DEPS kavel_dbcore kavel_os kavel_dbstorage PkgConfig::KAVEL_CRYPTOPP)
