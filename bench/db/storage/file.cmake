# Benchmarks of the database file: page cipher against plain CBC, page
# reads and writes through the cache against raw file I/O.
kavel_bench(bench_dbfile
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/bench_cipher.cpp
    ${CMAKE_CURRENT_LIST_DIR}/bench_pages.cpp
  DEPS kavel_dbfile PkgConfig::KAVEL_CRYPTOPP)
