# Project-wide build settings and the helpers every folder uses.

# lld links the many test programs about four times faster than the default linker, and links are
# what a build from a warm compiler cache mostly waits for.
add_link_options(-fuse-ld=lld)
# lld spreads each link over every processor, so links beyond half the processors (at least one) only
# take turns with each other and the compiles; ninja holds the rest back in a pool.
include(ProcessorCount)
ProcessorCount(zarn_processors)
math(EXPR zarn_link_jobs "(${zarn_processors} + 1) / 2")
if(zarn_link_jobs LESS 1)
  set(zarn_link_jobs 1)
endif()
set_property(GLOBAL APPEND PROPERTY JOB_POOLS zarn_link=${zarn_link_jobs})
set(CMAKE_JOB_POOL_LINK zarn_link)

add_library(zarn_settings INTERFACE)
target_compile_features(zarn_settings INTERFACE cxx_std_23)
target_include_directories(zarn_settings INTERFACE "${PROJECT_SOURCE_DIR}/src")
target_compile_definitions(zarn_settings INTERFACE $<$<CONFIG:Debug>:_GLIBCXX_ASSERTIONS>)
if(ZARN_SANITIZE)
  target_compile_options(zarn_settings INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer)
  target_link_options(zarn_settings INTERFACE -fsanitize=address,undefined)
endif()

add_library(zarn_warnings INTERFACE)
# No -Werror here: CI fails on warnings by reading the build's output (scripts/build), so that CI and
# local builds compile with the same flags and share the compiler cache.
# -Wmissing-declarations: a function another file may call is declared in its header, and any other
# lives in an anonymous namespace, where the compiler reports it once nothing calls it.
target_compile_options(zarn_warnings INTERFACE -Wall -Wextra -Wpedantic -Wmissing-declarations)

# Parsing the standard library and fmt took about 60% of a library object's compile time. Every library
# shares one precompiled header of them, so they must all use the same settings.
function(zarn_library_build_settings name)
  target_link_libraries(${name} PRIVATE zarn_settings fmt::fmt zarn_warnings)
  # -pthread (which defines _REENTRANT) on every one, as some of their libraries' flags bring it.
  # GCC 12 loses the system-header mark of what it reads from a precompiled header and then reports its
  # known false bounds warnings on std::string's inlined copies as if they were ours.
  target_compile_options(${name} PRIVATE -pthread -Wno-array-bounds -Wno-stringop-overflow
    -Wno-stringop-overread)
endfunction()

file(CONFIGURE OUTPUT "${PROJECT_BINARY_DIR}/zarn_library_headers.cpp" CONTENT "")
add_library(zarn_library_headers OBJECT "${PROJECT_BINARY_DIR}/zarn_library_headers.cpp")
zarn_library_build_settings(zarn_library_headers)
target_precompile_headers(zarn_library_headers PRIVATE
  <algorithm> <array> <chrono> <cstdint> <expected> <filesystem> <functional> <map> <memory> <mutex>
  <optional> <set> <span> <string> <string_view> <system_error> <thread> <utility> <vector>
  <fmt/format.h>)

# zarn_library(<name> [SOURCES ...] [DEPENDS ...] [TESTS ...] [TEST_DEPENDS ...])
# One static library per folder. DEPENDS lists exactly the libraries the folder may use;
# TESTS are the folder's *_test.cpp files, built into one GoogleTest executable labelled "unit".
function(zarn_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPENDS;TESTS;TEST_DEPENDS" ${ARGN})
  if(ARG_SOURCES)
    add_library(${name} STATIC ${ARG_SOURCES})
    target_link_libraries(${name} PUBLIC zarn_settings ${ARG_DEPENDS} PRIVATE zarn_warnings)
    zarn_library_build_settings(${name})
    target_precompile_headers(${name} REUSE_FROM zarn_library_headers)
  else()
    # A header-only folder.
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE zarn_settings ${ARG_DEPENDS})
  endif()
  if(ARG_TESTS AND ZARN_BUILD_TESTS)
    zarn_unit_tests(${name}_test SOURCES ${ARG_TESTS} DEPENDS ${name} ${ARG_TEST_DEPENDS})
  endif()
endfunction()

# zarn_host_libraries(<module> <library>...): a loadable module uses these libraries' headers but takes
# their code from the program that loads it, so it declares them without linking a second copy.
function(zarn_host_libraries module)
  set_property(TARGET ${module} APPEND PROPERTY ZARN_HOST_LIBRARIES ${ARGN})
endfunction()

# zarn_unit_tests(<name> SOURCES ... DEPENDS ...): a GoogleTest executable labelled "unit".
function(zarn_unit_tests name)
  zarn_test_executable(${name} unit ${ARGN})
endfunction()

# zarn_integration_tests(<name> SOURCES ... DEPENDS ... [FIXTURES ...]): a GoogleTest executable
# labelled "integration". FIXTURES names ctest fixtures its tests need (such as "avr_root").
function(zarn_integration_tests name)
  zarn_test_executable(${name} integration ${ARGN})
endfunction()

# The tests' own code needs no speed: most of its build time went into parsing the test framework and
# the standard library once per file and optimising the expanded assertions. Every test program is
# built unoptimised and shares one precompiled header, so they must all use the same settings.
function(zarn_test_build_settings name)
  target_link_libraries(${name} PRIVATE zarn_settings GTest::gtest fmt::fmt zarn_warnings)
  # -pthread (which defines _REENTRANT) on every one, as some of their libraries' flags bring it.
  target_compile_options(${name} PRIVATE -O0 -pthread)
endfunction()

if(ZARN_BUILD_TESTS)
  file(CONFIGURE OUTPUT "${PROJECT_BINARY_DIR}/zarn_test_headers.cpp" CONTENT "")
  add_library(zarn_test_headers OBJECT "${PROJECT_BINARY_DIR}/zarn_test_headers.cpp")
  zarn_test_build_settings(zarn_test_headers)
  target_precompile_headers(zarn_test_headers PRIVATE
    <algorithm> <chrono> <cstdint> <filesystem> <functional> <map> <optional> <string> <string_view>
    <thread> <vector> <fmt/format.h> <gtest/gtest.h>)
endif()

function(zarn_test_executable name label)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPENDS;FIXTURES" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPENDS} zarn_test_support GTest::gtest GTest::gtest_main
    GTest::gmock zarn_warnings)
  zarn_test_build_settings(${name})
  target_precompile_headers(${name} REUSE_FROM zarn_test_headers)
  set(properties LABELS ${label})
  if(ARG_FIXTURES)
    list(APPEND properties FIXTURES_REQUIRED "${ARG_FIXTURES}")
  endif()
  gtest_discover_tests(${name} PROPERTIES ${properties} DISCOVERY_TIMEOUT 60)
  if(label STREQUAL "unit" AND CMAKE_CURRENT_SOURCE_DIR MATCHES "^${PROJECT_SOURCE_DIR}/src/(base|platform)/")
    set_property(GLOBAL APPEND PROPERTY ZARN_SANITIZED_TEST_TARGETS ${name})
  endif()
endfunction()

# Adds every child folder that has a CMakeLists.txt, in name order, so a new area needs no edit here.
function(zarn_add_subdirectories)
  file(GLOB children LIST_DIRECTORIES true RELATIVE "${CMAKE_CURRENT_SOURCE_DIR}"
    "${CMAKE_CURRENT_SOURCE_DIR}/*")
  list(SORT children)
  foreach(child IN LISTS children)
    if(EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt")
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()
