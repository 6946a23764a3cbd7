# Project-wide build settings and the helpers every folder uses.

# lld links the many test programs about four times faster than the default linker, and links are
# what a build from a warm compiler cache mostly waits for.
add_link_options(-fuse-ld=lld)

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
    set_property(GLOBAL APPEND PROPERTY ZARN_BATCHED_TARGETS ${name})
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
  set_property(GLOBAL APPEND PROPERTY ZARN_BATCHED_TARGETS ${name})
  set(properties LABELS ${label})
  if(ARG_FIXTURES)
    list(APPEND properties FIXTURES_REQUIRED "${ARG_FIXTURES}")
  endif()
  gtest_discover_tests(${name} PROPERTIES ${properties} DISCOVERY_TIMEOUT 60)
  if(label STREQUAL "unit" AND CMAKE_CURRENT_SOURCE_DIR MATCHES "^${PROJECT_SOURCE_DIR}/src/(base|platform)/")
    set_property(GLOBAL APPEND PROPERTY ZARN_SANITIZED_TEST_TARGETS ${name})
  endif()
endfunction()

# A library's or test program's files compile together in batches of up to eight: alone, each file
# spent most of its time on what they all share (the standard library's and the product's headers and
# their templates), from 1.7 times as long for a library to 2.8 times for a test program.
# cmake/batch_plan.py keeps a file apart from any file that names, unqualified, a file-local name it
# declares, so that no helper of one file can take a call of another. A batch includes its files by
# their paths below the project, so that the compiler cache serves a clone at another path as well
# (CMake's own batches name them by absolute path). Run once, after every folder is read.
function(zarn_batch_files)
  get_property(targets GLOBAL PROPERTY ZARN_BATCHED_TARGETS)
  set(manifest "")
  foreach(name IN LISTS targets)
    get_target_property(folder ${name} SOURCE_DIR)
    # A file that another target of the folder also compiles stays as it is: a batched file is marked
    # for the whole folder.
    get_property(neighbours DIRECTORY "${folder}" PROPERTY BUILDSYSTEM_TARGETS)
    set(shared "")
    foreach(neighbour IN LISTS neighbours)
      if(NOT neighbour STREQUAL name)
        get_target_property(their_sources ${neighbour} SOURCES)
        if(their_sources)
          list(APPEND shared ${their_sources})
        endif()
      endif()
    endforeach()
    get_target_property(sources ${name} SOURCES)
    foreach(source IN LISTS sources)
      cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY "${folder}" NORMALIZE OUTPUT_VARIABLE absolute)
      cmake_path(IS_PREFIX PROJECT_SOURCE_DIR "${absolute}" NORMALIZE inside)
      cmake_path(IS_PREFIX PROJECT_BINARY_DIR "${absolute}" NORMALIZE generated)
      if(inside AND NOT generated AND source MATCHES "\\.cpp$" AND NOT source IN_LIST shared)
        string(APPEND manifest "${name}\t${absolute}\n")
      endif()
    endforeach()
  endforeach()
  set(manifest_file "${PROJECT_BINARY_DIR}/zarn_batch_sources.txt")
  file(WRITE "${manifest_file}" "${manifest}")
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  # scripts/build plans again before each build and configures again when the plan changed.
  execute_process(COMMAND "${Python3_EXECUTABLE}" "${PROJECT_SOURCE_DIR}/cmake/batch_plan.py" "${manifest_file}"
    "${PROJECT_BINARY_DIR}/zarn_batch_facts" OUTPUT_VARIABLE plan RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "cmake/batch_plan.py failed")
  endif()
  file(WRITE "${PROJECT_BINARY_DIR}/zarn_batch_plan.txt" "${plan}")
  string(REPLACE "\n" ";" lines "${plan}")
  set(batches "")
  foreach(line IN LISTS lines)
    if(line STREQUAL "")
      continue()
    endif()
    string(REPLACE "\t" ";" fields "${line}")
    list(GET fields 0 name)
    list(GET fields 1 number)
    list(GET fields 2 source)
    set(batch "${name}_batch_${number}")
    if(NOT batch IN_LIST batches)
      list(APPEND batches ${batch})
      set(target_of_${batch} ${name})
      set(text_of_${batch} "")
    endif()
    cmake_path(RELATIVE_PATH source BASE_DIRECTORY "${PROJECT_SOURCE_DIR}" OUTPUT_VARIABLE relative)
    string(APPEND text_of_${batch} "#include \"${relative}\"\n")
    set_source_files_properties("${source}" TARGET_DIRECTORY ${name} PROPERTIES HEADER_FILE_ONLY ON)
  endforeach()
  foreach(batch IN LISTS batches)
    set(name ${target_of_${batch}})
    get_target_property(binary_folder ${name} BINARY_DIR)
    set(file "${binary_folder}/${batch}.cpp")
    file(CONFIGURE OUTPUT "${file}" CONTENT "${text_of_${batch}}")
    target_sources(${name} PRIVATE "${file}")
    # A type of a file's anonymous namespace held by one of its classes is no risk here, where the file
    # is still compiled once: the compiler warns of it in any included file, as it would in a header.
    set_source_files_properties("${file}" TARGET_DIRECTORY ${name} PROPERTIES
      INCLUDE_DIRECTORIES "${PROJECT_SOURCE_DIR}" COMPILE_OPTIONS -Wno-subobject-linkage)
  endforeach()
endfunction()
cmake_language(DEFER CALL zarn_batch_files)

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
