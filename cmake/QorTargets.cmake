# Helpers shared by every component's CMakeLists.txt.

set(QOR_TEST_VECTORS "${CMAKE_SOURCE_DIR}/../shared/test-vectors" CACHE PATH
  "Folder of the published test vectors, read in place")
# A git worktree kept one folder further down reads the same published folder.
if(NOT EXISTS "${QOR_TEST_VECTORS}" AND EXISTS "${CMAKE_SOURCE_DIR}/../../shared/test-vectors")
  set(QOR_TEST_VECTORS "${CMAKE_SOURCE_DIR}/../../shared/test-vectors" CACHE PATH
    "Folder of the published test vectors, read in place" FORCE)
endif()

# Adds every folder below ROOT that holds a CMakeLists.txt, outermost first.
# A folder's own CMakeLists.txt never adds its children.
function(qor_add_subdirectories root)
  file(GLOB_RECURSE lists RELATIVE ${CMAKE_SOURCE_DIR} CONFIGURE_DEPENDS
    ${CMAKE_SOURCE_DIR}/${root}/*/CMakeLists.txt)
  list(SORT lists)
  foreach(l IN LISTS lists)
    get_filename_component(dir ${l} DIRECTORY)
    add_subdirectory(${CMAKE_SOURCE_DIR}/${dir} ${CMAKE_BINARY_DIR}/${dir})
  endforeach()
endfunction()

# Build speed (see README, "Build times"):
# - unity builds: the sources of each library and test binary are compiled in
#   batches of QOR_UNITY_BATCH files, one translation unit per batch, so that
#   headers are parsed and templates instantiated once per batch. File-local
#   helpers therefore live in a namespace named after their file (never in a
#   bare anonymous namespace shared by name with a sibling file).
# - precompiled headers: one for every library and one for every test binary,
#   each built once per build tree and reused by all of them.
# Both are off under clang (the libFuzzer build), which thus also checks that
# every source includes what it uses, and in the optimised flavour.
# Off by default: a developer's tree rebuilds one source per edit. The whole
# test run (scripts/test), which builds everything from clean, turns both on
# for the sanitizer flavour; in the optimised one GCC 12's -Warray-bounds
# misreads std::string inside some batches.
set(_qor_speed_default OFF)
option(QOR_UNITY_BUILD "Compile libraries and test binaries as unity batches" ${_qor_speed_default})
set(QOR_UNITY_BATCH 8 CACHE STRING "Sources per unity batch")
option(QOR_PRECOMPILED_HEADERS "Precompile the common heavy headers once per build tree" ${_qor_speed_default})

# A unity batch of sanitizer code can take 3 GB to compile, so batches are
# compiled at most one per 4 GB of the machine's memory at a time, whatever
# the number of jobs (Ninja pool; other steps fill the remaining jobs).
if(QOR_UNITY_BUILD)
  cmake_host_system_information(RESULT _qor_mem_mb QUERY TOTAL_PHYSICAL_MEMORY)
  math(EXPR _qor_unity_jobs "${_qor_mem_mb} / 4096")
  if(_qor_unity_jobs LESS 1)
    set(_qor_unity_jobs 1)
  endif()
  set_property(GLOBAL APPEND PROPERTY JOB_POOLS qor_unity=${_qor_unity_jobs})
endif()

function(qor_speed target pch_holder)
  if(QOR_UNITY_BUILD)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${QOR_UNITY_BATCH}
      UNITY_BUILD_MODE BATCH JOB_POOL_COMPILE qor_unity)
    # Each source of a batch is included by the batch, so GCC takes a member
    # of a file-local type in a class of the source's own header for one in
    # a header; in a unity build that warning says nothing.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
    endif()
  endif()
  if(QOR_PRECOMPILED_HEADERS AND pch_holder)
    target_precompile_headers(${target} REUSE_FROM ${pch_holder})
  endif()
endfunction()

# The targets that own the two shared precompiled headers. A consumer must be
# compiled with the same flags as its holder: libraries (-fPIC) reuse
# qor_pch_library, executables (-fPIE) qor_pch_test.
function(qor_pch_holders)
  if(NOT QOR_PRECOMPILED_HEADERS)
    return()
  endif()
  add_library(qor_pch_library STATIC ${CMAKE_SOURCE_DIR}/cmake/pch/holder.cpp)
  target_include_directories(qor_pch_library PUBLIC ${CMAKE_SOURCE_DIR}/lib ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(qor_pch_library PUBLIC tl::expected nlohmann_json::nlohmann_json)
  target_precompile_headers(qor_pch_library PRIVATE ${CMAKE_SOURCE_DIR}/cmake/pch/library.h)
  qor_warnings(qor_pch_library)
  if(QOR_TESTS)
    add_executable(qor_pch_test ${CMAKE_SOURCE_DIR}/cmake/pch/test_holder.cpp)
    target_include_directories(qor_pch_test PRIVATE ${CMAKE_SOURCE_DIR}/lib ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(qor_pch_test PRIVATE tl::expected nlohmann_json::nlohmann_json
      GTest::gtest GTest::gmock GTest::gtest_main)
    target_compile_definitions(qor_pch_test PRIVATE
      QOR_TEST_VECTORS="${QOR_TEST_VECTORS}" QOR_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
    target_precompile_headers(qor_pch_test PRIVATE ${CMAKE_SOURCE_DIR}/cmake/pch/test.h)
    qor_warnings(qor_pch_test)
  endif()
endfunction()

# Every executable defined in a folder below tests/, except those whose
# property QOR_NOT_RUN is set (what the target `test_binaries` builds).
define_property(TARGET PROPERTY QOR_NOT_RUN BRIEF_DOCS "built, never run by scripts/test"
  FULL_DOCS "An executable under tests/ that scripts/test does not build.")
function(qor_test_binaries out)
  file(GLOB_RECURSE lists CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/*/CMakeLists.txt)
  set(found)
  foreach(l IN LISTS lists)
    get_filename_component(dir ${l} DIRECTORY)
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(t IN LISTS targets)
      get_target_property(type ${t} TYPE)
      get_target_property(not_run ${t} QOR_NOT_RUN)
      if(type STREQUAL "EXECUTABLE" AND NOT not_run)
        list(APPEND found ${t})
      endif()
    endforeach()
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

function(qor_warnings target)
  # GCC 12 misreports Asio coroutine frames as mismatched new/delete.
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror -Wno-missing-field-initializers
    -Wno-mismatched-new-delete)
endfunction()

# qor_library(NAME [DEPS targets...] [SOURCES files...])
# A static library of every .cpp in the calling folder (or SOURCES), with headers
# beside the sources, included as "<folder below lib/ or src/>/<file>.h".
function(qor_library name)
  cmake_parse_arguments(A "" "" "DEPS;SOURCES" ${ARGN})
  if(NOT A_SOURCES)
    file(GLOB A_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  endif()
  add_library(${name} STATIC ${A_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/lib ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC tl::expected ${A_DEPS})
  qor_warnings(${name})
  qor_speed(${name} qor_pch_library)
endfunction()

# qor_test(NAME [DEPS targets...]): one GoogleTest binary of every .cpp in the
# calling folder, registered with CTest.
function(qor_test name)
  cmake_parse_arguments(A "" "" "DEPS;SOURCES" ${ARGN})
  if(NOT A_SOURCES)
    file(GLOB A_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  endif()
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    QOR_TEST_VECTORS="${QOR_TEST_VECTORS}" QOR_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  qor_warnings(${name})
  qor_speed(${name} qor_pch_test)
  include(GoogleTest)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 600)
endfunction()

# qor_benchmark(NAME [DEPS targets...])
function(qor_benchmark name)
  cmake_parse_arguments(A "" "" "DEPS;SOURCES" ${ARGN})
  if(NOT A_SOURCES)
    file(GLOB A_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  endif()
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_DEPS} benchmark::benchmark benchmark::benchmark_main)
  qor_warnings(${name})
  qor_speed(${name} "")
endfunction()
