# Helpers that keep every folder's CMakeLists to a few lines.
#
# Sources are collected per folder; files ending in _linux / _windows (and tests ending in
# _linux_test / _windows_test) are kept only on their platform, so a platform pair lives behind
# one header without #ifdefs elsewhere.

function(kestrava_platform_sources out dir)
  file(GLOB _all CONFIGURE_DEPENDS ${dir}/*.cpp)
  set(_kept)
  foreach(f IN LISTS _all)
    if(WIN32 AND f MATCHES "_linux(_test)?\\.cpp$")
      continue()
    endif()
    if(NOT WIN32 AND f MATCHES "_windows(_test)?\\.cpp$")
      continue()
    endif()
    list(APPEND _kept ${f})
  endforeach()
  set(${out} ${_kept} PARENT_SCOPE)
endfunction()

# kestrava_library(<name> [DEPS <targets>...] [EXTRA_SOURCES <files>...])
# Builds kestrava_<name> from the calling folder's sources. Headers are included as
# "<folder>/<file>.hpp" relative to src/.
function(kestrava_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;EXTRA_SOURCES" ${ARGN})
  kestrava_platform_sources(_srcs ${CMAKE_CURRENT_SOURCE_DIR})
  if(NOT _srcs AND NOT ARG_EXTRA_SOURCES)
    # A folder whose code has not arrived yet still takes its place in the graph.
    add_library(kestrava_${name} INTERFACE)
    target_include_directories(kestrava_${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(kestrava_${name} INTERFACE ${ARG_DEPS})
    return()
  endif()
  add_library(kestrava_${name} STATIC ${_srcs} ${ARG_EXTRA_SOURCES})
  target_include_directories(kestrava_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(kestrava_${name} PUBLIC ${ARG_DEPS})
endfunction()

# kestrava_test_suite(<name> DEPS <targets>... [SUBDIRS <folders>...] [LINUX_ONLY <files>...]):
# one gtest executable per tested folder, with the tests of its SUBDIRS when the tested folder
# has sub-folders. LINUX_ONLY names test files (relative to the folder) that drive Linux-only test
# tooling (network namespaces, fork, FIFOs); the Windows build leaves them out and says so.
function(kestrava_test_suite name)
  cmake_parse_arguments(ARG "" "" "DEPS;SUBDIRS;LINUX_ONLY" ${ARGN})
  kestrava_platform_sources(_srcs ${CMAKE_CURRENT_SOURCE_DIR})
  foreach(sub IN LISTS ARG_SUBDIRS)
    kestrava_platform_sources(_sub_srcs ${CMAKE_CURRENT_SOURCE_DIR}/${sub})
    list(APPEND _srcs ${_sub_srcs})
  endforeach()
  if(WIN32 AND ARG_LINUX_ONLY)
    foreach(f IN LISTS ARG_LINUX_ONLY)
      list(REMOVE_ITEM _srcs ${CMAKE_CURRENT_SOURCE_DIR}/${f})
    endforeach()
    message(STATUS "${name} tests left out of the Windows build (Linux-only tooling): ${ARG_LINUX_ONLY}")
  endif()
  if(NOT _srcs)
    return()
  endif()
  add_executable(${name}_tests ${_srcs})
  target_link_libraries(${name}_tests PRIVATE ${ARG_DEPS} kestrava_testsupport GTest::gtest_main GTest::gmock)
  target_compile_definitions(${name}_tests PRIVATE
    KESTRAVA_TEST_DATA_DIR="${PROJECT_SOURCE_DIR}/tests/data")
  gtest_discover_tests(${name}_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60)
endfunction()
