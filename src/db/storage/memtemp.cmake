# The process-wide "MEMORY" and "TEMP" databases. Their tables use the
# table machinery of db/btree, so this library sits above kavel_dbbtree.
kavel_library(kavel_dbmemtemp
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/KDXMemPageManager.cpp
    ${CMAKE_CURRENT_LIST_DIR}/KDXMemBLOB.cpp
    ${CMAKE_CURRENT_LIST_DIR}/KDXMemEngine.cpp
    ${CMAKE_CURRENT_LIST_DIR}/KDXTempEngine.cpp
  DEPS kavel_dbbtree kavel_dbstorage kavel_dbfile)
