# Helpers that keep every folder's CMakeLists short and alike.

# kavel_library(NAME SOURCES... [DEPS libs...])
# One static library per source folder; include paths are rooted at src/
# so code includes "platform/os/File.h", "db/core/KDXExcept.h", ...
function(kavel_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  if(ARG_DEPS)
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  endif()
endfunction()

# kavel_test(NAME LABEL label [THREADS] SOURCES... [DEPS libs...])
# A GoogleTest executable registered test by test with CTest under a layer label.
# THREADS marks a test that runs threads of its own: it also carries the label
# threads, and the target thread_tests builds it (the ThreadSanitizer run).
function(kavel_test name)
  cmake_parse_arguments(ARG "THREADS" "LABEL;TIMEOUT" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  gtest_discover_tests(${name}
    PROPERTIES LABELS ${ARG_LABEL} TIMEOUT ${ARG_TIMEOUT}
               ENVIRONMENT "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/lsan.supp"
    DISCOVERY_TIMEOUT 60)
  if(ARG_THREADS)
    # gtest_discover_tests writes its properties out unquoted, so a list of
    # two labels would split; a file CTest reads after the discovered tests
    # gives them both.
    set(labels ${CMAKE_CURRENT_BINARY_DIR}/${name}_threads_label.cmake)
    file(WRITE ${labels} "if(DEFINED ${name}_TESTS)\n"
                         "  set_tests_properties(\${${name}_TESTS} PROPERTIES LABELS \"${ARG_LABEL};threads\")\n"
                         "endif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${labels})
    set_property(GLOBAL APPEND PROPERTY KAVEL_THREAD_TESTS ${name})
  endif()
endfunction()

# kavel_bench(NAME SOURCES... [DEPS libs...])
function(kavel_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark benchmark::benchmark_main)
endfunction()

# kavel_subdirs(folders... [UNLISTED folders...])
# Adds the listed subfolders in the order given (the order of the dependency
# arrows). A listed folder without a CMakeLists.txt fails the configure, and
# so does a folder one or two levels down that has a CMakeLists.txt but is not
# listed: a misspelt or forgotten folder must not silently drop out of the
# build. UNLISTED names folders that are added elsewhere on purpose.
function(kavel_subdirs)
  cmake_parse_arguments(ARG "" "" "UNLISTED" ${ARGN})
  foreach(dir ${ARG_UNPARSED_ARGUMENTS})
    if(NOT EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt)
      message(FATAL_ERROR "${CMAKE_CURRENT_SOURCE_DIR}: listed folder '${dir}' has no CMakeLists.txt")
    endif()
    add_subdirectory(${dir})
  endforeach()
  file(GLOB found RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}
       ${CMAKE_CURRENT_SOURCE_DIR}/*/CMakeLists.txt ${CMAKE_CURRENT_SOURCE_DIR}/*/*/CMakeLists.txt)
  foreach(file ${found})
    get_filename_component(dir ${file} DIRECTORY)
    # A folder inside a listed one belongs to that folder's own CMakeLists.
    set(covered FALSE)
    foreach(listed ${ARG_UNPARSED_ARGUMENTS} ${ARG_UNLISTED})
      if(dir STREQUAL listed OR dir MATCHES "^${listed}/")
        set(covered TRUE)
      endif()
    endforeach()
    if(NOT covered)
      message(FATAL_ERROR "${CMAKE_CURRENT_SOURCE_DIR}: folder '${dir}' has a CMakeLists.txt but is not listed")
    endif()
  endforeach()
endfunction()
